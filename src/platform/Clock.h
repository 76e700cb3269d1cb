#pragma once
#include <cstdint>

namespace Platform {

// Milliseconds since an arbitrary fixed point, from a monotonic clock. 64 bits wide, so
// waits built on it keep working however long the machine has been up.
std::int64_t TickCount64();

}  // namespace Platform
