/*
 * Connects the main window's online tree 树型框1 to a download session of online atlases that is made
 * only when first needed. MakeSession builds that session's context from the window's tree,
 * viewer, progress bar, labels and busy sign, and its download limits from the stored preferences.
 * OnlineAtlasesOf creates the session on first use and keeps it in the window's slot, and the
 * open, menu and restore hooks reach it through there. The tree's badge and tooltip providers, the
 * selection hook and the preference hook read the slot directly, so painting the tree or moving
 * its selection never creates a session.
 */
#include "app/OnlineAtlasHooks.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QTimer>
#include <memory>

#include "app/DownloadNotifications.h"
#include "app/DownloadSettingsWindow.h"
#include "app/MainWindow.h"
#include "download/DownloadTaskList.h"
#include "model/TreeModel.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/RunDirectory.h"
#include "retrieval/DownloadPreferences.h"
#include "retrieval/OnlineAtlas.h"
#include "ui/ProgressDisplay.h"
#include "ui/TreeItemModel.h"
#include "ui/TreeView.h"

namespace App {
namespace {

// The menu is found again by this object name, and its actions by their texts, so these strings
// must stay identical to what SetUpOnlineAtlases adds.
constexpr char kMenuName[] = "树型框1菜单";
constexpr char kCancelText[] = "取消下载";
constexpr char kDeleteText[] = "删除已下载文件";
constexpr char kRedownloadText[] = "重新下载";

// Every callback in the context captures the window by reference, so the session must not outlive
// it; CloseOnlineAtlases ends it while the window still stands.
std::unique_ptr<Retrieval::OnlineAtlases> MakeSession(MainWindow& window) {
    Globals& state = window.State();
    // The display pointer is captured by value in showProgress, so the same display serves every
    // report of this session.
    Ui::ProgressDisplay* display = Ui::DownloadProgressDisplay(window.ProgressBar1(), window.TransparentLabel1());
    Retrieval::OnlineAtlasContext context{
        .tree = window.OnlineTree(),
        .viewer = window.PdfViewer1(),
        .shareLinks = state.shareLinkList,
        .runDirectory = Platform::RunDirectory(),
        // 图片框1 lies exactly over 进度条1 and hides it while shown.
        .showBusyIndicator = [&window](bool visible) {
            // The hold is kept under its own BusyWith bit, so hiding here leaves the sign up while
            // a catalogue fetch or local open still holds it.
            window.HoldBusySign(MainWindow::BusyWith::OnlineAtlas, visible);
        },
        .shareService = state.shareService,
        .showProgress =
            [display](const std::optional<Download::ProgressReport>& report) {
                // An empty report means nothing to show for the selection, so the bar and text are
                // cleared rather than left at the last figures.
                if (report) {
                    display->ShowReport(*report);
                } else {
                    display->Clear();
                }
            },
        .itemStateChanged =
            [&window](std::int32_t index) {
                // The badge is repainted first, so the provider already answers with the new state
                // when the download state is noted.
                window.TreeBox1()->Adapter().BadgeChanged(index);
                NoteAtlasDownloadState(window, index);
            },
        .concluded = [&window](std::int32_t index,
                               Retrieval::OpenOutcome outcome) { NotifyAtlasConcluded(window, index, outcome); },
    };
    // Preferences are read only when the session is made; later changes reach it through
    // ApplyDownloadPreferences.
    const Retrieval::DownloadPreferences preferences = StoredDownloadPreferences();
    Retrieval::AtlasDownloadsSettings settings = Retrieval::OnlineAtlases::DefaultSettings();
    settings.maxRunning = static_cast<std::size_t>(preferences.concurrent);
    settings.rateLimit = preferences.RateLimitBytesPerSecond();
    return std::make_unique<Retrieval::OnlineAtlases>(std::move(context), state.downloadTasks, std::move(settings));
}

QAction* MenuAction(MainWindow& window, const char* text) {
    // The menu is looked up by name on each call; before SetUpOnlineAtlases has run there is none
    // and the result is null.
    auto* menu = window.findChild<QMenu*>(QString::fromUtf8(kMenuName));
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromUtf8(text)) return action;
    return nullptr;
}

// Runs on each right-button release over the tree and creates the session if there is none yet.
void ShowOnlineTreeMenu(MainWindow& window) {
    auto* menu = window.findChild<QMenu*>(QString::fromUtf8(kMenuName));
    if (!menu) return;
    Retrieval::OnlineAtlases& atlases = OnlineAtlasesOf(window);
    const std::int32_t index = window.OnlineTree().SelectedIndex();
    // Cancel is enabled only for a Queued or Downloading item, delete only when a file exists, and
    // redownload is shown at all only for an item that may have a newer version.
    const Retrieval::AtlasState state = atlases.StateOfItem(index);
    MenuAction(window, kCancelText)
        ->setEnabled(state == Retrieval::AtlasState::Queued || state == Retrieval::AtlasState::Downloading);
    MenuAction(window, kDeleteText)->setEnabled(atlases.HasDownloadedFile(index));
    QAction* redownload = MenuAction(window, kRedownloadText);
    redownload->setVisible(atlases.MayHaveNewerVersion(index));
    // exec blocks at the mouse position until an action is chosen or the menu is dismissed; the
    // chosen command reads the selected index again.
    menu->exec(QCursor::pos());
}

}  // namespace

