/*
 * Tests the cap that Net::Perform puts on a response body through Request::maxBodyBytes.
 * BodyServer serves bodies of an exact size, either announced by Content-Length or chunked, plus a
 * chunked body that never ends and counts what it has sent. Each case reads one into the response
 * or through a sink. A body of exactly the limit completes with nothing logged. A larger one is
 * refused with a reason naming the limit, status 200 kept, at most the limit kept and one log
 * line. Announced lengths are refused from the header alone, while HEAD requests and requests
 * without a limit are not capped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "net/Request.h"
#include "support/LocalServer.h"
#include "support/LogRecorder.h"

namespace {

using namespace std::chrono_literals;
using namespace TestSupport;
using ::testing::HasSubstr;

// 65536, the number every refusal reason must contain; the limit is four pieces.
constexpr std::uint64_t kLimit = 64 * 1024;
constexpr std::size_t kPiece = 16 * 1024;

// Bodies of a given size, announced (Content-Length) or chunked, and one that never ends.
class BodyServer {
public:
    BodyServer() {
        server_.Routes().Get(R"(/length/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::string(std::stoul(request.matches[1]), 'x'), "text/plain");
        });
        server_.Routes().Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            const std::size_t size = std::stoul(request.matches[1]);
            // The count is shared so it lasts across the provider's calls.
            auto sent = std::make_shared<std::size_t>(0);
            response.set_chunked_content_provider("text/plain", [size, sent](std::size_t, httplib::DataSink& sink) {
                if (*sent == size) {
                    sink.done();
                    return true;
                }
                // The last piece is cut to what remains: 65537 bytes go as four full pieces and
                // then one byte before done().
                const std::size_t piece = std::min(kPiece, size - *sent);
                *sent += piece;
                return sink.write(std::string(piece, 'c').data(), piece);
            });
        });
        // The count is atomic so the test can read it while chunks may still be written.
        server_.Routes().Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
                endlessSent_ += kPiece;
                return sink.write(std::string(kPiece, 'e').data(), kPiece);
            });
        });
        server_.Start();
    }
    std::string Url(const std::string& path) const { return server_.Url(path); }
    std::uint64_t EndlessSent() const { return endlessSent_.load(); }

private:
    LocalHttpServer server_;
    std::atomic<std::uint64_t> endlessSent_{0};
};

struct LimitCase {
    const char* name;
    std::string path;  // of BodyServer
    bool sink;         // the body goes to a sink instead of the response
    bool refused;
    std::string reason = {};  // part of the reason of a refusal
};

class BodyLimitTest : public ::testing::TestWithParam<LimitCase> {
protected:
    BodyServer server;
};

TEST_P(BodyLimitTest, ABodyPastItsLimitIsRefusedWithItsReasonAndNothingPastIsKept) {
    const LimitCase& c = GetParam();
    Net::Request request;
    request.url = server.Url(c.path);
    request.maxBodyBytes = kLimit;
    std::string taken;
    if (c.sink) {
        // The sink keeps every byte and returns true to go on reading.
        request.sink = [&taken](Net::Answer&, std::string_view bytes) {
            taken.append(bytes);
            return true;
        };
    }
    // Made before Perform so that the refusal's log line is captured.
    LogRecorder log;
    const Net::Response response = Net::Perform(request);
    // In sink mode the body is checked in what the sink took, not in response.body.
    const std::string& body = c.sink ? taken : response.body;
    if (!c.refused) {
        EXPECT_EQ(response.outcome, Net::Outcome::Completed) << response.reason;
        EXPECT_EQ(body.size(), kLimit);
        EXPECT_TRUE(LogRecorder::Lines().empty());
        return;
    }
    EXPECT_EQ(response.outcome, Net::Outcome::Refused);
    EXPECT_THAT(response.reason, HasSubstr(c.reason));
    EXPECT_THAT(response.reason, HasSubstr("65536"));
    EXPECT_EQ(response.status, 200);
    EXPECT_LE(body.size(), kLimit);
    const auto lines = LogRecorder::Lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // The log line is the prefix, the method, the URL and the same reason the response carries.
    EXPECT_EQ(lines[0], "tavrin.net: GET " + request.url + ": " + response.reason);
}

// "65537" and "65536" as strings, used both in paths and in the expected reasons.
const std::string kOver = std::to_string(kLimit + 1);
const std::string kAt = std::to_string(kLimit);

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyLimitTest,
    ::testing::Values(LimitCase{"LengthAtTheLimit", "/length/" + kAt, false, false},
                      LimitCase{"ChunkedAtTheLimit", "/chunked/" + kAt, false, false},
                      LimitCase{"LengthOver", "/length/" + kOver, false, true, "announced length of " + kOver},
                      LimitCase{"ChunkedOver", "/chunked/" + kOver, false, true, "passed the limit"},
                      LimitCase{"Endless", "/endless", false, true, "passed the limit"},
                      LimitCase{"SinkLengthAtTheLimit", "/length/" + kAt, true, false},
                      LimitCase{"SinkChunkedAtTheLimit", "/chunked/" + kAt, true, false},
                      LimitCase{"SinkLengthOver", "/length/" + kOver, true, true, "announced length of " + kOver},
                      LimitCase{"SinkChunkedOver", "/chunked/" + kOver, true, true, "passed the limit"},
                      LimitCase{"SinkEndless", "/endless", true, true, "passed the limit"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body announced past the limit is refused at its header block: nothing of it reaches
// the sink, and the request does not wait for bytes that are never sent.
TEST(BodyLimitAnnouncedTest, IsRefusedBeforeAnyOfItsBody) {
    // The header announces far more than the limit, and the body bytes come only in a later chunk;
    // the 20 s bound shows that the request does not wait for them.
    RawHttpServer server([](const std::string&) {
        return std::vector<RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n", 0},
                                     {"late bytes", 60000}};
    });
    Net::Request request;
    request.url = server.Url("/big.zip");
    request.maxBodyBytes = kLimit;
    int calls = 0;
    // Any call to the sink is counted, and there must be none.
    request.sink = [&calls](Net::Answer&, std::string_view) { return ++calls > 0; };
    const auto started = std::chrono::steady_clock::now();
    const Net::Response response = Net::Perform(request);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(response.outcome, Net::Outcome::Refused);
    EXPECT_THAT(response.reason, HasSubstr("announced length of 5000000000 bytes"));
    EXPECT_EQ(calls, 0);
}

// What is not read is not limited: a HEAD's announced length, and no limit at all.
TEST(BodyLimitAnnouncedTest, NoBodyReadAndNoLimitAreLeftAlone) {
    BodyServer server;
    Net::Request head;
    head.method = Net::Method::Head;
    head.url = server.Url("/length/" + kOver);
    head.maxBodyBytes = kLimit;
    // HEAD reads no body, so an announced length past the limit is no refusal and the header keeps
    // that length.
    const Net::Response headResponse = Net::Perform(head);
    EXPECT_EQ(headResponse.outcome, Net::Outcome::Completed) << headResponse.reason;
    EXPECT_EQ(Net::HeaderField(headResponse.rawHeaders, "Content-Length"), kOver);

    Net::Request unlimited;
    unlimited.url = server.Url("/chunked/" + kOver);
    // With no maxBodyBytes set, the whole 65537-byte chunked body is read.
    const Net::Response whole = Net::Perform(unlimited);
    EXPECT_EQ(whole.outcome, Net::Outcome::Completed) << whole.reason;
    EXPECT_EQ(whole.body.size(), kLimit + 1);
}

// An endless body ends at the limit: the server is not read to the end of its patience.
TEST(BodyLimitAnnouncedTest, AnEndlessBodyEndsNearTheLimit) {
    BodyServer server;
    Net::Request request;
    request.url = server.Url("/endless");
    request.maxBodyBytes = kLimit;
    // The endless body can only stop at the limit, so the outcome is a refusal and not a timeout.
    const Net::Response response = Net::Perform(request);
    EXPECT_EQ(response.outcome, Net::Outcome::Refused);
    EXPECT_LE(response.body.size(), kLimit);
    // Whatever the socket buffers held besides; far below what a server sends in the
    // seconds a body without limit would be read for.
    EXPECT_LT(server.EndlessSent(), 32u << 20);
}

}  // namespace
