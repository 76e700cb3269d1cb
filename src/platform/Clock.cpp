/*
 * Reads CLOCK_MONOTONIC and folds its seconds and nanoseconds into whole milliseconds.
 */
#include "platform/Clock.h"

#include <time.h>

namespace Platform {

std::int64_t TickCount64() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace Platform
