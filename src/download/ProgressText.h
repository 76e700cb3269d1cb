#pragma once
#include <cstdint>
#include <optional>

#include "download/Progress.h"
#include "platform/Text.h"

namespace Download {

// What a progress display shows for one report: the bar position (percent) and, for the
// four known states, the two-line status text.
struct ProgressView {
    std::int32_t barPosition = 0;
    std::optional<Text> status;
};

// The view of `report` for a display that shows task `ownTaskId`; nothing for the reports
// of other tasks.
std::optional<ProgressView> ProgressViewFor(const ProgressReport& report, std::int32_t ownTaskId);

// prefix + speed ("%.6g") + " KB/S, \r\n已下载" + received in MB (two decimals) + "MB";
// nothing for a state outside the four.
std::optional<Text> ProgressStatusText(ProgressState state, float speed, std::int64_t received);

}  // namespace Download
