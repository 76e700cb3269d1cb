#include "retrieval/AtlasDownloads.h"

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/TextHelpers.h"
#include "http/WebAccess.h"
#include "download/ProgressRelay.h"
#include "net/Stop.h"
#include "platform/FileSystem.h"
#include "retrieval/AtlasFileName.h"
#include "retrieval/OnlineAtlas.h"
#include "retrieval/ShareLinkResolver.h"
#include "retrieval/TextIndex.h"

namespace Retrieval {

namespace {

// "下载的文件不是有效的PDF："
constexpr char kNotPdfHead[] =
    "\xCF\xC2\xD4\xD8\xB5\xC4\xCE\xC4\xBC\xFE\xB2\xBB\xCA\xC7\xD3\xD0\xD0\xA7\xB5\xC4PDF\xA3\xBA";
constexpr char kPdfSignature[] = "%PDF-";
constexpr char kKeptQueueHeading[] = "tavrin-queue 1";
// A download that ended without an error of its own and left no file (an empty body).
constexpr char kNoFileReason[] = "no file arrived";

bool FitsOnALine(const Text& value) { return value.find_first_of("\t\r\n") == Text::npos; }

}  // namespace

Bytes SerializeKeptQueue(const std::vector<KeptAtlas>& atlases) {
    Bytes out = std::string(kKeptQueueHeading) + "\n";
    for (const KeptAtlas& atlas : atlases) {
        // A value that would break the line cannot be read back: better left out than misread.
        if (atlas.link.empty() || !FitsOnALine(atlas.link) || !FitsOnALine(atlas.url) || !FitsOnALine(atlas.path))
            continue;
        out += atlas.link + "\t" + atlas.url + "\t" + atlas.path + "\n";
    }
    return out;
}

std::vector<KeptAtlas> ParseKeptQueue(const Bytes& content) {
    std::vector<KeptAtlas> atlases;
    const auto lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    atlases.reserve(lines);
    // A link's first line counts.
    TextIndex links(lines, [&atlases](std::size_t position) { return std::string_view(atlases[position].link); });
    std::size_t start = 0;
    bool headed = false;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        // A line without its end was cut off (a full disk, an edit): not to be trusted.
        if (end == Bytes::npos) break;
        const std::string_view line(content.data() + start, end - start);
        start = end + 1;
        if (!headed) {
            if (line != kKeptQueueHeading) return {};
            headed = true;
            continue;
        }
        const std::size_t first = line.find('\t');
        const std::size_t second = first == Bytes::npos ? Bytes::npos : line.find('\t', first + 1);
        if (second == Bytes::npos || line.find('\t', second + 1) != Bytes::npos || first == 0) continue;
        if (!links.Add(line.substr(0, first), atlases.size())) continue;
        atlases.push_back({Text(line.substr(0, first)), Text(line.substr(first + 1, second - first - 1)),
                           Text(line.substr(second + 1))});
    }
    return atlases;
}

