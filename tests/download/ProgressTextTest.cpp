/*
 * Checks how ProgressViewFor turns one report into a bar position and an optional status text for
 * a display bound to one task id. A report for another id gives no view at all, including id 0
 * when the display's own id is 2. States 1, 2, 3 and -1 each choose their own status prefix. An
 * unknown state moves only the bar. The expected texts are written in UTF-8 and passed through Gbk
 * before they are compared with the view's status.
 */
#include <gtest/gtest.h>

#include <optional>

#include "download/ProgressText.h"
#include "support/TempDir.h"

namespace {

using Download::ProgressReport;
using Download::ProgressState;
using TestSupport::Gbk;

struct ViewCase {
    const char* name;
    std::int32_t ownTaskId;
    ProgressReport report;
    std::optional<std::int32_t> barPosition;  // none: the report is not this display's
    std::optional<std::string> statusUtf8;    // none: only the bar moves
};

// The state is taken as a plain int so that a case can also name a value outside the enum, such as
// 7.
ProgressReport Make(std::int32_t id, std::int32_t state, float fraction, float speed, std::int64_t received) {
    ProgressReport report;
    report.taskId = id;
    report.state = static_cast<ProgressState>(state);
    report.fraction = fraction;
    report.speed = speed;
    report.received = received;
    return report;
}

class ProgressViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ProgressViewTest, BarAndStatusText) {
    const auto& c = GetParam();
    const auto view = Download::ProgressViewFor(c.report, c.ownTaskId);
    ASSERT_EQ(view.has_value(), c.barPosition.has_value());
    if (!view) return;
    EXPECT_EQ(view->barPosition, *c.barPosition);
    ASSERT_EQ(view->status.has_value(), c.statusUtf8.has_value());
    if (c.statusUtf8) {
        EXPECT_EQ(*view->status, Gbk(*c.statusUtf8));
    }
}

// Worked figures: fraction 0.999 gives 99, so the bar truncates rather than rounds. 1310720 bytes
// is 1.25MB and 1536 bytes shows as 0.00MB, both with two decimals. A speed of 123.456789 keeps
// six significant digits (123.457), and 1234567 switches to 1.23457e+06.
INSTANTIATE_TEST_SUITE_P(
    Reports, ProgressViewTest,
    ::testing::Values(
        ViewCase{"RunningExample", 1, Make(1, 2, 0.5f, 123.456789f, 1310720), 50,
                 "下载中：123.457 KB/S, \r\n已下载1.25MB"},
        ViewCase{"StartedWithNothingYet", 1, Make(1, 1, 0.0f, 0.0f, 0), 0, "开始下载：0 KB/S, \r\n已下载0.00MB"},
        ViewCase{"Finished", 2, Make(2, 3, 1.0f, 2048.0f, 5 * 1048576), 100, "结束下载：2048 KB/S, \r\n已下载5.00MB"},
        ViewCase{"Failed", 2, Make(2, -1, 0.25f, 0.5f, 1536), 25, "下载错误：0.5 KB/S, \r\n已下载0.00MB"},
        ViewCase{"AlmostDoneIsNinetyNine", 1, Make(1, 2, 0.999f, 1.0f, 0), 99, "下载中：1 KB/S, \r\n已下载0.00MB"},
        ViewCase{"HugeSpeedInSixDigits", 1, Make(1, 2, 0.0f, 1234567.0f, 1073741824), 0,
                 "下载中：1.23457e+06 KB/S, \r\n已下载1024.00MB"},
        ViewCase{"NoSizeKeepsBarAtZero", 1, Make(1, 2, 0.0f, 10.0f, 3 * 1048576 / 2), 0,
                 "下载中：10 KB/S, \r\n已下载1.50MB"},
        ViewCase{"UnknownStateMovesOnlyTheBar", 1, Make(1, 7, 0.75f, 1.0f, 0), 75, std::nullopt},
        ViewCase{"OtherTaskIgnored", 1, Make(2, 2, 0.5f, 1.0f, 0), std::nullopt, std::nullopt},
        ViewCase{"CatalogueTaskIgnored", 2, Make(0, 2, 0.5f, 1.0f, 0), std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
