/*
 * Runs Retrieval::ResolveShareLink against a ServiceEmulator on loopback. It checks the returned
 * download target and the requests the emulator recorded: the share page, the frame page, the form
 * POST to /ajaxm.php and the probes of /file/. The fixture starts the emulator before each test,
 * and Add registers one share under kId with defaults a test can vary. To and PostedSign read the
 * recorded share requests afterwards. Each parameterized case changes one part of the service's
 * pages or reply, then states whether resolving succeeds, which sign was posted and how many
 * probes ran.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "ServiceEmulator.h"
#include "retrieval/ShareLinkResolver.h"

namespace {

using std::chrono::milliseconds;

constexpr char kId[] = "iAtlas01";
// 40 sign characters with three underscores, as the service writes them.
const std::string kUnderscoreSign = "Vd_8NwQ2pLmT5xRz_KcH4yJbF9sGa_QeW3nUoY7t";
// A run of 48 sign characters (letters and single spaces) that is not the sign.
const std::string kUnrelatedRun = "Drawings and tables of the national standard set";
// Builds 200 characters that cycle through an 18-character alphabet, so character 18 starts again
// at 'A'; the run shows that only its first 128 characters are posted.
const std::string k200Run = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "AbCdEfGh0123456789"[i % 18];
    return s;
}();

// All four probe timeouts are set to 2000 ms, so probes that get no answer end quickly.
Retrieval::ProbeTimeouts ShortProbe() {
    return {milliseconds(2000), milliseconds(2000), milliseconds(2000), milliseconds(2000)};
}

// Each of the emulator's four ports is set to 0, so no fixed port numbers are needed.
Emulator::Options LoopbackOnAnyPorts() {
    Emulator::Options options;
    options.serverPort = options.sharePort = options.pushPort = options.shareTlsPort = 0;
    return options;
}

// Returns the value after the first "name=" up to the next '&' or the end, and empty text when the
// name is absent. For "action=downprocess&sign=ab_c", the key for "sign" starts at index 19, so
// the value is read from index 24 and gives "ab_c".
std::string Field(const std::string& body, const std::string& name) {
    const std::string key = name + "=";
    const auto at = body.find(key);
    if (at == std::string::npos) return {};
    const auto end = body.find('&', at);
    return body.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

class ShareLinkResolverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(emulator.Start()); }

    // The defaults are set first and vary runs after them, so a case can override any field of the
    // share.
    void Add(const std::function<void(Emulator::Share&)>& vary = {}) {
        Emulator::Share share;
        share.fileName = "甲图集.pdf";
        share.pdf = "%PDF-1.4 test";
        if (vary) vary(share);
        emulator.AddShare(kId, share);
    }
    Text Resolve() {
        return Retrieval::ResolveShareLink(emulator.ShareLink(kId),
                                           {.root = emulator.ShareRoot(), .probeTimeouts = ShortProbe()});
    }
    // Only this prefix is compared; whatever follows t= is not checked.
    std::string ExpectedTargetPrefix() const { return emulator.ShareRoot() + "dl/" + kId + ".pdf?t="; }
    // Keeps the share requests whose target begins with path, in the order they were recorded.
    std::vector<Emulator::Request> To(const std::string& path) const {
        std::vector<Emulator::Request> out;
        for (auto& r : emulator.RequestsTo("share"))
            if (r.target.rfind(path, 0) == 0) out.push_back(r);
        return out;
    }
    std::string PostedSign() const {
        const auto posts = To("/ajaxm.php");
        // "<no post>" tells a resolver that never posted apart from one that posted an empty sign.
        return posts.empty() ? std::string("<no post>") : Field(posts.back().body, "sign");
    }

    Emulator::ServiceEmulator emulator{LoopbackOnAnyPorts()};
};

TEST_F(ShareLinkResolverTest, ReplaysTheBrowserAndFallsBackToHttpForTheRedirect) {
    Add();
    const Text target = Resolve();
    EXPECT_EQ(target.rfind(ExpectedTargetPrefix(), 0), 0u) << target;

    const std::string shareLink = emulator.ShareLink(kId);
    const auto page = To(std::string("/") + kId);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].headers.find("User-Agent")->second, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");

    // The frame is addressed as root + src, the src written with its own leading slash.
    const auto frame = To("//fn?id=");
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].target, std::string("//fn?id=") + kId);
    // The frame is requested with the share link as its Referer.
    EXPECT_EQ(frame[0].headers.find("Referer")->second, shareLink);

    const auto post = To("/ajaxm.php");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].method, "POST");
    EXPECT_EQ(Field(post[0].body, "action"), "downprocess");
    EXPECT_NE(Field(post[0].body, "sign").find('_'), std::string::npos) << "the emulator's signs hold underscores";
    // The body must start with the action and then give the sign, in that order.
    EXPECT_EQ(post[0].body.rfind("action=downprocess&sign=", 0), 0u);
    EXPECT_EQ(post[0].headers.find("Referer")->second, emulator.ShareRoot() + "/fn?id=" + kId);
    EXPECT_EQ(post[0].headers.find("Content-Type")->second, "application/x-www-form-urlencoded");

    // "dom" says https on the plain port: that probe never gets an answer, the http one does.
    EXPECT_EQ(To("/file/").size(), 1u);
    EXPECT_TRUE(To("/dl/").empty()) << "the redirect is only asked for, never followed";
}

// One variation of the share: how to change it, whether a target is expected, the sign the POST
// must carry, and how many /file/ probes should be recorded.
struct VariantCase {
    const char* name;
    std::function<void(Emulator::Share&)> vary;
    bool resolves;
    std::string postedSign;  // "" : not checked
    std::size_t fileRequests;
};

class ResolverVariant : public ShareLinkResolverTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(ResolverVariant, FollowsTheServicePagesAsABrowserWould) {
    const VariantCase& c = GetParam();
    Add(c.vary);
    const Text target = Resolve();
    if (c.resolves) {
        EXPECT_EQ(target.rfind(ExpectedTargetPrefix(), 0), 0u) << target;
    } else {
        EXPECT_EQ(target, "");
    }
    if (!c.postedSign.empty()) {
        EXPECT_EQ(PostedSign(), c.postedSign);
    }
    EXPECT_EQ(To("/file/").size(), c.fileRequests);
}

// In the decoy case, an unrelated run placed before the sign is posted in its place, and no probe
// follows. A 200-character sign is cut to 128 characters. Zero commented frames, or two, lead to
// no post at all. A dom that exists only inside another value, a reply that is not JSON, or a
// reply without url stops before any probe.
INSTANTIATE_TEST_SUITE_P(
    Pages, ResolverVariant,
    ::testing::Values(
        VariantCase{"SignWithUnderscoresIsOneValue", [](auto& s) { s.sign = kUnderscoreSign; }, true, kUnderscoreSign, 1},
        VariantCase{"UnrelatedRunBeforeTheSignIsTakenForIt",
                    [](auto& s) {
                        s.sign = kUnderscoreSign;
                        s.frameDecoy = "var note = '" + kUnrelatedRun + "';";
                    },
                    false, kUnrelatedRun, 0},
        VariantCase{"RunOf200GivesItsFirst128", [](auto& s) { s.sign = k200Run; }, false, k200Run.substr(0, 128), 0},
        VariantCase{"SecondCommentMarkerAfterTheFrameIsIgnored", [](auto& s) { s.frameAfter = true; }, true, "", 1},
        VariantCase{"TwoCommentedFramesLeadToTheSecondOne", [](auto& s) { s.framesBefore = 2; }, false, "<no post>", 0},
        VariantCase{"NoCommentedFrameFindsNoFrame", [](auto& s) { s.framesBefore = 0; }, false, "<no post>", 0},
        VariantCase{"EscapedSlashesAndAStrayBackslashInDom",
                    [](auto& s) { s.dom = "http:\\/\\/127.0.0.1\\\\:{port}"; }, true, "", 1},
        VariantCase{"PlainHttpDomNeedsOneProbe", [](auto& s) { s.dom = "http://127.0.0.1:{port}"; }, true, "", 1},
        VariantCase{"DomOnlyInsideAnotherValue",
                    [](auto& s) { s.reply = "{\"zt\":1,\"inf\":\"no dom here\",\"url\":\"?{token}\"}"; }, false, "", 0},
        VariantCase{"ReplyWithDomThatIsNotJson", [](auto& s) { s.reply = "dom=none"; }, false, "", 0},
        VariantCase{"ReplyWithoutUrl", [](auto& s) { s.reply = "{\"zt\":1,\"dom\":\"http:\\/\\/127.0.0.1\"}"; },
                    false, "", 0}),
    [](const auto& info) { return info.param.name; });

// Nothing is added under kId, so the resolver finds no share and stops before posting.
TEST_F(ShareLinkResolverTest, AShareThatIsGoneResolvesToNothingWithoutAPost) {
    EXPECT_EQ(Resolve(), "");
    EXPECT_TRUE(To("/ajaxm.php").empty());
}

TEST_F(ShareLinkResolverTest, NoServiceAtAllResolvesToNothing) {
    emulator.Stop();
    // With the emulator stopped, every connection fails and the result is empty.
    EXPECT_EQ(Resolve(), "");
}

}  // namespace
