#include "download/ProgressRelay.h"

#include <utility>

namespace Download {

void ProgressRelay::Push(const ProgressReport& report) {
    bool first = false;
    {
        std::lock_guard guard(mutex_);
        if (!waiting_.empty() && waiting_.back().state == ProgressState::Running &&
            report.state == ProgressState::Running) {
            waiting_.back() = report;
            return;
        }
        first = waiting_.empty();
        waiting_.push_back(report);
    }
    // Outside the lock: the wake may post to another thread, which may already be taking.
    if (first && wake_) wake_(shared_from_this());
}

std::vector<ProgressReport> ProgressRelay::Take() {
    std::vector<ProgressReport> taken;
    std::lock_guard guard(mutex_);
    taken.swap(waiting_);
    return taken;
}

}  // namespace Download
