/*
 * Checks Http::WebAccessByRequestObject against local servers. In the table-driven test, a raw
 * echo server answers each request with the exact bytes it received, so the returned body and the
 * server's recorded request must both equal the expected header block once {url} and {host} are
 * filled in. The remaining tests reuse or omit a RequestObject to check the timeout rule, the kept
 * connection and kept cookies. They also check status, header and cookie outputs, empty results on
 * failure, redirects, how bodies and query text are encoded, and where proxy or server credentials
 * go. Cookie and header texts are passed by pointer, so tests also check how the call rewrites
 * them in place.
 */
#include <gtest/gtest.h>

#include <optional>

#include "NetworkTestSupport.h"
#include "http/HeaderHelpers.h"
#include "http/WebAccessByRequestObject.h"
#include "support/LocalServer.h"
#include "support/TempDir.h"

namespace {

using HttpTest::Fill;
using TestSupport::ForwardProxy;
using TestSupport::LocalHttpServer;
using TestSupport::RawChunk;
using TestSupport::RawHttpServer;
using TestSupport::Tls;

// The agent line comes after the three default lines when completion is on; kDefaults keeps the
// {url} placeholder so each case's Referer is filled with the echo server's URL only at run time.
const std::string kAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)\r\n";
const std::string kDefaults = "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n" + kAgentLine;

// One row of the wire table; an empty optional means the pointer is not passed at all, which
// differs from a pointer to empty text, as EmptyCookieStillSet shows by still sending a bare
// Cookie: line.
struct ObjectWireCase {
    const char* name;
    int method;
    std::optional<std::string> cookies;
    std::optional<std::string> extraHeaders;
    std::string postText;
    bool completeHeaders;
    bool normaliseHeaderNames;
    std::string expectedRequest;  // {url} and {host} filled in
    // Compared only when a cookie text was supplied, since the call rewrites that text in place.
    std::string expectedCookiesAfter;
};

class ObjectWire : public ::testing::TestWithParam<ObjectWireCase> {};

TEST_P(ObjectWire, SetsTheHeadersInOrder) {
    const ObjectWireCase& c = GetParam();
    RawHttpServer echo;
    const std::string url = echo.Url("/p");
    // Local Text objects own the strings the args point at; they must live through the call
    // because the function may rewrite them, which the check on cookies relies on.
    Text cookies = c.cookies.value_or("");
    Text headers = c.extraHeaders.value_or("");
    Http::RequestObjectArgs args;
    args.method = c.method;
    args.cookies = c.cookies ? &cookies : nullptr;
    args.extraHeaders = c.extraHeaders ? &headers : nullptr;
    args.postText = c.postText;
    args.completeHeaders = c.completeHeaders;
    args.normaliseHeaderNames = c.normaliseHeaderNames;

    // The echo server sends back the request it saw, so the body is compared with the same
    // expected text as the recorded request.
    const Bytes body = Http::WebAccessByRequestObject(url, args);

    const std::string expected =
        Fill(Fill(c.expectedRequest, "url", url), "host", "127.0.0.1:" + std::to_string(echo.Port()));
    EXPECT_EQ(echo.LastRequest(), expected);
    EXPECT_EQ(body, expected);
    if (c.cookies) {
        EXPECT_EQ(cookies, c.expectedCookiesAfter);
    }
}

