// Downloads that need no watching: what fails on the way (a refused or broken connection, a
// stall, 5xx, 429) is tried again after a wait, from the part; other answers fail at once;
// a cancel ends the wait; the receive limit reaches libcurl, also while a transfer runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "ReportRecorder.h"
#include "download/HttpDownloader.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "support/LocalServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Download::DownloadOutcome;
using Download::RetryPolicy;
using TestSupport::RawChunk;
using TestSupport::RawHttpServer;

std::string Body(std::size_t size) {
    std::string body;
    for (std::size_t i = 0; body.size() < size; ++i) body += "line " + std::to_string(i) + "\n";
    body.resize(size);
    return body;
}

// The CutHalf answer breaks off after kHalf (80000) of the kSize (200000) bytes. A resumed
// download therefore reports ResumedFrom() == 80000.
constexpr std::size_t kSize = 200000;
constexpr std::size_t kHalf = 80000;
const std::string kEtag = "\"v1\"";

// Returns the Range header's value without leading spaces, or empty when there is none. The +8
// skips the 8 characters of "\r\nRange:" (or "\r\nrange:"). Only these two spellings are found.
std::string RangeOf(const std::string& request) {
    for (const char* name : {"\r\nRange:", "\r\nrange:"}) {
        const std::size_t at = request.find(name);
        if (at == std::string::npos) continue;
        std::size_t from = at + 8;
        while (from < request.size() && request[from] == ' ') ++from;
        return request.substr(from, request.find("\r\n", from) - from);
    }
    return {};
}

// How one request is answered.
enum class Answer {
    Whole,         // 200 with the whole body (or 206 with the rest when a range is asked for)
    CutHalf,       // 200 announcing the whole body, its first half, then the connection closes
    Stalls,        // 200 announcing the whole body, which comes only after longer than the stall limit
    Nothing,       // the connection closes before any answer (reset)
    Unavailable,   // 503
    TooMany,       // 429 with "Retry-After: 1"
    NotFound,      // 404
    Paced,         // 200 with the whole body, 50 KB every 100 ms
};

// Turns one Answer into the chunks the raw server sends. Every 200 answer sends "Connection:
// close", so each retry arrives as a new request and is counted by Requests(). Each chunk's number
// is a wait in milliseconds before that chunk is sent.
std::vector<RawChunk> Respond(Answer answer, const std::string& request, const std::string& body) {
    const std::string head200 = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nETag: " + kEtag + "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
    switch (answer) {
    case Answer::Whole: {
        const std::string range = RangeOf(request);
        // A missing range, or "bytes=0-", gets the whole 200. Any other start gets a 206 with the
        // rest. For example, "bytes=80000-" gets 120000 bytes with "Content-Range: bytes
        // 80000-199999/200000".
        if (range.rfind("bytes=", 0) == 0 && range != "bytes=0-") {
            // stoul reads the digits and stops at the '-', so an open range such as "80000-" gives
            // 80000.
            const std::size_t from = std::stoul(range.substr(6));
            const std::string rest = body.substr(from);
            return {{"HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(rest.size()) +
                         "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                         "/" + std::to_string(body.size()) + "\r\nETag: " + kEtag + "\r\nConnection: close\r\n\r\n" +
                         rest,
                     0}};
        }
        return {{head200 + body, 0}};
    }
    case Answer::CutHalf:
        // Content-Length promises all 200000 bytes, but only 80000 are sent before the connection
        // closes, so the downloader sees a body broken off midway.
        return {{head200 + body.substr(0, kHalf), 0}};
    case Answer::Stalls:
        // The head goes out at once and the body follows 2500 ms later. In the retry table
        // stallLimit is 1 s, so the transfer is judged stalled before any body byte arrives.
        return {{head200, 0}, {body, 2500}};
    case Answer::Nothing:
        // With no chunks, the connection closes before any status line is sent.
        return {};
    case Answer::Unavailable:
        return {{RawHttpServer::Response("HTTP/1.1 503 Service Unavailable", {}, "busy"), 0}};
    case Answer::TooMany:
        return {{RawHttpServer::Response("HTTP/1.1 429 Too Many Requests", {"Retry-After: 1"}, "slow down"), 0}};
    case Answer::Paced: {
        std::vector<RawChunk> chunks{{head200, 0}};
        // The body is split into 50000-byte chunks, the first sent at once and each later one
        // after 100 ms. For 600000 bytes that is 12 chunks and at least about 1.1 s, whatever the
        // receive limit.
        for (std::size_t at = 0; at < body.size(); at += 50000) chunks.push_back({body.substr(at, 50000), at ? 100 : 0});
        return chunks;
    }
    case Answer::NotFound:
        return {{RawHttpServer::Response("HTTP/1.1 404 Not Found", {}, "gone"), 0}};
    }
    // Any value outside the listed answers gets no answer at all, the same as Nothing.
    return {};
}

