#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/Progress.h"
#include "ui/ProgressDisplay.h"

namespace {

using Download::ProgressReport;
using Download::ProgressState;

ProgressReport Report(std::int32_t id, ProgressState state, float fraction, float speed, std::int64_t received) {
    ProgressReport report;
    report.taskId = id;
    report.state = state;
    report.fraction = fraction;
    report.speed = speed;
    report.received = received;
    return report;
}

// Calls the routine the way the downloader does: from a thread that is not the window's.
void ReportFromOtherThread(const Download::ProgressRoutine& routine, const ProgressReport& report) {
    std::thread([&] { routine(report); }).join();
}

class ProgressDisplayTest : public ::testing::Test {
protected:
    std::unique_ptr<QProgressBar> bar = std::make_unique<QProgressBar>();
    std::unique_ptr<QLabel> label = std::make_unique<QLabel>();
};

TEST_F(ProgressDisplayTest, ReportsReachTheControlsOnlyThroughTheWindowThread) {
    std::vector<QThread*> writers;  // the thread of every change of the bar
    QObject::connect(bar.get(), &QProgressBar::valueChanged, [&](int) { writers.push_back(QThread::currentThread()); });
    const auto routine = Ui::DownloadProgressDisplay(bar.get(), label.get())->Routine();
    ReportFromOtherThread(routine, Report(1, ProgressState::Running, 0.5f, 123.456789f, 1310720));
    // Nothing is written from the reporting thread itself: the report waits for the window thread.
    EXPECT_TRUE(writers.empty());
    EXPECT_EQ(bar->value(), -1);
    EXPECT_EQ(label->text(), QString());
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(label->text(), QString::fromUtf8("下载中：123.457 KB/S, \n已下载1.25MB"));
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writers[0], qApp->thread());
}

struct OwnTaskCase {
    const char* name;
    bool updateWindow;               // ShowUpdateProgress, else the main window's display
    std::int32_t ownTask;            // the task id it shows
    std::vector<std::int32_t> others;  // task ids it must ignore
};

void PrintTo(const OwnTaskCase& c, std::ostream* os) { *os << c.name; }

class ProgressDisplayOwnTask : public ProgressDisplayTest, public ::testing::WithParamInterface<OwnTaskCase> {};

TEST_P(ProgressDisplayOwnTask, EachDisplayShowsOnlyItsOwnTask) {
    const OwnTaskCase& c = GetParam();
    const auto routine = c.updateWindow ? Ui::ShowUpdateProgress(bar.get(), label.get())
                                        : Ui::DownloadProgressDisplay(bar.get(), label.get())->Routine();
    for (const std::int32_t other : c.others) {
        ReportFromOtherThread(routine, Report(other, ProgressState::Running, 0.5f, 1.0f, 1048576));
        QApplication::processEvents();
        EXPECT_EQ(bar->value(), -1) << "task " << other;  // the bar's reset state: untouched
        EXPECT_EQ(label->text(), QString()) << "task " << other;
    }
    ReportFromOtherThread(routine, Report(c.ownTask, ProgressState::Finished, 1.0f, 0.0f, 0));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(label->text(), QString::fromUtf8("结束下载：0 KB/S, \n已下载0.00MB"));
}

INSTANTIATE_TEST_SUITE_P(Windows, ProgressDisplayOwnTask,
                         ::testing::Values(OwnTaskCase{"MainWindow", false, 1, {0, 2, 3, -1}},
                                           OwnTaskCase{"UpdateWindow", true, 2, {0, 1, 3, -1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgressDisplayTest, ReportsAfterTheWindowWentAreDropped) {
    const auto routine = Ui::DownloadProgressDisplay(bar.get(), label.get())->Routine();
    ReportFromOtherThread(routine, Report(1, ProgressState::Running, 0.25f, 1.0f, 0));  // queued, not yet shown
    // The display goes with its label; the bar is kept to see whether anything still arrives.
    label.reset();
    ReportFromOtherThread(routine, Report(1, ProgressState::Finished, 1.0f, 1.0f, 0));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), -1);  // neither the queued report nor the later one was shown
}

TEST_F(ProgressDisplayTest, RepeatedRequestsShareOneDisplay) {
    Ui::DownloadProgressDisplay(bar.get(), label.get());
    Ui::DownloadProgressDisplay(bar.get(), label.get());
    Ui::ShowUpdateProgress(bar.get(), label.get());
    EXPECT_EQ(label->findChildren<Ui::ProgressDisplay*>().size(), 2);
}

}  // namespace

namespace {

// The status labels of both windows are narrower than the text; every figure must still
// be visible, so the text has to fit the label whatever the speed and amount.
struct LabelBox {
    int width;
    int height;
};

class ProgressLabelFit : public ::testing::TestWithParam<LabelBox> {};

TEST_P(ProgressLabelFit, WholeStatusFitsTheLabel) {
    QProgressBar bar;
    QLabel label;
    label.resize(GetParam().width, GetParam().height);
    const auto routine = Ui::DownloadProgressDisplay(&bar, &label)->Routine();
    for (const auto& report : {Report(1, ProgressState::Finished, 1.0f, 7805.19f, 3995957),
                               Report(1, ProgressState::Running, 0.25f, 123456.7f, 1234567890),
                               Report(1, ProgressState::Started, 0.0f, 0.0f, 0)}) {
        ReportFromOtherThread(routine, report);
        QApplication::processEvents();
        const QRect needed = QFontMetrics(label.font()).boundingRect(
            QRect(0, 0, label.width(), 100000), Qt::TextWordWrap, label.text());
        EXPECT_LE(needed.width(), label.width()) << label.text().toStdString();
        EXPECT_LE(needed.height(), label.height()) << label.text().toStdString();
    }
}

// The main window's 透明标签1 and the update window's 标签2.
INSTANTIATE_TEST_SUITE_P(Windows, ProgressLabelFit, ::testing::Values(LabelBox{112, 40}, LabelBox{80, 40}));

}  // namespace
