#pragma once
#include <mutex>

namespace Download {

// The lock that guards the task list and each downloader's byte counter. It also meets
// the standard Lockable requirements, so std::lock_guard and std::condition_variable_any
// work with it.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::mutex mutex_;
};

}  // namespace Download