// Answers the n-th request with script[n], and the last entry from then on.
class ScriptedServer {
public:
    // The handler runs for each incoming request and takes mutex_ so that count_ advances once per
    // request. raw_ is built after the members the handler reads, so the first request already
    // sees the script and the body.
    ScriptedServer(std::vector<Answer> script, std::string body)
        : script_(std::move(script)), body_(std::move(body)),
          raw_([this](const std::string& request) {
              std::lock_guard guard(mutex_);
              // The index is clamped, so the last entry repeats. For example, script {CutHalf,
              // Unavailable} answers request 1 with the cut body and every later request with 503.
              // The script needs at least one entry.
              const Answer answer = script_[std::min(count_++, script_.size() - 1)];
              return Respond(answer, request, body_);
          }) {}
    std::string Url() const { return raw_.Url("/atlas.pdf"); }
    std::vector<std::string> Requests() const { return raw_.Requests(); }

private:
    std::mutex mutex_;
    std::vector<Answer> script_;
    std::string body_;
    std::size_t count_ = 0;
    RawHttpServer raw_;  // last: stops before the state it reads
};

// Keeps the default policy, including its three retries, but makes the first wait 10 ms instead of
// 1 s so that retry tests finish quickly.
RetryPolicy Quick() {
    RetryPolicy policy;
    policy.firstDelay = 10ms;
    return policy;
}

// With no server wait given, the delay starts at 1 s and doubles with each retry. A given wait
// replaces that delay whatever the retry number, even 0 ms on retry 3, but is capped at 60 s.
TEST(DownloadRetryDelay, WaitsOneTwoAndFourSecondsAndHonoursRetryAfterUpToAMinute) {
    const RetryPolicy policy;
    EXPECT_EQ(policy.retries, 3);
    EXPECT_EQ(Download::RetryDelay(policy, 1), 1000ms);
    EXPECT_EQ(Download::RetryDelay(policy, 2), 2000ms);
    EXPECT_EQ(Download::RetryDelay(policy, 3), 4000ms);
    EXPECT_EQ(Download::RetryDelay(policy, 1, 30000ms), 30000ms);
    EXPECT_EQ(Download::RetryDelay(policy, 3, 0ms), 0ms);
    EXPECT_EQ(Download::RetryDelay(policy, 2, 3600000ms), 60000ms) << "an hour asked for is a minute waited";
}

