#include "download/HttpDownloader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/GatheringBuffer.h"
#include "net/Log.h"
#include "net/Request.h"
#include "net/Result.h"
#include "net/Runner.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace Download {
namespace {

constexpr long kHttpErrorStatus = 400;
constexpr long kMaxRedirects = 10;
// Largest piece libcurl hands over at once (its own command-line tool uses the same).
// On a real network pieces are mostly far smaller and the gathering buffer joins them.
constexpr long kReceiveBufferBytes = 100 * 1024;

constexpr long kPartialContent = 206;
// Requests for the rest after a 206 that held less than the file; each must bring bytes.
constexpr int kMaxContinuations = 32;
constexpr long kRangeNotSatisfiable = 416;
constexpr long kTooManyRequests = 429;
constexpr long kFirstServerError = 500;
constexpr long kPastServerErrors = 600;
constexpr const char* kPartInfoHeading = "tavrin-part 1";

// The value of a response header of the last request (after redirects); empty when absent.
bool ParseNumber(std::string_view text, std::int64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// "bytes <first>-<last>/<length>"; a range whose length is unknown ("*") does not parse.
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t length = 0;
};

bool ParseContentRange(const std::string& value, ContentRange& range) {
    std::string_view text(value);
    if (text.substr(0, 6) != "bytes ") return false;
    text.remove_prefix(6);
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
    return ParseNumber(text.substr(0, dash), range.first) &&
           ParseNumber(text.substr(dash + 1, slash - dash - 1), range.last) &&
           ParseNumber(text.substr(slash + 1), range.length) && range.first <= range.last && range.last < range.length;
}

Net::Result FailedInit() {
    Net::Result result;
    result.code = CURLE_FAILED_INIT;
    return result;
}

bool IsWeak(const std::string& etag) { return etag.rfind("W/", 0) == 0; }

// The size of a plain file of our own; a link, or a file with a second name elsewhere,
// is nothing to append to.
std::int64_t OwnFileSize(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, int retry,
                                     std::optional<std::chrono::milliseconds> retryAfter) {
    if (retryAfter) return std::clamp(*retryAfter, std::chrono::milliseconds(0), policy.retryAfterCap);
    const int doublings = std::clamp(retry, 1, 31) - 1;
    const auto delay = policy.firstDelay * (std::int64_t{1} << doublings);
    return delay;
}

std::optional<std::chrono::milliseconds> ParseRetryAfter(const std::string& value,
                                                         std::chrono::system_clock::time_point now) {
    std::string_view text(value);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t seconds = 0;
    if (ParseNumber(text, seconds)) {
        // Far beyond any cap; kept from overflowing.
        return std::chrono::milliseconds(std::min<std::int64_t>(seconds, 1'000'000'000) * 1000);
    }
    const std::string date(text);
    const time_t when = curl_getdate(date.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::from_time_t(when) - now);
    return std::max(wait, std::chrono::milliseconds(0));
}

// What a resumable part's record holds: where its bytes came from and how to ask for the
// rest. Kept as a few "key value" lines beside the part.
struct HttpDownloader::PartRecord {
    // For a person looking at the folder only, never compared: the sharing service hands
    // out a new download address (a new token) for each resolve of the same file, so a
    // resume rests on the validator, the length and where the 206 starts.
    Text url;
    std::int64_t length = 0;
    std::string etag;
    std::string lastModified;
    std::int64_t partSize = 0;  // measured on disk, not stored

    Bytes Serialise() const {
        return std::string(kPartInfoHeading) + "\nurl " + url + "\nlength " + std::to_string(length) + "\netag " +
               etag + "\nlast-modified " + lastModified + "\n";
    }
    static std::optional<PartRecord> Parse(const Bytes& bytes) {
        PartRecord record;
        bool headed = false, sized = false;
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            if (end == std::string::npos) return std::nullopt;  // cut off: not ours to trust
            const std::string line = bytes.substr(start, end - start);
            start = end + 1;
            if (!headed) {
                if (line != kPartInfoHeading) return std::nullopt;
                headed = true;
                continue;
            }
            const std::size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (key == "url") record.url = value;
            else if (key == "length") sized = ParseNumber(value, record.length);
            else if (key == "etag") record.etag = value;
            else if (key == "last-modified") record.lastModified = value;
        }
        if (!headed || !sized) return std::nullopt;
        return record;
    }
    // The If-Range value: a strong ETag, else the date. Empty: the part cannot be resumed.
    std::string Validator() const {
        if (!etag.empty() && !IsWeak(etag)) return etag;
        return lastModified;
    }
};

// What the download thread's write callback needs; lives on the download thread. One
// transfer may take several requests (the rest after a short 206): the file, the buffer
// and the reports go on across them, the fields under "this request" start anew.
struct HttpDownloader::Transfer {
    HttpDownloader* owner = nullptr;
    std::unique_ptr<GatheringBuffer> buffer;
    // What a request for the rest must match: the first answer's validators.
    std::string etag;
    std::string lastModified;

    // This request.
    Net::Answer* answer = nullptr;  // while its body arrives
    const PartRecord* resume = nullptr;  // the part this request asks to continue
    bool continuing = false;             // asks for the rest of this transfer's own file
    bool begun = false;                  // its answer has been looked at
    bool partial = false;                // its answer is a 206
    Net::Result net = FailedInit();
    int fileError = 0;  // errno of a failed open or write of the file
    std::string answerError;  // why an answer was not taken
    bool httpError = false;
    bool writeFailed = false;
    bool startOver = false;  // the answer does not continue the part
    bool endMissing = false;  // a body without a length that stops short of the file's end
    long status = 0;         // of the last answer; 0 when none came
    std::optional<std::chrono::milliseconds> retryAfter;  // what a 429 asked for

    void NextRequest() {
        answer = nullptr;
        resume = nullptr;
        continuing = begun = partial = false;
        net = FailedInit();
        fileError = 0;
        answerError.clear();
        httpError = startOver = endMissing = false;
        status = 0;
        retryAfter.reset();
    }
};

HttpDownloader::HttpDownloader() : runner_(std::make_unique<Net::Runner>()) {}

HttpDownloader::~HttpDownloader() { Stop(); }

std::int64_t HttpDownloader::Received() {
    std::lock_guard guard(counterLock_);
    return received_;
}

bool HttpDownloader::Start(const Text& url, const Text& targetPath, std::optional<ProgressRoutine> routine,
                           std::int32_t taskId, CompletionEvent& completion, const DownloadOptions& options) {
    if (url.empty() || targetPath.empty() || downloadThread_.joinable()) {
        outcome_ = DownloadOutcome::Refused;
        if (url.empty()) failureReason_ = kNoAddressReason;
        else if (targetPath.empty()) failureReason_ = kNoTargetReason;
        completion.Signal();
        return false;
    }
    claim_ = TargetClaim::Take(targetPath);
    if (!claim_) {
        outcome_ = DownloadOutcome::Failed;
        failureReason_ = "another download is writing " + Platform::TextToUtf8(targetPath);
        qCWarning(lcNet, "download %s: %s", Platform::TextToUtf8(url).c_str(), failureReason_.c_str());
        completion.Signal();
        return false;
    }
    url_ = url;
    targetPath_ = targetPath;
    writePath_ = options.writeMode == WriteMode::InPlace ? targetPath : PartPath(targetPath);
    routine_ = std::move(routine);
    taskId_ = taskId;
    completion_ = &completion;
    options_ = options;
    try {
        downloadThread_ = std::thread([this] { Download(); });
    } catch (const std::system_error& error) {
        claim_.reset();
        outcome_ = DownloadOutcome::Refused;
        failureReason_ = kNoTaskThreadReason + std::string(": ") + error.what();
        completion.Signal();
        return false;
    }
    return true;
}

void HttpDownloader::Cancel() {
    cancelRequested_.store(true, std::memory_order_release);
    runner_->Interrupt();
    // Taken so that a retry's wait cannot miss the wake between its check and its sleep.
    { std::lock_guard guard(retryWaitLock_); }
    retryWake_.notify_all();
}

void HttpDownloader::Stop() {
    if (!downloadThread_.joinable()) return;
    if (!ended_.load()) Cancel();
    downloadThread_.join();
}

ProgressReport HttpDownloader::Figures(ProgressState state) {
    ProgressReport report;
    report.taskId = taskId_;
    report.state = state;
    const std::int64_t total = total_.load();
    report.total = total;
    std::int64_t received = 0;
    float sample = 0.0f;
    {
        std::lock_guard guard(counterLock_);
        received = received_;
        if (received > 0) {
            sample = static_cast<float>(static_cast<double>(received - lastReported_) / 512.0);
            lastReported_ = received;
        }
    }
    report.received = received;
    if (total != 0) {
        report.remaining = static_cast<std::int64_t>(static_cast<double>(total) - static_cast<double>(received));
        report.fraction = static_cast<float>(static_cast<double>(received) / static_cast<double>(total));
    }
    if (received > 0) {
        rateAverage_.Add(sample);
        report.speed = rateAverage_.Average();
    }
    report.elapsed = static_cast<std::int32_t>(Platform::TickCount64() - startTime_);
    report.targetPath = targetPath_;
    return report;
}

void HttpDownloader::Report(ProgressState state) { (*routine_)(Figures(state)); }

Result HttpDownloader::EndResult() const {
    Result result;
    result.taskId = taskId_;
    result.outcome = Outcome();
    result.httpStatus = HttpStatus();
    result.path = targetPath_;
    if (result.outcome != DownloadOutcome::Completed) result.reason = failureReason_;
    if (result.outcome == DownloadOutcome::Cancelled && result.reason.empty()) result.reason = kCancelledReason;
    return result;
}

bool HttpDownloader::OpenTarget() {
    const std::string path = Platform::TextToUtf8(writePath_);
    if (writePath_ == targetPath_) {
        // In place: the target's own name, never through a link planted there.
        file_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } else {
        // The part name belongs to this download (see TargetClaim): whatever stands there is
        // an old part, or something planted, and goes; the part is made new, so neither a
        // link nor a second name of another file is ever written through.
        ::unlink(path.c_str());
        file_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (file_ < 0) return false;
    ::posix_fadvise(file_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool HttpDownloader::WriteToTarget(const char* data, std::size_t size) {
    return Platform::WriteAll(file_, data, size);
}

bool HttpDownloader::OpenPartForResume(const PartRecord& record) {
    file_ = ::open(Platform::TextToUtf8(writePath_).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (file_ < 0) return false;
    struct stat info {};
    // Another writer could have changed the part since it was measured.
    if (::fstat(file_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        static_cast<std::int64_t>(info.st_size) != record.partSize) {
        ::close(file_);
        file_ = -1;
        return false;
    }
    ::posix_fadvise(file_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

namespace {

// A 206 continues `part` when it starts where the part ends, for a file of the same length,
// and no validator tells of another file.
bool Continues(const ContentRange& range, const std::string& etag, const std::string& lastModified,
               std::int64_t partSize, std::int64_t length, const std::string& partEtag,
               const std::string& partLastModified) {
    return range.first == partSize && range.length == length &&
           (etag.empty() || partEtag.empty() || etag == partEtag) &&
           (lastModified.empty() || partLastModified.empty() || lastModified == partLastModified);
}

}  // namespace

// The answer to a request for the rest of this transfer's file. False ends the transfer.
bool HttpDownloader::BeginContinuation(Transfer& transfer, long status, const std::string& etag,
                                       const std::string& lastModified) {
    const PartRecord& asked = *transfer.resume;
    ContentRange range;
    if (status != kPartialContent || !ParseContentRange(transfer.answer->Header("Content-Range"), range) ||
        !Continues(range, etag, lastModified, asked.partSize, asked.length, asked.etag, asked.lastModified)) {
        transfer.httpError = true;
        transfer.answerError = "the answer for the rest does not continue the file at byte " +
                               std::to_string(asked.partSize);
        return false;
    }
    transfer.partial = true;
    return true;
}

// At the first bytes of the body: decide what the answer is, open the file and start the
// reports. False ends the transfer.
bool HttpDownloader::BeginBody(Transfer& transfer) {
    const long status = transfer.answer->Status();
    // An error page is never taken for the file that was asked for.
    if (status >= kHttpErrorStatus) {
        if (transfer.resume && !transfer.continuing && status == kRangeNotSatisfiable) transfer.startOver = true;
        else transfer.httpError = true;
        return false;
    }
    const std::string etag = transfer.answer->Header("ETag");
    const std::string lastModified = transfer.answer->Header("Last-Modified");
    if (transfer.continuing) return BeginContinuation(transfer, status, etag, lastModified);

    const std::int64_t length = transfer.answer->ContentLength();
    ContentRange range;
    bool ranged = status == kPartialContent;
    const std::string contentRange = transfer.answer->Header("Content-Range");
    if (ranged && !ParseContentRange(contentRange, range)) {
        if (transfer.resume || options_.writeMode == WriteMode::Resumable) {
            transfer.httpError = true;
            transfer.answerError = "206 without a usable Content-Range";
            return false;
        }
        // Some servers mark their whole answer to "bytes=0-" 206 without saying which bytes
        // it holds (a streamed body); it is taken as the whole answer it is, by its own length.
        ranged = false;
    }
    if (!ranged && !contentRange.empty()) {
        // Some server libraries answer a range with status 200 and the slice alone: that
        // is neither the rest of the part nor the whole file.
        ContentRange slice;
        if (transfer.resume) {
            transfer.startOver = true;
            return false;
        }
        if (!ParseContentRange(contentRange, slice) || slice.first != 0 || slice.last + 1 != slice.length) {
            transfer.httpError = true;
            transfer.answerError = "200 that holds only a slice of the file";
            return false;
        }
    }
    transfer.partial = ranged;
    if (transfer.resume && ranged) {
        // A 200 means the file changed or the server ignores ranges: start over below.
        // A 206 must continue exactly where the part ends, of the same file.
        const PartRecord& part = *transfer.resume;
        if (!Continues(range, etag, lastModified, part.partSize, part.length, part.etag, part.lastModified) ||
            !OpenPartForResume(part)) {
            transfer.startOver = true;
            return false;
        }
        total_ = range.length;
        resumedFrom_ = part.partSize;
        transfer.etag = etag.empty() ? part.etag : etag;
        transfer.lastModified = lastModified.empty() ? part.lastModified : lastModified;
        std::lock_guard guard(counterLock_);
        received_ = part.partSize;
        lastReported_ = part.partSize;
    }
    if (file_ < 0) {
        // The first request asks for "bytes=0-"; a range from elsewhere is not the file.
        if (ranged) {
            if (range.first != 0) {
                transfer.httpError = true;
                transfer.answerError = "206 that does not start at the first byte";
                return false;
            }
            total_ = range.length;
        } else {
            total_ = length > 0 ? static_cast<std::int64_t>(length) : 0;
        }
        transfer.etag = etag;
        transfer.lastModified = lastModified;
        // The old record goes before the part is emptied, and the new one comes after:
        // a record never describes bytes of another source.
        const bool resumable = options_.writeMode == WriteMode::Resumable;
        if (resumable) ::unlink(Platform::TextToUtf8(PartInfoPath(targetPath_)).c_str());
        if (!OpenTarget()) {
            transfer.fileError = errno;
            return false;
        }
        if (resumable) {
            PartRecord record;
            record.url = url_;
            record.length = total_;
            record.etag = etag;
            record.lastModified = lastModified;
            Platform::WriteFileAtomically(PartInfoPath(targetPath_), record.Serialise());
        }
    }
    transfer.buffer = std::make_unique<GatheringBuffer>(
        [this](const char* bytes, std::size_t count) { return WriteToTarget(bytes, count); });
    if (routine_ && !reportsBegun_) {
        reportsBegun_ = true;
        startTime_ = Platform::TickCount64();
        // Started goes out before the timer runs, so that no Running report comes first.
        Report(ProgressState::Started);
        // Each tick reports on the timer's own thread: no thread per report, and the
        // download thread never waits for one.
        reportTimer_.Start([this](std::int32_t state) { Report(static_cast<ProgressState>(state)); },
                           kReportIntervalMs, kReportDelayMs, static_cast<std::int32_t>(ProgressState::Running),
                           /*runInline=*/true);
    }
    return true;
}

std::size_t HttpDownloader::OnData(Transfer& transfer, const char* data, std::size_t size) {
    // Returning a count other than `size` makes libcurl abort the transfer.
    if (CancelRequested()) return 0;
    if (!transfer.begun) {
        if (!BeginBody(transfer)) return 0;
        transfer.begun = true;
    }
    if (!transfer.buffer->Add(data, size)) {
        transfer.writeFailed = true;
        transfer.fileError = errno;
        return 0;
    }
    bufferCapacity_ = transfer.buffer->Capacity();
    {
        std::lock_guard guard(counterLock_);
        received_ += static_cast<std::int64_t>(size);
    }
    if (options_.receiveLimit) Pace(size);
    return size;
}

// libcurl reads whatever the socket holds in one step (up to a hundred buffers), so on a
// fast line its own limit holds only on average over several seconds, in bursts. Taking
// the bytes no faster than the limit here evens them out: while this waits, libcurl reads
// nothing, the connection's window fills and the sender slows down.
void HttpDownloader::Pace(std::size_t size) {
    using Clock = std::chrono::steady_clock;
    const auto limitNow = [this] { return std::max<std::int64_t>(options_.receiveLimit->load(), 0); };
    std::int64_t limit = limitNow();
    Clock::time_point now = Clock::now();
    if (limit != paceLimit_) {
        paceLimit_ = limit;
        paceStart_ = now;
        paceBytes_ = 0;
    }
    if (limit == 0) return;
    paceBytes_ += static_cast<std::int64_t>(size);
    const auto due = paceStart_ + std::chrono::microseconds(paceBytes_ * 1'000'000 / limit);
    // A slow stretch of the line earns no burst afterwards.
    if (due + std::chrono::seconds(1) < now) {
        paceStart_ = now;
        paceBytes_ = 0;
        return;
    }
    std::unique_lock lock(retryWaitLock_);
    while (!CancelRequested() && (now = Clock::now()) < due) {
        retryWake_.wait_for(lock, std::min<Clock::duration>(due - now, std::chrono::milliseconds(50)),
                            [this] { return CancelRequested(); });
        // Another download started or ended: the new share counts from now.
        if (limitNow() != limit) {
            paceLimit_ = -1;
            return;
        }
    }
}

HttpDownloader::Attempt HttpDownloader::RunAttempt(Transfer& transfer, const std::optional<PartRecord>& resume) {
    transfer.owner = this;
    transfer.resume = resume ? &*resume : nullptr;
    Net::Request request;
    request.url = Platform::TextToUtf8(url_);
    if (resume) {
        request.headers.push_back("Range: bytes=" + std::to_string(resume->partSize) + "-");
        const std::string validator = resume->Validator();
        if (!validator.empty()) request.headers.push_back("If-Range: " + validator);
    } else {
        request.headers.push_back(kRangeHeader);
    }
    // WinHTTP-style requests carry no Accept header of their own.
    request.headers.push_back("Accept:");
    request.userAgent = kUserAgent;
    request.settings.certificateAuthorityFile = Platform::TextToUtf8(options_.certificateAuthorityFile);
    request.settings.followRedirects = true;
    request.settings.maxRedirects = kMaxRedirects;
    request.settings.connectTimeout = options_.connectTimeout;
    request.settings.lowSpeed = Net::Settings::LowSpeed{1, options_.stallLimit};
    request.receiveBufferBytes = kReceiveBufferBytes;
    request.maxBodyBytes = options_.maxBodyBytes;
    request.what = "download " + request.url;
    request.sink = [&transfer](Net::Answer& answer, std::string_view bytes) {
        transfer.answer = &answer;
        const bool taken = transfer.owner->OnData(transfer, bytes.data(), bytes.size()) == bytes.size();
        transfer.answer = nullptr;
        if (!taken) transfer.owner->RefuseWithReason(transfer, answer);
        return taken;
    };
    // The cap may change while the transfer runs; the engine hands it to libcurl between
    // steps on this thread.
    if (options_.receiveLimit) {
        request.receiveLimit = [this] {
            const std::int64_t limit = std::max<std::int64_t>(options_.receiveLimit->load(), 0);
            appliedLimit_ = limit;
            return limit;
        };
    }
    const Net::Response response = Net::Perform(request, *runner_);
    // An error status with an empty body never reaches the sink.
    const long status = response.status;
    transfer.status = status;
    if (status == kTooManyRequests) {
        const std::optional<std::string> retryAfter = Net::HeaderField(response.rawHeaders, "Retry-After");
        transfer.retryAfter = ParseRetryAfter(retryAfter.value_or(""), std::chrono::system_clock::now());
    }
    if (status >= kHttpErrorStatus && !transfer.startOver && !transfer.httpError) {
        if (transfer.resume && !transfer.continuing && status == kRangeNotSatisfiable && file_ < 0) {
            transfer.startOver = true;
        } else {
            transfer.httpError = true;
        }
    }
    transfer.net.code = response.code;
    transfer.net.systemError = response.systemError;
    transfer.net.status = status;
    transfer.net.reason = response.reason;
    if (CancelRequested() && response.code != CURLE_OK) {
        transfer.net.reason = "cancelled";
    } else if (transfer.startOver) {
        transfer.net.reason = "the kept part no longer fits the file";
        qCInfo(lcNet, "%s: %s, fetching it whole", request.what.c_str(), transfer.net.reason.c_str());
    }
    transfer.resume = nullptr;
    return transfer.startOver && file_ < 0 && !CancelRequested() ? Attempt::StartOver : Attempt::Done;
}

// Gives the engine the reason a body was not taken, so that the failure is logged with it.
void HttpDownloader::RefuseWithReason(Transfer& transfer, Net::Answer& answer) {
    if (CancelRequested() || transfer.startOver) return;
    if (transfer.fileError != 0) {
        answer.Refuse(std::string(std::strerror(transfer.fileError)) + " (writing " + Platform::TextToUtf8(writePath_) + ")",
                      transfer.fileError);
    } else if (!transfer.answerError.empty()) {
        answer.Refuse(transfer.answerError);
    }
}

// True when the last answer was a whole 206 that still leaves bytes of the file missing.
bool HttpDownloader::ShortOfTheRest(const Transfer& transfer) {
    return file_ >= 0 && transfer.partial && transfer.net.code == CURLE_OK && !transfer.writeFailed &&
           total_ > 0 && Received() < total_ && !CancelRequested();
}

void HttpDownloader::CheckEndWithoutLength(Transfer& transfer) {
    if (!options_.endsWhole || file_ < 0 || total_ > 0 || !transfer.buffer || transfer.net.code != CURLE_OK ||
        transfer.httpError || transfer.writeFailed || CancelRequested())
        return;
    // The check reads the file through a name of its own: every gathered byte must be in it.
    if (!transfer.buffer->Flush()) {
        transfer.writeFailed = true;
        return;
    }
    transfer.endMissing = !options_.endsWhole(writePath_);
}

std::optional<HttpDownloader::PartRecord> HttpDownloader::KeptPart() {
    if (options_.writeMode != WriteMode::Resumable) return std::nullopt;
    Bytes bytes;
    if (!Platform::ReadWholeFile(PartInfoPath(targetPath_), bytes)) return std::nullopt;
    std::optional<PartRecord> part = PartRecord::Parse(bytes);
    if (!part) return std::nullopt;
    part->partSize = OwnFileSize(Platform::TextToUtf8(writePath_));
    // Only a part short of a known length, with something to check its source by.
    if (part->partSize <= 0 || part->length <= 0 || part->partSize >= part->length || part->Validator().empty()) {
        return std::nullopt;
    }
    return part;
}

std::unique_ptr<HttpDownloader::Transfer> HttpDownloader::Fetch() {
    const std::string written = Platform::TextToUtf8(writePath_);
    const std::string partInfo = Platform::TextToUtf8(PartInfoPath(targetPath_));
    const std::optional<PartRecord> resume = KeptPart();
    auto transfer = std::make_unique<Transfer>();
    if (RunAttempt(*transfer, resume) == Attempt::StartOver) {
        // The part belongs to a file the server no longer has: fetch the whole new one.
        ::unlink(partInfo.c_str());
        ::unlink(written.c_str());
        transfer = std::make_unique<Transfer>();
        RunAttempt(*transfer, std::nullopt);
    }
    // A 206 may hold less than it announces of the file: ask for the rest, for as long as
    // each answer brings more of it.
    for (int asked = 0; asked < kMaxContinuations && ShortOfTheRest(*transfer); ++asked) {
        PartRecord rest;
        rest.url = url_;
        rest.length = total_;
        rest.etag = transfer->etag;
        rest.lastModified = transfer->lastModified;
        rest.partSize = Received();
        transfer->NextRequest();
        transfer->continuing = true;
        RunAttempt(*transfer, rest);
        if (Received() == rest.partSize) break;
    }
    return transfer;
}

std::optional<std::chrono::milliseconds> HttpDownloader::RetryWait(const Transfer& transfer, int retry) const {
    if (!options_.retry || retry > options_.retry->retries || CancelRequested()) return std::nullopt;
    // Failures of our own side, or answers that will not change by asking again.
    if (transfer.writeFailed || transfer.fileError != 0 || transfer.startOver) return std::nullopt;
    // Closed before its end, as a connection that breaks off is.
    if (transfer.endMissing) return RetryDelay(*options_.retry, retry);
    if (transfer.httpError) {
        const bool passing = transfer.status == kTooManyRequests ||
                             (transfer.status >= kFirstServerError && transfer.status < kPastServerErrors);
        if (!passing) return std::nullopt;
        return RetryDelay(*options_.retry, retry, transfer.retryAfter);
    }
    switch (transfer.net.code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:  // the stall limit, or a connect that never came
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return RetryDelay(*options_.retry, retry);
    default:
        return std::nullopt;
    }
}

// Closes what the failed transfer left open, as the next one expects to find it: a
// resumable part stays with every sound byte in it, anything else starts again from nothing.
void HttpDownloader::LetGoForRetry(Transfer& transfer) {
    if (file_ >= 0) {
        const bool resumable = options_.writeMode == WriteMode::Resumable;
        if (resumable && transfer.buffer) transfer.buffer->Flush();
        ::close(file_);
        file_ = -1;
        if (!resumable) ::unlink(Platform::TextToUtf8(writePath_).c_str());
    }
    total_ = 0;
    std::lock_guard guard(counterLock_);
    received_ = 0;
    lastReported_ = 0;
}

bool HttpDownloader::WaitBeforeRetry(std::chrono::milliseconds wait) {
    std::unique_lock lock(retryWaitLock_);
    retryWake_.wait_for(lock, wait, [this] { return CancelRequested(); });
    return !CancelRequested();
}

void HttpDownloader::Download() {
    const std::string written = Platform::TextToUtf8(writePath_);
    const std::string partInfo = Platform::TextToUtf8(PartInfoPath(targetPath_));
    const bool resumable = options_.writeMode == WriteMode::Resumable;

    std::unique_ptr<Transfer> transfer = Fetch();
    CheckEndWithoutLength(*transfer);
    for (int retry = 1;; ++retry) {
        const std::optional<std::chrono::milliseconds> wait = RetryWait(*transfer, retry);
        if (!wait) break;
        qCInfo(lcNet, "download %s: %s, retry %d of %d in %lld ms", Platform::TextToUtf8(url_).c_str(),
               transfer->endMissing ? "body without length cut short" : transfer->net.reason.c_str(), retry,
               options_.retry->retries, static_cast<long long>(wait->count()));
        LetGoForRetry(*transfer);
        if (options_.retrying) options_.retrying(retry, options_.retry->retries);
        if (!WaitBeforeRetry(*wait)) break;
        transfer = Fetch();
        CheckEndWithoutLength(*transfer);
    }
    const CURLcode result = transfer->net.code;
    httpStatus_ = transfer->status;

    const bool fileOpened = file_ >= 0;
    const std::int64_t received = Received();
    // Whole: every byte that was announced, and nothing refused on the way.
    bool whole = fileOpened && result == CURLE_OK && !transfer->writeFailed && !transfer->endMissing &&
                 (total_ == 0 || received == total_);
    int endError = 0;
    auto noted = [&endError](bool ok) {
        if (!ok && endError == 0) endError = errno;
        return ok;
    };
    if (fileOpened) {
        // Gathered bytes are sound bytes of the file, so a resumable part keeps them
        // whatever happened: the next download need not fetch them again.
        if (whole || resumable) {
            const bool flushed = noted(transfer->buffer->Flush());
            whole = whole && flushed;
        }
        if (whole && options_.writeMode != WriteMode::InPlace) whole = noted(::fsync(file_) == 0);
        if (!noted(::close(file_) == 0)) whole = false;
        file_ = -1;
    }
    const bool bodyWhole = whole;
    const bool rejected = whole && options_.verify && !options_.verify(writePath_);
    bool complete = whole && !rejected;
    if (complete && options_.writeMode != WriteMode::InPlace) {
        complete = noted(::rename(written.c_str(), Platform::TextToUtf8(targetPath_).c_str()) == 0);
        // Gone last: a record without its part is ignored.
        if (complete && resumable) ::unlink(partInfo.c_str());
    }
    if (fileOpened && !complete && (!resumable || rejected)) {
        // Nothing but the whole body stays behind under a name the program reads, and
        // nothing that was refused stays at all.
        ::unlink(written.c_str());
        if (resumable) ::unlink(partInfo.c_str());
    }
    if (!fileOpened && resumable && result == CURLE_OK && !transfer->httpError) {
        // A whole, empty answer: nothing of an earlier part is worth keeping.
        ::unlink(written.c_str());
        ::unlink(partInfo.c_str());
    }
    // A cancel that comes once every byte is in is too late to undo the download.
    const bool cancelled = CancelRequested() && !bodyWhole;
    // A retry may have closed the file that Started was reported for.
    const bool reported = fileOpened || reportsBegun_;
    // The timer's last tick has returned before Failed and Finished go out, so they come last.
    reportTimer_.Stop();
    if (reported && !complete && !cancelled && routine_) Report(ProgressState::Failed);

    if (cancelled) {
        outcome_ = DownloadOutcome::Cancelled;
    } else if (rejected) {
        outcome_ = DownloadOutcome::Rejected;
        failureReason_ = "the downloaded file is not what was asked for";
        qCWarning(lcNet, "download %s: %s", Platform::TextToUtf8(url_).c_str(), failureReason_.c_str());
    } else if (fileOpened ? complete : (result == CURLE_OK && !transfer->httpError)) {
        outcome_ = DownloadOutcome::Completed;
    } else {
        outcome_ = DownloadOutcome::Failed;
        failureReason_ = transfer->net.reason;
        if (transfer->endMissing) {
            failureReason_ = "the answer gave no length and ended after " + std::to_string(received) +
                             " bytes, short of the end of the file";
            qCWarning(lcNet, "download %s: %s", Platform::TextToUtf8(url_).c_str(), failureReason_.c_str());
        } else if (fileOpened && result == CURLE_OK && total_ > 0 && received != total_) {
            failureReason_ = "the answers held " + std::to_string(received) + " of " + std::to_string(total_.load()) +
                             " bytes";
            qCWarning(lcNet, "download %s: %s", Platform::TextToUtf8(url_).c_str(), failureReason_.c_str());
        } else if (failureReason_.empty() || bodyWhole) {
            // The body arrived whole but could not be stored or put in place.
            failureReason_ = Net::SystemFailure(endError != 0 ? endError : EIO,
                                                "store " + Platform::TextToUtf8(targetPath_)).reason;
        }
    }
    if (reported && routine_) Report(ProgressState::Finished);
    // The name is free again before anyone hears of the end, so a download waiting for it
    // can take it over at once.
    claim_.reset();
    ended_ = true;
    completion_->Signal();
}

}  // namespace Download
