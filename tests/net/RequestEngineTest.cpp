/*
 * Tests Net::Perform, the request engine built on the transfer layer. It takes a Net::Request
 * (URL, method, headers, body, settings, sink, stop flag, session or cookie jar) and returns a
 * Net::Response (outcome, status, reason, raw headers, body). Each parameterised failure case sets
 * up its own server, which a vector of shared_ptr<void> keeps alive for the test. Each case then
 * checks the outcome, reason text, status, body and a single log line. Stop tests raise the flag
 * or the runner's interrupt only after the sink has seen the first bytes. Success tests check the
 * exact request sent, what a sink can read, headers-only requests and cookie sharing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "http/NetworkTestSupport.h"
#include "net/CookieJar.h"
#include "net/Request.h"
#include "net/UnansweredHost.h"
#include "support/LocalServer.h"
#include "support/LogRecorder.h"

namespace {

using namespace std::chrono_literals;
using namespace TestSupport;
using ::testing::HasSubstr;

// Headers at once, then the rest of the body only after longer than any test waits.
RawResponder StallsAfterHeaders() {
    // The rest follows only after 60000 ms, so a transfer can end before then only by a phase
    // limit, the low-speed limit or a stop.
    return [](const std::string&) {
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0}, {"rest", 60000}};
    };
}

// Points the request at a server that stalls after "abc"; the server lives in `keep`.
void AtStalledServer(Net::Request& request, std::vector<std::shared_ptr<void>>& keep) {
    // A shared_ptr<void> made from shared_ptr<RawHttpServer> keeps the right deleter, so servers
    // and hosts of any type share one keep vector.
    auto server = std::make_shared<RawHttpServer>(StallsAfterHeaders());
    keep.push_back(server);
    request.url = server->Url("/a");
}

// ---- Failures: each has its outcome and reason, and is logged once with it ----------------

struct FailureCase {
    const char* name;
    // Points the request at a server that fails it the case's way; the servers live in `keep`.
    std::function<void(Net::Request& request, std::vector<std::shared_ptr<void>>& keep)> arrange;
    Net::Outcome outcome;
    const char* reason;  // part of the reason
    // The expected status, which is 0 when no status line ever arrived.
    long status;
    const char* body;
};

class RequestFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The 10 s bound shows that the limits, not the server's 60 s stall, ended each stalled case.
TEST_P(RequestFailureTest, EndsWithItsOutcomeAndReasonLoggedOnce) {
    const FailureCase& c = GetParam();
    std::vector<std::shared_ptr<void>> keep;
    Net::Request request;
    c.arrange(request, keep);
    LogRecorder log;
    const auto started = std::chrono::steady_clock::now();
    const Net::Response response = Net::Perform(request);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    EXPECT_EQ(response.outcome, c.outcome);
    EXPECT_FALSE(response.Ok());
    EXPECT_THAT(response.reason, HasSubstr(c.reason));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    const std::vector<std::string> lines = LogRecorder::Lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // The log line must match exactly: "tavrin.net: GET ", the URL, ": ", then the full reason
    // that the response carries.
    EXPECT_EQ(lines[0], "tavrin.net: GET " + request.url + ": " + response.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RequestFailureTest,
    ::testing::Values(
        FailureCase{"RefusedConnection",
                    [](Net::Request& r, auto&) {
                        r.url = "http://127.0.0.1:" + std::to_string(HttpTest::UnusedLoopbackPort()) + "/a";
                    },
                    Net::Outcome::Failed, "Connection refused", 0, ""},
        FailureCase{"ConnectNeverCompletes",
                    [](Net::Request& r, auto& keep) {
                        auto host = std::make_shared<NetTest::UnansweredHost>();
                        keep.push_back(host);
                        r.url = host->Url("/a");
                        // The second limit is the connect phase, as the expected reason
                        // "connecting took longer than 300 ms" shows. The other limits are set to
                        // 1000 ms so that only this one can fire.
                        r.settings.phases = Net::PhaseLimits{1000ms, 300ms, 1000ms, 1000ms};
                    },
                    Net::Outcome::TimedOut, "connecting took longer than 300 ms", 0, ""},
        FailureCase{"AnswerStopsArriving",
                    [](Net::Request& r, auto& keep) {
                        AtStalledServer(r, keep);
                        // Here the fourth limit, waiting for the answer, fires after "abc"
                        // arrives, so status 200 and the partial body are kept.
                        r.settings.phases = Net::PhaseLimits{1000ms, 1000ms, 1000ms, 300ms};
                    },
                    Net::Outcome::TimedOut, "waiting for the answer took longer than 300 ms", 200, "abc"},
        FailureCase{"LowSpeedLimit",
                    [](Net::Request& r, auto& keep) {
                        AtStalledServer(r, keep);
                        // The empty reason part matches any reason, so only the TimedOut outcome,
                        // the status and "abc" are checked.
                        r.settings.lowSpeed = Net::Settings::LowSpeed{1, 1s};
                    },
                    Net::Outcome::TimedOut, "", 200, "abc"},
        FailureCase{"HttpErrorStatus",
                    [](Net::Request& r, auto& keep) {
                        // A complete 404 answer is still a failure. The outcome is HttpError, the
                        // reason is built from the status line, and the error body is kept.
                        auto server = std::make_shared<RawHttpServer>([](const std::string&) {
                            return std::vector<RawChunk>{
                                {RawHttpServer::Response("HTTP/1.1 404 Not Found", {}, "no such atlas"), 0}};
                        });
                        keep.push_back(server);
                        r.url = server->Url("/a");
                    },
                    Net::Outcome::HttpError, "HTTP status 404 Not Found", 404, "no such atlas"},
        FailureCase{"SinkRefusesWithItsReason",
                    [](Net::Request& r, auto& keep) {
                        auto server = std::make_shared<RawHttpServer>();
                        keep.push_back(server);
                        r.url = server->Url("/a");
                        // The sink refuses with its own reason and errno. Returning false ends the
                        // transfer as Refused. Status 200 is already known, and the body is empty
                        // because the bytes went to the sink.
                        r.sink = [](Net::Answer& answer, std::string_view) {
                            answer.Refuse("disk full (writing /x/a.pdf)", ENOSPC);
                            return false;
                        };
                    },
                    Net::Outcome::Refused, "disk full (writing /x/a.pdf)", 200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stops ---------------------------------------------------------------------------

// What a sink was given of a stalled answer, and whether the first bytes have come: the
// stop comes only then, so the bytes before it are certainly there to be kept.
struct StalledBody {
    // Guards bytes, since the sink appends on the transfer's thread while the test reads the
    // result afterwards.
    std::mutex mutex;
    std::string bytes;
    std::atomic<bool> arrived{false};
    std::function<bool(Net::Answer&, std::string_view)> Sink() {
        return [this](Net::Answer&, std::string_view got) {
            std::lock_guard guard(mutex);
            bytes.append(got);
            arrived.store(true);
            return true;
        };
    }
    // Polls every 5 ms until the sink has been called once.
    void WaitForFirstBytes() const {
        while (!arrived.load()) std::this_thread::sleep_for(5ms);
    }
};

// The same request, with its stop flag still raised, is performed a second time. That second run
// ends as Stopped without reaching the server, which counts one request. Each stop is logged,
// giving two lines.
TEST(RequestStopTest, RaisedStopEndsAStalledRequestAndALaterOneNeverStarts) {
    RawHttpServer server(StallsAfterHeaders());
    std::atomic<bool> stop{false};
    StalledBody body;
    Net::Request request;
    request.url = server.Url("/a");
    request.stop = &stop;
    request.sink = body.Sink();
    std::thread raiser([&] {
        body.WaitForFirstBytes();
        stop.store(true);
    });
    LogRecorder log;
    const Net::Response stalled = Net::Perform(request);
    raiser.join();
    const Net::Response later = Net::Perform(request);

    EXPECT_EQ(stalled.outcome, Net::Outcome::Stopped);
    EXPECT_EQ(body.bytes, "abc");
    EXPECT_THAT(stalled.reason, HasSubstr("abort"));
    EXPECT_EQ(later.outcome, Net::Outcome::Stopped);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(LogRecorder::Lines().size(), 2u);
}

TEST(RequestStopTest, RunnerInterruptEndsTheRequestFromAnotherThread) {
    RawHttpServer server(StallsAfterHeaders());
    Net::Runner runner;
    StalledBody body;
    Net::Request request;
    request.url = server.Url("/a");
    request.sink = body.Sink();
    std::thread interrupter([&] {
        body.WaitForFirstBytes();
        runner.Interrupt();
    });
    // With a runner, Interrupt from another thread ends the request as Stopped, and the bytes
    // already given to the sink stay there.
    const Net::Response response = Net::Perform(request, runner);
    interrupter.join();
    EXPECT_EQ(response.outcome, Net::Outcome::Stopped);
    EXPECT_EQ(body.bytes, "abc");
}

// ---- Success -------------------------------------------------------------------------

TEST(RequestSuccessTest, SendsTheExactHeaderBlockAndBodyAndReturnsStatusHeadersAndBody) {
    RawHttpServer echo;
    Net::Request request;
    request.method = Net::Method::Put;
    request.url = echo.Url("/p?q=1");
    // "Accept:" and "Content-Type:" with no value suppress curl's defaults, and "X-Empty;" sends
    // an empty header. The echoed request below therefore has no Accept or Content-Type line.
    request.headers = {"X-First: 1", "Accept:", "Content-Type:", "X-Empty;"};
    request.userAgent = "Agent/1";
    request.body = "a=1&b=2";
    LogRecorder log;
    const Net::Response response = Net::Perform(request);

    ASSERT_EQ(response.outcome, Net::Outcome::Completed) << response.reason;
    EXPECT_TRUE(response.Ok());
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.headersComplete);
    EXPECT_EQ(response.rawHeaders.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.rawHeaders;
    // HeaderField finds a field regardless of name case and gives nullopt for a field that is
    // absent.
    EXPECT_EQ(Net::HeaderField(response.rawHeaders, "connection"), "close");
    EXPECT_EQ(Net::HeaderField(response.rawHeaders, "X-Missing"), std::nullopt);
    EXPECT_EQ(response.reason, "");
    // The echo server returns the exact request. Host comes first, then User-Agent, then the
    // written headers in order, then Content-Length 7, the length of "a=1&b=2".
    EXPECT_EQ(response.body, "PUT /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(echo.Port()) +
                                 "\r\nUser-Agent: Agent/1\r\nX-First: 1\r\nX-Empty:\r\nContent-Length: 7\r\n\r\na=1&b=2");
    EXPECT_TRUE(LogRecorder::Lines().empty());
}

// A sink receives all 100000 bytes, while Response::body stays empty. Inside the sink, Answer
// gives the status, a named header and the Content-Length. A headersOnly request reads no body but
// still returns the raw headers.
TEST(RequestSuccessTest, SinkSeesTheAnswerAndHeadersOnlyReadsNoBody) {
    LocalHttpServer server;
    server.Routes().Get("/f", [](const httplib::Request&, httplib::Response& r) {
        r.set_header("ETag", "\"v1\"");
        r.set_header("Location", "http://elsewhere/x");
        r.set_content(std::string(100000, 'x'), "application/pdf");
    });
    server.Start();
    Net::Request request;
    request.url = server.Url("/f");
    std::string taken;
    long status = 0;
    std::string etag;
    std::int64_t length = 0;
    request.sink = [&](Net::Answer& answer, std::string_view bytes) {
        status = answer.Status();
        etag = answer.Header("ETag");
        length = answer.ContentLength();
        taken.append(bytes);
        return true;
    };
    const Net::Response whole = Net::Perform(request);
    EXPECT_EQ(whole.outcome, Net::Outcome::Completed);
    EXPECT_EQ(whole.body, "");  // went to the sink
    EXPECT_EQ(taken.size(), 100000u);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(etag, "\"v1\"");
    EXPECT_EQ(length, 100000);

    Net::Request probe;
    probe.url = server.Url("/f");
    probe.headersOnly = true;
    LogRecorder log;
    const Net::Response head = Net::Perform(probe);
    EXPECT_EQ(head.outcome, Net::Outcome::Completed) << head.reason;
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(Net::HeaderField(head.rawHeaders, "Location"), "http://elsewhere/x");
    EXPECT_TRUE(LogRecorder::Lines().empty());
}

TEST(RequestSessionTest, SessionKeepsItsCookiesAndAJarIsSharedByTheRequestsThatNameIt) {
    LocalHttpServer server;
    server.Routes().Get("/set", [](const httplib::Request&, httplib::Response& r) {
        r.set_header("Set-Cookie", "sid=42; Path=/");
        r.set_content("set", "text/plain");
    });
    server.Routes().Get("/show", [](const httplib::Request& q, httplib::Response& r) {
        r.set_content("[" + q.get_header_value("Cookie") + "]", "text/plain");
    });
    server.Start();
    // Runs one GET on the server and returns only its body; vary adds the session or jar under
    // test.
    const auto get = [&](const std::string& path, auto&& vary) {
        Net::Request request;
        request.url = server.Url(path);
        vary(request);
        return Net::Perform(request).body;
    };
    Net::Session session;
    // A session with sessionCookies keeps the cookie from /set for its later requests, while a
    // request without it sends no Cookie header.
    const auto inSession = [&session](Net::Request& r) {
        r.session = &session;
        r.sessionCookies = true;
    };
    EXPECT_EQ(get("/set", inSession), "set");
    EXPECT_EQ(get("/show", inSession), "[sid=42]");
    EXPECT_EQ(get("/show", [](Net::Request&) {}), "[]");

    Net::CookieJar jar;
    // Requests naming the same jar share its cookies, and after Clear the jar sends none.
    const auto withJar = [&jar](Net::Request& r) { r.cookieJar = &jar; };
    EXPECT_EQ(get("/set", withJar), "set");
    EXPECT_EQ(get("/show", withJar), "[sid=42]");
    jar.Clear();
    EXPECT_EQ(get("/show", withJar), "[]");
}

}  // namespace
