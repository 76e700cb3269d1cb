#include "script/ScriptWatchdog.h"

#include <QJSEngine>

namespace Script {

ScriptWatchdog& ScriptWatchdog::Instance() {
    static ScriptWatchdog instance;
    return instance;
}

ScriptWatchdog::~ScriptWatchdog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t ScriptWatchdog::Arm(QJSEngine* engine, std::chrono::milliseconds limit) {
    std::uint64_t ticket;
    bool wake;
    {
        std::lock_guard lock(mutex_);
        ticket = nextTicket_++;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        armed_.emplace(ticket, Entry{engine, deadline});
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        // Most evaluations end long before the thread would wake anyway; waking it only
        // when it has to look earlier keeps each evaluation free of a thread switch.
        wake = deadline < sleepingUntil_;
    }
    if (wake) wake_.notify_all();
    return ticket;
}

void ScriptWatchdog::Disarm(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    armed_.erase(ticket);
}

void ScriptWatchdog::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (armed_.empty()) {
            sleepingUntil_ = std::chrono::steady_clock::time_point::max();
            wake_.wait(lock);
            continue;
        }
        auto earliest = armed_.begin();
        for (auto it = armed_.begin(); it != armed_.end(); ++it)
            if (it->second.deadline < earliest->second.deadline) earliest = it;
        if (std::chrono::steady_clock::now() < earliest->second.deadline) {
            sleepingUntil_ = earliest->second.deadline;
            wake_.wait_until(lock, sleepingUntil_);
            continue;
        }
        // Interrupting under the lock is what makes Disarm a hard stop for the caller.
        earliest->second.engine->setInterrupted(true);
        armed_.erase(earliest);
    }
}

}  // namespace Script