bool StartsAsPdf(const Text& path) {
    const int fd = ::open(Platform::DiskPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr std::size_t kLength = sizeof kPdfSignature - 1;
    char head[kLength];
    std::size_t got = 0;
    while (got < kLength) {
        const ssize_t n = ::read(fd, head + got, kLength - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == kLength && std::equal(head, head + kLength, kPdfSignature);
}

bool EndsAsPdf(const Text& path) {
    // As PDF readers look for the end: within the last kilobyte, trailing bytes allowed.
    constexpr std::size_t kTail = 1024;
    Bytes tail;
    return Platform::ReadFileTail(path, kTail, tail) && tail.find("%%EOF") != Bytes::npos;
}

Text NotPdfMessage(const Text& fileName) { return kNotPdfHead + fileName; }

ResolvedAtlas ReadAtlasShare(const Text& link, const ShareService& service) {
    ResolvedAtlas out;
    out.directLink = ResolveShareLink(link, service);
    Text headers = kBrowserHeaders;
    Http::WebAccessArgs args;
    args.extraHeaders = &headers;
    args.cookieStore = service.cookies.get();
    args.timeouts = service.accessTimeouts;
    args.maxBodyBytes = Http::kSharePageMaxBytes;
    const Bytes page = Http::WebAccess(link, args);
    out.fileName = CutAtlasFileName(Http::Utf8ToText(page));
    return out;
}

// Shared by the manager and every routine it hands to another thread. The manager clears
// `context` under the lock when it closes, so nothing is posted to it afterwards, and a
// call posted before that finds it cleared when its turn comes and does nothing. (The
// context object lives as long as the manager, so the relay is still there when a posted
// call runs.)
struct AtlasDownloads::Relay {
    std::mutex mutex;
    QObject* context = nullptr;

    bool Open() {
        std::lock_guard guard(mutex);
        return context != nullptr;
    }
    void Post(std::function<void()> call) {
        std::lock_guard guard(mutex);
        if (!context) return;
        QMetaObject::invokeMethod(
            context,
            [this, call = std::move(call)] {
                if (Open()) call();
            },
            Qt::QueuedConnection);
    }
};

AtlasDownloads::AtlasDownloads(Download::DownloadTaskList& tasks, AtlasDownloadsSettings settings,
                               AtlasDownloadsEvents events)
    : tasks_(tasks),
      settings_(std::move(settings)),
      events_(std::move(events)),
      relay_(std::make_shared<Relay>()),
      nextTaskId_(settings_.firstTaskId) {
    if (settings_.maxRunning == 0) settings_.maxRunning = 1;
    settings_.downloadOptions.receiveLimit = perDownloadLimit_;
    DivideRateLimit();
    if (settings_.maxResolving == 0) settings_.maxResolving = 1;
    if (!settings_.queueRecordPath.empty()) {
        keptQueue_ = std::make_unique<DeferredStore>(settings_.queueRecordPath, [this] {
            // Copied here, on the owner's thread; made into bytes on the writer's.
            std::vector<KeptAtlas> kept;
            kept.reserve(running_.size() + queue_.size());
            for (const Text& link : running_) {
                const Atlas& atlas = atlases_.at(link);
                kept.push_back({link, atlas.url, atlas.path});
            }
            for (const Text& link : queue_) {
                const Atlas& atlas = atlases_.at(link);
                if (atlas.state == AtlasState::Queued) kept.push_back({link, atlas.url, atlas.path});
                else if (atlas.state == AtlasState::Resolving) kept.push_back({link, Text(), Text()});
            }
            // No queue, no file: the data folder holds only what is worth keeping.
            return [kept = std::move(kept)]() -> DeferredStore::Content {
                if (kept.empty()) return std::nullopt;
                return SerializeKeptQueue(kept);
            };
        });
    }
    // An error page sent with status 200 must never take an atlas's name.
    if (!settings_.downloadOptions.verify) settings_.downloadOptions.verify = StartsAsPdf;
    // A body without a length that the server closed early must not pass for the atlas.
    if (!settings_.downloadOptions.endsWhole) settings_.downloadOptions.endsWhole = EndsAsPdf;
    if (!settings_.resolve) {
        settings_.resolve = [service = settings_.shareService](const Text& link) { return ReadAtlasShare(link, service); };
    }
    relay_->context = &context_;
}

AtlasDownloads::~AtlasDownloads() { CancelAll(); }

void AtlasDownloads::Post(std::function<void()> call) const { relay_->Post(std::move(call)); }

std::int32_t AtlasDownloads::NextTaskId() {
    const std::int32_t id = nextTaskId_;
    nextTaskId_ = nextTaskId_ == std::numeric_limits<std::int32_t>::max() ? settings_.firstTaskId : nextTaskId_ + 1;
    return id;
}

void AtlasDownloads::SetState(const Text& link, Atlas& atlas, AtlasState state) {
    if (atlas.state == state) return;
    atlas.state = state;
    if (events_.stateChanged) {
        // Not from inside the caller's call: the owner may be in the middle of a change.
        Post([this, link, state] {
            if (events_.stateChanged) events_.stateChanged(link, state);
        });
    }
}

bool AtlasDownloads::Resolve(const Text& link) { return AskResolve(link, ResolveOrder::Next); }

bool AtlasDownloads::AskResolve(const Text& link, ResolveOrder order) {
    if (closed_) return false;
    Atlas& atlas = atlases_[link];
    if (atlas.state != AtlasState::Idle) return false;
    atlas.failure.clear();
    atlas.resolveId = nextResolveId_++;
    if (order == ResolveOrder::Next) {
        waitingResolves_.push_front(link);
    } else {
        waitingResolves_.push_back(link);
    }
    SetState(link, atlas, AtlasState::Resolving);
    // Its place in the queue is taken now, so that atlases get their slots in the order
    // they were selected, whatever order their resolves end in.
    queue_.push_back(link);
    StartWaitingResolves();
    KeepQueue();
    return true;
}

void AtlasDownloads::StartWaitingResolves() {
    while (!closed_ && resolvers_.size() < settings_.maxResolving && !waitingResolves_.empty()) {
        const Text link = waitingResolves_.front();
        waitingResolves_.pop_front();
        const std::uint64_t id = atlases_[link].resolveId;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        ++resolvesStarted_;
        try {
            std::thread thread([relay = relay_, resolve = settings_.resolve, link, id, stop, this] {
                ResolvedAtlas resolved;
                {
                    const Net::StopScope scope(*stop);
                    resolved = resolve(link);
                }
                // The thread's last act: the owner joins it when this call runs.
                relay->Post([this, id, link, resolved] { OnResolveEnded(id, link, resolved); });
            });
            resolvers_.push_back({id, link, std::move(thread), stop});
        } catch (const std::system_error&) {
            // No thread: report an empty result, which the owner treats as a link that failed.
            Post([this, id, link] { OnResolveEnded(id, link, {}); });
        }
    }
}

void AtlasDownloads::OnResolveEnded(std::uint64_t id, const Text& link, const ResolvedAtlas& resolved) {
    const auto ended = std::find_if(resolvers_.begin(), resolvers_.end(), [id](const Resolver& r) { return r.id == id; });
    if (ended != resolvers_.end()) {
        // It has posted this as its last act: the join returns at once.
        ended->thread.join();
        resolvers_.erase(ended);
    }
    auto it = atlases_.find(link);
    // A dropped resolve, or one of an earlier ask, finds nothing the owner still wants.
    if (it != atlases_.end() && it->second.resolveId == id && it->second.state == AtlasState::Resolving) {
        it->second.resolveId = 0;
        OnResolved(link, resolved);
    }
    StartWaitingResolves();
}

bool AtlasDownloads::DropResolve(const Text& link) {
    auto it = atlases_.find(link);
    if (it == atlases_.end() || it->second.state != AtlasState::Resolving) return false;
    Atlas& atlas = it->second;
    waitingResolves_.erase(std::remove(waitingResolves_.begin(), waitingResolves_.end(), link), waitingResolves_.end());
    for (Resolver& resolver : resolvers_)
        if (resolver.id == atlas.resolveId) resolver.stop->store(true, std::memory_order_release);
    atlas.resolveId = 0;
    queue_.erase(std::remove(queue_.begin(), queue_.end(), link), queue_.end());
    SetState(link, atlas, AtlasState::Idle);
    StartNext();
    KeepQueue();
    return true;
}

void AtlasDownloads::OnResolved(const Text& link, const ResolvedAtlas& resolved) {
    // Still resolving while the owner hears of it, so that a download it queues now keeps
    // the place the atlas took when it was asked for.
    if (events_.resolved) events_.resolved(link, resolved);
    Atlas& atlas = atlases_[link];
    if (atlas.state != AtlasState::Resolving) return;
    // Nothing to download: its place goes to those behind it.
    queue_.erase(std::remove(queue_.begin(), queue_.end(), link), queue_.end());
    SetState(link, atlas, AtlasState::Idle);
    StartNext();
    KeepQueue();
}

bool AtlasDownloads::Enqueue(const Text& link, const Text& url, const Text& path) {
    if (closed_) return false;
    Atlas& atlas = atlases_[link];
    if (atlas.state != AtlasState::Idle && atlas.state != AtlasState::Resolving) return false;
    atlas.url = url;
    atlas.path = path;
    atlas.cancelRequested = false;
    atlas.lastReport.reset();
    atlas.failure.clear();
    // A resolved atlas holds its place already; one resolved elsewhere goes to the end.
    if (atlas.state == AtlasState::Idle) queue_.push_back(link);
    SetState(link, atlas, AtlasState::Queued);
    StartNext();
    KeepQueue();
    return true;
}

bool AtlasDownloads::PathIsBeingWritten(const Text& path) const {
    return std::any_of(running_.begin(), running_.end(),
                       [this, &path](const Text& link) { return atlases_.at(link).path == path; });
}

void AtlasDownloads::StartNext() {
    // The free slots belong to the first atlases in the queue; one still resolving keeps
    // its slot free for itself, and the ready ones among them start. One that waits for
    // another download of its file takes no slot.
    while (!closed_ && running_.size() < settings_.maxRunning) {
        std::size_t free = settings_.maxRunning - running_.size();
        auto ready = queue_.end();
        for (auto it = queue_.begin(); it != queue_.end() && free > 0; ++it) {
            const Atlas& atlas = atlases_[*it];
            if (atlas.state == AtlasState::Queued && PathIsBeingWritten(atlas.path)) continue;
            --free;
            if (atlas.state == AtlasState::Queued) {
                ready = it;
                break;
            }
        }
        if (ready == queue_.end()) return;
        const Text link = *ready;
        queue_.erase(ready);
        StartDownload(link, atlases_[link]);
    }
}

void AtlasDownloads::StartDownload(const Text& link, Atlas& atlas) {
    atlas.taskId = NextTaskId();
    atlas.retry = {};
    running_.push_back(link);
    DivideRateLimit();
    SetState(link, atlas, AtlasState::Downloading);
    const std::int32_t taskId = atlas.taskId;
    std::weak_ptr<Relay> relay = relay_;
    Download::DownloadOptions options = settings_.downloadOptions;
    options.retrying = [relay, this, link, taskId](int retry, int retries) {
        if (auto r = relay.lock())
            r->Post([this, link, taskId, retry, retries] { OnRetrying(link, taskId, retry, retries); });
    };
    // The download's own relay: its reports reach the window in order, a Running one that
    // waits there replaced by a newer, and one posted call per batch.
    Download::ProgressRoutine progress = Download::ProgressRelay::Routine(
        [relay, this, link, taskId](std::shared_ptr<Download::ProgressRelay> reports) {
            if (auto r = relay.lock()) {
                r->Post([this, link, taskId, reports] {
                    for (const Download::ProgressReport& report : reports->Take()) OnReport(link, taskId, report);
                });
            }
        });
    Download::TaskEndRoutine onEnd = [relay, this, link](const Download::Result& result) {
        if (auto r = relay.lock()) r->Post([this, link, result] { OnEnded(link, result); });
    };
    Download::Request request{.url = atlas.url,
                              .targetPath = atlas.path,
                              .options = std::move(options),
                              .taskId = taskId,
                              .progress = std::move(progress)};
    if (Download::StartDownload(tasks_, std::move(request), std::move(onEnd)) == Download::kRefused) {
        // The list refused it (it is closing): the atlas ends here.
        Download::Result refused{.taskId = taskId, .outcome = Download::DownloadOutcome::Refused};
        Post([this, link, refused] { OnEnded(link, refused); });
    }
}

void AtlasDownloads::OnReport(const Text& link, std::int32_t taskId, const Download::ProgressReport& report) {
    auto it = atlases_.find(link);
    if (it == atlases_.end() || it->second.taskId != taskId || it->second.state != AtlasState::Downloading) return;
    it->second.lastReport = report;
    if (events_.progress) events_.progress(link, report);
}

void AtlasDownloads::OnEnded(const Text& link, const Download::Result& result) {
    const Download::DownloadOutcome outcome = result.outcome;
    auto it = atlases_.find(link);
    if (it == atlases_.end() || it->second.taskId != result.taskId || it->second.state != AtlasState::Downloading)
        return;
    Atlas& atlas = it->second;
    running_.erase(std::remove(running_.begin(), running_.end(), link), running_.end());
    DivideRateLimit();
    atlas.retry = {};
    const Text path = atlas.path;
    const bool inPlace = Platform::FileExists(path) && !Platform::IsDirectory(path);
    AtlasDownloadEnd end = AtlasDownloadEnd::Failed;
    // A whole file stays whole: a cancel that came after its last byte does not undo it.
    if (outcome == Download::DownloadOutcome::Completed && inPlace) {
        end = AtlasDownloadEnd::Completed;
    } else if (atlas.cancelRequested || outcome == Download::DownloadOutcome::Cancelled) {
        end = AtlasDownloadEnd::Cancelled;
    } else if (outcome == Download::DownloadOutcome::Rejected) {
        end = AtlasDownloadEnd::NotPdf;
    }
    atlas.taskId = 0;
    atlas.cancelRequested = false;
    if (end == AtlasDownloadEnd::Cancelled) atlas.lastReport.reset();
    atlas.failure.clear();
    if (end == AtlasDownloadEnd::Failed || end == AtlasDownloadEnd::NotPdf) {
        // Before the state change below, so whoever hears of it finds the reason.
        atlas.failure = result.reason.empty() ? std::string(kNoFileReason) : result.reason;
    }
    SetState(link, atlas, AtlasState::Idle);
    // Atlases that waited for this file have it now. Otherwise the first of them takes
    // the download over below.
    std::vector<Text> served;
    if (end == AtlasDownloadEnd::Completed) {
        for (const Text& waiting : queue_) {
            Atlas& other = atlases_[waiting];
            if (other.state != AtlasState::Queued || other.path != path) continue;
            other.lastReport = atlas.lastReport;
            SetState(waiting, other, AtlasState::Idle);
            served.push_back(waiting);
        }
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                    [&served](const Text& l) {
                                        return std::find(served.begin(), served.end(), l) != served.end();
                                    }),
                     queue_.end());
    }
    // The freed slot goes to the next atlas before the owner hears of this one, so a
    // message box shown for it does not hold the queue up.
    StartNext();
    KeepQueue();
    if (events_.ended) events_.ended(link, end, path);
    for (const Text& waiting : served)
        if (events_.ended) events_.ended(waiting, AtlasDownloadEnd::Completed, path);
}

bool AtlasDownloads::Cancel(const Text& link) {
    auto it = atlases_.find(link);
    if (it == atlases_.end()) return false;
    Atlas& atlas = it->second;
    if (atlas.state == AtlasState::Queued) {
        queue_.erase(std::remove(queue_.begin(), queue_.end(), link), queue_.end());
        atlas.lastReport.reset();
        SetState(link, atlas, AtlasState::Idle);
        StartNext();
        KeepQueue();
        if (events_.ended) {
            const Text path = atlas.path;
            Post([this, link, path] {
                if (events_.ended) events_.ended(link, AtlasDownloadEnd::Cancelled, path);
            });
        }
        return true;
    }
    if (atlas.state == AtlasState::Downloading && !atlas.cancelRequested) {
        atlas.cancelRequested = true;
        tasks_.Cancel(atlas.taskId);
        return true;
    }
    return false;
}

void AtlasDownloads::CancelAll() {
    // What the record must hold is stored before the downloads are stopped on purpose.
    if (keptQueue_ && !closed_) keptQueue_->Flush();
    closed_ = true;
    queue_.clear();
    for (const Text& link : running_) {
        Atlas& atlas = atlases_[link];
        atlas.cancelRequested = true;
        tasks_.Cancel(atlas.taskId);
    }
    // Nothing reaches the owner from here on, not even what was posted already.
    {
        std::lock_guard guard(relay_->mutex);
        relay_->context = nullptr;
    }
    while (!running_.empty()) {
        const std::int32_t id = atlases_[running_.back()].taskId;
        running_.pop_back();
        // Each task removes itself from the list once its download has stopped.
        while (tasks_.Contains(id)) tasks_.WaitUntilEmpty(std::chrono::milliseconds(20));
    }
    // A resolve still under way is told to stop: its requests end within about a second
    // instead of running on to their time-outs while the window closes.
    waitingResolves_.clear();
    for (Resolver& resolver : resolvers_) resolver.stop->store(true, std::memory_order_release);
    for (Resolver& resolver : resolvers_) resolver.thread.join();
    resolvers_.clear();
    for (auto& [link, atlas] : atlases_) atlas.state = AtlasState::Idle;
}

void AtlasDownloads::OnRetrying(const Text& link, std::int32_t taskId, int retry, int retries) {
    auto it = atlases_.find(link);
    if (it == atlases_.end() || it->second.taskId != taskId || it->second.state != AtlasState::Downloading) return;
    it->second.retry = {retry, retries};
    if (events_.retrying) events_.retrying(link, retry, retries);
}

AtlasDownloads::Retry AtlasDownloads::RetryOf(const Text& link) const {
    auto it = atlases_.find(link);
    return it == atlases_.end() || it->second.state != AtlasState::Downloading ? Retry{} : it->second.retry;
}

void AtlasDownloads::SetMaxRunning(std::size_t count) {
    settings_.maxRunning = std::max<std::size_t>(count, 1);
    // Running downloads beyond the new number are not stopped: they finish, and no new one
    // starts until fewer run.
    StartNext();
    KeepQueue();
}

void AtlasDownloads::SetRateLimit(std::int64_t bytesPerSecond) {
    settings_.rateLimit = std::max<std::int64_t>(bytesPerSecond, 0);
    DivideRateLimit();
}

void AtlasDownloads::DivideRateLimit() {
    const std::int64_t cap = settings_.rateLimit;
    const auto running = static_cast<std::int64_t>(std::max<std::size_t>(running_.size(), 1));
    // Never 0 under a cap: 0 means no limit to libcurl.
    perDownloadLimit_->store(cap > 0 ? std::max<std::int64_t>(cap / running, 1) : 0);
}

void AtlasDownloads::KeepQueue() {
    // Once closing, the downloads are stopped on purpose: the record keeps what ran before.
    if (closed_ || !keptQueue_) return;
    keptQueue_->Changed();
}

void AtlasDownloads::FlushKeptQueue() {
    if (keptQueue_) keptQueue_->Flush();
}

std::vector<Text> AtlasDownloads::Restore() {
    std::vector<Text> taken;
    if (settings_.queueRecordPath.empty()) return taken;
    Bytes bytes;
    if (!Platform::ReadWholeFile(settings_.queueRecordPath, bytes)) return taken;
    for (const KeptAtlas& atlas : ParseKeptQueue(bytes))
        if (AskResolve(atlas.link, ResolveOrder::Last)) taken.push_back(atlas.link);
    KeepQueue();
    return taken;
}

void AtlasDownloads::ForgetKeptQueue() {
    // The record follows the queue of this run, which holds nothing of the last one; gone
    // at once (a removal, no data to flush), so no later start can take it up.
    KeepQueue();
    FlushKeptQueue();
}

AtlasState AtlasDownloads::StateOf(const Text& link) const {
    auto it = atlases_.find(link);
    return it == atlases_.end() ? AtlasState::Idle : it->second.state;
}

std::optional<Download::ProgressReport> AtlasDownloads::LastReport(const Text& link) const {
    auto it = atlases_.find(link);
    return it == atlases_.end() ? std::nullopt : it->second.lastReport;
}

std::string AtlasDownloads::FailureOf(const Text& link) const {
    auto it = atlases_.find(link);
    return it == atlases_.end() ? std::string() : it->second.failure;
}

std::vector<Text> AtlasDownloads::Running() const { return running_; }

std::vector<Text> AtlasDownloads::Queued() const {
    std::vector<Text> queued;
    for (const Text& link : queue_)
        if (StateOf(link) == AtlasState::Queued) queued.push_back(link);
    return queued;
}

}  // namespace Retrieval