TEST(DownloadRetryDelay, RetryAfterIsReadAsSecondsOrAsAnHttpDate) {
    // now is fixed from an HTTP date through curl_getdate, so the date cases are measured against
    // a known instant. For example, 11:00:20 is 20 s after it and yields 20000 ms.
    const auto now = std::chrono::system_clock::from_time_t(curl_getdate("Sun, 13 Dec 2026 11:00:00 GMT", nullptr));
    struct Case {
        const char* value;
        std::optional<std::chrono::milliseconds> wait;
    };
    const Case cases[] = {
        {"7", 7000ms},
        {" 12 ", 12000ms},
        {"0", 0ms},
        {"Sun, 13 Dec 2026 11:00:20 GMT", 20000ms},
        {"Sun, 13 Dec 2026 10:59:00 GMT", 0ms},  // already past: no wait
        {"9000000000000000000", 1'000'000'000'000ms},  // kept from overflowing: far beyond any cap
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    // Each case is streamed with its quoted value, so a failing row names the text that was
    // parsed.
    for (const Case& c : cases) EXPECT_EQ(Download::ParseRetryAfter(c.value, now), c.wait) << '"' << c.value << '"';
}

// requests is how many requests the server must have seen. resumedFrom is the byte offset the
// downloader reports having continued from.
struct RetryCase {
    const char* name;
    std::vector<Answer> script;
    Download::WriteMode mode;
    DownloadOutcome outcome;
    std::size_t requests;
    std::vector<int> retries;  // the retries announced, in order
    std::int64_t resumedFrom;
};

class DownloadRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(DownloadRetries, AreMadeForPassingFailuresOnlyAndResumeFromThePart) {
    const RetryCase& c = GetParam();
    const std::string body = Body(kSize);
    ScriptedServer server(c.script, body);
    TestSupport::TempDir dir;
    const Text target = dir.AsText() + "/atlas.pdf";
    DownloadTest::ReportRecorder reports;
    std::mutex mutex;
    std::vector<int> announced;
    Download::DownloadOptions options;
    options.writeMode = c.mode;
    options.retry = Quick();
    // One second is less than Stalls' 2500 ms delay before the body, so the first attempt in
    // StallThenWhole is given up as stalled.
    options.stallLimit = std::chrono::seconds(1);
    // Each retry is announced with its number and the total (here three). The list is guarded
    // because the announcement may come from another thread than the test's.
    options.retrying = [&](int retry, int of) {
        std::lock_guard guard(mutex);
        EXPECT_EQ(of, 3);
        announced.push_back(retry);
    };
    Download::HttpDownloader downloader;
    Download::CompletionEvent completion;
    ASSERT_TRUE(downloader.Start(server.Url(), target, reports.Routine(), 7, completion, options));
    ASSERT_TRUE(completion.WaitFor(30000ms));
    downloader.Stop();

    EXPECT_EQ(downloader.Outcome(), c.outcome) << downloader.FailureReason();
    EXPECT_EQ(server.Requests().size(), c.requests);
    EXPECT_EQ(announced, c.retries);
    EXPECT_EQ(downloader.ResumedFrom(), c.resumedFrom);
    Bytes written;
    // A completed download must match the body exactly. A failed one must leave nothing under the
    // target's name, even in InPlace mode after a broken-off body.
    if (c.outcome == DownloadOutcome::Completed) {
        ASSERT_TRUE(Platform::ReadWholeFile(target, written));
        EXPECT_TRUE(written == body) << "the file is whole and nothing is doubled";
    } else {
        EXPECT_FALSE(Platform::FileExists(target));
    }
    // However many attempts it took, a display hears of one download.
    const std::vector<Download::ProgressState> states = reports.States();
    // States are checked only when some were recorded; when they were, retries must not repeat
    // Started or Finished.
    if (!states.empty()) {
        EXPECT_EQ(std::count(states.begin(), states.end(), Download::ProgressState::Started), 1);
        EXPECT_EQ(std::count(states.begin(), states.end(), Download::ProgressState::Finished), 1);
        EXPECT_EQ(states.back(), Download::ProgressState::Finished);
    }
}

using Download::WriteMode;
// The request counts follow from the scripts. For example, CutHalf, 503, 503, Whole makes 1 + 3
// retries = 4 requests, and the last one's Range is answered with a 206 from 80000.
// UnavailableEveryTime also makes 4 requests and then fails. NotFound stops after one request with
// no retry announced.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadRetries,
    ::testing::Values(
        RetryCase{"ServiceUnavailableTwiceThenWhole", {Answer::Unavailable, Answer::Unavailable, Answer::Whole},
                  WriteMode::Resumable, DownloadOutcome::Completed, 3, {1, 2}, 0},
        RetryCase{"BrokenOffThenUnavailableTwiceThenTheRest",
                  {Answer::CutHalf, Answer::Unavailable, Answer::Unavailable, Answer::Whole}, WriteMode::Resumable,
                  DownloadOutcome::Completed, 4, {1, 2, 3}, static_cast<std::int64_t>(kHalf)},
        // libcurl measures the speed over several seconds, so a stall after the first bytes
        // would take that long to be noticed; one before them takes the limit.
        RetryCase{"StallThenWhole", {Answer::Stalls, Answer::Whole}, WriteMode::Resumable,
                  DownloadOutcome::Completed, 2, {1}, 0},
        RetryCase{"ResetBeforeAnyAnswer", {Answer::Nothing, Answer::Whole}, WriteMode::Resumable,
                  DownloadOutcome::Completed, 2, {1}, 0},
        RetryCase{"BrokenOffInPlaceStartsOver", {Answer::CutHalf, Answer::Whole}, WriteMode::InPlace,
                  DownloadOutcome::Completed, 2, {1}, 0},
        // Nothing of the broken-off body stays under the atlas's name when the rest never comes.
        RetryCase{"BrokenOffInPlaceThenUnavailable", {Answer::CutHalf, Answer::Unavailable}, WriteMode::InPlace,
                  DownloadOutcome::Failed, 4, {1, 2, 3}, 0},
        RetryCase{"NotFoundFailsAtOnce", {Answer::NotFound, Answer::Whole}, WriteMode::Resumable,
                  DownloadOutcome::Failed, 1, {}, 0},
        RetryCase{"UnavailableEveryTimeFailsAfterThreeRetries", {Answer::Unavailable}, WriteMode::Resumable,
                  DownloadOutcome::Failed, 4, {1, 2, 3}, 0}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST(DownloadRetry, TooManyRequestsWaitsForTheRetryAfterItWasGiven) {
    const std::string body = Body(kSize);
    ScriptedServer server({Answer::TooMany, Answer::Whole}, body);
    TestSupport::TempDir dir;
    Download::DownloadOptions options;
    options.writeMode = WriteMode::Resumable;
    // The policy's own first wait is 10 ms, so a gap of about a second can come only from the
    // server's "Retry-After: 1".
    options.retry = Quick();  // 10 ms of its own: the wait is the server's second
    Download::HttpDownloader downloader;
    Download::CompletionEvent completion;
    const std::int64_t start = Platform::TickCount64();
    ASSERT_TRUE(downloader.Start(server.Url(), dir.AsText() + "/a.pdf", std::nullopt, 1, completion, options));
    ASSERT_TRUE(completion.WaitFor(30000ms));
    downloader.Stop();
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Completed);
    EXPECT_EQ(server.Requests().size(), 2u);
    // 900 rather than 1000 allows for coarse tick counts. Without the header's wait, the second
    // request would follow within about 10 ms.
    EXPECT_GE(Platform::TickCount64() - start, 900) << "Retry-After: 1 was not waited for";
}

TEST(DownloadRetry, WithoutAPolicyTheFirstFailureIsFinal) {
    ScriptedServer server({Answer::Unavailable, Answer::Whole}, Body(1000));
    TestSupport::TempDir dir;
    Download::HttpDownloader downloader;
    Download::CompletionEvent completion;
    // Empty options carry no retry policy, so the 503 ends the download and the Whole answer is
    // never asked for.
    ASSERT_TRUE(downloader.Start(server.Url(), dir.AsText() + "/a.pdf", std::nullopt, 1, completion, {}));
    ASSERT_TRUE(completion.WaitFor(30000ms));
    downloader.Stop();
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Failed);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(DownloadRetry, ARefusedConnectionIsTriedAgainAndThenFails) {
    TestSupport::TempDir dir;
    std::atomic<int> retries{0};
    Download::DownloadOptions options;
    options.retry = Quick();
    options.retrying = [&](int, int) { ++retries; };
    Download::HttpDownloader downloader;
    Download::CompletionEvent completion;
    // Nothing listens on this port, so each connection is refused. All three retries are announced
    // before the download fails.
    const std::string url = "http://127.0.0.1:" + std::to_string(TestSupport::UnusedLoopbackPort()) + "/a.pdf";
    ASSERT_TRUE(downloader.Start(url, dir.AsText() + "/a.pdf", std::nullopt, 1, completion, options));
    ASSERT_TRUE(completion.WaitFor(30000ms));
    downloader.Stop();
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Failed);
    EXPECT_EQ(retries.load(), 3);
}

