/*
 * Checks the body-size limit of WebAccess and WebAccessNoCache for bodies sent with an announced
 * length and for chunked ones. A local server serves pages whose size is named in the path. Each
 * test reads one page exactly at the limit and one a byte over it. It expects either the whole
 * page or an empty result, never a cut-off prefix.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "http/WebAccess.h"
#include "http/WebAccessNoCache.h"
#include "support/LocalServer.h"

namespace {

// A page of exactly the size asked for: "/page/<bytes>", announced or chunked.
class PageServer {
public:
    PageServer() {
        // The captured digits give the size, so "/page/1000" serves 1000 bytes of 'p' with their
        // length announced in the answer.
        server_.Routes().Get(R"(/page/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::string(std::stoul(request.matches[1]), 'p'), "text/html");
        });
        // The chunked route announces no length, so a reader can only find the size as the bytes
        // arrive.
        server_.Routes().Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            const std::size_t size = std::stoul(request.matches[1]);
            response.set_chunked_content_provider("text/html", [size](std::size_t offset, httplib::DataSink& sink) {
                // The provider is called with the offset served so far. Once that offset reaches
                // the size, the sink is closed, which ends the chunked body.
                if (offset >= size) {
                    sink.done();
                    return true;
                }
                // Pieces are capped at 256 KiB, so 4 MiB + 1 bytes go out as sixteen full pieces
                // followed by one piece of 1 byte.
                const std::size_t piece = std::min<std::size_t>(256 * 1024, size - offset);
                return sink.write(std::string(piece, 'p').data(), piece);
            });
        });
        server_.Start();
    }
    Text Url(const std::string& path) const { return server_.Url(path); }

private:
    TestSupport::LocalHttpServer server_;
};

// The share page may hold 4 MiB; a byte more, announced or not, is no page and gives
// nothing at all rather than its first 4 MiB.
TEST(BodyLimitWebAccessTest, ASharePageMayHoldFourMebibytes) {
    PageServer server;
    constexpr std::size_t kFourMiB = 4 * 1024 * 1024;
    for (const char* kind : {"/page/", "/chunked/"}) {
        // The two sizes straddle the limit: 4 MiB must arrive whole, and one byte more must give 0
        // bytes, whatever the kind of body.
        for (const std::size_t size : {kFourMiB, kFourMiB + 1}) {
            Http::WebAccessArgs args;
            args.maxBodyBytes = Http::kSharePageMaxBytes;
            const Bytes page = Http::WebAccess(server.Url(kind + std::to_string(size)), args);
            EXPECT_EQ(page.size(), size == kFourMiB ? size : 0u) << kind << size;
        }
    }
}

TEST(BodyLimitWebAccessTest, NoCacheGivesNothingOfABodyPastItsLimit) {
    PageServer server;
    for (const char* kind : {"/page/", "/chunked/"}) {
        // The same straddle, but on WebAccessNoCache's own limit set to 1000: 1000 bytes come back
        // whole and 1001 give nothing.
        for (const std::size_t size : {std::size_t{1000}, std::size_t{1001}}) {
            Http::WebAccessNoCacheArgs args;
            args.maxBodyBytes = 1000;
            const Bytes body = Http::WebAccessNoCache(server.Url(kind + std::to_string(size)), args);
            EXPECT_EQ(body.size(), size == 1000 ? size : 0u) << kind << size;
        }
    }
    // Without a limit, as before.
    EXPECT_EQ(Http::WebAccessNoCache(server.Url("/chunked/5000")).size(), 5000u);
}

}  // namespace
