/*
 * Tracks spawned threads with a done flag each. Spawn first joins those that have flagged
 * themselves done, JoinAll joins the rest, and the destructor calls JoinAll, so no joinable
 * std::thread is destroyed.
 */
#include "download/ThreadGroup.h"

#include <system_error>

namespace Download {

ThreadGroup::~ThreadGroup() { JoinAll(); }

std::vector<ThreadGroup::Member> ThreadGroup::TakeMembers(bool finishedOnly) {
    std::vector<Member> taken;
    std::lock_guard guard(mutex_);
    for (auto it = members_.begin(); it != members_.end();) {
        // The flag is stored only after the routine returns, so a member seen as done is only
        // exiting and joining it waits hardly at all.
        if (!finishedOnly || it->done->load(std::memory_order_acquire)) {
            taken.push_back(std::move(*it));
            it = members_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

bool ThreadGroup::Spawn(std::function<void()> routine) {
    // Finished members are joined outside the lock, after TakeMembers has removed them from the
    // list.
    for (auto& member : TakeMembers(true)) member.thread.join();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        // If the thread cannot be created, std::thread throws std::system_error; the routine never
        // runs and Spawn returns false.
        std::thread thread([routine = std::move(routine), done] {
            routine();
            done->store(true, std::memory_order_release);
        });
        std::lock_guard guard(mutex_);
        members_.push_back(Member{std::move(thread), std::move(done)});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void ThreadGroup::JoinAll() {
    // Joined outside the lock: a member may itself be spawning into this group.
    for (;;) {
        // Repeats until one pass finds no members, since a thread being joined may have spawned
        // new ones in the meantime.
        auto taken = TakeMembers(false);
        if (taken.empty()) return;
        for (auto& member : taken) member.thread.join();
    }
}

}  // namespace Download
