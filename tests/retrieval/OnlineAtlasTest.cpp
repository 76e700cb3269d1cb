#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include "ServiceEmulator.h"
#include "download/DownloadTaskList.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "retrieval/OnlineAtlas.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "model/PdfViewer.h"
#include "model/TreeModel.h"

namespace {

using std::chrono::milliseconds;
using TestSupport::Gbk;

const std::string kLinkErrorText =
    "文件链接获取错误，可能是蓝奏云链接失效，请联系作者修改或多次打开软件重试";

// Accepts a file only when it is a whole PDF, as a viewer would; keeps every call.
class RecordingViewer : public Model::PdfViewer {
public:
    QWidget* Widget() override { return nullptr; }
    void SetWorkFolder(const Text& folder) override { calls.push_back("SetWorkFolder " + folder); }
    std::int32_t OpenDocument(const Text& path) override {
        ++attempts;
        if (onOpen) onOpen();
        Bytes data;
        const bool whole = Platform::ReadWholeFile(path, data) && data.rfind("%PDF", 0) == 0 &&
                           data.find("%%EOF", data.size() > 16 ? data.size() - 16 : 0) != std::string::npos;
        calls.push_back((whole ? "Open " : "Refused ") + path);
        return whole ? 1 : -1;
    }
    void FinishOpenFirst() override { calls.push_back("FinishOpenFirst"); }
    void FinishOpenSecond() override { calls.push_back("FinishOpenSecond"); }

    std::vector<Text> calls;
    int attempts = 0;
    std::function<void()> onOpen;
};

Emulator::Options LoopbackOnAnyPorts() {
    Emulator::Options options;
    options.serverPort = options.sharePort = options.pushPort = options.shareTlsPort = 0;
    return options;
}

std::string Pdf(const std::string& label, std::size_t padding = 0) {
    return "%PDF-1.4\n% " + label + "\n" + std::string(padding, 'x') + "\n%%EOF\n";
}

// An online tree as the catalogue leaves it: two categories, then two atlases whose links
// are elements 0 and 1 of the list, and a third atlas with an empty link.
class OnlineAtlasTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.Start());
        tree.AddItem(std::nullopt, Gbk("标准图集"));
        tree.AddItem(0, Gbk("建筑"));
        tree.AddItem(1, Gbk("[×]甲图集"));
        tree.AddItem(1, Gbk("[×]乙图集"));
        tree.AddItem(1, Gbk("[×]丙图集"));
        links = {emulator.ShareLink("iJia"), emulator.ShareLink("iYi"), ""};
        AddShare("iJia", "甲图集.pdf", Pdf("jia"));
        AddShare("iYi", "乙图集.pdf", Pdf("yi"));
    }

    void AddShare(const std::string& id, const std::string& name, const std::string& pdf,
                  const std::function<void(Emulator::Share&)>& vary = {}) {
        Emulator::Share share;
        share.fileName = name;
        share.pdf = pdf;
        if (vary) vary(share);
        emulator.AddShare(id, share);
    }

    Retrieval::OnlineAtlasContext Context() {
        Retrieval::OnlineAtlasContext context{
            .tree = tree,
            .viewer = viewer,
            .shareLinks = links,
            .current = {shareLink, directLink, fileName},
            .runDirectory = dir.AsText(),
            .showBusyIndicator = [this](bool visible) { busy.push_back(visible); },
            .startDownload =
                [this](const Text& url, const Text& target) {
                    ++starts;
                    return Download::StartDownload(tasks, url, target, std::nullopt, Download::kAtlasTaskId);
                },
            .downloadRunning = [this] { return tasks.Contains(Download::kAtlasTaskId); },
            .shareServiceRoot = emulator.ShareRoot(),
        };
        context.timings.checkDelay = milliseconds(100);
        context.timings.openDelay = milliseconds(50);
        context.probeTimeouts = {milliseconds(2000), milliseconds(2000), milliseconds(2000), milliseconds(2000)};
        return context;
    }

    Retrieval::OpenOutcome Open(std::int32_t index) {
        tree.SetSelectedIndex(index);
        auto context = Context();
        return Retrieval::OpenOnlineAtlas(context);
    }

    std::size_t RequestsTo(const std::string& prefix) const {
        std::size_t n = 0;
        for (auto& r : emulator.RequestsTo("share")) n += r.target.rfind(prefix, 0) == 0;
        return n;
    }
    std::string Downloaded(const std::string& name) const { return dir.Read("网络下载PDF/" + name); }
    Text AtlasPath(const std::string& name) const { return dir.AsText() + Gbk("/网络下载PDF/" + name); }
    std::vector<std::string> Messages() const { return messages.Messages(); }

    Emulator::ServiceEmulator emulator{LoopbackOnAnyPorts()};
    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    Model::TreeModel tree;
    Catalogue::ShareLinkList links;
    RecordingViewer viewer;
    Text shareLink, directLink, fileName;
    std::vector<bool> busy;
    int starts = 0;
    // Last: its destructor cancels and joins the downloads before the rest goes.
    Download::DownloadTaskList tasks;
};

