/*
 * Runs a routine on a worker thread: Start stores the routine, interval and delay under the mutex
 * and starts Run, which waits out the delay and then calls the routine once per interval. Sleep
 * waits on the condition variable, so Stop ends any wait at once. Stop then joins the worker and
 * after it every call thread the worker spawned.
 */
#include "download/WorkerThread.h"

#include <chrono>
#include <system_error>

namespace Download {

WorkerThread::~WorkerThread() { Stop(); }

bool WorkerThread::Start(Routine routine, std::int32_t intervalMs, std::int32_t delayMs,
                         std::int32_t parameter, bool runInline) {
    std::lock_guard guard(mutex_);
    // A running worker is left as it is; its routine and timing are not replaced.
    if (thread_.joinable()) return false;
    routine_ = std::move(routine);
    interval_ = intervalMs;
    delay_ = delayMs;
    // Cleared so that a worker stopped before can be started again.
    stopRequested_ = false;
    try {
        // The thread uses this object, which is why the destructor stops and joins it first.
        thread_ = std::thread([this, parameter, runInline] { Run(parameter, runInline); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

std::int32_t WorkerThread::Stop() {
    std::thread worker;
    {
        std::lock_guard guard(mutex_);
        if (!thread_.joinable()) return -1;
        stopRequested_ = true;
        // Moved out under the lock, so IsRunning reports false and a second Stop returns -1 while
        // this one is still joining.
        worker = std::move(thread_);
    }
    // Without this wake-up a worker in the middle of a long interval would keep Stop waiting until
    // that interval ran out.
    wake_.notify_all();
    worker.join();
    // Only after the worker has been joined can no further call threads appear, so this catches
    // them all.
    calls_.JoinAll();
    return 0;
}

void WorkerThread::SetInterval(std::int32_t intervalMs) {
    std::lock_guard guard(mutex_);
    interval_ = intervalMs;
}

bool WorkerThread::IsRunning() {
    std::lock_guard guard(mutex_);
    return thread_.joinable();
}

bool WorkerThread::Sleep(std::int32_t ms) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, true when Stop asked, so Sleep gives false then; a
    // zero or negative time only checks the flag.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested_; });
}

void WorkerThread::Run(std::int32_t parameter, bool runInline) {
    // A Stop during the initial delay ends the worker before the first call.
    if (!Sleep(delay_)) return;
    std::int32_t interval = 0;
    do {
        if (runInline) {
            // Inline calls run on the worker itself, so a slow routine pushes back the next tick
            // and Stop waits for it.
            routine_(parameter);
        } else {
            // A tick whose thread cannot be started is skipped; the next one tries again.
            calls_.Spawn([routine = routine_, parameter] { routine(parameter); });
        }
        std::lock_guard guard(mutex_);
        // Re-read every tick, so SetInterval takes effect at the next wait, e.g. 500 then 495
        // after a change.
        interval = interval_;
    } while (Sleep(interval));
}

}  // namespace Download
