#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class QJSEngine;

namespace Script {

// Interrupts a script evaluation that runs past its time limit, so that a text from the
// network that turns out to loop cannot freeze the window thread. One thread serves every
// engine of the process; it is started on first use and joined when the program ends.
class ScriptWatchdog {
public:
    static ScriptWatchdog& Instance();

    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;
    ~ScriptWatchdog();

    // Returns a ticket for Disarm. The engine is interrupted once the limit passes while
    // the ticket is armed.
    std::uint64_t Arm(QJSEngine* engine, std::chrono::milliseconds limit);
    // After Disarm returns the watchdog no longer touches the engine, so the caller may
    // clear the interrupt flag and go on using it.
    void Disarm(std::uint64_t ticket);

private:
    ScriptWatchdog() = default;
    void Run();

    struct Entry {
        QJSEngine* engine;
        std::chrono::steady_clock::time_point deadline;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Entry> armed_;
    std::uint64_t nextTicket_ = 1;
    // When the thread will next look at the entries; max while it waits for the first.
    std::chrono::steady_clock::time_point sleepingUntil_ = std::chrono::steady_clock::time_point::max();
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace Script