TEST_F(OnlineAtlasTest, DownloadsMarksAndShowsTheSelectedAtlas) {
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("jia"));
    EXPECT_EQ(tree.ItemText(2), Gbk("[√]甲图集"));
    EXPECT_EQ(tree.ItemText(3), Gbk("[×]乙图集"));
    const std::vector<Text> expected = {"SetWorkFolder " + dir.AsText(), "Open " + AtlasPath("甲图集.pdf"),
                                        "FinishOpenFirst", "FinishOpenSecond"};
    EXPECT_EQ(viewer.calls, expected);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(shareLink, links[0]);
    EXPECT_EQ(directLink.rfind(emulator.ShareRoot() + "dl/iJia.pdf", 0), 0u) << directLink;
    EXPECT_EQ(fileName, Gbk("甲图集.pdf"));
    EXPECT_TRUE(Messages().empty());

    // The share page is read twice: by the resolver and for the file name, with the browser headers.
    std::vector<Emulator::Request> pages;
    for (auto& r : emulator.RequestsTo("share"))
        if (r.target == "/iJia") pages.push_back(r);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].headers.find("Accept-Language")->second, "zh-CN,zh;q=0.9");
    EXPECT_EQ(pages[1].headers.find("Upgrade-Insecure-Requests")->second, "1");
    EXPECT_EQ(pages[1].headers.find("Cache-Control")->second, "max-age=0");
    EXPECT_EQ(pages[1].headers.find("X-Accept-Encoding")->second, "deflate, br");
    EXPECT_NE(pages[1].headers.find("User-Agent")->second.find("QQBrowser/10.5.4039.400"), std::string::npos);
}

TEST_F(OnlineAtlasTest, AnAtlasAlreadyPresentIsOpenedWithoutADownload) {
    ASSERT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    ASSERT_EQ(RequestsTo("/dl/"), 1u);
    tree.SetSelectedIndex(3);
    viewer.calls.clear();
    starts = 0;
    // The name still comes from the share page, so the resolver runs again.
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(RequestsTo("/dl/"), 1u);
    EXPECT_EQ(viewer.calls[1], "Open " + AtlasPath("甲图集.pdf"));
}

TEST_F(OnlineAtlasTest, APresentFileOpensEvenWhenTheLinkNoLongerResolves) {
    dir.Write("网络下载PDF/甲图集.pdf", Pdf("kept"));
    AddShare("iJia", "甲图集.pdf", Pdf("jia"), [](auto& s) { s.reply = "{\"zt\":0}"; });
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(directLink, "");
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("kept"));
}

