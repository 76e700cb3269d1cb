// What the user meets when a server misbehaves during one of their actions: the action
// returns in bounded time (the window waits with its events processed, or not at all), a
// message says that it failed, and no file stands where the program would later take it
// for complete.
#include <gtest/gtest.h>

#include <chrono>

#include "ServiceEmulator.h"
#include "catalogue/CatalogueRefresh.h"
#include "download/DownloadTaskList.h"
#include "faults/FaultServer.h"
#include "http/WebAccess.h"
#include "http/WebAccessNoCache.h"
#include "platform/FileSystem.h"
#include "retrieval/OnlineAtlas.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "model/PdfViewer.h"
#include "model/TreeModel.h"
#include "update/Submission.h"
#include "update/UpdateCheck.h"

namespace {

using namespace std::chrono_literals;
using Faults::Fault;
using Faults::FaultServer;
using TestSupport::Gbk;

const Fault kAllFaults[] = {Fault::Silent,       Fault::HalfHeader, Fault::LongBody,    Fault::ShortBody,
                            Fault::ResetMidBody, Fault::TlsFailure, Fault::RedirectLoop};

// A whole PDF, so that a body that arrives complete opens.
const std::string kPdf = "%PDF-1.4\n% atlas\n" + std::string(200 * 1024, 'x') + "\n%%EOF\n";

// Accepts a file only when it is a whole PDF, as the viewer does.
class CheckingViewer : public Model::PdfViewer {
public:
    QWidget* Widget() override { return nullptr; }
    void SetWorkFolder(const Text&) override {}
    std::int32_t OpenDocument(const Text& path) override {
        Bytes data;
        const bool whole = Platform::ReadWholeFile(path, data) && data.rfind("%PDF", 0) == 0 &&
                           data.size() >= 6 && data.compare(data.size() - 6, 6, "%%EOF\n") == 0;
        return whole ? 1 : -1;
    }
    void FinishOpenFirst() override {}
    void FinishOpenSecond() override {}
};

// The limits every request of these tests runs with.
constexpr Http::WebAccessTimeouts kAccessTimeouts{2000, 2000};
constexpr Http::NoCacheTimeouts kNoCacheTimeouts{2000, 2000, 2000, 2000};

class UserActionFaultTest : public ::testing::TestWithParam<Fault> {
protected:
    bool Https() const { return GetParam() == Fault::TlsFailure; }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    FaultServer server{GetParam(), kPdf};
    // Last: cancels and joins downloads still running before the rest goes.
    Download::DownloadTaskList tasks;
};

TEST_P(UserActionFaultTest, RefreshKeepsTheOldCatalogueAndSaysSo) {
    const std::string old = Gbk("[0]\r\ntest=旧目录@@-1\r\n");
    dir.Write("ZXData.ini", old);
    Model::TreeModel tree;
    Catalogue::ShareLinkList links;
    tree.AddItem(std::nullopt, Gbk("旧目录"));
    Catalogue::RefreshWait wait;
    wait.limitMs = 4000;
    wait.fetching = [this](const Text& path) { return tasks.IsDownloading(path); };
    // The shell's fetch, with the catalogue's address pointing at the faulty server.
    const std::string url = server.Url("/ZXData.ini", Https());
    auto fetch = [&](const Text&, const Text& path) {
        Download::DownloadOptions options;
        options.writeMode = Download::WriteMode::ReplaceWhenComplete;
        Download::StartDownload(tasks, url, path, std::nullopt, Download::kCatalogueTaskId, options);
    };

    const auto started = std::chrono::steady_clock::now();
    const Catalogue::RefreshResult result = Catalogue::RefreshCatalogue(tree, links, dir.AsText(), fetch, wait);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_EQ(messages.Messages().size(), 1u);
    if (GetParam() == Fault::LongBody) {
        // The announced body arrived whole (the excess is no part of it): it is the catalogue.
        EXPECT_EQ(result, Catalogue::RefreshResult::Refreshed);
        EXPECT_EQ(dir.Read("ZXData.ini"), kPdf);
        return;
    }
    EXPECT_EQ(result, Catalogue::RefreshResult::KeptOld);
    EXPECT_EQ(messages.Messages()[0], "配置文件下载失败，已保留原有目录，请稍后重试");
    EXPECT_EQ(dir.Read("ZXData.ini"), old);
    EXPECT_EQ(tree.ItemCount(), 1);
    // Whatever the fetch still does, it can only end in the new name, never in ZXData.ini.
    tasks.CancelAll();
    EXPECT_EQ(dir.Read("ZXData.ini"), old);
}

TEST_P(UserActionFaultTest, UpdateCheckSaysItFailed) {
    Update::UpdateContext context;
    context.documentUrl = server.Url("/gx.html", Https());
    context.runDirectory = dir.AsText();
    context.documentTimeouts = kNoCacheTimeouts;
    const auto started = std::chrono::steady_clock::now();
    const Update::CheckOutcome outcome = Update::CheckForUpdate("1.0", [] {}, context);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(outcome, Update::CheckOutcome::Failed);
    EXPECT_EQ(messages.Messages().size(), 1u);
}

TEST_P(UserActionFaultTest, SubmissionTellsWhetherTheServiceTookIt) {
    const Text endpoint = server.Url("/SCT0.send", Https());
    const auto started = std::chrono::steady_clock::now();
    const Update::SubmissionOutcome outcome = Update::SubmitAtlasName(Gbk("图集"), endpoint, {}, kAccessTimeouts);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // A service that answered "200 OK" has taken the request, however its answer ends.
    const Fault fault = GetParam();
    const bool answered200 = fault == Fault::HalfHeader || fault == Fault::LongBody || fault == Fault::ShortBody ||
                             fault == Fault::ResetMidBody;
    EXPECT_EQ(outcome, answered200 ? Update::SubmissionOutcome::Delivered : Update::SubmissionOutcome::NotDelivered);
    EXPECT_EQ(messages.Messages().size(), 1u);
}

TEST_P(UserActionFaultTest, OnlineAtlasFailsWithAMessageAndNoFileLeft) {
    Emulator::Options options;
    options.serverPort = options.sharePort = options.pushPort = options.shareTlsPort = 0;
    Emulator::ServiceEmulator emulator(options);
    ASSERT_TRUE(emulator.Start());
    // The service's reply sends the file link to the faulty server, which redirects it to
    // the download that misbehaves.
    Emulator::Share share;
    share.fileName = "甲图集.pdf";
    share.pdf = kPdf;
    share.dom = std::string(Https() ? "https" : "http") + ":\\/\\/127.0.0.1:" + std::to_string(server.Port());
    emulator.AddShare("iJia", share);

    Model::TreeModel tree;
    tree.AddItem(std::nullopt, Gbk("标准图集"));
    tree.AddItem(0, Gbk("建筑"));
    tree.AddItem(1, Gbk("[×]甲图集"));
    const Catalogue::ShareLinkList links = {emulator.ShareLink("iJia")};
    CheckingViewer viewer;
    Text shareLink, directLink, fileName;
    Retrieval::OnlineAtlasContext context{
        .tree = tree,
        .viewer = viewer,
        .shareLinks = links,
        .current = {shareLink, directLink, fileName},
        .runDirectory = dir.AsText(),
        .showBusyIndicator = [](bool) {},
        .startDownload =
            [this](const Text& url, const Text& target) {
                return Download::StartDownload(tasks, url, target, std::nullopt, Download::kAtlasTaskId);
            },
        .downloadRunning = [this] { return tasks.Contains(Download::kAtlasTaskId); },
        .shareService = {.root = emulator.ShareRoot(),
                         .probeTimeouts = {2000ms, 2000ms, 2000ms, 2000ms},
                         .accessTimeouts = kAccessTimeouts},
    };
    context.timings.checkDelay = 200ms;
    context.timings.openDelay = 100ms;
    tree.SetSelectedIndex(2);  // takes the first link

    const auto started = std::chrono::steady_clock::now();
    const Retrieval::OpenOutcome outcome = Retrieval::OpenOnlineAtlas(context);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const Text path = Retrieval::AtlasFilePath(dir.AsText(), Gbk("甲图集.pdf"));
    if (GetParam() == Fault::LongBody) {
        EXPECT_EQ(outcome, Retrieval::OpenOutcome::Opened);
        EXPECT_EQ(dir.Read("网络下载PDF/甲图集.pdf"), kPdf);
        EXPECT_TRUE(messages.Messages().empty());
        return;
    }
    EXPECT_TRUE(outcome == Retrieval::OpenOutcome::NotDownloaded || outcome == Retrieval::OpenOutcome::NotOpened)
        << static_cast<int>(outcome);
    EXPECT_EQ(messages.Messages().size(), 1u);
    // A download still waiting on a silent server has written nothing; cancelling it
    // leaves nothing either.
    EXPECT_FALSE(Platform::FileExists(path));
    tasks.CancelAll();
    EXPECT_FALSE(Platform::FileExists(path));
}

// The download folder cannot be made (a file stands where it belongs): the atlas cannot be
// stored, the user is told, and nothing is written elsewhere.
TEST(DownloadFolderFaultTest, BlockedDownloadFolderFailsWithAMessage) {
    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    Emulator::Options options;
    options.serverPort = options.sharePort = options.pushPort = options.shareTlsPort = 0;
    options.domScheme = "http";
    Emulator::ServiceEmulator emulator(options);
    ASSERT_TRUE(emulator.Start());
    Emulator::Share share;
    share.fileName = "甲图集.pdf";
    share.pdf = kPdf;
    emulator.AddShare("iJia", share);
    dir.Write("网络下载PDF", "not a folder");

    Model::TreeModel tree;
    tree.AddItem(std::nullopt, Gbk("标准图集"));
    tree.AddItem(0, Gbk("建筑"));
    tree.AddItem(1, Gbk("[×]甲图集"));
    const Catalogue::ShareLinkList links = {emulator.ShareLink("iJia")};
    CheckingViewer viewer;
    Text shareLink, directLink, fileName;
    Download::DownloadTaskList tasks;
    Retrieval::OnlineAtlasContext context{
        .tree = tree,
        .viewer = viewer,
        .shareLinks = links,
        .current = {shareLink, directLink, fileName},
        .runDirectory = dir.AsText(),
        .showBusyIndicator = [](bool) {},
        .startDownload =
            [&tasks](const Text& url, const Text& target) {
                return Download::StartDownload(tasks, url, target, std::nullopt, Download::kAtlasTaskId);
            },
        .downloadRunning = [&tasks] { return tasks.Contains(Download::kAtlasTaskId); },
        .shareService = {.root = emulator.ShareRoot()},
    };
    context.timings.checkDelay = 100ms;
    context.timings.openDelay = 50ms;
    tree.SetSelectedIndex(2);

    EXPECT_EQ(Retrieval::OpenOnlineAtlas(context), Retrieval::OpenOutcome::NotDownloaded);
    EXPECT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(dir.Read("网络下载PDF"), "not a folder");
    EXPECT_FALSE(dir.Exists("甲图集.pdf"));
}

INSTANTIATE_TEST_SUITE_P(Faults, UserActionFaultTest, ::testing::ValuesIn(kAllFaults),
                         [](const auto& info) { return std::string(Faults::FaultName(info.param)); });

}  // namespace
