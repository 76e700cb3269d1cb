/*
 * Checks Retrieval::ReadPlainPage against a raw local server: the exact HTTP/1.0 request it
 * writes, that it follows a redirect to the final body, and that an empty link or a body cut short
 * gives empty text.
 */
#include <gtest/gtest.h>

#include "retrieval/PlainPageRead.h"
#include "support/LocalServer.h"

namespace {

using TestSupport::RawChunk;
using TestSupport::RawHttpServer;

TEST(PlainPageRead, SendsAnHttp10RequestWithTheOldAgentAndAcceptOnly) {
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{RawHttpServer::Response("HTTP/1.0 200 OK", {}, "<html>page</html>")}};
    });
    EXPECT_EQ(Retrieval::ReadPlainPage(server.Url("/iAbc123")), "<html>page</html>");
    // The whole request text is compared, so only Host with the port, User-Agent and Accept may
    // appear, in this order, followed by the blank line.
    EXPECT_EQ(server.LastRequest(),
              "GET /iAbc123 HTTP/1.0\r\n"
              "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
              "Accept: */*\r\n"
              "\r\n");
}

TEST(PlainPageRead, FollowsRedirectsToTheFinalBody) {
    RawHttpServer server([](const std::string& request) {
        // rfind at position 0 is a prefix test, so only the request for /old gets the 302.
        if (request.rfind("GET /old ", 0) == 0)
            return std::vector<RawChunk>{{RawHttpServer::Response("HTTP/1.1 302 Found", {"Location: /new"}, "")}};
        return std::vector<RawChunk>{{RawHttpServer::Response("HTTP/1.1 200 OK", {}, "final")}};
    });
    EXPECT_EQ(Retrieval::ReadPlainPage(server.Url("/old")), "final");
    ASSERT_EQ(server.Requests().size(), 2u);
    // The followed request is still sent as HTTP/1.0, although the server answered in 1.1.
    EXPECT_EQ(server.Requests()[1].rfind("GET /new HTTP/1.0\r\n", 0), 0u);
}

TEST(PlainPageRead, ReturnsNothingOnAnyFailure) {
    EXPECT_EQ(Retrieval::ReadPlainPage(""), "");
    // A response cut off in the middle is a failure, not a short page.
    RawHttpServer cut([](const std::string&) {
        // The headers promise 100 bytes, but only 3 are sent.
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nabc", 0}};
    });
    EXPECT_EQ(Retrieval::ReadPlainPage(cut.Url("/")), "");
}

}  // namespace
