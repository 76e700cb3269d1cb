#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "download/HttpDownloader.h"
#include "download/Progress.h"
#include "platform/RunDirectory.h"
#include "http/WebAccessNoCache.h"
#include "platform/Text.h"
#include "update/ArchiveCheck.h"
#include "update/BusySignal.h"
#include "update/UpdateDocument.h"

namespace Download {
class DownloadTaskList;
}

// The update check behind 菜单 > 检查更新 and the work of the update window. Every handler
// fetches the update document anew and keeps nothing. The window side is reached only
// through the callbacks it passes in.
namespace Update {

// Where the handlers fetch from and write to; tests point them at local servers.
struct UpdateContext {
    Text documentUrl = UpdateDocumentUrl();
    Text runDirectory = Platform::RunDirectory();
    BusySignal busy;
    // The author's Ed25519 public key in hex; when set, an archive without a good
    // signature is never offered. Empty for a server that signs nothing.
    Text publicKey = Build::kUpdatePublicKey;
    // The running program's edition (the text of 透明标签3): an archive must be newer.
    Text runningEdition = Build::kVersion;
    Http::NoCacheTimeouts documentTimeouts;  // of the update document's request
};

enum class CheckOutcome {
    NewerEdition,  // the update window was opened (and has been closed again)
    NoUpdate,      // the server's edition is not newer: "暂无更新，请持续关注"
    Failed,        // no update document came: the check-failed message
    NotRun,        // nothing shown: a check still waited for its answer (a second click
                   // inside the wait), or the program began to close during the wait
};

// Compares the server's edition with `currentEdition` (the text of 透明标签3). When it is
// newer, calls `openUpdateWindow`, which opens the update window modally and returns once
// it has been closed; otherwise tells the user why no window opens. Every handler here
// fetches the document on a helper thread while the calling window thread keeps handling
// its events (with the busy signal on), so other handlers can run during the wait.
CheckOutcome CheckForUpdate(const Text& currentEdition, const std::function<void()>& openUpdateWindow,
                            const UpdateContext& context = {});

// The release notes cut at every "@" (double-byte characters stepped over whole): empty
// pieces between separators are kept, an empty last piece is dropped, empty notes give
// no piece.
std::vector<Text> SplitReleaseNotes(const Text& content);
// The pieces one per line, joined with CR LF.
Text JoinNoteLines(const std::vector<Text>& lines);

// The text for 标签1 when the update window is shown: the release notes one piece a line;
// a short note instead when the document has none or could not be fetched.
Text ReleaseNotesText(const UpdateContext& context = {});

// run directory + "/Tavrin图集管理系统.zip".
Text ArchivePath(const Text& runDirectory = Platform::RunDirectory());
// Where the archive is downloaded to and checked before it takes its name.
Text UncheckedArchivePath(const Text& runDirectory = Platform::RunDirectory());

enum class DownloadStart {
    Started,         // the archive download runs in the background as task 2 (or could not
                     // start, and the end routine has been told so)
    AlreadyRunning,  // a download of task 2 still runs, or an earlier click still waits
                     // for the document (or the program is closing): nothing visible
    NoAddress,       // no document or no address in it: the user is told
    NotNewer,        // the document's edition is not newer than the running one (it changed
                     // since the check, or an older release is offered): "暂无更新，请持续关注"
};

// How a started archive download ended, told once everything about it is settled.
struct ArchiveEnd {
    Download::DownloadOutcome outcome = Download::DownloadOutcome::Pending;  // the transfer
    std::string reason;  // why the transfer did not complete, in the download's words
    // Set when the transfer completed: whether the archive was checked and offered, or
    // found incomplete or not authentic (and deleted).
    std::optional<ArchiveVerdict> verdict;
};
// Called on a download thread; it must not wait for the window thread.
using ArchiveEndRoutine = std::function<void(const ArchiveEnd&)>;

// The message for a verdict: "更新文件不完整，请稍后重试", "更新文件校验失败，已删除";
// nothing for an offered archive.
std::optional<Text> ArchiveVerdictMessage(ArchiveVerdict verdict);

// The handler of 点击更新: downloads the archive named by the document's "address" into
// ArchivePath, whatever the address calls it, reporting to `progress` (task id 2), when the
// document's edition is newer than `context.runningEdition`. The
// download goes to UncheckedArchivePath; once complete it is checked (a whole zip, and the
// edition, digest and signature as the document and `context.publicKey` ask) and only then
// renamed to ArchivePath, replacing an earlier one. An archive that fails the check is
// deleted; a failed or cut-off download leaves no file behind under either name.
// `onEnd` hears how it ended, after the rename or the deletion. Until then a further
// click is refused (AlreadyRunning).
DownloadStart DownloadUpdate(Download::DownloadTaskList& tasks, Download::ProgressRoutine progress,
                             const UpdateContext& context = {}, ArchiveEndRoutine onEnd = {});

// A routine that passes every report on, except that once the transfer has failed the
// closing Finished report is passed on as Failed, so the status text keeps saying so.
Download::ProgressRoutine KeepFailureShown(Download::ProgressRoutine progress);

}  // namespace Update