TEST(DownloadRetry, ACancelDuringTheWaitEndsItAtOnce) {
    ScriptedServer server({Answer::Unavailable}, Body(1000));
    TestSupport::TempDir dir;
    Download::CompletionEvent retrying;
    Download::DownloadOptions options;
    options.retry = RetryPolicy{};
    // The ten-minute first delay means the download could only end within the 30 s wait if the
    // cancel ended it.
    options.retry->firstDelay = 600000ms;  // ten minutes: only the cancel can end it
    options.retrying = [&](int, int) { retrying.Signal(); };
    Download::HttpDownloader downloader;
    Download::CompletionEvent completion;
    ASSERT_TRUE(downloader.Start(server.Url(), dir.AsText() + "/a.pdf", std::nullopt, 1, completion, options));
    // Waiting for the first retry announcement makes the cancel land inside the wait rather than
    // during the first request. That is why the server sees exactly one request.
    ASSERT_TRUE(retrying.WaitFor(30000ms));
    downloader.Cancel();
    ASSERT_TRUE(completion.WaitFor(30000ms)) << "the wait went on after the cancel";
    downloader.Stop();
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Cancelled);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The limit reaches libcurl before the first byte, and a new one reaches a running transfer.
TEST(DownloadReceiveLimit, IsGivenToTheTransferAndChangesWhileItRuns) {
    const std::string body = Body(600000);
    // Paced, so that the transfer takes several steps of libcurl after the limit is lifted.
    ScriptedServer server({Answer::Paced}, body);
    TestSupport::TempDir dir;
    // The limit is shared with the downloader, and the test changes it while the transfer runs.
    // Here it is 200 * 1024 = 204800 bytes per second.
    auto limit = std::make_shared<std::atomic<std::int64_t>>(200 * 1024);
    Download::DownloadOptions options;
    options.receiveLimit = limit;
    Download::HttpDownloader downloader;
    Download::CompletionEvent completion;
    const std::int64_t start = Platform::TickCount64();
    ASSERT_TRUE(downloader.Start(server.Url(), dir.AsText() + "/a.pdf", std::nullopt, 1, completion, options));
    // At 200 KB/s the body takes about three seconds; the limit is lifted well before.
    while (downloader.Received() < 150000 && !completion.WaitFor(10ms)) {
    }
    // The whole 600000 bytes have not arrived, so the transfer was still running when the limit
    // was lifted.
    ASSERT_LT(downloader.Received(), static_cast<std::int64_t>(body.size())) << "the limit did not hold it back";
    EXPECT_EQ(downloader.AppliedReceiveLimit(), 200 * 1024);
    const std::int64_t held = Platform::TickCount64() - start;
    // Pacing alone would deliver 150000 bytes (three chunks) after about 200 ms. At 204800 B/s the
    // same bytes take about 730 ms, so 400 ms shows the limit held while leaving room for timer
    // error.
    EXPECT_GE(held, 400) << "150 KB at 200 KB/s came in " << held << " ms";
    // Storing 0 removes the limit; the last check expects the running transfer to carry 0 as well.
    limit->store(0);
    ASSERT_TRUE(completion.WaitFor(30000ms));
    downloader.Stop();
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Completed);
    EXPECT_EQ(downloader.AppliedReceiveLimit(), 0) << "the lifted limit never reached the running transfer";
}

}  // namespace
