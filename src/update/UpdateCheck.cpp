#include "update/UpdateCheck.h"

#include <atomic>
#include <memory>

#include "catalogue/RecordText.h"
#include "download/DownloadTaskList.h"
#include "platform/MessageBox.h"
#include "update/UpdateTexts.h"

namespace Update {
namespace {

std::optional<UpdateDocument> FetchWhileBusy(const UpdateContext& context) {
    if (context.busy) context.busy(true);
    auto document = FetchUpdateDocument(context.documentUrl);
    if (context.busy) context.busy(false);
    return document;
}

}  // namespace

CheckOutcome CheckForUpdate(const Text& currentEdition, const std::function<void()>& openUpdateWindow,
                            const UpdateContext& context) {
    const auto document = FetchWhileBusy(context);
    if (!document) {
        Platform::ShowMessage(kCheckFailedMessage);
        return CheckOutcome::Failed;
    }
    if (!IsNewerEdition(document->edition, currentEdition)) {
        Platform::ShowMessage(kNoUpdateMessage);
        return CheckOutcome::NoUpdate;
    }
    if (openUpdateWindow) openUpdateWindow();
    return CheckOutcome::NewerEdition;
}

std::vector<Text> SplitReleaseNotes(const Text& content) { return Catalogue::CutText(content, kNotesSeparator); }

Text JoinNoteLines(const std::vector<Text>& lines) {
    Text text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += lines[i];
    }
    return text;
}

Text ReleaseNotesText(const UpdateContext& context) {
    const auto document = FetchWhileBusy(context);
    if (!document) return kNotesFailedText;
    const std::vector<Text> lines = SplitReleaseNotes(document->content);
    if (lines.empty()) return kNoNotesText;
    return JoinNoteLines(lines);
}

Text ArchivePath(const Text& runDirectory) { return runDirectory + "/" + kArchiveName; }

DownloadStart DownloadUpdate(Download::DownloadTaskList& tasks, Download::ProgressRoutine progress,
                             const UpdateContext& context) {
    const auto document = FetchWhileBusy(context);
    if (!document || document->address.empty()) {
        Platform::ShowMessage(kNoAddressMessage);
        return DownloadStart::NoAddress;
    }
    // Written beside the target and renamed over it only when whole: the user takes this
    // file for the new release, so a part of it must never stand under its name.
    Download::DownloadOptions options;
    options.writeMode = Download::WriteMode::ReplaceWhenComplete;
    const std::int32_t started =
        Download::StartDownload(tasks, document->address, ArchivePath(context.runDirectory),
                                KeepFailureShown(std::move(progress)), Download::kUpdateTaskId, options);
    return started == 1 ? DownloadStart::Started : DownloadStart::AlreadyRunning;
}

Download::ProgressRoutine KeepFailureShown(Download::ProgressRoutine progress) {
    if (!progress) return progress;
    auto failed = std::make_shared<std::atomic<bool>>(false);
    return [progress = std::move(progress), failed](const Download::ProgressReport& report) {
        if (report.state == Download::ProgressState::Failed) failed->store(true);
        if (report.state == Download::ProgressState::Finished && failed->load()) {
            Download::ProgressReport shown = report;
            shown.state = Download::ProgressState::Failed;
            progress(shown);
            return;
        }
        progress(report);
    };
}

}  // namespace Update