Retrieval::OnlineAtlases& OnlineAtlasesOf(MainWindow& window) {
    std::unique_ptr<Retrieval::OnlineAtlases>& slot = window.OnlineAtlasesSlot();
    // The session is made here and nowhere else, so every hook that goes through this function
    // shares one session.
    if (!slot) slot = MakeSession(window);
    return *slot;
}

void SetUpOnlineAtlases(MainWindow& window) {
    Ui::TreeView* tree = window.TreeBox1();
    // Without a session every item reads as Idle and gets no badge. The states are tested in
    // order, so an item that is Queued and may also have a newer version shows Queued, and
    // MaybeNewer shows only for an item that is neither queued nor downloading.
    tree->Adapter().SetBadgeProvider([&window](std::int32_t index) {
        const Retrieval::OnlineAtlases* atlases = window.OnlineAtlasesSlot().get();
        switch (atlases ? atlases->StateOfItem(index) : Retrieval::AtlasState::Idle) {
        case Retrieval::AtlasState::Downloading:
            return Ui::TreeItemModel::Badge::Downloading;
        case Retrieval::AtlasState::Queued:
            return Ui::TreeItemModel::Badge::Queued;
        default:
            return atlases && atlases->MayHaveNewerVersion(index) ? Ui::TreeItemModel::Badge::MaybeNewer
                                                                  : Ui::TreeItemModel::Badge::None;
        }
    });
    // A retry note wins over a failure note, which wins over the newer-version text; an item with
    // none of them, or any item without a session, gets an empty tooltip.
    tree->Adapter().SetToolTipProvider([&window](std::int32_t index) {
        const Retrieval::OnlineAtlases* atlases = window.OnlineAtlasesSlot().get();
        if (!atlases) return QString();
        const Text retry = atlases->RetryNoteOfItem(index);
        if (!retry.empty()) return Platform::ToQString(retry);
        const Text failure = atlases->FailureNoteOfItem(index);
        if (!failure.empty()) return Platform::ToQString(failure);
        if (atlases->MayHaveNewerVersion(index)) return Platform::ToQString(Retrieval::kMayHaveNewerVersionText);
        return QString();
    });

    // Parented to the window so it goes with it; the object name is what MenuAction and
    // ShowOnlineTreeMenu search for.
    auto* menu = new QMenu(QString::fromUtf8(kMenuName), &window);
    menu->setObjectName(QString::fromUtf8(kMenuName));
    menu->addAction(QString::fromUtf8(kCancelText), &window, [&window] { CancelAtlasDownload(window); });
    menu->addAction(QString::fromUtf8(kDeleteText), &window, [&window] { DeleteAtlasFile(window); });
    // Hidden from the start, so it appears only when ShowOnlineTreeMenu finds a possibly newer
    // version.
    menu->addAction(QString::fromUtf8(kRedownloadText), &window, [&window] { RedownloadAtlas(window); })
        ->setVisible(false);
    QObject::connect(tree, &Ui::TreeView::RightButtonReleased, &window, [&window] { ShowOnlineTreeMenu(window); });
}

