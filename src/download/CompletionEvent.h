#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Download {

// An auto-reset event: Signal wakes one Wait (or the next one to come), which clears it.
class CompletionEvent {
public:
    CompletionEvent() = default;
    CompletionEvent(const CompletionEvent&) = delete;
    CompletionEvent& operator=(const CompletionEvent&) = delete;

    // Notifies under the lock: a waiter that wakes may destroy the event at once, which
    // is safe only when the signalling thread no longer touches it after unlocking.
    void Signal() {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        changed_.notify_one();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return signalled_; });
        signalled_ = false;
    }
    // False when the time ran out before the event was signalled.
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

}  // namespace Download
