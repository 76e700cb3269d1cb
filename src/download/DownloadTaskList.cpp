#include "download/DownloadTaskList.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "net/Log.h"
#include "platform/CodePage.h"

namespace Download {

DownloadTaskList::~DownloadTaskList() { CancelAll(); }

std::size_t DownloadTaskList::Count() {
    std::lock_guard guard(lock_);
    return tasks_.size();
}

bool DownloadTaskList::Contains(std::int32_t id) {
    std::lock_guard guard(lock_);
    return std::any_of(tasks_.begin(), tasks_.end(), [id](const auto& task) { return task->id == id; });
}

bool DownloadTaskList::IsDownloading(const Text& targetPath) {
    std::lock_guard guard(lock_);
    return std::any_of(tasks_.begin(), tasks_.end(),
                       [&targetPath](const auto& task) { return task->targetPath == targetPath; });
}

void DownloadTaskList::JoinEndedThreads() {
    std::vector<std::thread> ended;
    {
        std::lock_guard guard(lock_);
        ended.swap(endedThreads_);
    }
    // An ended task thread has left the list already; the join only waits for it to return.
    for (auto& thread : ended) thread.join();
}

bool DownloadTaskList::WaitUntilEmpty(std::chrono::milliseconds timeout) {
    bool empty = false;
    {
        std::unique_lock guard(lock_);
        empty = changed_.wait_for(guard, timeout, [this] { return tasks_.empty(); });
    }
    JoinEndedThreads();
    return empty;
}

void DownloadTaskList::CancelAll() {
    {
        std::unique_lock guard(lock_);
        closed_ = true;
        for (auto& task : tasks_) {
            task->cancelRequested = true;
            if (task->downloader) task->downloader->Cancel();
        }
        changed_.wait(guard, [this] { return tasks_.empty(); });
    }
    JoinEndedThreads();
}

bool DownloadTaskList::Cancel(std::int32_t id) {
    std::lock_guard guard(lock_);
    bool found = false;
    for (auto& task : tasks_) {
        if (task->id != id) continue;
        found = true;
        task->cancelRequested = true;
        if (task->downloader) task->downloader->Cancel();
    }
    return found;
}

void DownloadTaskList::RunTask(DownloadTask* task, Request request, std::shared_ptr<CompletionEvent> completion,
                               TaskEndRoutine onEnd) {
    Result result;
    {
        HttpDownloader downloader;
        bool cancelled = false;
        {
            std::lock_guard guard(lock_);
            task->downloader = &downloader;
            cancelled = task->cancelRequested;
        }
        if (cancelled) {
            completion->Signal();
        } else {
            downloader.Start(request.url, request.targetPath, std::move(request.progress), request.taskId,
                             *completion, request.options);
        }
        completion->Wait();
        downloader.Stop();
        result = downloader.EndResult();
        if (cancelled) {
            result.outcome = DownloadOutcome::Cancelled;
            result.reason = kCancelledReason;
        }
        std::lock_guard guard(lock_);
        task->downloader = nullptr;
    }
    result.taskId = request.taskId;
    result.path = request.targetPath;
    {
        std::lock_guard guard(lock_);
        const auto it =
            std::find_if(tasks_.begin(), tasks_.end(), [task](const auto& t) { return t.get() == task; });
        if (it != tasks_.end()) {
            if ((*it)->thread.joinable()) endedThreads_.push_back(std::move((*it)->thread));
            tasks_.erase(it);
        }
    }
    // Outside the lock and after the removal, so that whoever hears of the end finds the
    // id and the target free. Whoever waits for the list to empty joins this thread, so
    // the routine has returned by then.
    if (onEnd) onEnd(result);
    std::lock_guard guard(lock_);
    changed_.notify_all();
}

std::int32_t StartDownload(DownloadTaskList& tasks, Request request, TaskEndRoutine onEnd) {
    tasks.JoinEndedThreads();
    Result notStarted;
    {
        // Held until the record is listed, so that the task's own removal always finds it.
        std::lock_guard guard(tasks.lock_);
        if (tasks.closed_) return kRefused;
        const std::int32_t id = request.taskId;
        if (id != 0 && std::any_of(tasks.tasks_.begin(), tasks.tasks_.end(),
                                   [id](const auto& task) { return task->id == id; })) {
            return kRefused;
        }
        auto task = std::make_unique<DownloadTask>();
        task->id = id;
        task->completion = std::make_shared<CompletionEvent>();
        task->targetPath = request.targetPath;
        notStarted.taskId = id;
        notStarted.path = request.targetPath;
        try {
            // The thread object receives its own copy of the request before its constructor
            // returns, so the caller's texts may change or go the moment this returns.
            auto completion = task->completion;
            task->thread = std::thread(&DownloadTaskList::RunTask, &tasks, task.get(), std::move(request),
                                       std::move(completion), onEnd);
            tasks.tasks_.push_back(std::move(task));
            return kStarted;
        } catch (const std::system_error& error) {
            // Not listed: a task that never ran would otherwise block its id for the rest of
            // the run.
            notStarted.reason = kNoTaskThreadReason + std::string(": ") + error.what();
        }
    }
    notStarted.outcome = DownloadOutcome::Refused;
    qCWarning(lcNet, "download %s: %s", Platform::TextToUtf8(notStarted.path).c_str(), notStarted.reason.c_str());
    if (onEnd) onEnd(notStarted);
    return kNotStarted;
}

}  // namespace Download
