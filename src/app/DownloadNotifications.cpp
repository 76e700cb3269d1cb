#include "app/DownloadNotifications.h"

#include <set>

#include "app/CatalogueHooks.h"
#include "app/MainWindow.h"
#include "catalogue/Catalogue.h"
#include "model/TreeModel.h"
#include "platform/CodePage.h"
#include "retrieval/OnlineAtlas.h"
#include "ui/DesktopNotifier.h"

namespace App {
namespace {

constexpr char kNotifierName[] = "下载通知";

// The window's notifier with the links whose download it waits to see end.
class Notifications : public Ui::DesktopNotifier {
public:
    using DesktopNotifier::DesktopNotifier;
    std::set<Text> downloading;
};

Notifications& NotificationsOf(MainWindow& window) {
    if (auto* own = window.findChild<Notifications*>(QString::fromUtf8(kNotifierName), Qt::FindDirectChildrenOnly))
        return *own;
    auto* own = new Notifications(&window);
    own->setObjectName(QString::fromUtf8(kNotifierName));
    return *own;
}

Text NameOfItem(const Text& label) {
    for (const char* mark : {Catalogue::kCheckMark, Catalogue::kCrossMark}) {
        if (label.rfind(mark, 0) == 0) return label.substr(Text(mark).size());
    }
    return label;
}

void BringForwardAndSelect(MainWindow& window, const Text& link) {
    if (window.isMinimized()) window.showNormal();
    window.raise();
    window.activateWindow();
    // Looked up now: a refresh may have moved the item since the download began.
    const Retrieval::OnlineAtlases* atlases = window.OnlineAtlasesSlot().get();
    const std::int32_t index = atlases ? atlases->ItemOfLink(link) : -1;
    if (index >= 0) SelectCatalogueItem(window, index);
}

}  // namespace

Ui::DesktopNotifier& DesktopNotifierOf(MainWindow& window) { return NotificationsOf(window); }

void NoteAtlasDownloadState(MainWindow& window, std::int32_t index) {
    // Null while the atlases are being made: nothing downloads yet then.
    const Retrieval::OnlineAtlases* atlases = window.OnlineAtlasesSlot().get();
    if (!atlases) return;
    const Retrieval::AtlasState state = atlases->StateOfItem(index);
    if (state != Retrieval::AtlasState::Queued && state != Retrieval::AtlasState::Downloading) return;
    if (const Text* link = atlases->LinkOfItem(index)) NotificationsOf(window).downloading.insert(*link);
}

void NotifyAtlasConcluded(MainWindow& window, std::int32_t index, Retrieval::OpenOutcome outcome) {
    const Retrieval::OnlineAtlases* atlases = window.OnlineAtlasesSlot().get();
    const Text* link = atlases ? atlases->LinkOfItem(index) : nullptr;
    if (!link) return;
    Notifications& notifications = NotificationsOf(window);
    if (notifications.downloading.erase(*link) == 0) return;
    bool completed = false;
    switch (outcome) {
    case Retrieval::OpenOutcome::Opened:
    case Retrieval::OpenOutcome::Present:
    case Retrieval::OpenOutcome::NotOpened:
        completed = true;
        break;
    case Retrieval::OpenOutcome::NotDownloaded:
    case Retrieval::OpenOutcome::UnsafeName:
        completed = false;
        break;
    default:
        return;  // cancelled by the user, or no end at all
    }
    // The user who looks at the window sees the mark, the viewer or the message.
    if (window.isActiveWindow()) return;
    const QString name = Platform::ToQString(NameOfItem(window.OnlineTree().ItemText(index)));
    const QString summary = name + (completed ? QStringLiteral(" 下载完成") : QStringLiteral(" 下载失败"));
    notifications.Notify(summary, QString(), [&window, link = *link] { BringForwardAndSelect(window, link); });
}

}  // namespace App
