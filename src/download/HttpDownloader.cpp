#include "download/HttpDownloader.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include "download/GatheringBuffer.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace Download {
namespace {

constexpr long kHttpErrorStatus = 400;
constexpr long kMaxRedirects = 10;
// How long the download thread waits for the network before it looks at a pending
// cancellation again; a cancellation also wakes it at once.
constexpr int kPollMs = 1000;
// Largest piece libcurl hands over at once (its own command-line tool uses the same).
// On a real network pieces are mostly far smaller and the gathering buffer joins them.
constexpr long kReceiveBufferBytes = 100 * 1024;

void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// What the download thread's write callback needs; lives on the download thread.
struct HttpDownloader::Transfer {
    HttpDownloader* owner = nullptr;
    CURL* easy = nullptr;
    std::unique_ptr<GatheringBuffer> buffer;
    bool httpError = false;
    bool writeFailed = false;
};

HttpDownloader::HttpDownloader() { InitialiseCurlOnce(); }

HttpDownloader::~HttpDownloader() { Stop(); }

std::int64_t HttpDownloader::Received() {
    std::lock_guard guard(counterLock_);
    return received_;
}

bool HttpDownloader::Start(const Text& url, const Text& targetPath, std::optional<ProgressRoutine> routine,
                           std::int32_t taskId, CompletionEvent& completion, const DownloadOptions& options) {
    if (url.empty() || targetPath.empty() || downloadThread_.joinable()) {
        outcome_ = DownloadOutcome::Refused;
        completion.Signal();
        return false;
    }
    url_ = url;
    targetPath_ = targetPath;
    writePath_ = options.writeMode == WriteMode::ReplaceWhenComplete ? targetPath + ".part" : targetPath;
    routine_ = std::move(routine);
    taskId_ = taskId;
    completion_ = &completion;
    options_ = options;
    try {
        downloadThread_ = std::thread([this] { Download(); });
    } catch (const std::system_error&) {
        outcome_ = DownloadOutcome::Refused;
        completion.Signal();
        return false;
    }
    return true;
}

void HttpDownloader::Cancel() {
    std::lock_guard guard(cancelMutex_);
    cancelRequested_.store(true, std::memory_order_release);
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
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
    report.total = total_;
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
    if (total_ != 0) {
        report.remaining = static_cast<std::int64_t>(static_cast<double>(total_) - static_cast<double>(received));
        report.fraction = static_cast<float>(static_cast<double>(received) / static_cast<double>(total_));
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

void HttpDownloader::ReportOnOwnThread(ProgressState state) {
    // The figures are taken now, at the event, so that a late-running thread cannot
    // report (and sample) bytes that arrived after it.
    oneShotReports_.Spawn([this, report = Figures(state)] { (*routine_)(report); });
}

bool HttpDownloader::OpenTarget() {
    file_ = ::open(Platform::TextToUtf8(writePath_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file_ < 0) return false;
    ::posix_fadvise(file_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

bool HttpDownloader::WriteToTarget(const char* data, std::size_t size) {
    return Platform::WriteAll(file_, data, size);
}

std::size_t HttpDownloader::OnData(Transfer& transfer, const char* data, std::size_t size) {
    // Returning a count other than `size` makes libcurl abort the transfer.
    if (CancelRequested()) return 0;
    if (!transfer.buffer) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        // An error page is never taken for the file that was asked for.
        if (status >= kHttpErrorStatus) {
            transfer.httpError = true;
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        total_ = length > 0 ? static_cast<std::int64_t>(length) : 0;
        if (!OpenTarget()) return 0;
        transfer.buffer = std::make_unique<GatheringBuffer>(
            [this](const char* bytes, std::size_t count) { return WriteToTarget(bytes, count); });
        if (routine_) {
            startTime_ = Platform::TickCount64();
            reportTimer_.Start([this](std::int32_t state) { Report(static_cast<ProgressState>(state)); },
                               kReportIntervalMs, kReportDelayMs, static_cast<std::int32_t>(ProgressState::Running));
            ReportOnOwnThread(ProgressState::Started);
        }
    }
    if (!transfer.buffer->Add(data, size)) {
        transfer.writeFailed = true;
        return 0;
    }
    bufferCapacity_ = transfer.buffer->Capacity();
    std::lock_guard guard(counterLock_);
    received_ += static_cast<std::int64_t>(size);
    return size;
}

void HttpDownloader::Download() {
    Transfer transfer;
    transfer.owner = this;
    CURLcode result = CURLE_FAILED_INIT;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, kRangeHeader);
    // WinHTTP-style requests carry no Accept header of their own.
    headers = curl_slist_append(headers, "Accept:");
    transfer.easy = easy;
    const std::string url = Platform::TextToUtf8(url_);
    if (easy && multi && headers) {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stallLimit.count()));
        if (!options_.certificateAuthorityFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, Platform::TextToUtf8(options_.certificateAuthorityFile).c_str());
        }
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION,
                         +[](char* data, std::size_t one, std::size_t count, void* context) -> std::size_t {
                             auto& t = *static_cast<Transfer*>(context);
                             return t.owner->OnData(t, data, one * count);
                         });
        {
            std::lock_guard guard(cancelMutex_);
            multi_ = multi;
        }
        curl_multi_add_handle(multi, easy);
        int running = 1;
        while (!CancelRequested()) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running == 0) {
                int queued = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                }
                break;
            }
            if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) break;
        }
        {
            std::lock_guard guard(cancelMutex_);
            multi_ = nullptr;
        }
        // An error status with an empty body never reaches the write callback.
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= kHttpErrorStatus) transfer.httpError = true;
        curl_multi_remove_handle(multi, easy);
    }

    const bool fileOpened = file_ >= 0;
    const bool cancelled = CancelRequested() && result != CURLE_OK;
    bool complete = fileOpened && result == CURLE_OK && !transfer.writeFailed;
    if (complete) complete = transfer.buffer->Flush();
    if (complete && options_.writeMode == WriteMode::ReplaceWhenComplete) complete = ::fsync(file_) == 0;
    if (fileOpened) {
        if (::close(file_) != 0) complete = false;
        file_ = -1;
        const std::string written = Platform::TextToUtf8(writePath_);
        if (complete && options_.writeMode == WriteMode::ReplaceWhenComplete) {
            complete = ::rename(written.c_str(), Platform::TextToUtf8(targetPath_).c_str()) == 0;
        }
        // Nothing but the whole body stays behind under a name the program reads.
        if (!complete) ::unlink(written.c_str());
    }
    if (fileOpened && !complete && !cancelled && routine_) {
        // Started goes out on a thread of its own too; when the transfer breaks off at once
        // that thread may not have run yet, and a display must never see Failed before it.
        oneShotReports_.JoinAll();
        ReportOnOwnThread(ProgressState::Failed);
    }
    // Every report thread returns before the final report, so Finished is always last.
    reportTimer_.Stop();
    oneShotReports_.JoinAll();
    curl_slist_free_all(headers);
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);

    if (cancelled) {
        outcome_ = DownloadOutcome::Cancelled;
    } else if (fileOpened ? complete : (result == CURLE_OK && !transfer.httpError)) {
        outcome_ = DownloadOutcome::Completed;
    } else {
        outcome_ = DownloadOutcome::Failed;
    }
    if (fileOpened && routine_) Report(ProgressState::Finished);
    ended_ = true;
    completion_->Signal();
}

}  // namespace Download
