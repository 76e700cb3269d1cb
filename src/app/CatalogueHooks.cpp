#include "app/CatalogueHooks.h"

#include <QEvent>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <unordered_set>

#include "app/CatalogueChangesWindow.h"
#include "app/MainWindow.h"
#include "app/OnlineAtlasHooks.h"
#include "catalogue/CatalogueChanges.h"
#include "download/DownloadTaskList.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/ProfileFile.h"
#include "platform/RunDirectory.h"
#include "platform/Wait.h"
#include "ui/TreeItemModel.h"
#include "ui/TreeView.h"

namespace App {
namespace {

constexpr char kStatusLineName[] = "目录状态";
constexpr char kChangesName[] = "目录变化记录";
constexpr int kStatusLineMargin = 4;

// The last refresh's changes, kept with the window: what the "新" tags, the status line
// and the changes window show.
class ChangesRecord : public QObject {
public:
    using QObject::QObject;
    Catalogue::CatalogueChanges changes;
    std::unordered_set<std::int32_t> newItems;
};

ChangesRecord& ChangesRecordOf(MainWindow& window) {
    if (auto* record = window.findChild<ChangesRecord*>(QString::fromUtf8(kChangesName), Qt::FindDirectChildrenOnly))
        return *record;
    auto* record = new ChangesRecord(&window);
    record->setObjectName(QString::fromUtf8(kChangesName));
    // The record is a child of the window and outlives the tree views, which the window
    // takes down first.
    window.TreeBox1()->Adapter().SetNewItemProvider(
        [record](std::int32_t index) { return record->newItems.count(index) > 0; });
    return *record;
}

// Reads what the last refresh changed from ZXData.ini.prev and ZXData.ini (`current`, read
// once for this and the tree). Called before the tree is filled from it, so the tags are
// right when the items appear.
void TakeChanges(MainWindow& window, const Text& runDirectory, const Platform::ProfileFile& current) {
    ChangesRecord& record = ChangesRecordOf(window);
    record.changes = Catalogue::LastRefreshChanges(runDirectory, current);
    const std::vector<std::int32_t> items = record.changes.NewItems();
    record.newItems = std::unordered_set<std::int32_t>(items.begin(), items.end());
    if (CatalogueChangesWindow* shown = FindCatalogueChangesWindow(window)) shown->Fill(record.changes);
}

// Sizes the status line to its text at the tree's width and keeps that much room free
// above the items, so it hides none of them; follows the tree as it is resized.
class StatusLineFit : public QObject {
public:
    StatusLineFit(Ui::TreeView& tree, QLabel& line) : QObject(&line), tree_(tree), line_(line) {
        tree.installEventFilter(this);
    }
    void Fit() {
        const int width = std::max(1, tree_.width() - 2 * kStatusLineMargin);
        const int height = line_.isHidden() ? 0 : line_.heightForWidth(width);
        line_.setGeometry(kStatusLineMargin, kStatusLineMargin, width, std::max(1, height));
        tree_.SetTopMargin(line_.isHidden() ? 0 : height + 2 * kStatusLineMargin);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &tree_ && event->type() == QEvent::Resize) Fit();
        return QObject::eventFilter(watched, event);
    }

private:
    Ui::TreeView& tree_;
    QLabel& line_;
};

StatusLineFit* FitOf(QLabel* line) { return line->findChild<StatusLineFit*>(QString(), Qt::FindDirectChildrenOnly); }

void ShowStatusLine(MainWindow& window, const Text& text) {
    QLabel* line = CatalogueStatusLine(window);
    if (!line) {
        Ui::TreeView* tree = window.TreeBox1();
        line = new QLabel(tree);
        line->setObjectName(QString::fromUtf8(kStatusLineName));
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        // As wide as the tree however it is resized (the window, the splitter).
        new StatusLineFit(*tree, *line);
    }
    const QString shown = Platform::ToQString(text);
    line->setText(shown);
    line->setAccessibleName(shown);
    line->show();
    line->raise();
    FitOf(line)->Fit();
}

void HideStatusLine(MainWindow& window) {
    if (QLabel* line = CatalogueStatusLine(window)) {
        line->hide();
        FitOf(line)->Fit();
    }
}

void FetchEnded(MainWindow& window, bool refresh, Catalogue::FetchEnd end) {
    window.HoldBusySign(MainWindow::BusyWith::CatalogueFetch, false);
    const Text runDirectory = CatalogueFetchOf(window).RunDirectory();
    if (end == Catalogue::FetchEnd::Arrived) {
        Platform::ProfileFile current;
        current.Load(Catalogue::CataloguePath(runDirectory));  // a file that cannot be read has no sections
        TakeChanges(window, runDirectory, current);
        const Catalogue::CatalogueChanges& changes = ChangesRecordOf(window).changes;
        if (refresh && !changes.Empty()) {
            ShowStatusLine(window, Catalogue::ChangeSummary(changes));
        } else {
            HideStatusLine(window);
        }
        Catalogue::RebuildFromCatalogue(window.OnlineTree(), window.State().shareLinkList, runDirectory, current);
        MarkRecordedAtlases(window);
        // At start-up the tree simply fills, as it does from a catalogue on disk.
        if (refresh) Platform::ShowMessage(Catalogue::kRefreshedMessage);
        return;
    }
    if (Platform::PathExists(Catalogue::CataloguePath(runDirectory))) {
        // Only a refresh gets here: the tree keeps the catalogue it showed.
        if (refresh) Platform::ShowMessage(Catalogue::kKeptOldMessage);
        return;
    }
    ShowStatusLine(window, Catalogue::kCatalogueUnavailableMessage);
    if (refresh) Platform::ShowMessage(Catalogue::kCatalogueUnavailableMessage);
}

void BeginFetch(MainWindow& window, bool refresh) {
    // The fetch is a child of the window, so its report never outlives the window.
    const bool started = CatalogueFetchOf(window).Start(
        [&window, refresh](Catalogue::FetchEnd end) { FetchEnded(window, refresh, end); });
    if (!started) {
        Platform::ShowMessage(Catalogue::kStillFetchingMessage);
        return;
    }
    window.HoldBusySign(MainWindow::BusyWith::CatalogueFetch, true);
}

}  // namespace

