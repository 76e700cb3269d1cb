/*
 * Keeps each thread's innermost stop flag in a thread-local pointer; each scope saves the pointer
 * it hides and restores it when destroyed.
 */
#include "net/Stop.h"

namespace Net {
namespace {

thread_local const std::atomic<bool>* currentStop = nullptr;

}  // namespace

StopScope::StopScope(const std::atomic<bool>& stop) : previous_(currentStop) { currentStop = &stop; }

StopScope::~StopScope() { currentStop = previous_; }

bool StopRaised() { return currentStop && currentStop->load(std::memory_order_acquire); }

}  // namespace Net
