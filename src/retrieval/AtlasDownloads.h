#pragma once
#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/DownloadTaskList.h"
#include "download/Progress.h"
#include "platform/Text.h"
#include "retrieval/DeferredStore.h"
#include "retrieval/ShareLinkResolver.h"

namespace Retrieval {

// Where an atlas stands in the manager. An atlas is named by its share link.
enum class AtlasState {
    Idle,         // nothing runs for it
    Resolving,    // its share link is being resolved and its share page read
    Queued,       // waiting for a free download slot
    Downloading,  // its download runs
};

// What the resolve of a share link found.
struct ResolvedAtlas {
    Text directLink;  // may be empty
    Text fileName;    // the name the share page shows; may be empty or unusable
};

// How a download ended, as the manager tells it.
enum class AtlasDownloadEnd {
    Completed,  // the whole file is in place under its name
    Failed,     // refused, broken off, error status, or no file arrived
    Cancelled,  // Cancel or CancelAll before the file was whole
    NotPdf,     // the whole body arrived but is no PDF; nothing of it is kept
};

// True when the file at `path` begins as every PDF does ("%PDF-"). The check the
// downloads run on a finished body before it takes the atlas's name.
bool StartsAsPdf(const Text& path);
// True when the file at `path` ends as a PDF does: "%%EOF" within its last 1,024 bytes.
// What the downloads ask of a body that came without a length, whose end is otherwise
// only the server closing the connection.
bool EndsAsPdf(const Text& path);
// "下载的文件不是有效的PDF：<name>": what the user is told of a download that ended NotPdf.
Text NotPdfMessage(const Text& fileName);

// Resolves the share link and reads the share page again for the file name, as an open
// does: blocks the calling thread for up to six requests.
ResolvedAtlas ReadAtlasShare(const Text& link, const ShareService& service);

struct AtlasDownloadsSettings {
    std::size_t maxRunning = 3;
    // Share links resolved at once (each on a thread of its own); the rest wait, the one
    // asked for last first.
    std::size_t maxResolving = 3;
    // Task ids handed to the download list, counted up from here; far from the ids of the
    // catalogue, the single atlas task and the update (0, 1, 2).
    std::int32_t firstTaskId = 10;
    ShareService shareService;
    Download::DownloadOptions downloadOptions;
    // Runs on a helper thread; ReadAtlasShare with the service above when not given.
    std::function<ResolvedAtlas(const Text& link)> resolve;
    // Bytes per second for all running downloads together, 0 for no cap (see SetRateLimit).
    std::int64_t rateLimit = 0;
    // Where the queue is kept for the next run (see Restore); empty: nowhere.
    Text queueRecordPath;
};

// One atlas of a kept queue: its link, and where its download went when it had started.
struct KeptAtlas {
    Text link;
    Text url;   // empty while it was still resolving
    Text path;
    bool operator==(const KeptAtlas&) const = default;
};
// "DownloadQueue.txt", in the run directory.
inline constexpr char kQueueRecordFileName[] = "DownloadQueue.txt";
// The record's bytes, and the atlases read back from them (lines that do not parse are
// skipped; a file of another kind reads as none).
Bytes SerializeKeptQueue(const std::vector<KeptAtlas>& atlases);
std::vector<KeptAtlas> ParseKeptQueue(const Bytes& content);

// The news the manager gives its owner. Each is called on the owner's thread (the thread
// that made the manager), from its event loop, never from inside a call into the manager.
struct AtlasDownloadsEvents {
    std::function<void(const Text& link, const ResolvedAtlas& resolved)> resolved;
    std::function<void(const Text& link, AtlasState state)> stateChanged;
    std::function<void(const Text& link, const Download::ProgressReport& report)> progress;
    std::function<void(const Text& link, AtlasDownloadEnd end, const Text& path)> ended;
    // A failed attempt of the atlas's download is tried again after a wait: retry (from 1)
    // of how many at most.
    std::function<void(const Text& link, int retry, int retries)> retrying;
};

// The online atlases that are resolved and downloaded beside the user. Resolving a share
// link (the resolver's requests and the share-page read) runs on a thread of its own per
// link; downloads run as tasks of the shared download list, at most `maxRunning` at once,
// the rest queued in the order they were asked for.
//
// One file has one writer: an atlas whose path is being downloaded for another link (two
// share pages that give one file name) stays queued, without taking a slot, until that
// download ends. When it completes, the waiting atlas ends Completed with the same file;
// otherwise it downloads itself, and a resumable download takes over the part that the
// first left. Everything the window needs to know
// comes back through the events, handed over with queued calls; a report that arrives
// after the manager has gone is dropped.
//
// All members are called on the owner's thread. The destructor cancels every download,
// waits for them and for running resolves, and drops what they still report.
class AtlasDownloads {
public:
    AtlasDownloads(Download::DownloadTaskList& tasks, AtlasDownloadsSettings settings, AtlasDownloadsEvents events);
    ~AtlasDownloads();
    AtlasDownloads(const AtlasDownloads&) = delete;
    AtlasDownloads& operator=(const AtlasDownloads&) = delete;

