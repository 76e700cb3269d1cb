#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "NetworkTestSupport.h"
#include "http/WebAccess.h"
#include "net/CookieJar.h"
#include "support/LocalServer.h"

namespace {

using HttpTest::Fill;
using TestSupport::ForwardProxy;
using TestSupport::LocalHttpServer;
using TestSupport::RawChunk;
using TestSupport::RawHttpServer;
using TestSupport::Tls;

// The cookie store the calls here share, as the program's callers own one.
Net::CookieJar& Store() {
    // A function-local static, built on first use and shared by every test and thread in the
    // program.
    static Net::CookieJar store;
    return store;
}

// WebAccess with the test's store and its short limits.
Bytes Access(const Text& url, Http::WebAccessArgs args = {}) {
    // Replaces any store or limits the caller put in args; {2000, 1000} is the connect limit and
    // the stall limit, in that order.
    args.cookieStore = &Store();
    args.timeouts = {2000, 1000};
    return Http::WebAccess(url, args);
}

const std::string kAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)\r\n";

class WebAccessTest : public ::testing::Test {
protected:
    // Every server here is 127.0.0.1, and cookies do not care about ports.
    void SetUp() override { Store().Clear(); }
    // Clearing again after each test leaves nothing behind for tests outside this fixture.
    void TearDown() override { Store().Clear(); }
};

// ---- The request on the wire ---------------------------------------------------------

struct WireCase {
    const char* name;
    int method;
    std::optional<std::string> extraHeaders;
    // An empty cookie optional passes no pointer, so the store is used instead of a cookie text.
    std::optional<std::string> cookies;
    std::string postText;
    bool completeHeaders;
    bool normaliseHeaderNames;
    std::string path;
    std::string expectedRequest;  // {url} and {host} are filled in
    std::string expectedHeadersAfter;
};

class WebAccessWire : public WebAccessTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WebAccessWire, SendsExactlyTheHeaderBlock) {
    const WireCase& c = GetParam();
    RawHttpServer echo;
    const std::string url = echo.Url(c.path);
    const std::string host = "127.0.0.1:" + std::to_string(echo.Port());
    Text headers = c.extraHeaders.value_or("");
    Text cookies = c.cookies.value_or("");
    Http::WebAccessArgs args;
    args.method = c.method;
    args.postText = c.postText;
    // The header text is always passed, so every case also checks how the call rewrote it.
    args.extraHeaders = &headers;
    args.cookies = c.cookies ? &cookies : nullptr;
    args.completeHeaders = c.completeHeaders;
    args.normaliseHeaderNames = c.normaliseHeaderNames;

    const Bytes body = Access(url, args);

    const std::string expected = Fill(Fill(c.expectedRequest, "url", url), "host", host);
    EXPECT_EQ(echo.LastRequest(), expected);
    EXPECT_EQ(body, expected);
    // After the call the text holds the completed block without a closing CR LF, including any
    // added form type or Cookie line.
    EXPECT_EQ(headers, Fill(c.expectedHeadersAfter, "url", url));
}

// Has no trailing CR LF, because it is also compared with the rewritten header text.
const std::string kDefaults = "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn";

