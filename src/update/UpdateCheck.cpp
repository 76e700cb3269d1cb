#include "update/UpdateCheck.h"

#include <QLoggingCategory>

#include <atomic>
#include <memory>

#include "catalogue/RecordText.h"
#include "download/DownloadTaskList.h"
#include "http/WebAccessNoCache.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "update/BackgroundRequest.h"
#include "update/UpdateTexts.h"
#include "update/ZipCheck.h"

Q_LOGGING_CATEGORY(lcUpdate, "tavrin.update", QtInfoMsg)

namespace Update {
namespace {

constexpr const char kUncheckedSuffix[] = ".unchecked";

// A second click on the menu command, or on 点击更新, that arrives while the first one
// waits for the document is refused without a word.
std::atomic<bool> checkRunning{false};
std::atomic<bool> downloadRunning{false};
// Held from the start of an archive download until its archive has been checked and
// renamed or deleted: the download task leaves the task list before that, and a second
// download into the same unchecked file meanwhile would race the check.
std::atomic<bool> archiveBusy{false};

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
        RunWithEvents([&body, url = context.documentUrl, timeouts = context.documentTimeouts] {
            body = Http::WebAccessNoCache(url, {.timeouts = timeouts, .maxBodyBytes = kUpdateDocumentMaxBytes});
        });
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
Text UncheckedArchivePath(const Text& runDirectory) { return ArchivePath(runDirectory) + kUncheckedSuffix; }

std::optional<Text> ArchiveVerdictMessage(ArchiveVerdict verdict) {
    switch (verdict) {
        case ArchiveVerdict::Offered: return std::nullopt;
        case ArchiveVerdict::Incomplete: return Text(kArchiveIncompleteMessage);
        case ArchiveVerdict::Rejected: return Text(kArchiveRejectedMessage);
    }
    return std::nullopt;
}

namespace {

// On the download thread, once the transfer has ended: the archive takes its name only
// after the check, so the name never holds an archive that is cut off or foreign.
ArchiveEnd SettleArchive(const Download::Result& result, const Text& runDirectory, const ArchiveTrust& trust) {
    ArchiveEnd end;
    end.outcome = result.outcome;
    end.reason = result.reason;
    if (result.outcome != Download::DownloadOutcome::Completed) {
        qCWarning(lcUpdate, "update archive: %s", result.reason.c_str());
        return end;
    }
    const Text unchecked = UncheckedArchivePath(runDirectory);
    if (!Platform::FileExists(unchecked)) {
        // An empty body leaves no file: there is nothing to offer.
        end.verdict = ArchiveVerdict::Incomplete;
        qCWarning(lcUpdate, "update archive: the server sent an empty body");
        return end;
    }
    const ArchiveCheck check = CheckUpdateArchive(unchecked, trust);
    end.verdict = check.verdict;
    if (check.verdict == ArchiveVerdict::Offered) {
        if (Platform::ReplaceFile(unchecked, ArchivePath(runDirectory))) return end;
        qCWarning(lcUpdate, "update archive: cannot rename it into place");
        end.verdict = ArchiveVerdict::Incomplete;
    } else {
        qCWarning(lcUpdate, "update archive deleted: %s", check.reason.c_str());
    }
    Platform::DeleteFile(unchecked);
    return end;
}

}  // namespace

DownloadStart DownloadUpdate(Download::DownloadTaskList& tasks, Download::ProgressRoutine progress,
                             const UpdateContext& context, ArchiveEndRoutine onEnd) {
    const Fetch fetch = FetchWhileBusy(context, &downloadRunning);
    if (fetch.state != FetchState::Fetched) return DownloadStart::AlreadyRunning;
    const auto& document = fetch.document;
    if (!document || document->address.empty()) {
        Platform::ShowMessage(kNoAddressMessage);
        return DownloadStart::NoAddress;
    }
    // The window opened for a newer edition, but the document is fetched anew: what it
    // offers now may be older, and is not downloaded at all.
    if (!IsNewerEdition(document->edition, context.runningEdition)) {
        Platform::ShowMessage(kNoUpdateMessage);
        return DownloadStart::NotNewer;
    }
    if (archiveBusy.exchange(true)) return DownloadStart::AlreadyRunning;
    // Written beside the target and renamed over it only when whole: the user takes this
    // file for the new release, so a part of it must never stand under its name.
    Download::DownloadOptions options;
    options.writeMode = Download::WriteMode::ReplaceWhenComplete;
    // No larger archive could pass the zip check: it is not fetched to find that out.
    options.maxBodyBytes = ZipLimits{}.maxArchiveBytes;
    const ArchiveTrust trust{document->edition, context.runningEdition, document->digest, document->signature,
                             context.publicKey};
    Download::TaskEndRoutine settle = [runDirectory = context.runDirectory, trust,
                                       onEnd = std::move(onEnd)](const Download::Result& result) {
        const ArchiveEnd end = SettleArchive(result, runDirectory, trust);
        if (onEnd) onEnd(end);
        archiveBusy.store(false);
    };
    Download::Request request{.url = document->address,
                              .targetPath = UncheckedArchivePath(context.runDirectory),
                              .options = options,
                              .taskId = Download::kUpdateTaskId,
                              .progress = KeepFailureShown(std::move(progress))};
    // A task whose thread could not start has told `settle` so already: it counts as
    // started, and its end is known.
    if (Download::StartDownload(tasks, std::move(request), std::move(settle)) != Download::kRefused)
        return DownloadStart::Started;
    archiveBusy.store(false);
    return DownloadStart::AlreadyRunning;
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
