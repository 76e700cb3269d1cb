#include "update/UpdateCheck.h"

#include <atomic>
#include <memory>

#include "catalogue/RecordText.h"
#include "download/DownloadTaskList.h"
#include "http/WebAccessNoCache.h"
#include "platform/MessageBox.h"
#include "update/BackgroundRequest.h"
#include "update/UpdateTexts.h"

namespace Update {
namespace {

// A second click on the menu command, or on 点击更新, that arrives while the first one
// waits for the document is refused without a word.
std::atomic<bool> checkRunning{false};
std::atomic<bool> downloadRunning{false};

enum class FetchState {
    Fetched,  // the request ended; `document` says what came
    Refused,  // the same handler already waits for the document
    Closing,  // the program began to close during the wait
};

struct Fetch {
    FetchState state = FetchState::Fetched;
    std::optional<UpdateDocument> document;
};

// The request runs on a helper thread; the window thread handles its events meanwhile.
Fetch FetchWhileBusy(const UpdateContext& context, std::atomic<bool>* running = nullptr) {
    std::optional<OneAtATime> once;
    if (running) {
        once.emplace(*running);
        if (!once->Held()) return {FetchState::Refused, std::nullopt};
    }
    if (context.busy) context.busy(true);
    Bytes body;
    const bool waited =
        RunWithEvents([&body, url = context.documentUrl] { body = Http::WebAccessNoCache(url); });
    if (context.busy) context.busy(false);
    if (!waited) return {FetchState::Closing, std::nullopt};
    return {FetchState::Fetched, ParseUpdateDocument(std::move(body))};
}

}  // namespace

CheckOutcome CheckForUpdate(const Text& currentEdition, const std::function<void()>& openUpdateWindow,
                            const UpdateContext& context) {
    const Fetch fetch = FetchWhileBusy(context, &checkRunning);
    if (fetch.state != FetchState::Fetched) return CheckOutcome::NotRun;
    const auto& document = fetch.document;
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
    const auto document = FetchWhileBusy(context).document;
    if (!document) return kNotesFailedText;
    const std::vector<Text> lines = SplitReleaseNotes(document->content);
    if (lines.empty()) return kNoNotesText;
    return JoinNoteLines(lines);
}

Text ArchivePath(const Text& runDirectory) { return runDirectory + "/" + kArchiveName; }

DownloadStart DownloadUpdate(Download::DownloadTaskList& tasks, Download::ProgressRoutine progress,
                             const UpdateContext& context) {
    const Fetch fetch = FetchWhileBusy(context, &downloadRunning);
    if (fetch.state != FetchState::Fetched) return DownloadStart::AlreadyRunning;
    const auto& document = fetch.document;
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
