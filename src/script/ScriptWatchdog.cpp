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
    {
        std::lock_guard lock(mutex_);
        ticket = nextTicket_++;
        armed_.emplace(ticket, Entry{engine, std::chrono::steady_clock::now() + limit});
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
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
            wake_.wait(lock);
            continue;
        }
        auto earliest = armed_.begin();
        for (auto it = armed_.begin(); it != armed_.end(); ++it)
            if (it->second.deadline < earliest->second.deadline) earliest = it;
        if (std::chrono::steady_clock::now() < earliest->second.deadline) {
            wake_.wait_until(lock, earliest->second.deadline);
            continue;
        }
        // Interrupting under the lock is what makes Disarm a hard stop for the caller.
        earliest->second.engine->setInterrupted(true);
        armed_.erase(earliest);
    }
}

}  // namespace Script
