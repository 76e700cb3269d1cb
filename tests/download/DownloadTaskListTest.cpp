#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "download/DownloadServer.h"
#include "download/DownloadTaskList.h"
#include "download/ReportRecorder.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Download::ProgressState;
using Download::StartDownload;
using DownloadTest::DownloadServer;
using DownloadTest::Pattern;
using DownloadTest::ReportRecorder;

constexpr auto kTaskLimit = 30s;
// About 1.5 s: long enough that a second start arrives while the first task runs.
const std::string kSlowPath = "/slow/15/1000/100";

class DownloadTaskListTest : public ::testing::Test {
protected:
    Text Target(const std::string& name) const { return dir.AsText() + "/" + name; }

    TestSupport::TempDir dir;
    DownloadServer server;
    ReportRecorder recorder;
    Download::DownloadTaskList tasks;
};

TEST_F(DownloadTaskListTest, SecondStartWithABusyIdIsRefusedAndTheIdIsFreeAfterTheEnd) {
    EXPECT_EQ(StartDownload(tasks, server.Url(kSlowPath), Target("a.bin"), recorder.Routine(), 1), 1);
    EXPECT_EQ(StartDownload(tasks, server.Url(kSlowPath), Target("b.bin"), recorder.Routine(), 1), -1);
    EXPECT_TRUE(tasks.Contains(1));
    EXPECT_EQ(tasks.Count(), 1u);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_EQ(dir.Read("a.bin"), Pattern(15000));
    EXPECT_FALSE(dir.Exists("b.bin"));
    EXPECT_EQ(server.Requests(kSlowPath), 1);

    EXPECT_EQ(StartDownload(tasks, server.Url("/fixed/100"), Target("c.bin"), recorder.Routine(), 1), 1);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_EQ(dir.Read("c.bin"), Pattern(100));
}

TEST_F(DownloadTaskListTest, DifferentIdsAndIdZeroRunSideBySide) {
    EXPECT_EQ(StartDownload(tasks, server.Url(kSlowPath), Target("a.bin")), 1);
    EXPECT_EQ(StartDownload(tasks, server.Url(kSlowPath), Target("b.bin")), 1);
    EXPECT_EQ(StartDownload(tasks, server.Url(kSlowPath), Target("c.bin"), std::nullopt, 1), 1);
    EXPECT_EQ(StartDownload(tasks, server.Url(kSlowPath), Target("d.bin"), std::nullopt, 2), 1);
    EXPECT_EQ(tasks.Count(), 4u);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) EXPECT_EQ(dir.Read(name), Pattern(15000)) << name;
}

TEST_F(DownloadTaskListTest, CallerTextsMayGoTheMomentStartReturns) {
    {
        Text url = server.Url("/fixed/4000");
        Text target = Target("a.bin");
        EXPECT_EQ(StartDownload(tasks, url, target, recorder.Routine(), 1), 1);
        url.assign(url.size(), 'x');
        target.assign(target.size(), 'y');
    }
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_EQ(dir.Read("a.bin"), Pattern(4000));
    EXPECT_EQ(recorder.Entries().back().report.targetPath, Target("a.bin"));
}

struct EndCase {
    const char* name;
    bool emptyUrl;
    std::string path;  // on a server that has already gone
};

class DownloadTaskEndTest : public DownloadTaskListTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DownloadTaskEndTest, TaskThatGetsNoDataEndsAndFreesItsIdAtOnce) {
    std::string url;
    if (!GetParam().emptyUrl) {
        DownloadServer gone;
        url = gone.Url(GetParam().path);
    }
    EXPECT_EQ(StartDownload(tasks, url, Target("a.bin"), recorder.Routine(), 1), 1);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_FALSE(tasks.Contains(1));
    EXPECT_FALSE(dir.Exists("a.bin"));
    EXPECT_TRUE(recorder.Entries().empty());
    EXPECT_EQ(StartDownload(tasks, server.Url("/fixed/10"), Target("b.bin"), std::nullopt, 1), 1);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_TRUE(dir.Exists("b.bin"));
}

INSTANTIATE_TEST_SUITE_P(Ends, DownloadTaskEndTest,
                         ::testing::Values(EndCase{"EmptyUrl", true, ""},
                                           EndCase{"RefusedConnection", false, "/fixed/10"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTaskListTest, CancelAllEndsRunningDownloadsCleanlyAndRefusesNewOnes) {
    EXPECT_EQ(StartDownload(tasks, server.Url("/stall/30000"), Target("a.bin"), recorder.Routine(), 1), 1);
    EXPECT_EQ(StartDownload(tasks, server.Url("/stall/30000"), Target("b.bin")), 1);
    for (int i = 0; i < 500 && recorder.Entries().empty(); ++i) std::this_thread::sleep_for(10ms);
    const auto before = std::chrono::steady_clock::now();
    tasks.CancelAll();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(tasks.Count(), 0u);
    EXPECT_FALSE(dir.Exists("a.bin"));
    EXPECT_FALSE(dir.Exists("b.bin"));
    EXPECT_EQ(recorder.States().back(), ProgressState::Finished);
    EXPECT_EQ(StartDownload(tasks, server.Url("/fixed/10"), Target("c.bin")), -1);
}

TEST(DownloadTaskListLifetime, ListGoingAwayWhileDownloadsRunEndsThemFirst) {
    TestSupport::TempDir dir;
    DownloadServer server;
    ReportRecorder recorder;
    {
        Download::DownloadTaskList tasks;
        StartDownload(tasks, server.Url("/slow/100/1000/50"), dir.AsText() + "/a.bin", recorder.Routine(), 1);
        StartDownload(tasks, server.Url("/stall/1000"), dir.AsText() + "/b.bin", recorder.Routine(), 2);
        std::this_thread::sleep_for(700ms);
    }
    const auto countAfter = recorder.Entries().size();
    std::this_thread::sleep_for(700ms);
    // Nothing reports once the list is gone.
    EXPECT_EQ(recorder.Entries().size(), countAfter);
    EXPECT_FALSE(dir.Exists("a.bin"));
    EXPECT_FALSE(dir.Exists("b.bin"));
}

}  // namespace
