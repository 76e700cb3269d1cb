// The update check, the update window's requests and the two submissions wait for the
// network without stopping the window thread: its timers tick and other handlers run while
// a slow server answers, and a second click on the same command inside that wait is
// refused without a word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "download/DownloadTaskList.h"
#include "http/WebAccess.h"
#include "support/LocalServer.h"
#include "support/LogRecorder.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "update/BackgroundRequest.h"
#include "update/Submission.h"
#include "update/UpdateCheck.h"

namespace {

using namespace std::chrono_literals;

// Holds every answer until the test lets it go, or at most kHoldLimit. The test lets it
// go from a timer on the window thread, so the answer comes at once only when that thread
// handles its events during the request.
class HeldServer {
public:
    static constexpr auto kHoldLimit = 4s;

    HeldServer()
        : server_([this](const std::string&) {
              std::unique_lock lock(mutex_);
              released_.wait_for(lock, kHoldLimit, [this] { return release_; });
              answeredOnRelease_ = release_;
              return std::vector<TestSupport::RawChunk>{{TestSupport::RawHttpServer::Response(
                  "HTTP/1.1 200 OK", {"Content-Type: application/json"},
                  R"({"edition":"1.0","content":"a@b","address":""})"), 0}};
          }) {}
    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::size_t Requests() const { return server_.Requests().size(); }
    void Release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    bool AnsweredOnRelease() {
        std::lock_guard lock(mutex_);
        return answeredOnRelease_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    bool answeredOnRelease_ = false;
    TestSupport::RawHttpServer server_;
};

struct Env {
    HeldServer& server;
    TestSupport::TempDir& dir;
    Download::DownloadTaskList& tasks;

    Update::UpdateContext Context() const {
        Update::UpdateContext context;
        context.documentUrl = server.Url("/gx.html");
        context.runDirectory = dir.AsText();
        return context;
    }
    Text Endpoint() const { return server.Url("/SCT0.send"); }
};

struct RequestCase {
    const char* name;
    // Runs the handler against the held server; its outcome as a number.
    std::function<int(Env&)> run;
    // What the same handler gives when it is started again inside the wait (nothing: it is
    // not a command the user can repeat).
    std::optional<int> refused;
    std::string message;  // what the handler that waited shows
};

const RequestCase kCases[] = {
    {"CheckForUpdate", [](Env& env) { return static_cast<int>(Update::CheckForUpdate("1.0", {}, env.Context())); },
     static_cast<int>(Update::CheckOutcome::NotRun), "暂无更新，请持续关注"},
    {"ReleaseNotes",
     [](Env& env) { return Update::ReleaseNotesText(env.Context()) == "a\r\nb" ? 1 : 0; }, std::nullopt, ""},
    {"DownloadUpdate",
     [](Env& env) { return static_cast<int>(Update::DownloadUpdate(env.tasks, {}, env.Context())); },
     static_cast<int>(Update::DownloadStart::AlreadyRunning), "获取更新地址失败，请稍后重试"},
    {"SubmitAtlasName",
     [](Env& env) { return static_cast<int>(Update::SubmitAtlasName("a", env.Endpoint())); },
     static_cast<int>(Update::SubmissionOutcome::NotRun), "已收到您发送的图集名称，请等待作者审核"},
    {"SubmitAtlasNameAndLink",
     [](Env& env) { return static_cast<int>(Update::SubmitAtlasNameAndLink("a", "b", env.Endpoint())); },
     static_cast<int>(Update::SubmissionOutcome::NotRun), "已收到您发送的图集名称以及图集链接，请等待作者审核"},
};

class WaitWithEventsTest : public ::testing::TestWithParam<RequestCase> {
protected:
    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    HeldServer server;
    Download::DownloadTaskList tasks;
    Env env{server, dir, tasks};
};

TEST_P(WaitWithEventsTest, WindowThreadHandlesEventsWhileTheServerIsSlow) {
    const RequestCase& param = GetParam();
    int ticks = 0;
    std::optional<int> again;
    std::size_t requestsAfterAgain = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (server.Requests() == 0) return;
        // The request is at the server and the window thread is free: a second click now.
        if (param.refused && !again) {
            again = param.run(env);
            requestsAfterAgain = server.Requests();
        }
        server.Release();
    });
    timer.start();
    const int outcome = param.run(env);
    timer.stop();

    EXPECT_TRUE(server.AnsweredOnRelease()) << "the window thread was blocked during the request";
    EXPECT_GT(ticks, 0);
    EXPECT_NE(outcome, param.refused.value_or(-1));
    if (param.refused) {
        EXPECT_EQ(again, param.refused);
        EXPECT_EQ(requestsAfterAgain, 1u);
    }
    EXPECT_EQ(server.Requests(), 1u);
    if (param.message.empty()) {
        EXPECT_TRUE(messages.Messages().empty());
    } else {
        EXPECT_EQ(messages.Messages(), std::vector<std::string>{param.message});
    }
}

INSTANTIATE_TEST_SUITE_P(Handlers, WaitWithEventsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// When the program quits during a wait, the request is told to stop: its transfer ends at
// once instead of running on to its time-out (the server would answer after a minute).
TEST(WaitWithEventsQuitTest, AWaitEndedByQuittingStopsTheRequestsTransfer) {
    TestSupport::RawHttpServer stalled([](const std::string&) {
        return std::vector<TestSupport::RawChunk>{
            {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0}, {"rest", 60000}};
    });
    QTimer quitter;
    QObject::connect(&quitter, &QTimer::timeout, [&] {
        if (!stalled.Requests().empty()) QCoreApplication::exit(0);
    });
    quitter.start(10);
    const TestSupport::LogRecorder log;
    const bool ended = Update::RunWithEvents([&] { Http::WebAccess(stalled.Url("/gx.html")); });
    EXPECT_FALSE(ended);
    const std::vector<std::string> lines = TestSupport::LogRecorder::Lines();
    EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    if (!lines.empty()) EXPECT_THAT(lines[0], ::testing::HasSubstr("abort"));
    // Until its own loop has run, the application stays quitting and every later wait
    // would end at once: let it run, so the tests after this one find it as it was.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace
