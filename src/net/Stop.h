#pragma once
#include <atomic>

namespace Net {

// Lets another thread end every transfer that the calling thread runs while the scope
// lives: once `stop` is raised, the transfer's progress routine refuses at its next call
// (libcurl calls it at least about once a second, while connecting too), so the transfer
// ends with CURLE_ABORTED_BY_CALLBACK instead of running on to its time-outs. A transfer
// that starts after the raise ends at its first progress call. Scopes nest; the innermost
// one counts. `stop` must outlive the scope.
class StopScope {
public:
    explicit StopScope(const std::atomic<bool>& stop);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// Whether the innermost StopScope of the calling thread has been raised.
bool StopRaised();

}  // namespace Net