// Method 0 gives GET, 1 POST and 3 PUT. Host comes first, then a supplied Connection: close (a
// keep-alive line is dropped), then Cookie, then the defaults and agent. POST adds the form type
// before Content-Length, and a body with GET still gets a Content-Length. Names such as x-token
// become X-Token only with normalising, and with completion off a PUT still gets Content-Length:
// 0.
INSTANTIATE_TEST_SUITE_P(
    Http, ObjectWire,
    ::testing::Values(
        ObjectWireCase{"SubmissionCall", 0, std::nullopt, std::nullopt, "", true, true,
                       "GET /p HTTP/1.1\r\nHost: {host}\r\n" + kDefaults + "\r\n", ""},
        ObjectWireCase{"KeepAliveLineDoesNotReachTheObject", 0, std::nullopt, "connection: keep-alive", "", true, true,
                       "GET /p HTTP/1.1\r\nHost: {host}\r\n" + kDefaults + "\r\n", ""},
        ObjectWireCase{"ConnectionCloseDoes", 0, std::nullopt, "Connection: close", "", true, true,
                       "GET /p HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n" + kDefaults + "\r\n", ""},
        ObjectWireCase{"CookiePrefixRemovedBlankKept", 0, "Cookie: a=1", std::nullopt, "", true, true,
                       // Merging (on by default) trims the cookie text afterwards.
                       "GET /p HTTP/1.1\r\nHost: {host}\r\nCookie:  a=1\r\n" + kDefaults + "\r\n", "a=1"},
        ObjectWireCase{"EmptyCookieStillSet", 0, "", std::nullopt, "", true, true,
                       "GET /p HTTP/1.1\r\nHost: {host}\r\nCookie:\r\n" + kDefaults + "\r\n", ""},
        ObjectWireCase{"PostGetsFormType", 1, std::nullopt, std::nullopt, "a=1", true, true,
                       "POST /p HTTP/1.1\r\nHost: {host}\r\n" + kDefaults +
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1",
                       ""},
        ObjectWireCase{"BodyEvenWithGet", 0, std::nullopt, std::nullopt, "q", true, true,
                       "GET /p HTTP/1.1\r\nHost: {host}\r\n" + kDefaults + "Content-Length: 1\r\n\r\nq", ""},
        ObjectWireCase{"NormalisedAfterCompletion", 0, std::nullopt, "x-token: 7", "", true, true,
                       "GET /p HTTP/1.1\r\nHost: {host}\r\nX-Token: 7\r\n" + kDefaults + "\r\n", ""},
        ObjectWireCase{"NoCompletionSingleLine", 0, std::nullopt, "x-token: 7", "", false, false,
                       "GET /p HTTP/1.1\r\nHost: {host}\r\nx-token: 7\r\n\r\n", ""},
        ObjectWireCase{"NothingAtAll", 3, std::nullopt, std::nullopt, "", false, false,
                       "PUT /p HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With merging off only the "Cookie:" prefix is cut and the blank after it stays, so the text
// reads " a=1"; with merging on, the same text is trimmed to "a=1".
TEST(RequestObject, CookiePrefixRemovedInPlaceWithoutMerging) {
    RawHttpServer echo;
    Text cookies = "Cookie: a=1";
    Http::WebAccessByRequestObject(echo.Url(), {.cookies = &cookies, .mergeCookies = false});
    EXPECT_EQ(cookies, " a=1");
}

// The cookie text holds CR LF followed by another header; neither that header nor any Cookie line
// may reach the server, so the whole value is dropped, not cut at the break.
TEST(RequestObject, HeaderValuesWithLineBreaksAreRejected) {
    RawHttpServer echo;
    Text cookies = "a=1\r\nX-Injected: 1";
    const Bytes seen = Http::WebAccessByRequestObject(echo.Url(), {.cookies = &cookies});
    EXPECT_EQ(seen.find("X-Injected"), std::string::npos);
    EXPECT_EQ(seen.find("Cookie"), std::string::npos);
}

// One object is reused, so each call starts from the timeouts the previous call left. With no
// timeout given, connect and resolve are 15000 ms; a timeout of 3 (seconds) gives 3000 ms for
// receive and send. A value of -1 keeps what SetTimeouts stored (receive 4), and another negative
// such as -7 goes back to 15000.
TEST(RequestObject, TimeoutRule) {
    RawHttpServer echo;
    Http::RequestObject object;
    Http::WebAccessByRequestObject(echo.Url(), {.requestObject = &object});
    EXPECT_EQ(object.GetTimeouts().connectMs, 15000);
    EXPECT_EQ(object.GetTimeouts().resolveMs, 15000);
    Http::WebAccessByRequestObject(echo.Url(), {.timeout = 3, .requestObject = &object});
    EXPECT_EQ(object.GetTimeouts().receiveMs, 3000);
    EXPECT_EQ(object.GetTimeouts().sendMs, 3000);
    object.SetTimeouts({1, 2, 3, 4});
    Http::WebAccessByRequestObject(echo.Url(), {.timeout = -1, .requestObject = &object});
    EXPECT_EQ(object.GetTimeouts().receiveMs, 4);  // left as the object had them
    Http::WebAccessByRequestObject(echo.Url(), {.timeout = -7, .requestObject = &object});
    EXPECT_EQ(object.GetTimeouts().receiveMs, 15000);
}

// A 404 with three Set-Cookie lines, the third in lower case.
TEST(RequestObject, StatusHeadersAndCookiesOfTheResponse) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{RawHttpServer::Response(
                                          "HTTP/1.1 404 Not Found",
                                          {"Set-Cookie: a=1; path=/", "Set-Cookie: b=2", "set-cookie: c=3"}, "missing"),
                                      0}};
    });
    int status = -1;
    Text headers, cookies;
    EXPECT_EQ(Http::WebAccessByRequestObject(
                  server.Url(), {.returnedCookies = &cookies, .returnedHeaders = &headers, .status = &status}),
              "missing");
    // The status is reported and the error body is still returned as the result.
    EXPECT_EQ(status, 404);
    // Only lines spelled exactly "Set-Cookie" count; each gives its name=value before the first
    // ';', joined by "; ".
    EXPECT_EQ(cookies, "a=1; b=2");
    // The header text leaves out the status line but keeps every raw line, including the two that
    // Response adds, and ends with the blank line.
    EXPECT_EQ(headers,
              "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\nset-cookie: c=3\r\nContent-Length: 7\r\n"
              "Connection: close\r\n\r\n");
}

