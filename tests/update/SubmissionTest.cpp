/*
 * Tests the two submission calls and the HTTP status reader against the fixture's emulator. Each
 * case calls SubmitAtlasName or SubmitAtlasNameAndLink with the emulator's push endpoint. It then
 * checks the returned outcome, the requests the emulator recorded under "push", and the messages
 * the user was shown. Delivered submissions must reach the service as typed, in one GET each.
 * Empty input must send nothing, and an endpoint that cannot be reached or answers with an error
 * must give the failure message instead of thanks. StatusOfHeaders is checked on its own, without
 * the fixture.
 */
#include <gtest/gtest.h>

#include "update/Submission.h"
#include "update/UpdateFixture.h"

namespace {

using TestSupport::Gbk;
using Update::SubmissionOutcome;
using UpdateTest::EmulatorFixture;

// Message expected once a name-only submission is delivered.
const std::string kNameThanks = "已收到您发送的图集名称，请等待作者审核";
// Message expected once a name and a link are delivered together.
const std::string kNameAndLinkThanks = "已收到您发送的图集名称以及图集链接，请等待作者审核";
// The only message expected when the push does not reach the service, whichever call made it.
const std::string kNotDelivered = "提交失败，未能送达作者，请检查网络连接后重试";

// Adds two shortcuts to the emulator fixture: the push endpoint to submit to, and the push
// requests the emulator has recorded so far.
class SubmissionTest : public EmulatorFixture {
protected:
    Text Endpoint() const { return emulator.PushEndpoint(); }
    // Only requests recorded for "push" are returned, so their count is the number of submissions
    // that went out.
    std::vector<Emulator::Request> Pushes() const { return emulator.RequestsTo("push"); }
};

// ---------------------------------------------------------------------------------------
struct NameCase {
    const char* name;
    // The function receives this text converted with Gbk. The emulator's parsed parameter is
    // compared with the UTF-8 original, so the name must be re-encoded on the way out for the test
    // to pass.
    std::string typed;  // UTF-8
};

class SubmitNameTest : public SubmissionTest, public ::testing::WithParamInterface<NameCase> {};

// The emulator's "text" must equal the UTF-8 original although the call received GBK. A count of 0
// for "desp" shows that a name-only submission adds no link parameter.
TEST_P(SubmitNameTest, NameReachesTheServiceAsTyped) {
    EXPECT_EQ(Update::SubmitAtlasName(Gbk(GetParam().typed), Endpoint()), SubmissionOutcome::Delivered);
    const auto pushes = Pushes();
    // Stops before pushes[0] is read when no request, or more than one, was sent.
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].method, "GET");
    EXPECT_EQ(pushes[0].params.at("text"), GetParam().typed);
    EXPECT_EQ(pushes[0].params.count("desp"), 0u);
    EXPECT_EQ(Messages(), std::vector<std::string>{kNameThanks});
}

// Blanks alone count as content and are sent untrimmed. "Reserved" holds &, = and #, which would
// split or cut the query unless escaped. '+' and '%' would otherwise be read as a space or an
// escape on the far side. The last argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(Names, SubmitNameTest,
                         ::testing::Values(NameCase{"Chinese", "混凝土结构施工图平面整体表示方法"},
                                           NameCase{"BlanksOnly", "   "},
                                           NameCase{"Reserved", "22G101-1 a&desp=x#frag"},
                                           NameCase{"PlusAndPercent", "a+b=c%20d?e/f"},
                                           NameCase{"FullWidthBlank", "图集　名"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NameAndLinkCase {
    const char* name;
    std::string typedName;  // UTF-8
    std::string typedLink;
    // A prefix of the request target from its '?' on, written as raw escaped text. It pins both
    // the order of the two parameters and how their characters are escaped.
    std::string queryStart;  // how the query must begin
};

class SubmitNameAndLinkTest : public SubmissionTest, public ::testing::WithParamInterface<NameAndLinkCase> {};

// Same checks as the name-only test, plus "desp" carrying the typed link unchanged after the
// server decodes it.
TEST_P(SubmitNameAndLinkTest, NameAndLinkReachTheServiceAsTyped) {
    EXPECT_EQ(Update::SubmitAtlasNameAndLink(Gbk(GetParam().typedName), Gbk(GetParam().typedLink), Endpoint()),
              SubmissionOutcome::Delivered);
    const auto pushes = Pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].method, "GET");
    EXPECT_EQ(pushes[0].params.at("text"), GetParam().typedName);
    EXPECT_EQ(pushes[0].params.at("desp"), GetParam().typedLink);
    // The target holds path and query. Cutting at the first '?' lets the prefix check see the
    // query before any decoding.
    const std::size_t query = pushes[0].target.find('?');
    ASSERT_NE(query, std::string::npos);
    EXPECT_TRUE(pushes[0].target.substr(query).starts_with(GetParam().queryStart)) << pushes[0].target;
    EXPECT_EQ(Messages(), std::vector<std::string>{kNameAndLinkThanks});
}

