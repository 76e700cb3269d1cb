#pragma once
#include <cstdint>
#include <functional>

#include "platform/Text.h"

namespace Download {

enum class ProgressState : std::int32_t {
    Started = 1,   // once, right after the target file was opened
    Running = 2,   // 500 ms after the transfer began, then every 495 ms
    Finished = 3,  // once, at the very end of every download that opened its file
    Failed = -1,   // the transfer broke off after the file was opened
};

// The figures of one report.
struct ProgressReport {
    std::int32_t taskId = 0;
    ProgressState state = ProgressState::Started;
    std::int64_t total = 0;      // Content-Length; 0 when the server sent none
    std::int64_t received = 0;   // bytes received so far
    std::int64_t remaining = 0;  // total - received; 0 when total is 0
    float fraction = 0.0f;       // received / total; 0 when total is 0
    float speed = 0.0f;          // KB/s, mean of the last 60 rate samples
    std::int32_t elapsed = 0;    // ms since the transfer began
    Text targetPath;
};

// Called on the download thread and on the report timer's thread, never on the window thread;
// calls may overlap, so the routine must be safe to call from several threads at once.
using ProgressRoutine = std::function<void(const ProgressReport& report)>;

// Task ids of the program's callers.
inline constexpr std::int32_t kCatalogueTaskId = 0;
inline constexpr std::int32_t kAtlasTaskId = 1;
inline constexpr std::int32_t kUpdateTaskId = 2;

}  // namespace Download
