/*
 * Checks Http::WebAccessNoCache through FetchNoCache, which sets all four timeouts to 1000 ms so
 * that stalls end quickly. In the table-driven test, an echo server returns the request it
 * received, and both the recorded request and the body must match the expected header block.
 * Method and header texts are passed by pointer and checked afterwards, because the call
 * upper-cases the verb and completes the header text in place. Other tests cover URLs that cannot
 * be split, verbs with blanks, TLS with the test certificate, per-call cookies over redirects,
 * error and partial bodies, silence, and ignoring the http_proxy variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "NetworkTestSupport.h"
#include "http/WebAccessNoCache.h"
#include "support/LocalServer.h"

namespace {

using HttpTest::Fill;
using TestSupport::ForwardProxy;
using TestSupport::LocalHttpServer;
using TestSupport::RawChunk;
using TestSupport::RawHttpServer;
using TestSupport::Tls;

// The default agent line follows Host directly and is left out when the header text has its own
// user-agent line.
const std::string kAgentLine =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/76.0.3809.132 Safari/537.36\r\n";

// WebAccessNoCache with the test's short limits.
Bytes FetchNoCache(const Text& url, Http::WebAccessNoCacheArgs args = {}) {
    // Overwrites whatever timeouts the caller set, so every test here runs with the same short
    // limits.
    args.timeouts = {1000, 1000, 1000, 1000};
    return Http::WebAccessNoCache(url, args);
}

class NoCacheTest : public ::testing::Test {};

// An empty method means no method pointer is passed and GET is sent; expectedMethodAfter and
// expectedHeadersAfter are compared only when the matching text was supplied.
struct NoCacheWireCase {
    const char* name;
    std::optional<std::string> method;
    std::optional<std::string> extraHeaders;
    std::string postText;
    bool completeHeaders;
    std::string path;
    std::string expectedRequest;  // {url} and {host} filled in
    std::string expectedMethodAfter;
    std::string expectedHeadersAfter;
};

class NoCacheWire : public NoCacheTest, public ::testing::WithParamInterface<NoCacheWireCase> {};

TEST_P(NoCacheWire, SendsExactlyTheHeaderBlock) {
    const NoCacheWireCase& c = GetParam();
    RawHttpServer echo;
    const std::string url = echo.Url(c.path);
    Text method = c.method.value_or("");
    Text headers = c.extraHeaders.value_or("");
    Http::WebAccessNoCacheArgs args;
    // Pointers go to the local copies, which the call may rewrite.
    args.method = c.method ? &method : nullptr;
    args.extraHeaders = c.extraHeaders ? &headers : nullptr;
    args.postText = c.postText;
    args.completeHeaders = c.completeHeaders;

    const Bytes body = FetchNoCache(url, args);

    const std::string expected =
        Fill(Fill(c.expectedRequest, "url", url), "host", "127.0.0.1:" + std::to_string(echo.Port()));
    EXPECT_EQ(echo.LastRequest(), expected);
    EXPECT_EQ(body, expected);
    if (c.method) {
        EXPECT_EQ(method, c.expectedMethodAfter);
    }
    if (c.extraHeaders) {
        // The expected header text also needs {url} filled, because completion writes the Referer
        // into it.
        EXPECT_EQ(headers, Fill(c.expectedHeadersAfter, "url", url));
    }
}

// Unlike the other files' defaults, this one ends in CR LF, and the agent line sits before it
// rather than after.
const std::string kDefaults = "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n";

// Cache-Control: no-cache comes last among the added lines, unless the text already has
// Cache-Control followed by a blank. Cache-Control:no-store without a blank does not count, so a
// second line is added. An empty header text comes back starting with CR LF. A lower-case verb is
// upper-cased, query and fragment go out unchanged, POST gets the form type, a GET body gets
// Content-Length, and with completion off only the agent line is added.
INSTANTIATE_TEST_SUITE_P(
    Http, NoCacheWire,
    ::testing::Values(
        NoCacheWireCase{"OnlyTheUrl", std::nullopt, std::nullopt, "", true, "/gx.html",
                        "GET /gx.html HTTP/1.1\r\nHost: {host}\r\n" + kAgentLine + kDefaults +
                            "Cache-Control: no-cache\r\n\r\n",
                        "", ""},
        NoCacheWireCase{"EmptyHeadersBeginWithCrLf", std::nullopt, "", "", true, "/",
                        "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgentLine + kDefaults + "Cache-Control: no-cache\r\n\r\n",
                        "", "\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\nCache-Control: no-cache"},
        NoCacheWireCase{"LowerCasePostIsUpperCased", "post", std::nullopt, "a=1", true, "/",
                        "POST / HTTP/1.1\r\nHost: {host}\r\n" + kAgentLine + kDefaults +
                            "Content-Type: application/x-www-form-urlencoded\r\nCache-Control: no-cache\r\n"
                            "Content-Length: 3\r\n\r\na=1",
                        "POST", ""},
        NoCacheWireCase{"OwnCacheControlKept", std::nullopt, "cache-control: max-age=0", "", true, "/",
                        "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgentLine + "cache-control: max-age=0\r\n" + kDefaults +
                            "\r\n",
                        "", "cache-control: max-age=0\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn"},
        NoCacheWireCase{"CacheControlWithoutBlankGetsOneMore", std::nullopt, "Cache-Control:no-store", "", true, "/",
                        "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgentLine + "Cache-Control:no-store\r\n" + kDefaults +
                            "Cache-Control: no-cache\r\n\r\n",
                        "",
                        "Cache-Control:no-store\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n"
                        "Cache-Control: no-cache"},
        NoCacheWireCase{"OwnAgent", std::nullopt, "user-agent: X", "", true, "/",
                        "GET / HTTP/1.1\r\nHost: {host}\r\nuser-agent: X\r\n" + kDefaults + "Cache-Control: no-cache\r\n\r\n",
                        "", "user-agent: X\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\nCache-Control: no-cache"},
        NoCacheWireCase{"QueryAndFragmentReachTheServer", std::nullopt, std::nullopt, "", true, "/a/b?x=1#f",
                        "GET /a/b?x=1#f HTTP/1.1\r\nHost: {host}\r\n" + kAgentLine + kDefaults +
                            "Cache-Control: no-cache\r\n\r\n",
                        "", ""},
        NoCacheWireCase{"BodyWithGet", "get", std::nullopt, "abc", true, "/",
                        "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgentLine + kDefaults +
                            "Cache-Control: no-cache\r\nContent-Length: 3\r\n\r\nabc",
                        "GET", ""},
        NoCacheWireCase{"NoCompletion", "PUT", std::nullopt, "", false, "/",
                        "PUT / HTTP/1.1\r\nHost: {host}\r\n" + kAgentLine + "\r\n", "PUT", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a scheme the URL cannot be split, so the call returns "" after upper-casing the verb but
// before completing the header text.
TEST_F(NoCacheTest, UrlThatCannotBeSplitFailsBeforeAnything) {
    Text method = "post", headers = "X: 1";
    EXPECT_EQ(FetchNoCache("127.0.0.1/x", {.method = &method, .extraHeaders = &headers}), "");
    EXPECT_EQ(method, "POST");   // upper-cased first
    EXPECT_EQ(headers, "X: 1");  // never completed
}

// A verb containing a blank is upper-cased and then refused, so nothing reaches the server.
TEST_F(NoCacheTest, VerbWithBlanksIsRefused) {
    RawHttpServer echo;
    Text method = "ge t";
    EXPECT_EQ(FetchNoCache(echo.Url(), {.method = &method}), "");
    EXPECT_EQ(method, "GE T");
    EXPECT_TRUE(echo.Requests().empty());
}

// The handler echoes Cache-Control, showing that the no-cache line reached the TLS server.
TEST_F(NoCacheTest, HttpsWithSelfSignedCertificate) {
    LocalHttpServer tls(Tls::On);
    tls.Routes().Get("/gx.html", [](const httplib::Request& r, httplib::Response& res) {
        res.set_content("{\"edition\":\"1.1\"} " + r.get_header_value("Cache-Control"), "application/json");
    });
    tls.Start();
    EXPECT_EQ(FetchNoCache(tls.Url("/gx.html")), "{\"edition\":\"1.1\"} no-cache");
}

// /start sets a cookie and redirects; the redirected request in the same call carries it.
TEST_F(NoCacheTest, RedirectsFollowedUnlessSwitchedOffAndCookiesForgottenAfterTheCall) {
    LocalHttpServer server;
    server.Routes().Get("/start", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "seen=1; Path=/");
        res.set_content("moved", "text/plain");
        res.set_redirect("/show", 302);
    });
    server.Routes().Get("/show", [](const httplib::Request& r, httplib::Response& res) {
        res.set_content("[" + r.get_header_value("Cookie") + "]", "text/plain");
    });
    server.Start();
    EXPECT_EQ(FetchNoCache(server.Url("/start")), "[seen=1]");  // kept within the call
    // A later call starts with no cookies.
    EXPECT_EQ(FetchNoCache(server.Url("/show")), "[]");         // not across calls
    // With noRedirect, the 302's own body is the result.
    EXPECT_EQ(FetchNoCache(server.Url("/start"), {.noRedirect = true}), "moved");
}

// The body of a 500 is returned as is.
TEST_F(NoCacheTest, ErrorStatusBodyIsReturned) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{RawHttpServer::Response("HTTP/1.1 500 Oops", {}, "broken"), 0}};
    });
    EXPECT_EQ(FetchNoCache(server.Url()), "broken");
}

// Of the 9 promised bytes only "part" arrives before the stall; that partial body is returned, not
// "".
TEST_F(NoCacheTest, StalledBodyEndsWhereItStopped) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart", 0}, {"-rest", 20000}};
    });
    EXPECT_EQ(FetchNoCache(server.Url()), "part");
}

// A server that accepts but stays silent for 20 s and a refused port both give "".
TEST_F(NoCacheTest, NoResponseGivesNothing) {
    RawHttpServer silent([](const std::string&) { return std::vector<RawChunk>{{"", 20000}}; });
    EXPECT_EQ(FetchNoCache(silent.Url()), "");
    EXPECT_EQ(FetchNoCache("http://127.0.0.1:" + std::to_string(HttpTest::UnusedLoopbackPort()) + "/"), "");
}

// setenv affects the whole process, so the variable is removed right after the call; the request
// still goes straight to the echo server and the proxy sees nothing.
TEST_F(NoCacheTest, ProxyFromTheEnvironmentIsNotUsed) {
    RawHttpServer echo;
    ForwardProxy proxy;
    ::setenv("http_proxy", ("http://" + proxy.Address()).c_str(), 1);
    const Bytes body = FetchNoCache(echo.Url("/direct"));
    ::unsetenv("http_proxy");
    EXPECT_EQ(body.substr(0, 20), "GET /direct HTTP/1.1");
    EXPECT_TRUE(proxy.Requests().empty());
}

// The limits used when the args do not replace them.
TEST(NoCacheTimeouts, FixedValues) {
    const Http::NoCacheTimeouts defaults;
    EXPECT_EQ(defaults.resolveMs, 5000);
    EXPECT_EQ(defaults.connectMs, 5000);
    EXPECT_EQ(defaults.sendMs, 5000);
    EXPECT_EQ(defaults.receiveMs, 10000);
}

}  // namespace
