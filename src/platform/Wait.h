#pragma once
#include <cstdint>

#include "platform/Text.h"

namespace Platform {

// Waits about `ms` milliseconds on the window thread while processing pending window
// events, so the windows stay responsive. Each pass of the loop also shortens the wait
// by one millisecond besides the time that passes; the body runs at least once, so a
// wait of 0 processes pending events once. Handlers can run inside the wait.
void DelayWithEvents(std::int32_t ms);

// True when a file or folder exists at the path (code page text).
bool PathExists(const Text& path);

}  // namespace Platform
