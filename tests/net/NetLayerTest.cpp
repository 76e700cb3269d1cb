/*
 * Exercises the low-level transfer layer by driving libcurl easy handles directly. Each case
 * applies Net::Settings, sets the URL and optional headers, attaches Net::Callbacks, and then
 * performs the transfer either with plain curl_easy_perform or through a Net::Runner.
 * Net::Conclude then turns the CURLcode into a Net::Result. Local servers or an unanswering host
 * supply each situation: refusal, TLS failure, stalls, interrupts, thread-scoped stops and an
 * environment proxy. Where a LogRecorder is alive, a failure is expected to leave exactly one log
 * line and a success none.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "http/NetworkTestSupport.h"
#include "net/Callbacks.h"
#include "net/EasyHandle.h"
#include "net/HeaderList.h"
#include "net/Result.h"
#include "net/Runner.h"
#include "net/Settings.h"
#include "net/Stop.h"
#include "net/UnansweredHost.h"
#include "support/LocalServer.h"
#include "support/LogRecorder.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using TestSupport::LocalHttpServer;
using TestSupport::LogRecorder;
using TestSupport::RawChunk;
using TestSupport::RawHttpServer;
using TestSupport::Tls;

// One GET through the layer, as the program's transfers make it.
struct Get {
    Net::Result result;
    std::string body;
};

// Builds a handle the way the program's transfers do. Settings are applied first, then the URL and
// the optional header list. Finally callbacks are attached that append every body chunk to the
// returned Get. A runner, when given, performs the transfer so that its Interrupt can reach it.
// Conclude gets the "GET <url>" label that the log checks look for.
Get Fetch(const std::string& url, const Net::Settings& settings, Net::HeaderList* headers = nullptr,
          Net::Runner* runner = nullptr) {
    Get get;
    Net::EasyHandle easy;
    EXPECT_TRUE(easy);
    Net::Apply(easy.Get(), settings);
    curl_easy_setopt(easy.Get(), CURLOPT_URL, url.c_str());
    if (headers) curl_easy_setopt(easy.Get(), CURLOPT_HTTPHEADER, headers->Get());
    Net::Callbacks callbacks;
    // Returning true keeps the transfer going; the lambda writes into the local Get, which
    // outlives the perform call.
    callbacks.body = [&get](std::string_view bytes) {
        get.body.append(bytes);
        return true;
    };
    Net::Attach(easy.Get(), callbacks);
    const CURLcode code = runner ? runner->Perform(easy.Get()) : curl_easy_perform(easy.Get());
    get.result = Net::Conclude(easy.Get(), code, easy.ErrorText(), "GET " + url);
    return get;
}

// Nothing listens on UnusedLoopbackPort, so the connect fails at once with ECONNREFUSED. The errno
// must survive in systemError, status stays 0 because no answer came, and one log line appears as
// "tavrin.net: GET <url>: " followed by the reason.
TEST(NetResultTest, RefusedConnectionCarriesTheSystemsReasonAndIsLogged) {
    LogRecorder log;
    const std::string url = "http://127.0.0.1:" + std::to_string(HttpTest::UnusedLoopbackPort()) + "/a";
    const Get get = Fetch(url, {});
    EXPECT_FALSE(get.result.Ok());
    EXPECT_EQ(get.result.code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(get.result.systemError, ECONNREFUSED);
    EXPECT_THAT(get.result.reason, HasSubstr("Connection refused"));
    EXPECT_EQ(get.result.status, 0);
    const auto lines = LogRecorder::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("tavrin.net: GET " + url + ": "));
    EXPECT_THAT(lines[0], HasSubstr("Connection refused"));
}

// A completed transfer has an empty reason, carries the server's 200, and writes nothing to the
// log.
TEST(NetResultTest, SuccessIsNotLoggedAsAFailureAndCarriesTheStatus) {
    LocalHttpServer server;
    server.Routes().Get("/a", [](const httplib::Request&, httplib::Response& r) { r.set_content("body", "text/plain"); });
    server.Start();
    LogRecorder log;
    const Get get = Fetch(server.Url("/a"), {});
    EXPECT_TRUE(get.result.Ok());
    EXPECT_EQ(get.result.status, 200);
    EXPECT_EQ(get.result.reason, "");
    EXPECT_EQ(get.body, "body");
    EXPECT_TRUE(LogRecorder::Lines().empty());
}

// SystemFailure needs no transfer: it turns an errno into a failed Result whose reason is the
// system text for that errno. It logs "tavrin.net: " plus the given context plus ": " plus that
// text.
TEST(NetResultTest, FileErrorCarriesTheSystemsText) {
    LogRecorder log;
    const Net::Result result = Net::SystemFailure(ENOSPC, "store /x/atlas.pdf");
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.reason, "No space left on device");
    ASSERT_EQ(LogRecorder::Lines().size(), 1u);
    EXPECT_EQ(LogRecorder::Lines()[0], "tavrin.net: store /x/atlas.pdf: No space left on device");
}

// One certificate case. verifyPeer is copied into the settings, ok is whether the fetch must
// succeed, and name becomes the test's suffix.
struct TlsCase {
    const char* name;
    bool verifyPeer;
    bool ok;
};

class NetTlsTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(NetTlsTest, SelfSignedServerFailsWithAReasonUnlessUnchecked) {
    const TlsCase& c = GetParam();
    LocalHttpServer server(Tls::On);
    server.Routes().Get("/a", [](const httplib::Request&, httplib::Response& r) { r.set_content("secret", "text/plain"); });
    server.Start();
    Net::Settings settings;
    // With verification on, the self-signed server fails and the reason mentions "certificate".
    // With it off, the body arrives even though the authority file trusts nothing.
    settings.verifyPeer = c.verifyPeer;
    // A file that holds no authority at all: nothing is trusted but what verification skips.
    settings.certificateAuthorityFile = "/dev/null";
    const Get get = Fetch(server.Url("/a"), settings);
    EXPECT_EQ(get.result.Ok(), c.ok);
    if (c.ok) {
        EXPECT_EQ(get.body, "secret");
    } else {
        EXPECT_EQ(get.body, "");
        EXPECT_THAT(get.result.reason, HasSubstr("certificate"));
    }
}

// Yields the cases Certificates/NetTlsTest.Verified and Certificates/NetTlsTest.Unchecked.
INSTANTIATE_TEST_SUITE_P(Certificates, NetTlsTest,
                         ::testing::Values(TlsCase{"Verified", true, false}, TlsCase{"Unchecked", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// This follows libcurl's CURLOPT_HTTPHEADER rules. "Accept:" with no value removes curl's own
// Accept header, and "X-Empty;" sends an empty "X-Empty:" header. Add appends after the
// constructor's lines, and move construction leaves the source with a null list and no lines.
TEST(NetHeaderListTest, LinesGoOutInOrderAsWrittenAndOwnershipMovesWithTheList) {
    RawHttpServer echo;
    Net::HeaderList moved({"X-First: 1", "Accept:", "X-Empty;"});
    ASSERT_TRUE(moved.Add("Range:bytes=0-"));
    Net::HeaderList headers(std::move(moved));
    EXPECT_EQ(moved.Get(), nullptr);
    EXPECT_TRUE(moved.Lines().empty());
    EXPECT_EQ(headers.Lines(), (std::vector<std::string>{"X-First: 1", "Accept:", "X-Empty;", "Range:bytes=0-"}));

    const Get get = Fetch(echo.Url("/a"), {}, &headers);
    ASSERT_TRUE(get.result.Ok()) << get.result.reason;
    const std::string request = echo.LastRequest();
    // The three sent lines must be adjacent and in written order, with "Range:bytes=0-" last.
    EXPECT_NE(request.find("\r\nX-First: 1\r\nX-Empty:\r\nRange:bytes=0-\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("Accept"), std::string::npos) << request;

    // Move assignment empties its source just as move construction does.
    Net::HeaderList other;
    other = std::move(headers);
    EXPECT_EQ(other.Lines().size(), 4u);
    EXPECT_EQ(headers.Get(), nullptr);
}

// The header callback gets each header line whole, CRLF included, and the blank line that ends the
// block comes last. A body callback that returns false makes curl stop with CURLE_WRITE_ERROR.
TEST(NetCallbacksTest, HeaderLinesArriveWholeAndARefusedBodyEndsTheTransfer) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{RawHttpServer::Response("HTTP/1.1 200 OK", {"X-A: 1"}, std::string(5000, 'b')), 0}};
    });
    Net::EasyHandle easy;
    curl_easy_setopt(easy.Get(), CURLOPT_URL, server.Url("/").c_str());
    std::vector<std::string> lines;
    std::size_t bodyCalls = 0;
    bool sawProgress = false;
    Net::Callbacks callbacks;
    callbacks.header = [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    };
    // On the first call ++bodyCalls gives 1, and 1 < 1 is false, so the very first body chunk is
    // refused.
    callbacks.body = [&](std::string_view) { return ++bodyCalls < 1; };
    callbacks.progress = [&](const Net::TransferProgress&) {
        sawProgress = true;
        return true;
    };
    Net::Attach(easy.Get(), callbacks);
    EXPECT_EQ(curl_easy_perform(easy.Get()), CURLE_WRITE_ERROR);
    EXPECT_EQ(bodyCalls, 1u);
    EXPECT_TRUE(sawProgress);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(lines[1], "X-A: 1\r\n");
    EXPECT_EQ(lines.back(), "\r\n");
    // A handle that lives on points at nothing of the caller's after Detach.
    Net::Detach(easy.Get());
    // The second perform completes without reaching any of the lambdas above, so bodyCalls stays
    // at 1.
    EXPECT_EQ(curl_easy_perform(easy.Get()), CURLE_OK);
    EXPECT_EQ(bodyCalls, 1u);
}

// UnansweredHost gives an address whose connect never completes; Ready guards against running
// without one. The 300 ms connectTimeout then yields CURLE_OPERATION_TIMEDOUT with a reason.
TEST(NetTimeOutTest, ConnectTimeOutEndsAConnectThatNeverCompletes) {
    NetTest::UnansweredHost host;
    ASSERT_TRUE(host.Ready());
    Net::Settings settings;
    settings.connectTimeout = 300ms;
    const Get get = Fetch(host.Url("/a"), settings);
    EXPECT_EQ(get.result.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(get.result.reason.empty());
}

// The server sends headers and "abc" at once and the rest only after 20000 ms. With LowSpeed{1,
// 1s}, a body slower than 1 byte per second for a second is aborted. The "abc" already received
// and the 200 status are kept.
TEST(NetTimeOutTest, LowSpeedLimitEndsAStalledBody) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0}, {"rest", 20000}};
    });
    Net::Settings settings;
    settings.lowSpeed = Net::Settings::LowSpeed{1, 1s};
    const Get get = Fetch(server.Url("/"), settings);
    EXPECT_EQ(get.result.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(get.body, "abc");
    EXPECT_EQ(get.result.status, 200);
    EXPECT_FALSE(get.result.reason.empty());
}

// The interrupter fires after 300 ms, while the transfer waits for the body's rest. The aborted
// transfer reports CURLE_ABORTED_BY_CALLBACK but keeps "abc".
TEST(NetRunnerTest, InterruptEndsAStalledTransferFromAnotherThread) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0}, {"rest", 20000}};
    });
    Net::Runner runner;
    std::thread interrupter([&runner] {
        std::this_thread::sleep_for(300ms);
        runner.Interrupt();
    });
    const Get get = Fetch(server.Url("/"), {}, nullptr, &runner);
    interrupter.join();
    EXPECT_EQ(get.result.code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(get.body, "abc");
    // Sticky: a later transfer on the same runner does not even start.
    const Get later = Fetch(server.Url("/"), {}, nullptr, &runner);
    EXPECT_EQ(later.result.code, CURLE_ABORTED_BY_CALLBACK);
    // The server saw only the first request, which shows that the sticky interrupt stopped the
    // later transfer before any connection.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A stop raised from another thread ends the transfers of the thread that holds the scope,
// and only those; the server's rest would come only after a minute.
TEST(NetStopTest, RaisedStopEndsTheScopedThreadsTransfersAndNoOthers) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 0}, {"rest", 60000}};
    });
    RawHttpServer quick;
    // Shared between the main thread, which raises it, and the transfers thread, whose StopScope
    // watches it.
    std::atomic<bool> stop{false};
    Get stalled, later, unscoped;
    std::thread transfers([&] {
        {
            const Net::StopScope scope(stop);
            stalled = Fetch(server.Url("/"), {});
            later = Fetch(quick.Url("/"), {});  // raised before it starts
        }
        unscoped = Fetch(quick.Url("/after"), {});
    });
    while (server.Requests().empty()) std::this_thread::sleep_for(10ms);
    // Raised only once the stalled request has reached the server, so the stop lands mid-transfer
    // rather than before it.
    stop.store(true);
    transfers.join();
    EXPECT_EQ(stalled.result.code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(stalled.body, "abc");
    EXPECT_EQ(later.result.code, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(unscoped.result.Ok()) << unscoped.result.reason;
    // quick saw only "/after"; the scoped fetch to it never connected.
    EXPECT_EQ(quick.Requests().size(), 1u);
}

// StopRaised reports the flag of the innermost live scope on this thread. It is false with no
// scope, and leaving the inner scope restores the outer flag.
TEST(NetStopTest, ScopesNestAndTheInnermostCounts) {
    std::atomic<bool> outer{true}, inner{false};
    EXPECT_FALSE(Net::StopRaised());
    {
        const Net::StopScope outerScope(outer);
        EXPECT_TRUE(Net::StopRaised());
        {
            const Net::StopScope innerScope(inner);
            EXPECT_FALSE(Net::StopRaised());
        }
        EXPECT_TRUE(Net::StopRaised());
    }
    EXPECT_FALSE(Net::StopRaised());
}

// The default RawHttpServer answers with the request it received. The body therefore starts with
// the request line; rfind at position 0 is a prefix check.
TEST(NetRunnerTest, TransferRunsToItsEndWithoutAnInterrupt) {
    RawHttpServer server;
    Net::Runner runner;
    const Get get = Fetch(server.Url("/x"), {}, nullptr, &runner);
    EXPECT_TRUE(get.result.Ok()) << get.result.reason;
    EXPECT_EQ(get.body.rfind("GET /x HTTP/1.1\r\n", 0), 0u);
}

// With default settings the fetch ignores http_proxy. Setting direct to false lets curl take the
// proxy from the environment. The variable is removed right after the two fetches so that no later
// test inherits it.
TEST(NetSettingsTest, DirectConnectionIgnoresTheEnvironmentsProxy) {
    TestSupport::ForwardProxy proxy;
    RawHttpServer server;
    const std::string address = "http://" + proxy.Address();
    ::setenv("http_proxy", address.c_str(), 1);
    const Get direct = Fetch(server.Url("/"), {});
    Net::Settings viaEnvironment;
    viaEnvironment.direct = false;
    const Get proxied = Fetch(server.Url("/"), viaEnvironment);
    ::unsetenv("http_proxy");
    EXPECT_TRUE(direct.result.Ok());
    EXPECT_TRUE(proxied.result.Ok());
    // Only the second request went through the proxy.
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

}  // namespace
