#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Download {

// Short-lived threads that must all have returned before their owner goes away (report
// threads read the downloader). Threads that have ended are joined the next time one is
// spawned, so a long download does not pile up finished threads.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // False when the platform could not start the thread (nothing runs then).
    bool Spawn(std::function<void()> routine);
    // Waits for every thread spawned so far.
    void JoinAll();

private:
    struct Member {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Member> TakeMembers(bool finishedOnly);

    std::mutex mutex_;
    std::vector<Member> members_;
};

}  // namespace Download
