/*
 * Collects every report that reaches its routine, each stamped with Platform::TickCount64 on
 * arrival, behind one mutex. Tests can read the reports back whole, as a list of states, or
 * filtered to one state.
 */
#pragma once
#include <chrono>
#include <mutex>
#include <vector>

#include "download/Progress.h"
#include "platform/Clock.h"

namespace DownloadTest {

// Keeps every report with the time it arrived; safe to call from several threads.
class ReportRecorder {
public:
    struct Entry {
        Download::ProgressReport report;
        std::int64_t at = 0;
    };

    // The lambda captures this, so the recorder must outlive every call of the routine it hands
    // out.
    Download::ProgressRoutine Routine() {
        return [this](const Download::ProgressReport& report) {
            std::lock_guard guard(mutex_);
            entries_.push_back(Entry{report, Platform::TickCount64()});
        };
    }
    // Returns a copy taken under the lock. States and Of filter that snapshot and do not hold the
    // lock while they do so.
    std::vector<Entry> Entries() {
        std::lock_guard guard(mutex_);
        return entries_;
    }
    std::vector<Download::ProgressState> States() {
        std::vector<Download::ProgressState> states;
        for (const auto& entry : Entries()) states.push_back(entry.report.state);
        return states;
    }
    std::vector<Entry> Of(Download::ProgressState state) {
        std::vector<Entry> found;
        for (const auto& entry : Entries()) {
            if (entry.report.state == state) found.push_back(entry);
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace DownloadTest