Catalogue::CatalogueFetch& CatalogueFetchOf(MainWindow& window) {
    if (auto* fetch = window.findChild<Catalogue::CatalogueFetch*>(QString(), Qt::FindDirectChildrenOnly))
        return *fetch;
    return *new Catalogue::CatalogueFetch(Platform::RunDirectory(),
                                          Catalogue::DownloadsOn(window.State().downloadTasks), &window);
}

QLabel* CatalogueStatusLine(MainWindow& window) {
    return window.TreeBox1()->findChild<QLabel*>(QString::fromUtf8(kStatusLineName), Qt::FindDirectChildrenOnly);
}

void LoadCatalogueInBackground(MainWindow& window) {
    Catalogue::CatalogueFetch& fetch = CatalogueFetchOf(window);
    const Text& runDirectory = fetch.RunDirectory();
    if (Platform::PathExists(Catalogue::CataloguePath(runDirectory))) {
        // A catalogue on disk is used as it is, however old; what its last refresh brought
        // stays tagged until the next one.
        Platform::ProfileFile current;
        current.Load(Catalogue::CataloguePath(runDirectory));  // a file that cannot be read has no sections
        TakeChanges(window, runDirectory, current);
        Catalogue::LoadCatalogue(window.OnlineTree(), window.State().shareLinkList, runDirectory, current);
        MarkRecordedAtlases(window);
        return;
    }
    BeginFetch(window, false);
}

void RefreshCatalogue(MainWindow& window) { BeginFetch(window, true); }

const Catalogue::CatalogueChanges& LastCatalogueChanges(MainWindow& window) { return ChangesRecordOf(window).changes; }

bool IsNewCatalogueItem(MainWindow& window, std::int32_t index) {
    return ChangesRecordOf(window).newItems.count(index) > 0;
}

void OpenCatalogueChangesWindow(MainWindow& window) {
    CatalogueChangesWindow* shown = FindCatalogueChangesWindow(window);
    if (!shown) {
        shown = new CatalogueChangesWindow(&window);
        QObject::connect(shown, &CatalogueChangesWindow::ItemChosen, &window,
                         [&window](std::int32_t index) { SelectCatalogueItem(window, index); });
    }
    shown->Show(ChangesRecordOf(window).changes);
}

void SelectCatalogueItem(MainWindow& window, std::int32_t index) {
    if (index < 0 || index >= window.OnlineTree().ItemCount()) return;
    if (window.TreeBox1()->isHidden()) window.SwitchToOnlineMode();
    // A search that hides the item would leave nothing to select.
    if (!window.TreeBox1()->ViewIndex(index).isValid()) window.SearchField()->clear();
    window.TreeBox1()->SelectByKeyboard(index);
    window.TreeBox1()->setFocus(Qt::OtherFocusReason);
}

}  // namespace App
