/*
 * Implements the event-processing wait and a path-existence check that forwards to FileExists.
 */
#include "platform/Wait.h"

#include <QCoreApplication>
#include <thread>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace Platform {

void DelayWithEvents(std::int32_t ms) {
    std::int64_t deadline = TickCount64() + ms;
    std::int64_t last = 0;
    // With ms 10, each pass sleeps at least 1 ms and lowers the deadline by 1, so the loop ends
    // after about 5 passes.
    while (deadline > last) {
        last = TickCount64();
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --deadline;
    }
}

bool PathExists(const Text& path) { return FileExists(path); }

}  // namespace Platform
