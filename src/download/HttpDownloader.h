#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <thread>

#include "download/CompletionEvent.h"
#include "download/CriticalSection.h"
#include "download/MovingAverage.h"
#include "download/Progress.h"
#include "download/TargetClaim.h"
#include "download/WorkerThread.h"
#include "platform/Text.h"

namespace Net {
class Answer;
class Runner;
}

namespace Download {

// How the target file comes into being.
enum class WriteMode {
    // The target is created when the first data arrive and grows in place, readable by
    // others meanwhile (the viewer opens an atlas while it downloads). A download that
    // fails, is cut off or is cancelled removes it again.
    InPlace,
    // The data go to target + ".part", which is renamed over the target only when the
    // download is complete: an earlier file survives a failed download, and the target
    // never exists in part (the catalogue and the update archive).
    ReplaceWhenComplete,
    // Like ReplaceWhenComplete, but the partial file is kept when the download fails, is
    // cancelled or the process dies: target + ".part" holds the bytes so far and
    // target + ".part.info" records their source (URL, total length, ETag and
    // Last-Modified). The next download of the same target asks for the rest with
    // "Range: bytes=<size>-" and "If-Range"; a 206 answer appends, anything else starts
    // over. Only a whole file is renamed to the target (the online atlases).
    Resumable,
};
// In every mode a body is whole only when it holds every byte announced: the
// Content-Length of a 200, or the file length of the Content-Range of a 206 that starts at
// the first byte. A 206 that holds less is followed by requests for the rest
// ("Range: bytes=<received>-"), each of which must continue exactly where the file ends.

// Which failures are tried again, and how long to wait first: a connection that fails or is
// reset, a stall, a 5xx or a 429. Any other 4xx fails at once. A retry of a Resumable
// download continues from the part.
struct RetryPolicy {
    int retries = 3;
    // The n-th retry waits firstDelay * 2^(n-1).
    std::chrono::milliseconds firstDelay{1000};
    // A 429's Retry-After is waited for instead, but never longer than this.
    std::chrono::milliseconds retryAfterCap{60000};
};

// How long the `retry`-th retry (counted from 1) waits; `retryAfter` is what a 429 asked for.
std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, int retry,
                                     std::optional<std::chrono::milliseconds> retryAfter = std::nullopt);
// A Retry-After value, seconds or an HTTP date (then measured from `now`); absent when it is
// neither. A date in the past is no wait.
std::optional<std::chrono::milliseconds> ParseRetryAfter(const std::string& value,
                                                         std::chrono::system_clock::time_point now);

struct DownloadOptions {
    WriteMode writeMode = WriteMode::InPlace;
    // Absent: every failure is final.
    std::optional<RetryPolicy> retry;
    // Told on the download thread when a retry is due, before its wait: retry (from 1) of
    // how many at most.
    std::function<void(int retry, int retries)> retrying;
    // Bytes per second this transfer may receive, 0 for no limit; read again while it runs,
    // so another thread can change it (a shared cap divided among the running downloads).
    std::shared_ptr<const std::atomic<std::int64_t>> receiveLimit;
    // The transfer is given up when fewer than one byte per second arrives for this long.
    std::chrono::seconds stallLimit{60};
    // Name resolution and connecting (TLS handshake included) together; a host that never
    // answers is given up after this long instead of holding the task until the stall limit.
    std::chrono::milliseconds connectTimeout{15000};
    // A PEM file of certificate authorities to trust instead of the system's; empty: the
    // system's.
    Text certificateAuthorityFile;
    // Looks at the whole body (the file at the given path, closed and flushed) before it is
    // put in place; false: it is not what was asked for, and nothing of it is kept (the
    // part and its record included). Called on the download thread.
    std::function<bool(const Text& writtenPath)> verify;
    // The most bytes one answer's body may hold: a larger one is refused as soon as its
    // announced length or the bytes received pass it (Failed, with the reason). None: no
    // limit.
    std::optional<std::uint64_t> maxBodyBytes;
    // A 200 without Content-Length ends when the server closes the connection, so a body
    // cut short looks whole. When given, such a body counts as whole only when this finds
    // the file's own end in it (the written file, flushed, at the given path); otherwise
    // the download fails as one cut off does (retried under `retry`). Called on the
    // download thread.
    std::function<bool(const Text& writtenPath)> endsWhole;
};

enum class DownloadOutcome {
    Pending,    // not started, or still running
    Refused,    // empty URL or target, or no download thread
    Completed,  // the whole body is in the target (an empty body leaves no file)
    Failed,     // connection, HTTP error status, cut-off body, stall, file error, or the
                // target is written by another download
    Cancelled,  // ended by Stop or Cancel before the body was whole
    Rejected,   // the body arrived whole, but `verify` refused it; nothing is kept
};

// How a download ended, as its caller hears of it.
struct Result {
    std::int32_t taskId = 0;
    DownloadOutcome outcome = DownloadOutcome::Pending;
    long httpStatus = 0;  // of the last answer; 0 when none came
    // Why it did not complete, readable by a user (libcurl's or the system's words, or
    // "HTTP status 404"); empty when it completed.
    std::string reason{};
    Text path{};  // the target path of the request
};

// Why a download did not run, as Result::reason says it.
inline constexpr char kCancelledReason[] = "cancelled";
inline constexpr char kNoAddressReason[] = "no address to download from";
inline constexpr char kNoTargetReason[] = "no file to download into";
inline constexpr char kNoTaskThreadReason[] = "the download could not be started";