// Opening creates the session if needed, so the first click on an online item starts it.
void OpenOnlineAtlas(MainWindow& window) { OnlineAtlasesOf(window).OpenSelected(); }

void OnlineSelectionMoved(MainWindow& window) {
    // Without a session nothing was opened or downloaded: nothing to give up or show.
    if (Retrieval::OnlineAtlases* atlases = window.OnlineAtlasesSlot().get()) atlases->SelectionMoved();
}

// ok stays false when the variable is unset or not an integer, and nothing happens. Otherwise, for
// example with TAVRIN_SELECT_ITEM=3, index 3 is selected and opened once the event loop runs, not
// during start-up.
void SelectItemFromEnvironment(MainWindow& window) {
    bool ok = false;
    const int index = qEnvironmentVariableIntValue(kSelectItemVariable, &ok);
    if (!ok) return;
    QTimer::singleShot(0, &window, [&window, index] {
        window.TreeBox1()->SelectByKeyboard(index);
        window.TreeBox1()->OpenSelection();
    });
}

void CancelAtlasDownload(MainWindow& window) {
    OnlineAtlasesOf(window).CancelDownload(window.OnlineTree().SelectedIndex());
}

void DeleteAtlasFile(MainWindow& window) {
    OnlineAtlasesOf(window).DeleteDownloadedFile(window.OnlineTree().SelectedIndex());
}

void RedownloadAtlas(MainWindow& window) {
    const std::int32_t index = window.OnlineTree().SelectedIndex();
    // The badge is repainted only when Redownload reports that it took the item.
    if (OnlineAtlasesOf(window).Redownload(index)) window.TreeBox1()->Adapter().BadgeChanged(index);
}

void ApplyDownloadPreferences(MainWindow& window, const Retrieval::DownloadPreferences& preferences) {
    // Not made for this: a session made later reads the stored settings itself.
    Retrieval::OnlineAtlases* atlases = window.OnlineAtlasesSlot().get();
    if (!atlases) return;
    // Both limits go straight to the running download list, so a lower count or rate applies to
    // downloads already queued.
    atlases->Downloads().SetMaxRunning(static_cast<std::size_t>(preferences.concurrent));
    atlases->Downloads().SetRateLimit(preferences.RateLimitBytesPerSecond());
}

void MarkRecordedAtlases(MainWindow& window) {
    // Without a record nothing can be marked: no session is made for it.
    if (!window.OnlineAtlasesSlot() &&
        !Platform::FileExists(Retrieval::AtlasRecords::PathIn(Platform::RunDirectory())))
        return;
    OnlineAtlasesOf(window).MarkRecordedAtlases();
}

void RestoreAtlasDownloads(MainWindow& window) {
    // The session is made at start only when there is a queue to take up or to forget, or
    // downloaded atlases whose badges it tells; otherwise a start stays as light as before.
    const Text runDirectory = Platform::RunDirectory();
    // A kept queue alone is reason enough to make the session, because RestoreQueue either resumes
    // it or forgets it according to resumeQueue.
    const bool queueKept = Platform::FileExists(Retrieval::QueueRecordPath(runDirectory));
    if (!queueKept && !Platform::FileExists(Retrieval::AtlasRecords::PathIn(runDirectory))) return;
    Retrieval::OnlineAtlases& atlases = OnlineAtlasesOf(window);
    // With only atlas records present the session is still made, so its badges show from the
    // start, but no queue is restored.
    if (queueKept) atlases.RestoreQueue(StoredDownloadPreferences().resumeQueue);
}

void CloseOnlineAtlases(MainWindow& window) {
    // Taken out first: nothing may reach the session while it stops.
    std::unique_ptr<Retrieval::OnlineAtlases> session = std::move(window.OnlineAtlasesSlot());
    // The slot is already empty here, so the providers fall back to no badge and no tooltip while
    // Close runs; the session is destroyed when this function returns.
    if (session) session->Close();
}

}  // namespace App
