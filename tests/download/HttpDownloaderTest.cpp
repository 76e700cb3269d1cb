/*
 * Exercises HttpDownloader end to end against local test servers. The tests cover body framing,
 * progress reports and the threads they come from, the exact request bytes, failure, stall and
 * cancel paths, the ReplaceWhenComplete write mode, and HTTPS trust. Fixture tests share one
 * downloader, recorder and temporary directory. Run starts a download with task id 1, waits on the
 * completion event and always calls Stop, so Outcome and the reports are read only after the
 * download has ended. The server path selects the body, for example /chunked/3000/7 giving 21000
 * bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "download/DownloadServer.h"
#include "download/GatheringBuffer.h"
#include "download/HttpDownloader.h"
#include "download/ReportRecorder.h"
#include "net/UnansweredHost.h"
#include "support/LocalServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Download::DownloadOptions;
using Download::DownloadOutcome;
using Download::HttpDownloader;
using Download::ProgressState;
using DownloadTest::DownloadServer;
using DownloadTest::Pattern;
using DownloadTest::ReportRecorder;

// Upper bound for one download; a hung download fails the wait instead of blocking the suite.
constexpr auto kDownloadLimit = 30s;
// The agent the downloader names itself with.
const std::string kAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/76.0.3809.132 Safari/537.36";

class HttpDownloaderTest : public ::testing::Test {
protected:
    // Runs one download to its end; false when it did not end in time.
    bool Run(const std::string& url, bool withRoutine = true, const DownloadOptions& options = {}) {
        Download::CompletionEvent completion;
        std::optional<Download::ProgressRoutine> routine;
        if (withRoutine) routine = recorder.Routine();
        downloader.Start(url, Target(), routine, 1, completion, options);
        const bool ended = completion.WaitFor(kDownloadLimit);
        // Stop runs whether or not the wait timed out, so an overrunning download is not left
        // going while the test checks its results.
        downloader.Stop();
        return ended;
    }
    Text Target() const { return dir.AsText() + "/target.bin"; }
    std::string Contents() const { return dir.Read("target.bin"); }
    bool TargetExists() const { return dir.Exists("target.bin"); }

    TestSupport::TempDir dir;
    DownloadServer server;
    ReportRecorder recorder;
    HttpDownloader downloader;
};

struct BodyCase {
    const char* name;
    std::string path;
    std::size_t size;
    // When false, the body carries no length, and every report must keep total, remaining and
    // fraction at zero.
    bool sized;  // the server announces the size
    // True when a read larger than the 10240-byte starting buffer is expected, so BufferCapacity
    // must end above it.
    bool bufferGrows;
};

class HttpDownloaderBodyTest : public HttpDownloaderTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(HttpDownloaderBodyTest, WholeBodyLandsInTheFileWithReportsInOrder) {
    const auto& c = GetParam();
    ASSERT_TRUE(Run(server.Url(c.path)));
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Completed);
    EXPECT_EQ(Contents(), Pattern(c.size));

    const auto entries = recorder.Entries();
    // At least Started and Finished must arrive, Started first and Finished last and only once.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.front().report.state, ProgressState::Started);
    EXPECT_EQ(entries.back().report.state, ProgressState::Finished);
    EXPECT_EQ(recorder.Of(ProgressState::Finished).size(), 1u);
    EXPECT_TRUE(recorder.Of(ProgressState::Failed).empty());
    const auto& last = entries.back().report;
    EXPECT_EQ(last.received, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(last.taskId, 1);
    EXPECT_EQ(last.targetPath, Target());
    for (const auto& entry : entries) {
        // With a known size, remaining always equals total minus received; without one, all three
        // size-derived fields stay zero.
        if (c.sized) {
            EXPECT_EQ(entry.report.total, static_cast<std::int64_t>(c.size));
            EXPECT_EQ(entry.report.remaining, entry.report.total - entry.report.received);
        } else {
            EXPECT_EQ(entry.report.total, 0);
            EXPECT_EQ(entry.report.remaining, 0);
            EXPECT_EQ(entry.report.fraction, 0.0f);
        }
    }
    if (c.sized) {
        EXPECT_FLOAT_EQ(last.fraction, 1.0f);
    }
    if (c.bufferGrows) {
        EXPECT_GT(downloader.BufferCapacity(), 10240u);  // the buffer it starts with
    }
}

// OneChunk's 300 bytes fit the starting buffer. The one 400000-byte chunk and the 3000000-byte
// body grow it. NoLengthEndsAtClose has neither a length nor chunking, so only the closed
// connection ends the body.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpDownloaderBodyTest,
    ::testing::Values(BodyCase{"OneChunk", "/fixed/300", 300, true, false},
                      BodyCase{"WithContentLength", "/fixed/3000000", 3000000, true, true},
                      BodyCase{"ChunkedManySmall", "/chunked/3000/7", 21000, false, false},
                      BodyCase{"ChunkedOneLargeChunk", "/chunked/1/400000", 400000, false, true},
                      BodyCase{"NoLengthEndsAtClose", "/unsized/150000", 150000, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty body yields no file and no report at all, not even Started.
TEST_F(HttpDownloaderTest, EmptyBodyCreatesNoFileAndReportsNothing) {
    ASSERT_TRUE(Run(server.Url("/empty")));
    EXPECT_FALSE(TargetExists());
    EXPECT_TRUE(recorder.Entries().empty());
}

class HttpDownloaderErrorStatusTest : public HttpDownloaderTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HttpDownloaderErrorStatusTest, ErrorStatusIsAFailureAndNeverBecomesTheFile) {
    // A file already at the target shows that an error status neither truncates nor replaces it.
    dir.Write("target.bin", "earlier file");
    ASSERT_TRUE(Run(server.Url(GetParam())));
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Failed);
    EXPECT_EQ(Contents(), "earlier file");
    EXPECT_TRUE(recorder.Entries().empty());
}

// One error answer with a body and one without.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpDownloaderErrorStatusTest, ::testing::Values("/missing", "/missing-empty"));

struct CutCase {
    const char* name;
    std::string path;
};

class HttpDownloaderCutTest : public HttpDownloaderTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(HttpDownloaderCutTest, CutOffBodyReportsFailedThenFinishedAndLeavesNoFile) {
    ASSERT_TRUE(Run(server.Url(GetParam().path)));
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Failed);
    EXPECT_FALSE(TargetExists());
    const auto states = recorder.States();
    // A cut-off body reports Failed exactly once, just before the closing Finished, and the
    // partial target is removed.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), ProgressState::Started);
    EXPECT_EQ(states[states.size() - 2], ProgressState::Failed);
    EXPECT_EQ(states.back(), ProgressState::Finished);
    EXPECT_EQ(recorder.Of(ProgressState::Failed).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cuts, HttpDownloaderCutTest,
                         ::testing::Values(CutCase{"WithContentLength", "/cut/50000"},
                                           CutCase{"Chunked", "/cutchunked/50000"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpDownloaderTest, SlowBodyIsReportedAboutEveryIntervalAndTheFileGrowsReadable) {
    // 25 chunks of 2000 bytes, 100 ms apart: about 2.4 s.
    std::atomic<bool> sawGrowingFile{false};
    Download::CompletionEvent completion;
    auto record = recorder.Routine();
    downloader.Start(server.Url("/slow/25/2000/100"), Target(),
                     [&](const Download::ProgressReport& report) {
                         // Checked from inside the report routine: during Running the target
                         // already exists with bytes in it, so the default mode writes straight
                         // into the target.
                         if (report.state == ProgressState::Running && dir.Exists("target.bin") &&
                             !dir.Read("target.bin").empty()) {
                             sawGrowingFile = true;
                         }
                         record(report);
                     },
                     1, completion);
    ASSERT_TRUE(completion.WaitFor(kDownloadLimit));
    downloader.Stop();
    EXPECT_EQ(Contents(), Pattern(50000));
    EXPECT_TRUE(sawGrowingFile);

    const auto running = recorder.Of(ProgressState::Running);
    // Loose bounds: the exact count depends on the machine's load.
    ASSERT_GE(running.size(), 2u);
    EXPECT_LE(running.size(), 8u);
    const auto& first = running.front().report;
    // The first Running report comes only after some delay, bounding the report interval from
    // below, but well before the roughly 2.4 s transfer ends.
    EXPECT_GE(first.elapsed, 400);
    EXPECT_LE(first.elapsed, 3000);
    // The first Running report takes the first rate sample: the bytes so far over 512.
    EXPECT_GT(first.received, 0);
    // For example, 8000 bytes at the first report must give a speed of exactly 8000 / 512 =
    // 15.625.
    EXPECT_FLOAT_EQ(first.speed, static_cast<float>(static_cast<double>(first.received) / 512.0));
    // Single report threads may start late on a busy machine; the mean spacing may not.
    const double meanGap = static_cast<double>(running.back().at - running.front().at) /
                           static_cast<double>(running.size() - 1);
    // A mean gap between 300 and 1200 over about 2.4 s of transfer matches the 2 to 8 Running
    // reports allowed above.
    EXPECT_GE(meanGap, 300.0);
    EXPECT_LE(meanGap, 1200.0);
    EXPECT_EQ(recorder.States().back(), ProgressState::Finished);
}

// Reports come from the download thread (Started, Finished) and from one timer thread
// (every Running), never from a thread started for one report.
TEST_F(HttpDownloaderTest, ReportsComeFromTwoThreadsWhateverTheirNumber) {
    std::mutex mutex;
    std::vector<std::pair<ProgressState, std::thread::id>> seen;
    Download::CompletionEvent completion;
    downloader.Start(server.Url("/slow/20/1000/100"), Target(),
                     [&](const Download::ProgressReport& report) {
                         std::lock_guard guard(mutex);
                         seen.emplace_back(report.state, std::this_thread::get_id());
                     },
                     1, completion);
    ASSERT_TRUE(completion.WaitFor(kDownloadLimit));
    downloader.Stop();
    std::lock_guard guard(mutex);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front().first, ProgressState::Started);
    EXPECT_EQ(seen.back().first, ProgressState::Finished);
    // Started and Finished come from one thread, the download thread.
    EXPECT_EQ(seen.front().second, seen.back().second);
    std::set<std::thread::id> running;
    for (const auto& [state, thread] : seen)
        if (state == ProgressState::Running) running.insert(thread);
    ASSERT_GE(std::count_if(seen.begin(), seen.end(), [](const auto& r) { return r.first == ProgressState::Running; }),
              2);
    // Every Running report comes from a single thread, and that thread is not the one that sent
    // Started.
    EXPECT_EQ(running.size(), 1u);
    EXPECT_EQ(running.count(seen.front().second), 0u);
}

TEST_F(HttpDownloaderTest, RequestCarriesRangeAndUserAgentFollowsRedirectsAndSendsNoCookie) {
    // No progress routine: only the body and the request headers matter here.
    ASSERT_TRUE(Run(server.Url("/redirect"), false));
    EXPECT_EQ(Contents(), Pattern(5000));
    // The headers read are those the redirect's target received, so they must survive the
    // redirect.
    const auto headers = server.LastHeaders("/fixed/5000");
    auto value = [&](const char* name) {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    };
    // A first download still sends bytes=0-, asking for the whole file.
    EXPECT_EQ(value("Range"), "bytes=0-");
    EXPECT_EQ(value("User-Agent"), kAgent);
    EXPECT_EQ(value("Cookie"), "<none>");
}

TEST_F(HttpDownloaderTest, RequestGoesOutExactlyAsTheProgramSendsIt) {
    // The echo server answers with the request's own bytes, so they become the file.
    TestSupport::RawHttpServer echo;
    ASSERT_TRUE(Run(echo.Url("/atlas.pdf?k=1"), false));
    const std::string request = Contents();
    // rfind at position 0 checks that the request starts with this request line.
    EXPECT_EQ(request.rfind("GET /atlas.pdf?k=1 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nRange:bytes=0-\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: " + kAgent + "\r\n"), std::string::npos)
        << request;
    // No Accept or Cookie header may appear anywhere in the raw request.
    EXPECT_EQ(request.find("Accept"), std::string::npos) << request;
    EXPECT_EQ(request.find("Cookie"), std::string::npos) << request;
}

TEST_F(HttpDownloaderTest, ProxyOfTheEnvironmentIsNotUsed) {
    TestSupport::ForwardProxy proxy;
    const std::string address = "http://" + proxy.Address();
    // Both lower- and upper-case proxy variables point at a recording proxy; they are unset before
    // any assertion, so a failed check cannot leave them set for later tests.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::setenv(name, address.c_str(), 1);
    const bool ended = Run(server.Url("/fixed/300"), false);
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(name);
    ASSERT_TRUE(ended);
    EXPECT_EQ(Contents(), Pattern(300));
    // An empty request list on the proxy shows the downloader connected to the server directly.
    EXPECT_TRUE(proxy.Requests().empty());
}

TEST_F(HttpDownloaderTest, LongerEarlierFileIsReplacedNotOverlaid) {
    // The 20000-byte earlier file would leave trailing Z bytes after the 300 new ones if the
    // target were overwritten in place rather than replaced.
    dir.Write("target.bin", std::string(20000, 'Z'));
    ASSERT_TRUE(Run(server.Url("/fixed/300")));
    EXPECT_EQ(Contents(), Pattern(300));
}

TEST_F(HttpDownloaderTest, StallEndsTheDownloadAsAFailure) {
    DownloadOptions options;
    options.stallLimit = 1s;
    // The /stall body stops flowing; after one second without bytes the download must end as
    // Failed, with Failed reported just before Finished.
    ASSERT_TRUE(Run(server.Url("/stall/20000"), true, options));
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Failed);
    EXPECT_FALSE(TargetExists());
    const auto states = recorder.States();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], ProgressState::Failed);
    EXPECT_EQ(states.back(), ProgressState::Finished);
}

TEST_F(HttpDownloaderTest, StopCancelsARunningDownloadAndRemovesThePartialFile) {
    Download::CompletionEvent completion;
    ASSERT_TRUE(downloader.Start(server.Url("/stall/20000"), Target(), recorder.Routine(), 1, completion));
    // Waits up to 5 s for the first report, so Stop meets a download that has already begun.
    for (int i = 0; i < 500 && recorder.Entries().empty(); ++i) std::this_thread::sleep_for(10ms);
    const auto before = std::chrono::steady_clock::now();
    downloader.Stop();
    // Stop must not wait out the stalled transfer: it returns within 3 s, and completion is
    // signalled within another second.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_TRUE(completion.WaitFor(1s));
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Cancelled);
    EXPECT_FALSE(TargetExists());
    EXPECT_EQ(recorder.States().back(), ProgressState::Finished);
    // A cancel ends with Finished but never reports Failed, and the partial target is removed.
    EXPECT_TRUE(recorder.Of(ProgressState::Failed).empty());
}

TEST_F(HttpDownloaderTest, RefusedConnectionEndsWithoutFileOrReport) {
    std::string url;
    {
        DownloadServer gone;
        url = gone.Url("/fixed/10");
    }
    ASSERT_TRUE(Run(url));
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Failed);
    EXPECT_FALSE(TargetExists());
    // A download that never connects sends no report, not even Started.
    EXPECT_TRUE(recorder.Entries().empty());
}

TEST_F(HttpDownloaderTest, HostThatNeverAnswersIsGivenUpAfterTheConnectTimeOut) {
    NetTest::UnansweredHost host;
    ASSERT_TRUE(host.Ready());
    DownloadOptions options;
    options.connectTimeout = 500ms;
    // Longer than the test waits: only the connect time-out can end this download.
    options.stallLimit = 600s;
    ASSERT_TRUE(Run(host.Url("/atlas.pdf"), true, options));
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Failed);
    // A connect time-out ends as Failed with a non-empty FailureReason.
    EXPECT_FALSE(downloader.FailureReason().empty());
    EXPECT_FALSE(TargetExists());
    EXPECT_TRUE(recorder.Entries().empty());
}

TEST_F(HttpDownloaderTest, EmptyUrlOrTargetIsRefusedAtOnce) {
    Download::CompletionEvent completion;
    // Start returns false at once for an empty URL, yet the completion event is already set, so a
    // zero wait succeeds, and Outcome is Refused.
    EXPECT_FALSE(downloader.Start("", Target(), recorder.Routine(), 1, completion));
    EXPECT_TRUE(completion.WaitFor(0ms));
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Refused);

    HttpDownloader other;
    // An empty target is refused the same way by a second downloader, again without any report.
    EXPECT_FALSE(other.Start(server.Url("/fixed/10"), "", recorder.Routine(), 1, completion));
    EXPECT_TRUE(completion.WaitFor(0ms));
    EXPECT_TRUE(recorder.Entries().empty());
}

class ReplaceWhenCompleteTest : public HttpDownloaderTest {
protected:
    DownloadOptions Replace() {
        DownloadOptions options;
        // In this mode the body goes into target.bin.part and takes the target's place only once
        // it is whole.
        options.writeMode = Download::WriteMode::ReplaceWhenComplete;
        return options;
    }
};

TEST_F(ReplaceWhenCompleteTest, CompleteDownloadReplacesTheEarlierFile) {
    dir.Write("target.bin", "old");
    ASSERT_TRUE(Run(server.Url("/fixed/3000"), true, Replace()));
    EXPECT_EQ(Contents(), Pattern(3000));
    EXPECT_FALSE(dir.Exists("target.bin.part"));
}

TEST_F(ReplaceWhenCompleteTest, TargetKeepsItsOldContentWhileTheNewOneArrives) {
    dir.Write("target.bin", "old");
    std::atomic<bool> checked{false};
    std::atomic<bool> oldWhileRunning{true};
    Download::CompletionEvent completion;
    downloader.Start(server.Url("/slow/10/1000/100"), Target(),
                     [&](const Download::ProgressReport& report) {
                         if (report.state != ProgressState::Running) return;
                         checked = true;
                         // Any Running report that finds the target changed, or the .part missing,
                         // clears the flag for good.
                         if (dir.Read("target.bin") != "old" || !dir.Exists("target.bin.part")) oldWhileRunning = false;
                     },
                     1, completion, Replace());
    ASSERT_TRUE(completion.WaitFor(kDownloadLimit));
    downloader.Stop();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(oldWhileRunning);
    EXPECT_EQ(Contents(), Pattern(10000));
}

struct KeptCase {
    const char* name;
    std::string path;
};

class ReplaceFailureTest : public ReplaceWhenCompleteTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(ReplaceFailureTest, FailedDownloadKeepsTheEarlierFile) {
    dir.Write("target.bin", "old");
    ASSERT_TRUE(Run(server.Url(GetParam().path), true, Replace()));
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Failed);
    EXPECT_EQ(Contents(), "old");
    // A failure removes the .part and leaves the old target untouched.
    EXPECT_FALSE(dir.Exists("target.bin.part"));
}

INSTANTIATE_TEST_SUITE_P(Failures, ReplaceFailureTest,
                         ::testing::Values(KeptCase{"NotFound", "/missing"}, KeptCase{"CutOff", "/cut/40000"}),
                         [](const auto& info) { return std::string(info.param.name); });

// HTTPS against a self-signed certificate made for this run.
class HttpsDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certDir = new TestSupport::TempDir;
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                    "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                    certDir->Path() + "/key.pem' -out '" + certDir->Path() +
                                    "/cert.pem' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete certDir;
        certDir = nullptr;
    }
    // Created in SetUpTestSuite and deleted in TearDownTestSuite, so the certificate files outlive
    // every test of the suite.
    static inline TestSupport::TempDir* certDir = nullptr;
};

TEST_F(HttpsDownloadTest, TrustedCertificateDownloadsAndAnUntrustedOneFails) {
    DownloadServer server(certDir->Path() + "/cert.pem", certDir->Path() + "/key.pem");
    TestSupport::TempDir dir;
    {
        HttpDownloader downloader;
        Download::CompletionEvent completion;
        DownloadOptions options;
        // Naming the server's own certificate as the authority lets verification succeed; this
        // download uses task id 0.
        options.certificateAuthorityFile = certDir->AsText() + "/cert.pem";
        downloader.Start(server.Url("/fixed/70000"), dir.AsText() + "/a.bin", std::nullopt, 0, completion, options);
        ASSERT_TRUE(completion.WaitFor(kDownloadLimit));
        EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Completed);
        EXPECT_EQ(dir.Read("a.bin"), Pattern(70000));
    }
    {
        HttpDownloader downloader;
        Download::CompletionEvent completion;
        // Without that authority file the self-signed certificate is not trusted, so the same
        // download fails and leaves no file.
        downloader.Start(server.Url("/fixed/70000"), dir.AsText() + "/b.bin", std::nullopt, 0, completion);
        ASSERT_TRUE(completion.WaitFor(kDownloadLimit));
        EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Failed);
        EXPECT_FALSE(dir.Exists("b.bin"));
    }
}

}  // namespace