    // Resolves `link` on a helper thread, at once when fewer than `maxResolving` resolves
    // run, otherwise ahead of every resolve that waits (the user's newest wish first);
    // `resolved` follows. False (nothing starts) while the atlas is not idle, or after
    // CancelAll.
    bool Resolve(const Text& link);
    // Gives up the atlas's resolve (the user moved on before its download started): one that
    // waits never runs, a running one is told to stop its requests, and what it finds is
    // dropped. The atlas is idle at once. False when it is not resolving.
    bool DropResolve(const Text& link);
    // Resolves that run now (their threads included that were told to stop and have not
    // yet ended), and resolves started since the manager was made.
    std::size_t ResolvesRunning() const { return resolvers_.size(); }
    std::size_t ResolvesStarted() const { return resolvesStarted_; }
    // Downloads `url` into `path` for the atlas, at once when a slot is free, otherwise
    // queued. Slots go in the order atlases were asked for (by Resolve, or by Enqueue for
    // one that was not resolved here), whatever order their resolves ended in: an atlas
    // still resolving keeps the slot it would get. False while the atlas is not idle or
    // resolving.
    bool Enqueue(const Text& link, const Text& url, const Text& path);
    // Takes a queued atlas off the queue, or asks its running download to stop (its
    // `ended` comes when it has; Completed, when the file was whole by then). False when
    // neither applies.
    bool Cancel(const Text& link);
    // Cancels every download and queued atlas and refuses new work; returns once every
    // download has stopped and every resolve has returned. Nothing is reported afterwards.
    void CancelAll();

    // At most `count` downloads run from now on (at least one): a higher number starts
    // queued atlases at once, a lower one lets the running ones finish.
    void SetMaxRunning(std::size_t count);
    std::size_t MaxRunning() const { return settings_.maxRunning; }
    // Caps what all running downloads receive together (bytes per second, 0: no cap): each
    // is given an equal share, divided anew whenever one starts or ends.
    void SetRateLimit(std::int64_t bytesPerSecond);
    // The share each running download is given now; 0 when there is no cap.
    std::int64_t ReceiveLimitPerDownload() const { return perDownloadLimit_->load(); }

    // The queue of an earlier run, as its record was written last (running atlases first,
    // in the order they started, then the rest in queue order): each link is resolved
    // again, in that order, since the addresses the sharing service hands out do not
    // last (behind any resolve the user asks for meanwhile). Returns the links taken up.
    std::vector<Text> Restore();
    // Removes the kept record (the user does not want the queue back).
    void ForgetKeptQueue();
    // Writes the kept record now if a change is still due (it is otherwise written off
    // the owner's thread, at most every half second) and waits for the write.
    void FlushKeptQueue();
    // The retry the atlas's running download waits for or runs (retry 1.., of retries at
    // most); retry 0 when none.
    struct Retry {
        int retry = 0;
        int retries = 0;
    };
    Retry RetryOf(const Text& link) const;

    AtlasState StateOf(const Text& link) const;
    // Why the atlas's last download failed (ended Failed or NotPdf), in the download's words;
    // empty when it has not failed, and again once it is asked for anew or completes.
    std::string FailureOf(const Text& link) const;
    // The latest report of the atlas's current or last download in this run.
    std::optional<Download::ProgressReport> LastReport(const Text& link) const;
    std::vector<Text> Running() const;  // in the order they started
    std::vector<Text> Queued() const;   // in queue order

private:
    struct Atlas {
        AtlasState state = AtlasState::Idle;
        std::uint64_t resolveId = 0;  // the resolve whose answer counts; 0: none asked
        std::int32_t taskId = 0;
        Text url;
        Text path;
        bool cancelRequested = false;
        std::optional<Download::ProgressReport> lastReport;
        Retry retry;
        std::string failure;
    };
    struct Relay;
    struct Resolver {
        std::uint64_t id = 0;
        Text link;
        std::thread thread;
        // Raised when the resolve is dropped or on close: its requests end at once instead
        // of at their time-outs.
        std::shared_ptr<std::atomic<bool>> stop;
    };
    enum class ResolveOrder { Next, Last };

    void Post(std::function<void()> call) const;
    void SetState(const Text& link, Atlas& atlas, AtlasState state);
    void StartNext();
    void StartDownload(const Text& link, Atlas& atlas);
    bool AskResolve(const Text& link, ResolveOrder order);
    void StartWaitingResolves();
    void OnResolveEnded(std::uint64_t id, const Text& link, const ResolvedAtlas& resolved);
    void OnResolved(const Text& link, const ResolvedAtlas& resolved);
    void OnReport(const Text& link, std::int32_t taskId, const Download::ProgressReport& report);
    void OnEnded(const Text& link, const Download::Result& result);
    void OnRetrying(const Text& link, std::int32_t taskId, int retry, int retries);
    bool PathIsBeingWritten(const Text& path) const;
    std::int32_t NextTaskId();
    void DivideRateLimit();
    void KeepQueue();

    Download::DownloadTaskList& tasks_;
    AtlasDownloadsSettings settings_;
    AtlasDownloadsEvents events_;
    QObject context_;  // lives on the owner's thread; queued calls run there
    std::shared_ptr<Relay> relay_;
    std::map<Text, Atlas> atlases_;
    std::deque<Text> queue_;  // resolving and queued atlases, in the order they were asked for
    std::vector<Text> running_;
    std::vector<Resolver> resolvers_;          // running, at most maxResolving
    std::deque<Text> waitingResolves_;         // the next to run first
    std::uint64_t nextResolveId_ = 1;
    std::size_t resolvesStarted_ = 0;
    std::int32_t nextTaskId_;
    bool closed_ = false;
    std::shared_ptr<std::atomic<std::int64_t>> perDownloadLimit_ = std::make_shared<std::atomic<std::int64_t>>(0);
    // The record of the queue, written off this thread; none without a record path.
    std::unique_ptr<DeferredStore> keptQueue_;
};

}  // namespace Retrieval
