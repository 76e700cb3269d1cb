#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "download/Progress.h"

namespace Download {

// Carries one download's progress reports from the threads of its transfer to the one
// thread that shows them (the window's). Reports are taken in the order they were pushed,
// except that a Running report still waiting is replaced by a newer Running one: a window
// that falls behind gets the newest figures, not a backlog of old ones, while Started,
// Finished and Failed are never dropped. `wake` runs on the pushing thread when the relay
// goes from empty to holding a report, once per batch, and is given the relay: it hands
// the consumer a queued call that ends in Take(). Made with std::make_shared.
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
public:
    using WakeRoutine = std::function<void(std::shared_ptr<ProgressRelay> relay)>;
    explicit ProgressRelay(WakeRoutine wake) : wake_(std::move(wake)) {}

    // Safe from several threads at once.
    void Push(const ProgressReport& report);
    // Everything waiting, oldest first; the relay is empty afterwards.
    std::vector<ProgressReport> Take();

    // A progress routine for one download, pushing into a new relay with `wake`.
    static ProgressRoutine Routine(WakeRoutine wake) {
        auto relay = std::make_shared<ProgressRelay>(std::move(wake));
        return [relay](const ProgressReport& report) { relay->Push(report); };
    }

private:
    WakeRoutine wake_;
    std::mutex mutex_;
    std::vector<ProgressReport> waiting_;
};

}  // namespace Download
