/*
 * Exercises the download task list through StartDownload against a local DownloadServer, writing
 * into a temporary directory. Tests cover refusal of a busy task id and its reuse after the end,
 * side-by-side runs, copying of the caller's texts, tasks that get no data, CancelAll, the single
 * end routine result, a thread that cannot start, and destroying the list mid-download. Progress
 * reports go to a ReportRecorder, end results to an EndRecorder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "download/DownloadServer.h"
#include "download/DownloadTaskList.h"
#include "download/ReportRecorder.h"
#include "support/TempDir.h"
#include "support/ThreadStartFault.h"

namespace {

using namespace std::chrono_literals;
using Download::ProgressState;
using Download::StartDownload;
using DownloadTest::DownloadServer;
using DownloadTest::Pattern;
using DownloadTest::ReportRecorder;

// Upper bound for each WaitUntilEmpty; a test fails rather than hangs if tasks never end.
constexpr auto kTaskLimit = 30s;
// About 1.5 s: long enough that a second start arrives while the first task runs.
const std::string kSlowPath = "/slow/15/1000/100";

// Members are destroyed in reverse order, so `tasks` ends its downloads before the server and the
// temporary directory go.
class DownloadTaskListTest : public ::testing::Test {
protected:
    // A full path inside the temporary directory; `dir.Read` and `dir.Exists` take the bare name.
    Text Target(const std::string& name) const { return dir.AsText() + "/" + name; }

    TestSupport::TempDir dir;
    DownloadServer server;
    ReportRecorder recorder;
    Download::DownloadTaskList tasks;
};

TEST_F(DownloadTaskListTest, SecondStartWithABusyIdIsRefusedAndTheIdIsFreeAfterTheEnd) {
    // 1 means started; the same id while the first task still runs gives -1.
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url(kSlowPath), .targetPath = Target("a.bin"), .taskId = 1, .progress = recorder.Routine()}), 1);
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url(kSlowPath), .targetPath = Target("b.bin"), .taskId = 1, .progress = recorder.Routine()}), -1);
    EXPECT_TRUE(tasks.Contains(1));
    EXPECT_EQ(tasks.Count(), 1u);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_EQ(dir.Read("a.bin"), Pattern(15000));
    EXPECT_FALSE(dir.Exists("b.bin"));
    // A single request shows the refused start never reached the server.
    EXPECT_EQ(server.Requests(kSlowPath), 1);

    // Once the list is empty, id 1 is accepted again.
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url("/fixed/100"), .targetPath = Target("c.bin"), .taskId = 1, .progress = recorder.Routine()}), 1);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_EQ(dir.Read("c.bin"), Pattern(100));
}

TEST_F(DownloadTaskListTest, DifferentIdsAndIdZeroRunSideBySide) {
    // Both starts leave `taskId` at its default, the id zero of the test name, and both are
    // accepted, so that id is never counted as busy.
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url(kSlowPath), .targetPath = Target("a.bin")}), 1);
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url(kSlowPath), .targetPath = Target("b.bin")}), 1);
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url(kSlowPath), .targetPath = Target("c.bin"), .taskId = 1}), 1);
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url(kSlowPath), .targetPath = Target("d.bin"), .taskId = 2}), 1);
    EXPECT_EQ(tasks.Count(), 4u);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) EXPECT_EQ(dir.Read(name), Pattern(15000)) << name;
}

TEST_F(DownloadTaskListTest, CallerTextsMayGoTheMomentStartReturns) {
    {
        Text url = server.Url("/fixed/4000");
        Text target = Target("a.bin");
        EXPECT_EQ(StartDownload(tasks, {.url = url, .targetPath = target, .taskId = 1, .progress = recorder.Routine()}), 1);
        // Overwriting the texts right after the call checks that the task keeps its own copies
        // rather than pointing into the caller's.
        url.assign(url.size(), 'x');
        target.assign(target.size(), 'y');
    }
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_EQ(dir.Read("a.bin"), Pattern(4000));
    // The report still names the original path, not the overwritten text.
    EXPECT_EQ(recorder.Entries().back().report.targetPath, Target("a.bin"));
}

struct EndCase {
    const char* name;
    bool emptyUrl;
    // The server is destroyed before the download starts, so the connection is refused.
    std::string path;  // on a server that has already gone
};

class DownloadTaskEndTest : public DownloadTaskListTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DownloadTaskEndTest, TaskThatGetsNoDataEndsAndFreesItsIdAtOnce) {
    std::string url;
    if (!GetParam().emptyUrl) {
        // Lives only inside this block, so its port has nothing listening by the time the URL is
        // used.
        DownloadServer gone;
        url = gone.Url(GetParam().path);
    }
    EXPECT_EQ(StartDownload(tasks, {.url = url, .targetPath = Target("a.bin"), .taskId = 1, .progress = recorder.Routine()}), 1);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_FALSE(tasks.Contains(1));
    EXPECT_FALSE(dir.Exists("a.bin"));
    // No progress report at all for a task that received no data.
    EXPECT_TRUE(recorder.Entries().empty());
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url("/fixed/10"), .targetPath = Target("b.bin"), .taskId = 1}), 1);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_TRUE(dir.Exists("b.bin"));
}

INSTANTIATE_TEST_SUITE_P(Ends, DownloadTaskEndTest,
                         ::testing::Values(EndCase{"EmptyUrl", true, ""},
                                           EndCase{"RefusedConnection", false, "/fixed/10"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTaskListTest, CancelAllEndsRunningDownloadsCleanlyAndRefusesNewOnes) {
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url("/stall/30000"), .targetPath = Target("a.bin"), .taskId = 1, .progress = recorder.Routine()}), 1);
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url("/stall/30000"), .targetPath = Target("b.bin")}), 1);
    // Waits up to 5 s for the first report, so both downloads are mid-body when cancelled.
    for (int i = 0; i < 500 && recorder.Entries().empty(); ++i) std::this_thread::sleep_for(10ms);
    const auto before = std::chrono::steady_clock::now();
    tasks.CancelAll();
    // /stall would hold a connection for up to 60 s, so ending within 5 s shows the wait was
    // broken off.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(tasks.Count(), 0u);
    EXPECT_FALSE(dir.Exists("a.bin"));
    EXPECT_FALSE(dir.Exists("b.bin"));
    // Partial files are removed, and the last report says Finished.
    EXPECT_EQ(recorder.States().back(), ProgressState::Finished);
    // After CancelAll the list refuses new starts.
    EXPECT_EQ(StartDownload(tasks, {.url = server.Url("/fixed/10"), .targetPath = Target("c.bin")}), -1);
}

// The results handed to a task's end routine.
class EndRecorder {
public:
    Download::TaskEndRoutine Routine() {
        return [this](const Download::Result& result) {
            // Locked because the end routine runs on the task's thread while the test reads
            // Results.
            std::lock_guard guard(mutex_);
            results_.push_back(result);
        };
    }
    std::vector<Download::Result> Results() {
        std::lock_guard guard(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::vector<Download::Result> results_;
};

struct ResultCase {
    const char* name;
    // The prefix is cut off and the rest served by a server that has already been destroyed.
    const char* path;  // empty: no URL at all; "gone:<path>": on a server that has gone
    Download::DownloadOutcome outcome;
    long httpStatus;
    // A part is checked so the library's own wording can vary around it.
    const char* reason;  // the whole reason, or for libcurl's own words a part of it
    bool wholeReason;
};

class DownloadResultTest : public DownloadTaskListTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(DownloadResultTest, EndRoutineHearsOnceHowTheDownloadEndedAndWhy) {
    const ResultCase& c = GetParam();
    std::string url;
    const std::string path = c.path;
    if (path.rfind("gone:", 0) == 0) {
        DownloadServer gone;
        url = gone.Url(path.substr(5));
    } else if (!path.empty()) {
        url = server.Url(path);
    }
    EndRecorder ends;
    // The end routine is passed as a second argument, apart from the options.
    EXPECT_EQ(StartDownload(tasks, {.url = url, .targetPath = Target("a.bin"), .taskId = 7}, ends.Routine()), 1);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    const auto results = ends.Results();
    // Exactly one result: the routine must not be called twice for one task.
    ASSERT_EQ(results.size(), 1u);
    const Download::Result& result = results[0];
    EXPECT_EQ(result.taskId, 7);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.httpStatus, c.httpStatus);
    EXPECT_EQ(result.path, Target("a.bin"));
    if (c.wholeReason) {
        EXPECT_EQ(result.reason, c.reason);
    } else {
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DownloadResultTest,
    ::testing::Values(
        // "Range:bytes=0-" is answered with the whole body as a range.
        ResultCase{"Completed", "/fixed/100", Download::DownloadOutcome::Completed, 206, "", true},
        ResultCase{"NotFound", "/missing", Download::DownloadOutcome::Failed, 404, "HTTP status 404 Not Found", true},
        ResultCase{"NoUrl", "", Download::DownloadOutcome::Refused, 0, "no address to download from", true},
        ResultCase{"RefusedConnection", "gone:/fixed/10", Download::DownloadOutcome::Failed, 0, "onnect", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTaskListTest, TaskWhoseThreadCannotStartFailsOnceAndLeavesItsIdFree) {
    EndRecorder ends;
    {
        // While this object lives, starting a thread fails; one failure is expected.
        TestSupport::FailingThreadStarts failing;
        EXPECT_EQ(StartDownload(tasks, {.url = server.Url("/fixed/10"), .targetPath = Target("a.bin"), .taskId = 1},
                                ends.Routine()),
                  0);
        ASSERT_EQ(failing.Failed(), 1);
    }
    // Told before StartDownload returned, on the caller's thread.
    auto results = ends.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, Download::DownloadOutcome::Refused);
    EXPECT_EQ(results[0].taskId, 1);
    EXPECT_EQ(results[0].path, Target("a.bin"));
    // The reason must begin with this text; more detail may follow.
    EXPECT_EQ(results[0].reason.rfind("the download could not be started", 0), 0u) << results[0].reason;
    EXPECT_FALSE(tasks.Contains(1));
    EXPECT_EQ(tasks.Count(), 0u);

    EXPECT_EQ(StartDownload(tasks, {.url = server.Url("/fixed/10"), .targetPath = Target("b.bin"), .taskId = 1},
                            ends.Routine()),
              1);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    results = ends.Results();
    ASSERT_EQ(results.size(), 2u);
    // The second task's result follows the first, so the earlier failure was reported only once.
    EXPECT_EQ(results[1].outcome, Download::DownloadOutcome::Completed);
    EXPECT_EQ(dir.Read("b.bin"), Pattern(10));
}

TEST(DownloadTaskListLifetime, ListGoingAwayWhileDownloadsRunEndsThemFirst) {
    TestSupport::TempDir dir;
    DownloadServer server;
    ReportRecorder recorder;
    {
        Download::DownloadTaskList tasks;
        // About 5 s of chunks at 50 ms each, far longer than the 700 ms the list lives.
        StartDownload(tasks, {.url = server.Url("/slow/100/1000/50"), .targetPath = dir.AsText() + "/a.bin", .taskId = 1, .progress = recorder.Routine()});
        StartDownload(tasks, {.url = server.Url("/stall/1000"), .targetPath = dir.AsText() + "/b.bin", .taskId = 2, .progress = recorder.Routine()});
        std::this_thread::sleep_for(700ms);
    }
    const auto countAfter = recorder.Entries().size();
    std::this_thread::sleep_for(700ms);
    // Nothing reports once the list is gone.
    EXPECT_EQ(recorder.Entries().size(), countAfter);
    EXPECT_FALSE(dir.Exists("a.bin"));
    // Neither partial file is left behind.
    EXPECT_FALSE(dir.Exists("b.bin"));
}

}  // namespace
