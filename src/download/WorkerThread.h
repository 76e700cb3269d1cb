#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "download/ThreadGroup.h"

namespace Download {

// Calls a routine periodically from a thread of its own until stopped: first after
// `delay`, then every `interval`. In spawning mode each call runs on a new short-lived
// thread, so a slow routine never delays the next tick; Stop waits for those too.
class WorkerThread {
public:
    using Routine = std::function<void(std::int32_t parameter)>;

    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False when a worker already runs (it is not restarted) or none could be started.
    bool Start(Routine routine, std::int32_t intervalMs, std::int32_t delayMs, std::int32_t parameter,
               bool runInline = false);
    // Ends the worker and every call it started. -1 when none was running, else 0.
    std::int32_t Stop();
    void SetInterval(std::int32_t intervalMs);
    bool IsRunning();

private:
    void Run(std::int32_t parameter, bool runInline);
    // False when woken by Stop before the time was up.
    bool Sleep(std::int32_t ms);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    Routine routine_;
    std::int32_t interval_ = 0;
    std::int32_t delay_ = 0;
    std::thread thread_;
    ThreadGroup calls_;
};

}  // namespace Download