// Methods 0, 1, 3 and 5 give GET, POST, PUT and DELETE, while 9 and -1 fall back to GET and drop
// the body. Host and agent come first, then the header text. Own lines are renamed, e.g.
// accept-language to Accept-Language, and replace the defaults; lines without a colon are dropped.
// Only POST gets a form type. A cookie text gets "Cookie: " unless it has it, an empty one sends
// nothing, and the Cookie line is sent even without completion.
INSTANTIATE_TEST_SUITE_P(
    Http, WebAccessWire,
    ::testing::Values(
        WireCase{"EmptyHeadersGet", 0, std::nullopt, std::nullopt, "", true, true, "/p?q=1",
                 "GET /p?q=1 HTTP/1.1\r\nHost: {host}\r\n" + kAgent + kDefaults + "\r\n\r\n", kDefaults},
        WireCase{"MethodNineIsGet", 9, std::nullopt, std::nullopt, "body", true, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + kDefaults + "\r\n\r\n", kDefaults},
        WireCase{"MethodMinusOneIsGet", -1, std::nullopt, std::nullopt, "", true, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + kDefaults + "\r\n\r\n", kDefaults},
        WireCase{"PostGetsFormType", 1, std::nullopt, std::nullopt, "a=1&b=2", true, true, "/form",
                 "POST /form HTTP/1.1\r\nHost: {host}\r\n" + kAgent + kDefaults +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2",
                 kDefaults + "\r\nContent-Type: application/x-www-form-urlencoded"},
        WireCase{"PutGetsNoType", 3, std::nullopt, std::nullopt, "x", true, true, "/",
                 "PUT / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + kDefaults + "\r\nContent-Length: 1\r\n\r\nx", kDefaults},
        WireCase{"DeleteSendsEmptyBody", 5, std::nullopt, std::nullopt, "", true, true, "/",
                 "DELETE / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + kDefaults + "\r\nContent-Length: 0\r\n\r\n",
                 kDefaults},
        WireCase{"OwnAcceptLanguageIsKept", 0, "accept-language: en", std::nullopt, "", true, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent +
                     "Accept-Language: en\r\nAccept: */*\r\nReferer: {url}\r\n\r\n",
                 "Accept-Language: en\r\nAccept: */*\r\nReferer: {url}"},
        WireCase{"OwnAgentReplacesDefault", 0, "user-agent: Probe/1", std::nullopt, "", true, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\nUser-Agent: Probe/1\r\n" + kDefaults + "\r\n\r\n",
                 "User-Agent: Probe/1\r\n" + kDefaults},
        WireCase{"OwnRefererAndLinesWithoutColonDropped", 0, "referer: http://x/\r\nnonsense\r\n", std::nullopt, "",
                 true, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent +
                     "Referer: http://x/\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n\r\n",
                 "Referer: http://x/\r\nAccept: */*\r\nAccept-Language: zh-cn"},
        // The agent taken from a header block holds no line break, so no line is doubled.
        WireCase{"AgentNeverCarriesALineBreak", 0, "X-A: 1\r\nX-B: user-agent: b", std::nullopt, "", false, false, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\nUser-Agent: 1\r\nX-A: 1\r\nX-B: user-agent: b\r\n\r\n",
                 "X-A: 1\r\nX-B: user-agent: b"},
        WireCase{"NamesKeptWhenNotNormalised", 0, "accept: text/html", std::nullopt, "", true, false, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent +
                     "accept: text/html\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n\r\n",
                 "accept: text/html\r\nReferer: {url}\r\nAccept-Language: zh-cn"},
        WireCase{"CookieTextGetsPrefix", 0, std::nullopt, "a=1; b=2", "", true, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + kDefaults + "\r\nCookie: a=1; b=2\r\n\r\n",
                 kDefaults + "\r\nCookie: a=1; b=2"},
        WireCase{"CookieTextWithOwnPrefix", 0, std::nullopt, "Cookie: a=1", "", true, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + kDefaults + "\r\nCookie: a=1\r\n\r\n",
                 kDefaults + "\r\nCookie: a=1"},
        WireCase{"EmptyCookieTextSendsNone", 0, std::nullopt, "", "", true, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + kDefaults + "\r\n\r\n", kDefaults},
        // Without completion nothing is added: no Accept and no form type from libcurl either.
        WireCase{"NoCompletionGet", 0, std::nullopt, std::nullopt, "", false, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + "\r\n", ""},
        WireCase{"NoCompletionPost", 1, std::nullopt, std::nullopt, "z", false, true, "/",
                 "POST / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + "Content-Length: 1\r\n\r\nz", ""},
        WireCase{"NoCompletionCookieStillSent", 0, std::nullopt, "a=1", "", false, true, "/",
                 "GET / HTTP/1.1\r\nHost: {host}\r\n" + kAgent + "Cookie: a=1\r\n\r\n", "\r\nCookie: a=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Method 2 sends HEAD with no Content-Length and returns no body; 19 characters reach the "H" of
// Host, showing the header lines follow directly.
TEST_F(WebAccessTest, HeadSendsNoBodyAndReadsNone) {
    RawHttpServer echo;
    EXPECT_EQ(Access(echo.Url("/h"), {.method = 2}), "");
    EXPECT_EQ(echo.LastRequest().substr(0, 19), "HEAD /h HTTP/1.1\r\nH");
    EXPECT_EQ(echo.LastRequest().find("Content-Length"), std::string::npos);
}

// A URL without a scheme is fetched over http, and the Referer keeps the URL exactly as given.
TEST_F(WebAccessTest, UrlWithoutSchemeIsHttp) {
    RawHttpServer echo;
    const std::string url = "127.0.0.1:" + std::to_string(echo.Port()) + "/x";
    EXPECT_EQ(Access(url).substr(0, 16), "GET /x HTTP/1.1\r");
    EXPECT_NE(echo.LastRequest().find("\r\nReferer: " + url + "\r\n"), std::string::npos);
}

TEST_F(WebAccessTest, PostBytesWinOverPostTextAndAreFilledFromIt) {
    RawHttpServer echo;
    Bytes bytes = std::string("b\0y", 3);
    // postBytes takes priority over postText, and its embedded NUL is sent.
    Access(echo.Url(), {.method = 1, .postText = "text", .postBytes = &bytes});
    EXPECT_EQ(echo.LastRequest().substr(echo.LastRequest().size() - 3), bytes);

    Bytes empty;
    // An empty postBytes with PUT is filled from postText and that text is sent.
    Access(echo.Url(), {.method = 3, .postText = "abc", .postBytes = &empty});
    EXPECT_EQ(empty, "abc");
    EXPECT_EQ(echo.LastRequest().substr(echo.LastRequest().size() - 7), "\r\n\r\nabc");

    Bytes untouched;
    // With GET no body is prepared, so the empty postBytes stays empty.
    Access(echo.Url(), {.method = 0, .postText = "abc", .postBytes = &untouched});
    EXPECT_EQ(untouched, "");
}

TEST_F(WebAccessTest, LargePostGoesWithoutExpectContinue) {
    RawHttpServer echo;
    // 1500 KiB, large enough to test that no Expect line is sent; the body after the blank line
    // must arrive whole.
    const std::string big(1500 * 1024, 'x');
    Access(echo.Url(), {.method = 1, .postText = big});
    const std::string request = echo.LastRequest();
    EXPECT_EQ(request.find("Expect:"), std::string::npos);
    EXPECT_EQ(request.size() - request.find("\r\n\r\n") - 4, big.size());
}

TEST_F(WebAccessTest, UnsafeBytesInThePathArePercentEncoded) {
    RawHttpServer echo;
    // The blank, the two high bytes, CR and LF are percent-encoded, so the injected line stays
    // inside the request target; the colon is left as is.
    Access(echo.Url("/a b?t=\xD6\xD0\r\nX: y"));
    EXPECT_EQ(echo.LastRequest().substr(0, 38), "GET /a%20b?t=%D6%D0%0D%0AX:%20y HTTP/1");
}

// ---- Responses -------------------------------------------------------------------------

TEST_F(WebAccessTest, SecureWhenSchemeIsUpperCaseAndCertificateIgnored) {
    // An upper-case HTTPS scheme still uses TLS and accepts the test server's certificate; the
    // Referer keeps the URL as written.
    LocalHttpServer tls(Tls::On);
    tls.Routes().Get("/s", [](const httplib::Request& r, httplib::Response& res) {
        res.set_content("secure " + r.get_header_value("Referer"), "text/plain");
    });
    tls.Start();
    const std::string url = "HTTPS://127.0.0.1:" + std::to_string(tls.Port()) + "/s";
    EXPECT_EQ(Access(url), "secure " + url);
}

TEST_F(WebAccessTest, ReturnsRawHeadersAndErrorBodies) {
    // Unlike the request-object variant, the returned headers include the status line: everything
    // before the body.
    const std::string response = "HTTP/1.1 404 Not Found\r\nX-A: 1\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope";
    RawHttpServer server([&](const std::string&) { return std::vector<RawChunk>{{response, 0}}; });
    Text headers = "unchanged";
    EXPECT_EQ(Access(server.Url(), {.returnedHeaders = &headers}), "nope");
    EXPECT_EQ(headers, response.substr(0, response.size() - 4));
}

TEST_F(WebAccessTest, ChunkedBodyIsJoinedButContentCodingKept) {
    RawHttpServer server([](const std::string&) {
        // Two chunks of 3 and 2 bytes are joined into 5 body bytes, but the content coding is not
        // undone, so those bytes come back as sent.
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n"
                                      "Connection: close\r\n\r\n3\r\n\x1F\x8B\x08\r\n2\r\nzz\r\n0\r\n\r\n",
                                      0}};
    });
    EXPECT_EQ(Access(server.Url()), "\x1F\x8B\x08zz");
}

struct HeaderSizeCase {
    const char* name;
    // The whole block is built to this exact size, so the limit can be tested to the byte.
    std::size_t blockSize;  // bytes of the raw header block, final CR LF included
    bool fits;
};

class WebAccessHeaderSize : public WebAccessTest, public ::testing::WithParamInterface<HeaderSizeCase> {};

TEST_P(WebAccessHeaderSize, BlockThatDoesNotFitReadsAsBlanks) {
    const std::string start = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 2\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    // Padding fills the gap; e.g. 200 gives 200 - start.size() - 4 'p' characters.
    const std::string block = start + std::string(GetParam().blockSize - start.size() - end.size(), 'p') + end;
    RawHttpServer server([&](const std::string&) { return std::vector<RawChunk>{{block + "ok", 0}}; });
    Text headers, cookies = "x";
    EXPECT_EQ(Access(server.Url(), {.returnedCookies = &cookies, .returnedHeaders = &headers}), "ok");
    // Blocks up to 4999 bytes come back whole and their cookie is collected; at 5000 or more the
    // header text is 5000 blanks and no cookie is returned, yet the body still reads "ok".
    EXPECT_EQ(headers, GetParam().fits ? block : std::string(5000, ' '));
    EXPECT_EQ(cookies, GetParam().fits ? "a=1" : "");
}

INSTANTIATE_TEST_SUITE_P(Http, WebAccessHeaderSize,
                         ::testing::Values(HeaderSizeCase{"Small", 200, true}, HeaderSizeCase{"Largest", 4999, true},
                                           HeaderSizeCase{"OneTooMany", 5000, false},
                                           HeaderSizeCase{"Huge", 6000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused connection returns an empty body and a header text of 5000 blanks, the same as a block
// that does not fit.
TEST_F(WebAccessTest, RefusedConnectionGivesEmptyBodyAndBlankHeaders) {
    const std::string url = "http://127.0.0.1:" + std::to_string(HttpTest::UnusedLoopbackPort()) + "/";
    Text headers = "x", returned = "x", cookies = "a=1";
    EXPECT_EQ(Access(url, {.cookies = &cookies, .returnedCookies = &returned, .returnedHeaders = &headers}), "");
    EXPECT_EQ(headers, std::string(5000, ' '));
    EXPECT_EQ(returned, "a=1");  // nothing arrived: the sent cookies merged with none
    EXPECT_EQ(cookies, "a=1");
}

// Port 70000 exceeds 16 bits and is rejected before any output is written, so the header text
// keeps "x" instead of becoming blanks.
TEST_F(WebAccessTest, PortBeyondSixteenBitsFailsWithoutTouchingOutputs) {
    Text headers = "x";
    EXPECT_EQ(Access("http://127.0.0.1:70000/", {.returnedHeaders = &headers}), "");
    EXPECT_EQ(headers, "x");
}

TEST_F(WebAccessTest, StalledTransferEndsWithWhatArrived) {
    // The rest of the body would come after 20 s; the stall limit (1 s here) ends it first.
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", 0}, {"-rest!", 20000}};
    });
    Text headers;
    EXPECT_EQ(Access(server.Url(), {.returnedHeaders = &headers}), "half");
    // The header block that did arrive is kept whole.
    EXPECT_EQ(headers, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
}

// Nothing arrives for 20 s, so the stall limit ends the call with the same blanks as a refused
// connection.
TEST_F(WebAccessTest, SilentServerEndsWithNothing) {
    RawHttpServer server([](const std::string&) { return std::vector<RawChunk>{{"", 20000}}; });
    Text headers;
    EXPECT_EQ(Access(server.Url(), {.returnedHeaders = &headers}), "");
    EXPECT_EQ(headers, std::string(5000, ' '));
}

// The limits used when args do not replace them.
TEST(WebAccessTimeouts, DesktopDefaults) {
    const Http::WebAccessTimeouts defaults;
    EXPECT_EQ(defaults.connectMs, 60000);
    EXPECT_EQ(defaults.stallMs, 30000);
}

// ---- Cookies ---------------------------------------------------------------------------

struct CookieCase {
    const char* name;
    std::vector<std::string> setCookieLines;
    // With merge off, the cookie text stays as sent and only the returned text gets the response's
    // cookies.
    bool merge;
    std::string expectedReturned;
    std::string expectedCookieText;
};

class WebAccessCookies : public WebAccessTest, public ::testing::WithParamInterface<CookieCase> {};

TEST_P(WebAccessCookies, CollectsAndMerges) {
    const CookieCase& c = GetParam();
    RawHttpServer server([&](const std::string&) {
        return std::vector<RawChunk>{{RawHttpServer::Response("HTTP/1.1 200 OK", c.setCookieLines, ""), 0}};
    });
    // "stale" shows that the returned text is overwritten, not appended to.
    Text cookies = "a=1", returned = "stale";
    Access(server.Url(), {.cookies = &cookies, .returnedCookies = &returned, .mergeCookies = c.merge});
    EXPECT_EQ(returned, c.expectedReturned);
    EXPECT_EQ(cookies, c.expectedCookieText);
}

// New cookies come first in arrival order, followed by old ones they do not replace. A value of
// "deleted" removes a cookie, whether new or old, and attributes after ';' are cut. Only the exact
// spelling Set-Cookie is read, so lines spelled differently leave just a=1.
INSTANTIATE_TEST_SUITE_P(
    Http, WebAccessCookies,
    ::testing::Values(
        CookieCase{"NewWinsOldFollows", {"Set-Cookie: b=2; path=/", "Set-Cookie: a=3"}, true, "b=2; a=3", "b=2; a=3"},
        CookieCase{"DeletedDisappears", {"Set-Cookie: b=2", "Set-Cookie: a=deleted"}, true, "b=2", "b=2"},
        CookieCase{"OnlyDeleted", {"Set-Cookie: a=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT"}, true, "", ""},
        CookieCase{"UntouchedOldKept", {"Set-Cookie: c=5; HttpOnly"}, true, "c=5; a=1", "c=5; a=1"},
        CookieCase{"OtherLetterCaseIgnored", {"set-cookie: b=2", "SET-COOKIE: c=3"}, true, "a=1", "a=1"},
        CookieCase{"NoMerge", {"Set-Cookie: b=2; path=/"}, false, "b=2", "a=1"}),
    [](const auto& info) { return std::string(info.param.name); });

class SharedCookieStore : public WebAccessTest {
protected:
    // /set stores a cookie named by the query, /expire sends it with Max-Age=0, and /show echoes
    // the Cookie header it received.
    void SetUp() override {
        WebAccessTest::SetUp();
        server.Routes().Get("/set", [](const httplib::Request& r, httplib::Response& res) {
            res.set_header("Set-Cookie", r.get_param_value("name") + "=" + r.get_param_value("value") + "; Path=/");
            res.set_content("set", "text/plain");
        });
        server.Routes().Get("/expire", [](const httplib::Request& r, httplib::Response& res) {
            res.set_header("Set-Cookie", r.get_param_value("name") + "=gone; Max-Age=0; Path=/");
        });
        server.Routes().Get("/show", [](const httplib::Request& r, httplib::Response& res) {
            res.set_content("[" + r.get_header_value("Cookie") + "]", "text/plain");
        });
        server.Start();
    }
    LocalHttpServer server;
};

// Without a cookie text the shared store is used: a cookie set on one call is sent on the next,
// and expiring it empties the Cookie header.
TEST_F(SharedCookieStore, KeepsCookiesAcrossCallsWithoutCookieText) {
    EXPECT_EQ(Access(server.Url("/set?name=sid&value=42")), "set");
    EXPECT_EQ(Access(server.Url("/show")), "[sid=42]");
    Access(server.Url("/expire?name=sid"));
    EXPECT_EQ(Access(server.Url("/show")), "[]");
}

// Any supplied cookie text, even an empty one, bypasses the store in both directions: it is not
// sent from the store, and what a response sets is not saved there.
TEST_F(SharedCookieStore, SuppliedCookieTextSwitchesTheStoreOff) {
    Access(server.Url("/set?name=sid&value=42"));
    Text empty, own = "mine=1";
    EXPECT_EQ(Access(server.Url("/show"), {.cookies = &empty}), "[]");
    EXPECT_EQ(Access(server.Url("/show"), {.cookies = &own}), "[mine=1]");
    // What a response sets while a cookie text is supplied is not stored either.
    Text other;
    Access(server.Url("/set?name=kept&value=no"), {.cookies = &other});
    EXPECT_EQ(other, "kept=no");
    EXPECT_EQ(Access(server.Url("/show")), "[sid=42]");
}

TEST_F(SharedCookieStore, SafeFromSeveralThreads) {
    std::vector<std::thread> threads;
    // Four threads each set their own name five times, with values 0 to 4.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < 5; ++j) Access(server.Url("/set?name=t" + std::to_string(i) + "&value=" + std::to_string(j)));
        });
    }
    for (std::thread& t : threads) t.join();
    const Bytes shown = Access(server.Url("/show"));
    // Each name must end on its last value, 4, and the length check rules out extra or duplicated
    // pairs.
    for (const char* cookie : {"t0=4", "t1=4", "t2=4", "t3=4"}) EXPECT_NE(shown.find(cookie), std::string::npos) << shown;
    EXPECT_EQ(shown.size(), std::string("[t0=4; t1=4; t2=4; t3=4]").size());
}

// ---- Redirects and proxies -------------------------------------------------------------

class Redirects : public WebAccessTest {
protected:
    // Lambdas capture this so they can read the other server's port when a request arrives; secure
    // /back sets a cookie and then redirects to plain /final.
    void SetUp() override {
        WebAccessTest::SetUp();
        plain.Routes().Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(secure.Url("/back"), 302);
        });
        plain.Routes().Get("/final", [](const httplib::Request& r, httplib::Response& res) {
            res.set_content("final " + r.method + " [" + r.get_header_value("Cookie") + "]", "text/plain");
        });
        plain.Routes().Get("/to-final", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/final", 302);
        });
        plain.Routes().Get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://localhost:" + std::to_string(plain.Port()) + "/final", 302);
        });
        plain.Routes().Post("/post-302", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/final", 302);
        });
        plain.Routes().Post("/post-307", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo-post", 307);
        });
        plain.Routes().Post("/echo-post", [](const httplib::Request& r, httplib::Response& res) {
            res.set_content("posted " + r.body, "text/plain");
        });
        secure.Routes().Get("/back", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "hop=1; Path=/");
            res.set_redirect(plain.Url("/final"), 302);
        });
        secure.Routes().Get("/s", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure page", "text/plain");
        });
        plain.Routes().Get("/to-secure-page", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(secure.Url("/s"), 301);
        });
        plain.Start();
        secure.Start();
    }
    LocalHttpServer plain{Tls::Off};
    LocalHttpServer secure{Tls::On};
};

