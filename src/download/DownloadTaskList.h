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

// Called on the task's own thread once its download has ended and the task has left the
// list, with the way it ended. It must not wait for the window thread, nor start a
// download on the same list itself (hand the news to another thread instead).
using TaskEndRoutine = std::function<void(std::int32_t id, DownloadOutcome outcome)>;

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
    friend std::int32_t StartDownload(DownloadTaskList&, const Text&, const Text&, std::optional<ProgressRoutine>,
                                      std::int32_t, const DownloadOptions&, TaskEndRoutine);
    void RunTask(DownloadTask* task, Text url, Text targetPath, std::optional<ProgressRoutine> routine,
                 std::int32_t id, std::shared_ptr<CompletionEvent> completion, DownloadOptions options,
                 TaskEndRoutine onEnd);
    void JoinEndedThreads();

    CriticalSection lock_;
    std::condition_variable_any changed_;
    std::vector<std::unique_ptr<DownloadTask>> tasks_;
    std::vector<std::thread> endedThreads_;
    bool closed_ = false;
};

// Starts a background download of `url` into `targetPath` and returns at once. -1 when a
// task with the same non-zero id is listed (nothing starts), otherwise 1. The task thread
// has its own copies of every argument before this returns. The caller hears of the
// download through `progress` (on other threads), by looking at the file, and, when
// `onEnd` is given, from it once the task has ended (not when nothing was started).
std::int32_t StartDownload(DownloadTaskList& tasks, const Text& url, const Text& targetPath,
                           std::optional<ProgressRoutine> progress = std::nullopt, std::int32_t id = 0,
                           const DownloadOptions& options = {}, TaskEndRoutine onEnd = {});

}  // namespace Download
