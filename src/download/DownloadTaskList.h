#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "download/CompletionEvent.h"
#include "download/CriticalSection.h"
#include "download/HttpDownloader.h"
#include "download/Progress.h"
#include "platform/Text.h"

namespace Download {

// One started download, listed from StartDownload until its task thread has ended it.
struct DownloadTask {
    std::int32_t id = 0;  // 0 when the caller gave none
    std::shared_ptr<CompletionEvent> completion;
    Text targetPath;
    std::thread thread;
    // Set by the task thread while its downloader lives, so that Cancel can reach it.
    HttpDownloader* downloader = nullptr;
    bool cancelRequested = false;
};

// What a caller asks for: one URL into one file.
// (Every member has its initialiser, so a designated initialiser may leave any out.)
struct Request {
    Text url{};
    Text targetPath{};
    // How the file comes into being (write mode), retries, limits, the check of the body.
    DownloadOptions options{};
    // 0 for none; a second download with the same non-zero id is refused while one runs.
    std::int32_t taskId = 0;
    // Called on the downloader's threads, never on the window thread (see ProgressRoutine).
    std::optional<ProgressRoutine> progress{};
};

// Called once per started download, once it has ended and its task has left the list: on
// the task's own thread, or on the caller's thread before StartDownload returns when the
// task thread could not be started. It must not wait for the window thread, nor start a
// download on the same list itself (hand the news to another thread instead).
using TaskEndRoutine = std::function<void(const Result& result)>;

// The running downloads. The shell owns one for the whole run; its destructor cancels
// whatever still runs and joins every task thread, so nothing writes into freed state
// after it is gone. All members may be called from any thread.
class DownloadTaskList {
public:
    DownloadTaskList() = default;
    ~DownloadTaskList();
    DownloadTaskList(const DownloadTaskList&) = delete;
    DownloadTaskList& operator=(const DownloadTaskList&) = delete;

    std::size_t Count();
    bool Contains(std::int32_t id);
    // True while a listed task downloads into `targetPath`.
    bool IsDownloading(const Text& targetPath);
    // True when the list became empty within the timeout.
    bool WaitUntilEmpty(std::chrono::milliseconds timeout);
    // Cancels every running download (their partial files are removed), waits for all
    // task threads, and refuses every later start.
    void CancelAll();
    // Asks the listed task with this id to end and returns at once; false when none is
    // listed. The task leaves the list when its download has stopped.
    bool Cancel(std::int32_t id);

    // DownloadTaskLock: guards the records.
    CriticalSection& Lock() { return lock_; }

private:
    friend std::int32_t StartDownload(DownloadTaskList&, Request, TaskEndRoutine);
    void RunTask(DownloadTask* task, Request request, std::shared_ptr<CompletionEvent> completion,
                 TaskEndRoutine onEnd);
    void JoinEndedThreads();

    CriticalSection lock_;
    std::condition_variable_any changed_;
    std::vector<std::unique_ptr<DownloadTask>> tasks_;
    std::vector<std::thread> endedThreads_;
    bool closed_ = false;
};

// What StartDownload answers.
inline constexpr std::int32_t kStarted = 1;
inline constexpr std::int32_t kNotStarted = 0;  // no task thread: `onEnd` has had a Refused result
inline constexpr std::int32_t kRefused = -1;    // the id is busy, or the list is closing; `onEnd` is not called

// Starts a background download and returns at once. The task thread has its own copy of
// the request before this returns. The caller hears of the download through the request's
// progress routine (on other threads) and, when `onEnd` is given, from it exactly once for
// every start that did not answer kRefused.
std::int32_t StartDownload(DownloadTaskList& tasks, Request request, TaskEndRoutine onEnd = {});

}  // namespace Download
