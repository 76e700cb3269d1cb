// What the user meets when a server misbehaves during one of their actions: the action
// returns in bounded time (the window waits with its events processed, or not at all), a
// message says that it failed, and no file stands where the program would later take it
// for complete.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <optional>
#include <thread>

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

bool WaitWithEvents(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Opens the selected item as the window does and waits until its open has ended; a
// download that brings nothing for `stallLimit` is given up, without retries.
std::optional<Retrieval::OpenOutcome> OpenAndWait(Retrieval::OnlineAtlasContext context,
                                                  Download::DownloadTaskList& tasks, std::chrono::seconds stallLimit) {
    const std::int32_t selected = context.tree.SelectedIndex();
    std::optional<Retrieval::OpenOutcome> outcome;
    context.concluded = [&outcome, selected](std::int32_t index, Retrieval::OpenOutcome result) {
        if (index == selected && !outcome) outcome = result;
    };
    Retrieval::AtlasDownloadsSettings settings = Retrieval::OnlineAtlases::DefaultSettings();
    settings.downloadOptions.stallLimit = stallLimit;
    settings.downloadOptions.retry.reset();
    Retrieval::OnlineAtlases atlases(std::move(context), tasks, std::move(settings));
    const Retrieval::OpenOutcome first = atlases.OpenSelected();
    if (first != Retrieval::OpenOutcome::Resolving && first != Retrieval::OpenOutcome::Downloading) return first;
    WaitWithEvents([&outcome] { return outcome.has_value(); }, 40s);
    return outcome;
}

class UserActionFaultTest : public ::testing::TestWithParam<Fault> {
protected:
    bool Https() const { return GetParam() == Fault::TlsFailure; }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    FaultServer server{GetParam(), kPdf};
    // Last: cancels and joins downloads still running before the rest goes.
    Download::DownloadTaskList tasks;
};

TEST_P(UserActionFaultTest, RefreshKeepsTheOldCatalogueAndSaysWhy) {
    const std::string old = Gbk("[0]\r\ntest=旧目录@@-1\r\n");
    dir.Write("ZXData.ini", old);
    // The shell's fetch, with the catalogue's address pointing at the faulty server.
    Download::DownloadOptions options;
    options.stallLimit = 2s;
    Catalogue::CatalogueFetch fetch(dir.AsText(), Catalogue::DownloadsOn(tasks, options));
    fetch.SetUrl(server.Url("/ZXData.ini", Https()));

    std::optional<Catalogue::FetchEnd> end;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(fetch.Start([&end](Catalogue::FetchEnd e) { end = e; }));
    ASSERT_TRUE(WaitWithEvents([&end] { return end.has_value(); }, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // LongBody too: its announced body arrives whole (the excess is no part of it), but a
    // PDF does not read as a catalogue and is not installed.
    EXPECT_EQ(end, Catalogue::FetchEnd::Failed);
    EXPECT_FALSE(fetch.LastFailure().empty());
    EXPECT_EQ(dir.Read("ZXData.ini"), old);
    EXPECT_FALSE(dir.Exists("ZXData.ini.new"));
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
    Retrieval::OnlineAtlasContext context{
        .tree = tree,
        .viewer = viewer,
        .shareLinks = links,
        .runDirectory = dir.AsText(),
        .showBusyIndicator = [](bool) {},
        .shareService = {.root = emulator.ShareRoot(),
                         .probeTimeouts = {2000ms, 2000ms, 2000ms, 2000ms},
                         .accessTimeouts = kAccessTimeouts},
    };
    tree.SetSelectedIndex(2);  // takes the first link

    const auto started = std::chrono::steady_clock::now();
    const std::optional<Retrieval::OpenOutcome> outcome = OpenAndWait(context, tasks, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const Text path = Retrieval::AtlasFilePath(dir.AsText(), Gbk("甲图集.pdf"));
    if (GetParam() == Fault::LongBody) {
        EXPECT_EQ(outcome, Retrieval::OpenOutcome::Opened);
        EXPECT_EQ(dir.Read("网络下载PDF/甲图集.pdf"), kPdf);
        EXPECT_TRUE(messages.Messages().empty());
        return;
    }
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome == Retrieval::OpenOutcome::NotDownloaded || outcome == Retrieval::OpenOutcome::NotOpened)
        << static_cast<int>(*outcome);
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
    Download::DownloadTaskList tasks;
    Retrieval::OnlineAtlasContext context{
        .tree = tree,
        .viewer = viewer,
        .shareLinks = links,
        .runDirectory = dir.AsText(),
        .showBusyIndicator = [](bool) {},
        .shareService = {.root = emulator.ShareRoot()},
    };
    tree.SetSelectedIndex(2);

    EXPECT_EQ(OpenAndWait(context, tasks, 2s), Retrieval::OpenOutcome::NotDownloaded);
    EXPECT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(dir.Read("网络下载PDF"), "not a folder");
    EXPECT_FALSE(dir.Exists("甲图集.pdf"));
}

INSTANTIATE_TEST_SUITE_P(Faults, UserActionFaultTest, ::testing::ValuesIn(kAllFaults),
                         [](const auto& info) { return std::string(Faults::FaultName(info.param)); });

}  // namespace