// Fetches one URL into one file on a download thread of its own: one GET with
// "Range:bytes=0-", no proxy, no cookies, redirects followed. Progress goes to the
// routine from the download thread (Started, Failed, Finished) and from the thread of a
// report timer (Running); the timer has stopped before the download is over, so the
// object may be destroyed as soon as Stop has returned.
class HttpDownloader {
public:
    static constexpr std::int32_t kReportDelayMs = 500;
    static constexpr std::int32_t kReportIntervalMs = 495;
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/76.0.3809.132 Safari/537.36";
    static constexpr const char* kRangeHeader = "Range:bytes=0-";
    // Where a download writes before its target is whole (ReplaceWhenComplete, Resumable),
    // and the record of a resumable part's source.
    static constexpr const char* kPartSuffix = ".part";
    static constexpr const char* kPartInfoSuffix = ".part.info";
    static Text PartPath(const Text& targetPath) { return targetPath + kPartSuffix; }
    static Text PartInfoPath(const Text& targetPath) { return targetPath + kPartInfoSuffix; }

    HttpDownloader();
    ~HttpDownloader();
    HttpDownloader(const HttpDownloader&) = delete;
    HttpDownloader& operator=(const HttpDownloader&) = delete;

    // Starts the download thread. False when the URL or target is empty, another download
    // of this process writes the same target (the outcome is then Failed), or the thread
    // could not be started; `completion` is then signalled at once. Otherwise it is
    // signalled when the download has ended, whichever way. Called once per object.
    bool Start(const Text& url, const Text& targetPath, std::optional<ProgressRoutine> routine,
               std::int32_t taskId, CompletionEvent& completion, const DownloadOptions& options = {});
    // Ends a running download (the partial file is removed, except the resumable part of
    // WriteMode::Resumable) and waits for the download thread; returns at once after a download that ended by itself.
    void Stop();
    // Asks a running download to end and returns at once; safe from any thread. A body
    // that is whole by then is kept: the download completes all the same.
    void Cancel();

    // After the completion event.
    DownloadOutcome Outcome() const { return outcome_.load(); }
    std::size_t BufferCapacity() const { return bufferCapacity_.load(); }
    std::int64_t Received();
    // Bytes of an earlier part that this download kept and appended to (Resumable); 0 when
    // it started from the first byte.
    std::int64_t ResumedFrom() const { return resumedFrom_.load(); }
    // Why a download failed, in libcurl's or the system's words; empty otherwise.
    const std::string& FailureReason() const { return failureReason_; }
    // The status of the last answer; 0 when none came.
    long HttpStatus() const { return httpStatus_.load(); }
    // Outcome, status and reason together, for the task's caller.
    Result EndResult() const;
    // The receive limit the running transfer was last given (bytes per second, 0: none).
    std::int64_t AppliedReceiveLimit() const { return appliedLimit_.load(); }

private:
    struct Transfer;
    struct PartRecord;
    enum class Attempt { Done, StartOver };
    void Download();
    std::optional<PartRecord> KeptPart();
    Attempt RunAttempt(Transfer& transfer, const std::optional<PartRecord>& resume);
    bool ShortOfTheRest(const Transfer& transfer);
    void CheckEndWithoutLength(Transfer& transfer);
    bool BeginBody(Transfer& transfer);
    bool BeginContinuation(Transfer& transfer, long status, const std::string& etag, const std::string& lastModified);
    bool OpenPartForResume(const PartRecord& record);
    ProgressReport Figures(ProgressState state);
    void Report(ProgressState state);
    bool OpenTarget();
    bool WriteToTarget(const char* data, std::size_t size);
    std::size_t OnData(Transfer& transfer, const char* data, std::size_t size);
    void RefuseWithReason(Transfer& transfer, Net::Answer& answer);
    bool CancelRequested() const { return cancelRequested_.load(std::memory_order_acquire); }
    std::unique_ptr<Transfer> Fetch();
    std::optional<std::chrono::milliseconds> RetryWait(const Transfer& transfer, int retry) const;
    void LetGoForRetry(Transfer& transfer);
    bool WaitBeforeRetry(std::chrono::milliseconds wait);
    void Pace(std::size_t size);

    Text url_;
    Text targetPath_;
    Text writePath_;
    std::optional<ProgressRoutine> routine_;
    std::int32_t taskId_ = 0;
    CompletionEvent* completion_ = nullptr;
    DownloadOptions options_;

    std::optional<TargetClaim> claim_;  // held from Start until the end of Download
    std::thread downloadThread_;
    std::atomic<bool> ended_{false};
    std::atomic<DownloadOutcome> outcome_{DownloadOutcome::Pending};
    std::atomic<long> httpStatus_{0};

    // Wakes the download thread out of its wait for the network.
    std::unique_ptr<Net::Runner> runner_;
    std::atomic<bool> cancelRequested_{false};
    // Wakes a retry's wait when the download is cancelled.
    std::mutex retryWaitLock_;
    std::condition_variable retryWake_;
    std::atomic<std::int64_t> appliedLimit_{0};
    bool reportsBegun_ = false;  // Started has gone out (a retry does not repeat it)
    // The receive limit's pace, on the download thread: bytes taken since `paceStart_`
    // under the limit `paceLimit_` (-1: none measured yet).
    std::int64_t paceLimit_ = -1;
    std::int64_t paceBytes_ = 0;
    std::chrono::steady_clock::time_point paceStart_;
    std::string failureReason_;

    int file_ = -1;
    // Read by the report timer's thread while a retry sets it anew on the download thread.
    std::atomic<std::int64_t> total_{0};
    std::int64_t startTime_ = 0;
    std::atomic<std::size_t> bufferCapacity_{0};
    std::atomic<std::int64_t> resumedFrom_{0};

    CriticalSection counterLock_;  // guards received_ and lastReported_
    std::int64_t received_ = 0;
    std::int64_t lastReported_ = 0;

    MovingAverage rateAverage_;
    WorkerThread reportTimer_;
};

}  // namespace Download