TEST_F(OnlineAtlasTest, ItemsWithoutALinkDoNothingAndRequestNothing) {
    links.pop_back();  // 丙图集 (index 4) is now past the end of the list
    for (std::int32_t index : {-1, 0, 1, 4}) {
        EXPECT_EQ(Open(index), Retrieval::OpenOutcome::NoLink) << index;
    }
    EXPECT_TRUE(emulator.Requests().empty());
    EXPECT_TRUE(busy.empty());
    EXPECT_TRUE(viewer.calls.empty());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(shareLink, "");
}

TEST_F(OnlineAtlasTest, AnEmptyLinkIsReportedAtOnceWithoutRequests) {
    EXPECT_EQ(Open(4), Retrieval::OpenOutcome::NotDownloaded);
    EXPECT_TRUE(emulator.Requests().empty());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], kLinkErrorText);
}

TEST_F(OnlineAtlasTest, ALinkThatGivesNoFileEndsWithTheLinkErrorAfterTenChecks) {
    AddShare("iJia", "甲图集.pdf", Pdf("jia"), [](auto& s) { s.reply = "{\"zt\":0}"; });
    auto context = Context();
    context.timings.checkDelay = milliseconds(20);
    tree.SetSelectedIndex(2);
    EXPECT_EQ(Retrieval::OpenOnlineAtlas(context), Retrieval::OpenOutcome::NotDownloaded);
    EXPECT_EQ(starts, 10);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], kLinkErrorText);
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    EXPECT_TRUE(viewer.calls.empty());
}

struct UnsafeCase {
    const char* name;
    std::string markup;  // where the share page shows the name
};

class UnsafeName : public OnlineAtlasTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeName, IsRefusedWithTheLinkErrorAndWritesNothing) {
    AddShare("iJia", "x.pdf", Pdf("evil"), [](auto& s) { s.nameMarkup = GetParam().markup; });
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::UnsafeName);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], kLinkErrorText);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(RequestsTo("/dl/"), 0u);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    // Nothing but the empty download folder was made.
    std::vector<std::string> entries;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.Path()))
        entries.push_back(std::filesystem::relative(e.path(), dir.Path()).string());
    EXPECT_EQ(entries, std::vector<std::string>{"网络下载PDF"});
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeName,
    ::testing::Values(UnsafeCase{"ParentFolder", "<div style=\"a: 0px;\">../escape.pdf</div>"},
                      UnsafeCase{"Slash", "<div style=\"a: 0px;\">sub/x.pdf</div>"},
                      UnsafeCase{"Backslash", "<div style=\"a: 0px;\">..\\x.pdf</div>"},
                      UnsafeCase{"Dot", "<div style=\"a: 0px;\">.</div>"},
                      UnsafeCase{"DotDot", "<div style=\"a: 0px;\">..</div>"},
                      UnsafeCase{"Wildcard", "<div style=\"a: 0px;\">*</div>"},
                      UnsafeCase{"Empty", "<div style=\"a: 0px;\"></div>"},
                      UnsafeCase{"NoMarker", "<div>x.pdf</div>"},
                      UnsafeCase{"EndBeyondTheWindow", "<div style=\"a: 0px;\">" + std::string(100, 'n') + "</div>"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OnlineAtlasTest, AFileTheViewerNeverAcceptsEndsTheRetriesWithAMessage) {
    dir.Write("网络下载PDF/甲图集.pdf", "damaged");
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::NotOpened);
    EXPECT_EQ(viewer.attempts, 10);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Gbk(Messages()[0]), Retrieval::NotOpenedMessage(Gbk("甲图集.pdf")));
    EXPECT_EQ(tree.ItemText(2), Gbk("[√]甲图集")) << "the file is present, only unreadable";
    EXPECT_EQ(viewer.calls.back(), "Refused " + AtlasPath("甲图集.pdf"));
}