// The response sets b and a; the sent text holds a=1 and z=9.
TEST(RequestObject, CookieTextMergedWithTheResponse) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{
            {RawHttpServer::Response("HTTP/1.1 200 OK", {"Set-Cookie: b=2; path=/", "Set-Cookie: a=3"}, ""), 0}};
    });
    Text cookies = "Cookie: a=1; z=9", returned;
    Http::WebAccessByRequestObject(server.Url(), {.cookies = &cookies, .returnedCookies = &returned});
    // New cookies come first in arrival order, the new a=3 replaces a=1, and old z=9 follows; the
    // merged text goes to both outputs.
    EXPECT_EQ(returned, "b=2; a=3; z=9");
    EXPECT_EQ(cookies, "b=2; a=3; z=9");
}

// Outputs start as "x" and -1 so the test can show that a refused connection clears them: empty
// body, status 0, empty texts.
TEST(RequestObject, FailuresLeaveEmptyResults) {
    int status = -1;
    Text headers = "x", cookies = "x";
    const std::string refused = "http://127.0.0.1:" + std::to_string(HttpTest::UnusedLoopbackPort()) + "/";
    EXPECT_EQ(Http::WebAccessByRequestObject(
                  refused, {.returnedCookies = &cookies, .returnedHeaders = &headers, .status = &status}),
              "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(headers, "");
    EXPECT_EQ(cookies, "");

    // A stall beyond the time-out: nothing of the half-sent answer is kept.
    RawHttpServer slow([](const std::string&) {
        // The answer promises 9 bytes, sends 4 and then waits 20 s; with a 1 s timeout nothing is
        // kept, not even "part", and the status falls back to 0.
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart", 0}, {"-rest", 20000}};
    });
    status = -1;
    EXPECT_EQ(Http::WebAccessByRequestObject(slow.Url(), {.status = &status, .timeout = 1}), "");
    EXPECT_EQ(status, 0);

    // A URL the object cannot open still has its headers completed, then fails.
    Text extra;
    // Header completion runs before the open fails, so the empty text receives the defaults with
    // the raw string as Referer and the agent line last, without a closing CR LF.
    EXPECT_EQ(Http::WebAccessByRequestObject("not a url", {.extraHeaders = &extra, .status = &status}), "");
    EXPECT_EQ(extra, "Accept: */*\r\nReferer: not a url\r\nAccept-Language: zh-cn\r\n"
                     "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
}

// The plain server sends a 302 to the TLS server.
TEST(RequestObject, RedirectsFollowedUnlessSwitchedOff) {
    LocalHttpServer plain, secure(Tls::On);
    plain.Routes().Get("/go", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(secure.Url("/there"), 302);
    });
    secure.Routes().Get("/there", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("arrived", "text/plain");
    });
    plain.Start();
    secure.Start();
    int status = 0;
    // By default the redirect is followed to the TLS server, the test server's certificate is
    // accepted, and the final 200 is reported.
    EXPECT_EQ(Http::WebAccessByRequestObject(plain.Url("/go"), {.status = &status}), "arrived");
    EXPECT_EQ(status, 200);
    // With noRedirect the first hop's 302 is the status.
    Http::WebAccessByRequestObject(plain.Url("/go"), {.status = &status, .noRedirect = true});
    EXPECT_EQ(status, 302);
}