TEST_F(Redirects, FollowedFromHttpToHttpsAndBack) {
    Text headers;
    // Going from http to https and back, the cookie set on the https hop is sent to the http
    // server, and the returned headers are those of the last response.
    EXPECT_EQ(Access(plain.Url("/to-https"), {.returnedHeaders = &headers}), "final GET [hop=1]");
    EXPECT_EQ(headers.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(Redirects, NotFollowedWhenSwitchedOff) {
    Text headers;
    // With noRedirect the 302 and its Location header are what come back.
    Access(plain.Url("/to-https"), {.returnedHeaders = &headers, .noRedirect = true});
    EXPECT_EQ(headers.substr(0, 20), "HTTP/1.1 302 Found\r\n");
    EXPECT_NE(headers.find("Location: " + secure.Url("/back")), std::string::npos);
}

TEST_F(Redirects, CookieTextFollowsToTheSameHostOnly) {
    Text cookies = "a=1";
    // The cookie text follows a redirect to the same host name.
    EXPECT_EQ(Access(plain.Url("/to-final"), {.cookies = &cookies}), "final GET [a=1]");
    // It is not sent after a redirect to localhost, although that is the same server.
    EXPECT_EQ(Access(plain.Url("/to-localhost"), {.cookies = &cookies}), "final GET []");
}

TEST_F(Redirects, PostTurnsIntoGetOn302AndStaysPostOn307) {
    // A 302 turns POST into GET without a body, while a 307 keeps POST and resends the body.
    EXPECT_EQ(Access(plain.Url("/post-302"), {.method = 1, .postText = "x=1"}), "final GET []");
    EXPECT_EQ(Access(plain.Url("/post-307"), {.method = 1, .postText = "x=1"}), "posted x=1");
}

TEST_F(Redirects, ProxyServesPlainHttpOnlyForAnHttpUrl) {
    ForwardProxy proxy;
    // With an http start URL, only http hops go through the proxy; the https hop goes straight to
    // the server.
    EXPECT_EQ(Access(plain.Url("/to-secure-page"), {.proxy = proxy.Address()}), "secure page");
    // The first hop went through the proxy; the https hop went straight to the server.
    const std::vector<std::string> seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // The proxy receives the absolute URL in the request line.
    EXPECT_EQ(seen[0].substr(0, seen[0].find("\r\n")), "GET " + plain.Url("/to-secure-page") + " HTTP/1.1");
}

TEST_F(Redirects, ProxyServesEverythingForAnHttpsUrl) {
    ForwardProxy proxy;
    // With an https start URL every hop uses the proxy: a CONNECT for the TLS server, then an
    // absolute-URL GET for the plain redirect target.
    EXPECT_EQ(Access(secure.Url("/back"), {.proxy = proxy.Address()}), "final GET [hop=1]");
    const std::vector<std::string> seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(0, seen[0].find("\r\n")), "CONNECT 127.0.0.1:" + std::to_string(secure.Port()) + " HTTP/1.1");
    EXPECT_EQ(seen[1].substr(0, seen[1].find("\r\n")), "GET " + plain.Url("/final") + " HTTP/1.1");
}

TEST_F(WebAccessTest, ProxiedRequestCarriesTheSameHeaderBlock) {
    RawHttpServer echo;
    ForwardProxy proxy;
    const std::string url = echo.Url("/p");
    const Bytes body = Access(url, {.proxy = proxy.Address()});
    const std::string expected = "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(echo.Port()) +
                                 "\r\n" + kAgent + Fill(kDefaults, "url", url) + "\r\n\r\n";
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0], expected);  // no Proxy-Connection line of libcurl's
    // The echo server sees the same lines, with only the request line in origin form.
    EXPECT_EQ(body, "GET /p HTTP/1.1" + expected.substr(expected.find("\r\n")));
}

}  // namespace