// "Plain" shows that the link is escaped as a whole, ':' and '/' included. The second case shows a
// space in the name sent as %20 rather than '+', and & as %26. An empty name with a link is still
// delivered, with "text" present and empty.
INSTANTIATE_TEST_SUITE_P(
    Submissions, SubmitNameAndLinkTest,
    ::testing::Values(
        NameAndLinkCase{"Plain", "16G101", "https://share.example/iAbC12", "?text=16G101&desp=https%3A%2F%2F"},
        NameAndLinkCase{"LinkWithQueryAndFragment", "图集 A&B", "https://share.example/a?pwd=1&x=2#top",
                        "?text=%E5%9B%BE%E9%9B%86%20A%26B&desp="},
        NameAndLinkCase{"LinkWithoutName", "", "https://share.example/iAbC12", "?text=&desp="}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty name gives EmptyName and an empty link gives EmptyLink. Each shows its own message, in
// call order, and neither sends a push.
TEST_F(SubmissionTest, EmptyNameOrLinkIsToldAndNothingIsSent) {
    EXPECT_EQ(Update::SubmitAtlasName("", Endpoint()), SubmissionOutcome::EmptyName);
    EXPECT_EQ(Update::SubmitAtlasNameAndLink(Gbk("有名无链接"), "", Endpoint()), SubmissionOutcome::EmptyLink);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"请输入内容后提交", "请提交图集链接，如无链接请点击【提交需求】"}));
    EXPECT_TRUE(Pushes().empty());
}

// Four identical presses make four requests: a repeated submission is neither merged nor skipped.
TEST_F(SubmissionTest, EachPressSendsItsOwnRequest) {
    Update::SubmitAtlasName("a", Endpoint());
    Update::SubmitAtlasName("a", Endpoint());
    Update::SubmitAtlasNameAndLink("a", "l", Endpoint());
    Update::SubmitAtlasNameAndLink("a", "l", Endpoint());
    EXPECT_EQ(Pushes().size(), 4u);
}

// ---------------------------------------------------------------------------------------
struct NotDeliveredCase {
    const char* name;
    bool withLink;
    // Both kinds of failure are tried: a connection that cannot be made, and an answer with an
    // error status.
    bool serviceUp;  // false: nothing listens; true: the service answers 404 (wrong key)
};

class NotDeliveredTest : public SubmissionTest, public ::testing::WithParamInterface<NotDeliveredCase> {};

// Both failure kinds, for both calls, must give NotDelivered and exactly one message. The thanks
// message must not be shown.
TEST_P(NotDeliveredTest, SaysTheSubmissionFailedInsteadOfThankingTheUser) {
    // serviceUp picks the emulator's own port with a key path it answers 404 to. Otherwise the
    // endpoint points at a loopback port with nothing listening.
    const Text endpoint = GetParam().serviceUp
                              ? "http://127.0.0.1:" + std::to_string(emulator.PushPort()) + "/not-a-key.send"
                              : "http://127.0.0.1:" + std::to_string(UpdateTest::UnusedLoopbackPort()) + "/KEY.send";
    const SubmissionOutcome outcome = GetParam().withLink ? Update::SubmitAtlasNameAndLink("a", "b", endpoint)
                                                          : Update::SubmitAtlasName("a", endpoint);
    EXPECT_EQ(outcome, SubmissionOutcome::NotDelivered);
    EXPECT_EQ(Messages(), std::vector<std::string>{kNotDelivered});
}

INSTANTIATE_TEST_SUITE_P(Paths, NotDeliveredTest,
                         ::testing::Values(NotDeliveredCase{"NameNoAnswer", false, false},
                                           NotDeliveredCase{"NameErrorStatus", false, true},
                                           NotDeliveredCase{"NameAndLinkNoAnswer", true, false},
                                           NotDeliveredCase{"NameAndLinkErrorStatus", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
struct StatusCase {
    std::string headers;
    int status;
};

// StatusOfHeaders takes only text, so this suite needs no emulator fixture.
class StatusOfHeadersTest : public ::testing::TestWithParam<StatusCase> {};

// The header text may hold several blocks, such as a redirect followed by the final answer. The
// status taken is the one on the last status line.
TEST_P(StatusOfHeadersTest, LastStatusLineCounts) {
    EXPECT_EQ(Update::StatusOfHeaders(GetParam().headers), GetParam().status);
}

// A 302 followed by a 500 gives 500. "HTTP/2 204" without a reason phrase gives 204. 5000 blanks,
// an empty text and a non-numeric code "2x0" all give 0.
INSTANTIATE_TEST_SUITE_P(
    Blocks, StatusOfHeadersTest,
    ::testing::Values(StatusCase{"HTTP/1.1 200 OK\r\nContent-Type: x\r\n\r\n", 200},
                      StatusCase{"HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/1.1 500 Oops\r\n\r\n", 500},
                      StatusCase{"HTTP/2 204\r\n\r\n", 204}, StatusCase{std::string(5000, ' '), 0},
                      StatusCase{"", 0}, StatusCase{"HTTP/1.1 2x0 Odd\r\n", 0}));

}  // namespace