// postText is converted from the local multibyte form to UTF-8, so the last 7 bytes are the blank
// line plus the three UTF-8 bytes of the same character.
TEST(RequestObject, BodiesTextAsUtf8AndBytesAsTheyAre) {
    RawHttpServer echo;
    const Bytes viaText = Http::WebAccessByRequestObject(echo.Url(), {.method = 1, .postText = TestSupport::Gbk("中")});
    EXPECT_EQ(viaText.substr(viaText.size() - 7), "\r\n\r\n\xE4\xB8\xAD");
    // postBytes takes priority over postText and is sent unchanged; the length-3 constructor keeps
    // the embedded NUL.
    const Bytes viaBytes = Http::WebAccessByRequestObject(
        echo.Url(), {.method = 1, .postText = "ignored", .postBytes = std::string("\xD6\xD0\0", 3)});
    EXPECT_EQ(viaBytes.substr(viaBytes.size() - 3), std::string("\xD6\xD0\0", 3));
}

TEST(RequestObject, QueryTextLeavesAsUtf8) {
    RawHttpServer echo;
    // Non-ASCII query text leaves as percent-encoded UTF-8, and the blank becomes %20.
    Http::WebAccessByRequestObject(echo.Url("/x.send?text=") + TestSupport::Gbk("图集 名"));
    // 48 characters reach the space before the protocol version, so the whole target is checked.
    EXPECT_EQ(echo.LastRequest().substr(0, 48), "GET /x.send?text=%E5%9B%BE%E9%9B%86%20%E5%90%8D ");
}

// /set returns the client's port and sets sid; /show returns the port and the Cookie it received.
TEST(RequestObject, KeepsConnectionAndCookiesBetweenCallsOnTheSameObject) {
    LocalHttpServer server;
    server.Routes().Get("/set", [](const httplib::Request& r, httplib::Response& res) {
        res.set_header("Set-Cookie", "sid=7; Path=/");
        res.set_content(std::to_string(r.remote_port), "text/plain");
    });
    server.Routes().Get("/show", [](const httplib::Request& r, httplib::Response& res) {
        res.set_content(std::to_string(r.remote_port) + " [" + r.get_header_value("Cookie") + "]", "text/plain");
    });
    server.Start();
    Http::RequestObject object;
    const Bytes port = Http::WebAccessByRequestObject(server.Url("/set"), {.requestObject = &object});
    // On the same object the second call comes from the same port (connection kept) and carries
    // sid=7.
    EXPECT_EQ(Http::WebAccessByRequestObject(server.Url("/show"), {.requestObject = &object}), port + " [sid=7]");
    // A fresh object per call remembers nothing.
    const Bytes fresh = Http::WebAccessByRequestObject(server.Url("/show"));
    // Comparing from the first blank skips the port, which differs on a new connection; the cookie
    // part is empty.
    EXPECT_EQ(fresh.substr(fresh.find(' ')), " []");
}