TEST_F(OnlineAtlasTest, AFileThatGoesAwayBeforeTheViewerTakesItIsNotMarkedPresent) {
    // As a download that breaks off does: its partial file is removed.
    dir.Write("网络下载PDF/甲图集.pdf", "%PDF-1.4 partial");
    viewer.onOpen = [this] { std::filesystem::remove(dir.Path() + "/网络下载PDF/甲图集.pdf"); };
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::NotDownloaded);
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], kLinkErrorText);
}

TEST_F(OnlineAtlasTest, AFileStillArrivingIsRetriedForAsLongAsItsDownloadRuns) {
    // About two seconds of download, far more than the ten idle attempts of 50 ms.
    emulator.Stop();
    Emulator::Options slow = LoopbackOnAnyPorts();
    slow.rateBytesPerSecond = 200 * 1024;
    Emulator::ServiceEmulator slowEmulator(slow);
    ASSERT_TRUE(slowEmulator.Start());
    Emulator::Share share;
    share.fileName = "甲图集.pdf";
    share.pdf = Pdf("big", 400 * 1024);
    slowEmulator.AddShare("iJia", share);
    links[0] = slowEmulator.ShareLink("iJia");
    auto context = Context();
    context.shareServiceRoot = slowEmulator.ShareRoot();
    tree.SetSelectedIndex(2);
    EXPECT_EQ(Retrieval::OpenOnlineAtlas(context), Retrieval::OpenOutcome::Opened);
    EXPECT_GT(viewer.attempts, 10);
    EXPECT_EQ(Downloaded("甲图集.pdf"), share.pdf);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OnlineAtlasTest, ASelectionDuringAnOpenIsTakenUpAfterItEnds) {
    std::vector<Retrieval::OpenOutcome> nested;
    auto context = Context();
    // While the first open waits for its file, the user selects 乙图集.
    context.startDownload = [&](const Text& url, const Text& target) {
        if (nested.empty()) {
            tree.SetSelectedIndex(3);
            nested.push_back(Retrieval::OpenOnlineAtlas(context));
        }
        return Download::StartDownload(tasks, url, target, std::nullopt, Download::kAtlasTaskId);
    };
    tree.SetSelectedIndex(2);
    EXPECT_EQ(Retrieval::OpenOnlineAtlas(context), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(nested, std::vector<Retrieval::OpenOutcome>{Retrieval::OpenOutcome::Deferred});
    // Both opened, one after the other, each marking its own item.
    EXPECT_EQ(tree.ItemText(2), Gbk("[√]甲图集"));
    EXPECT_EQ(tree.ItemText(3), Gbk("[√]乙图集"));
    const std::vector<Text> expected = {
        "SetWorkFolder " + dir.AsText(), "Open " + AtlasPath("甲图集.pdf"), "FinishOpenFirst", "FinishOpenSecond",
        "SetWorkFolder " + dir.AsText(), "Open " + AtlasPath("乙图集.pdf"), "FinishOpenFirst", "FinishOpenSecond"};
    EXPECT_EQ(viewer.calls, expected);
    EXPECT_EQ(fileName, Gbk("乙图集.pdf"));
    EXPECT_EQ(Downloaded("乙图集.pdf"), Pdf("yi"));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OnlineAtlasTest, ASelectionThatReturnsToTheItemBeingOpenedOpensNothingMore) {
    auto context = Context();
    bool reselected = false;
    viewer.onOpen = [&] {
        if (reselected) return;
        reselected = true;
        tree.SetSelectedIndex(3);
        EXPECT_EQ(Retrieval::OpenOnlineAtlas(context), Retrieval::OpenOutcome::Deferred);
        tree.SetSelectedIndex(2);
        EXPECT_EQ(Retrieval::OpenOnlineAtlas(context), Retrieval::OpenOutcome::Deferred);
    };
    tree.SetSelectedIndex(2);
    EXPECT_EQ(Retrieval::OpenOnlineAtlas(context), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(RequestsTo("/iYi"), 0u);
    EXPECT_EQ(tree.ItemText(3), Gbk("[×]乙图集"));
}

}  // namespace
