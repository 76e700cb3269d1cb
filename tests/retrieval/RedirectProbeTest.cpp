/*
 * Checks Retrieval::ProbeRedirect against raw and TLS local servers. It covers the exact request
 * the probe sends, and that it returns the Location header of a response without following it. It
 * also checks that an empty link, an unreachable or mismatched server, a refused certificate or a
 * silent server gives empty text within the time limits. Short supplies the timeouts, with the 400
 * ms receive limit as the fourth value.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "retrieval/RedirectProbe.h"
#include "support/LocalServer.h"

namespace {

using std::chrono::milliseconds;
using TestSupport::LocalHttpServer;
using TestSupport::RawChunk;
using TestSupport::RawHttpServer;
using TestSupport::Tls;

Retrieval::ProbeTimeouts Short() { return {milliseconds(1000), milliseconds(1000), milliseconds(1000), milliseconds(400)}; }

// Binding to port 0 lets the system pick a free loopback port; reading it back and then closing
// the socket leaves a port with no listener for the unreachable case.
int UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(RedirectProbe, SendsTheFourHeadersInOrderAndNothingElse) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{RawHttpServer::Response("HTTP/1.1 302 Found", {"Location: http://x/y"}, "")}};
    });
    EXPECT_EQ(Retrieval::ProbeRedirect(server.Url("/file/?abc"), Short()), "http://x/y");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The full request text is compared, so the version, the Host with its port, the four headers
    // and their order are all fixed, and the query "?abc" stays in the target as given.
    EXPECT_EQ(server.LastRequest(),
              "GET /file/?abc HTTP/1.1\r\n"
              "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n"
              "Accept-Language: zh-cn\r\n"
              "Connection: Keep-Alive\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
              "application/x-silverlight, */*\r\n"
              "\r\n");
}

// One response for the server to send: the case's display name, the status line, extra header
// lines, and the text the probe must return.
struct AnswerCase {
    const char* name;
    std::string statusLine;
    std::vector<std::string> headers;
    std::string expected;
};

class ProbeAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ProbeAnswer, GivesTheLocationOfAnyResponseUnchanged) {
    const AnswerCase& c = GetParam();
    RawHttpServer server([&c](const std::string&) {
        return std::vector<RawChunk>{{RawHttpServer::Response(c.statusLine, c.headers, "moved")}};
    });
    EXPECT_EQ(Retrieval::ProbeRedirect(server.Url("/file/?t"), Short()), c.expected);
    // The redirect is never followed.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// The Location is returned unchanged whatever the status. A relative one is not joined to the
// server, a lower-case name with padding still counts and is trimmed, and a response without a
// Location gives empty text.
INSTANTIATE_TEST_SUITE_P(
    Responses, ProbeAnswer,
    ::testing::Values(
        AnswerCase{"Absolute302", "HTTP/1.1 302 Found", {"Location: https://dl.example.test/a.pdf?t=1"},
                   "https://dl.example.test/a.pdf?t=1"},
        AnswerCase{"Relative301", "HTTP/1.1 301 Moved Permanently", {"Location: /dl/a.pdf"}, "/dl/a.pdf"},
        AnswerCase{"Created201", "HTTP/1.1 201 Created", {"Location: http://h/new"}, "http://h/new"},
        AnswerCase{"LowerCaseName", "HTTP/1.1 302 Found", {"location:   http://h/x  "}, "http://h/x"},
        AnswerCase{"NoLocation200", "HTTP/1.1 200 OK", {"Content-Type: text/plain"}, ""},
        AnswerCase{"NoLocation404", "HTTP/1.1 404 Not Found", {}, ""}),
    [](const auto& info) { return info.param.name; });

// An empty link, a port nobody listens on and text that is no URL all end in empty text.
TEST(RedirectProbe, EmptyAndUnreachableGiveEmptyText) {
    EXPECT_EQ(Retrieval::ProbeRedirect("", Short()), "");
    EXPECT_EQ(Retrieval::ProbeRedirect("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/file/?x", Short()),
              "");
    EXPECT_EQ(Retrieval::ProbeRedirect("not a url", Short()), "");
}

// The link asks for TLS from a server that only speaks plain HTTP, so the 302 it would send is
// never read.
TEST(RedirectProbe, AnHttpsLinkToAPlainServerGivesNothing) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{RawHttpServer::Response("HTTP/1.1 302 Found", {"Location: http://x/"}, "")}};
    });
    EXPECT_EQ(Retrieval::ProbeRedirect("https://127.0.0.1:" + std::to_string(server.Port()) + "/file/?x", Short()), "");
}

TEST(RedirectProbe, ChecksCertificatesAsTheRequestObjectDoes) {
    LocalHttpServer server(Tls::On);
    server.Routes().Get("/file/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://x/");
    });
    server.Start();
    // The server does answer with a 302 and a Location, so empty text shows the probe did not
    // accept the local TLS server's certificate.
    EXPECT_EQ(Retrieval::ProbeRedirect(server.Url("/file/?x"), Short()), "");
}

TEST(RedirectProbe, AServerThatNeverAnswersEndsWithinTheReceiveTimeOut) {
    // The server stays silent for 3000 ms, so ending under 2800 ms shows the receive limit, not
    // the server, ended the probe.
    RawHttpServer server([](const std::string&) { return std::vector<RawChunk>{{"", 3000}}; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Retrieval::ProbeRedirect(server.Url("/file/?x"), Short()), "");
    // The receive limit is 400 ms; libcurl looks at it about once per second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2800));
}

TEST(RedirectProbe, DoesNotWaitForTheBodyOnceTheHeadersAreIn) {
    // A redirect whose announced body never arrives: the Location is all the probe needs.
    RawHttpServer server([](const std::string&) {
        // Content-Length announces 100000 bytes, but only "abc" arrives, followed by 3000 ms of
        // silence; finishing under 2000 ms shows the probe returns as soon as the headers are
        // read.
        return std::vector<RawChunk>{
            {"HTTP/1.1 302 Found\r\nLocation: http://h/big.pdf\r\nContent-Length: 100000\r\n\r\nabc", 0},
            {"", 3000}};
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Retrieval::ProbeRedirect(server.Url("/file/?x"), Short()), "http://h/big.pdf");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

}  // namespace