// ---- Proxy and credentials ---------------------------------------------------------

const std::string kCredentials = "Basic " + Http::Base64Encode("user:pa:ss");

// For plain http the credentials appear as Proxy-Authorization in the proxy's first request, and
// the forwarded request the echo server returns has no such line; the password containing a colon
// is encoded whole after "user:".
TEST(RequestObjectProxy, CredentialsGoToTheProxyOnly) {
    RawHttpServer echo;
    ForwardProxy proxy(kCredentials);
    const Bytes seenByServer = Http::WebAccessByRequestObject(
        echo.Url("/p"), {.proxy = proxy.Address(), .proxyUser = "user", .proxyPassword = "pa:ss"});
    ASSERT_FALSE(proxy.Requests().empty());
    EXPECT_NE(proxy.Requests()[0].find("\r\nProxy-Authorization: " + kCredentials + "\r\n"), std::string::npos);
    EXPECT_EQ(seenByServer.substr(0, 15), "GET /p HTTP/1.1");
    EXPECT_EQ(seenByServer.find("Proxy-Authorization"), std::string::npos);
}

// For https the proxy sees only one CONNECT, which carries the credentials; the TLS request inside
// the tunnel reaches the server without them, so the handler reports "[]".
TEST(RequestObjectProxy, TunnelOpenedWithCredentialsWhichStayOutOfIt) {
    LocalHttpServer secure(Tls::On);
    secure.Routes().Get("/s", [](const httplib::Request& r, httplib::Response& res) {
        res.set_content("[" + r.get_header_value("Proxy-Authorization") + "]", "text/plain");
    });
    secure.Start();
    ForwardProxy proxy(kCredentials);
    EXPECT_EQ(Http::WebAccessByRequestObject(
                  secure.Url("/s"), {.proxy = proxy.Address(), .proxyUser = "user", .proxyPassword = "pa:ss"}),
              "[]");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].substr(0, 8), "CONNECT ");
    EXPECT_NE(proxy.Requests()[0].find("Proxy-Authorization: " + kCredentials), std::string::npos);
}

// User and password without a proxy text are not used: no Authorization line of either kind is
// sent.
TEST(RequestObjectProxy, UserWithoutProxyTextSendsNoCredentials) {
    RawHttpServer echo;
    const Bytes seen = Http::WebAccessByRequestObject(echo.Url(), {.proxyUser = "user", .proxyPassword = "pw"});
    EXPECT_EQ(seen.find("Authorization"), std::string::npos);
}

// credentialTarget 0 sends the credentials to the server instead: the first request gets a 401
// with a Basic challenge, the call answers it and receives "welcome" with status 200.
TEST(RequestObjectProxy, ServerCredentialsAnswerAChallenge) {
    LocalHttpServer server;
    server.Routes().Get("/private", [](const httplib::Request& r, httplib::Response& res) {
        if (r.get_header_value("Authorization") != "Basic " + Http::Base64Encode("me:pw")) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"t\"");
            return;
        }
        res.set_content("welcome", "text/plain");
    });
    server.Start();
    ForwardProxy proxy;
    int status = 0;
    EXPECT_EQ(Http::WebAccessByRequestObject(server.Url("/private"), {.status = &status,
                                                                      .proxy = proxy.Address(),
                                                                      .proxyUser = "me",
                                                                      .proxyPassword = "pw",
                                                                      .credentialTarget = 0}),
              "welcome");
    EXPECT_EQ(status, 200);
    // Every request the proxy relayed, challenged or not, is free of Proxy-Authorization.
    for (const std::string& request : proxy.Requests()) EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos);
}

}  // namespace
