/*
 * Turns a progress report into what a display shows. ProgressViewFor keeps only reports of the
 * display's own task and takes the bar position from the fraction. ProgressStatusText puts the
 * prefix that PrefixFor picks for the state before the formatted speed and received amount. A
 * state outside the four gives no prefix, so the view then has a bar position but no status text.
 */
#include "download/ProgressText.h"

#include <cstdio>

namespace Download {
namespace {

// "开始下载：", "下载中：", "结束下载：", "下载错误：" in code page 936.
constexpr const char kStartedPrefix[] = "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8\xA3\xBA";
constexpr const char kRunningPrefix[] = "\xCF\xC2\xD4\xD8\xD6\xD0\xA3\xBA";
constexpr const char kFinishedPrefix[] = "\xBD\xE1\xCA\xF8\xCF\xC2\xD4\xD8\xA3\xBA";
constexpr const char kFailedPrefix[] = "\xCF\xC2\xD4\xD8\xB4\xED\xCE\xF3\xA3\xBA";
// " KB/S, \r\n已下载"
constexpr const char kAfterSpeed[] = " KB/S, \r\n\xD2\xD1\xCF\xC2\xD4\xD8";
constexpr const char kAfterAmount[] = "MB";

const char* PrefixFor(ProgressState state) {
    switch (state) {
        case ProgressState::Started: return kStartedPrefix;
        case ProgressState::Running: return kRunningPrefix;
        case ProgressState::Finished: return kFinishedPrefix;
        case ProgressState::Failed: return kFailedPrefix;
    }
    // Reached only for a value cast into ProgressState that matches none of the four enumerators.
    return nullptr;
}

}  // namespace

std::optional<Text> ProgressStatusText(ProgressState state, float speed, std::int64_t received) {
    const char* prefix = PrefixFor(state);
    if (!prefix) return std::nullopt;
    char speedText[64];
    // Up to six significant digits with trailing zeros dropped, e.g. 123.456789 gives "123.457"
    // and 0 gives "0".
    std::snprintf(speedText, sizeof speedText, "%.6g", static_cast<double>(speed));
    char amountText[64];
    // 1048576 bytes to a MB, e.g. 1572864 received bytes give "1.50".
    std::snprintf(amountText, sizeof amountText, "%.2f", static_cast<double>(received) / 1048576.0);
    return Text(prefix) + speedText + kAfterSpeed + amountText + kAfterAmount;
}

std::optional<ProgressView> ProgressViewFor(const ProgressReport& report, std::int32_t ownTaskId) {
    // Another task's report yields nothing, so the caller leaves its display as it is.
    if (report.taskId != ownTaskId) return std::nullopt;
    ProgressView view;
    // Truncated toward zero: 0.999 is 99, not 100.
    view.barPosition = static_cast<std::int32_t>(static_cast<double>(report.fraction) * 100.0);
    view.status = ProgressStatusText(report.state, report.speed, report.received);
    return view;
}

}  // namespace Download
