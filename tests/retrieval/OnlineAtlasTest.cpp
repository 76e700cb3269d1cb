#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include "ServiceEmulator.h"
#include "download/DownloadTaskList.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "retrieval/AtlasRecords.h"
#include "retrieval/OnlineAtlas.h"
#include "support/LocalServer.h"
#include "support/LogRecorder.h"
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

// Processes events until `done` holds; false when the time is up.
bool WaitUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(30000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// An online tree as the catalogue leaves it: two categories, then atlases whose links are
// elements 0, 1, ... of the list; 丙图集 has an empty link.
class OnlineAtlasTest : public ::testing::Test {
protected:
    void SetUp() override { StartEmulator(LoopbackOnAnyPorts()); }

    void StartEmulator(const Emulator::Options& options) {
        atlases.reset();
        emulator = std::make_unique<Emulator::ServiceEmulator>(options);
        ASSERT_TRUE(emulator->Start());
        tree.ClearItems();
        tree.AddItem(std::nullopt, Gbk("标准图集"));
        tree.AddItem(0, Gbk("建筑"));
        tree.AddItem(1, Gbk("[×]甲图集"));
        tree.AddItem(1, Gbk("[×]乙图集"));
        tree.AddItem(1, Gbk("[×]丙图集"));
        tree.AddItem(1, Gbk("[×]丁图集"));
        tree.AddItem(1, Gbk("[×]戊图集"));
        links = {emulator->ShareLink("iJia"), emulator->ShareLink("iYi"), "", emulator->ShareLink("iDing"),
                 emulator->ShareLink("iWu")};
        AddShare("iJia", "甲图集.pdf", Pdf("jia"));
        AddShare("iYi", "乙图集.pdf", Pdf("yi"));
        AddShare("iDing", "丁图集.pdf", Pdf("ding"));
        AddShare("iWu", "戊图集.pdf", Pdf("wu"));
        MakeAtlases();
    }

    // The same shares, served at `bytesPerSecond`, `padding` bytes each.
    void ServeSlowly(std::size_t bytesPerSecond, std::size_t padding) {
        Emulator::Options options = LoopbackOnAnyPorts();
        options.rateBytesPerSecond = bytesPerSecond;
        StartEmulator(options);
        AddShare("iJia", "甲图集.pdf", Pdf("jia", padding));
        AddShare("iYi", "乙图集.pdf", Pdf("yi", padding));
        AddShare("iDing", "丁图集.pdf", Pdf("ding", padding));
        AddShare("iWu", "戊图集.pdf", Pdf("wu", padding));
    }

    void AddShare(const std::string& id, const std::string& name, const std::string& pdf,
                  const std::function<void(Emulator::Share&)>& vary = {}) {
        Emulator::Share share;
        share.fileName = name;
        share.pdf = pdf;
        if (vary) vary(share);
        emulator->AddShare(id, share);
    }

    // `resolve` stands in for the resolver's requests when given.
    void MakeAtlases(std::function<Retrieval::ResolvedAtlas(const Text& link)> resolve = {}) {
        Retrieval::OnlineAtlasContext context{
            .tree = tree,
            .viewer = viewer,
            .shareLinks = links,
            .runDirectory = dir.AsText(),
            .showBusyIndicator = [this](bool visible) { busy.push_back(visible); },
            .shareService = {.root = emulator->ShareRoot(),
                             .probeTimeouts = {milliseconds(2000), milliseconds(2000), milliseconds(2000),
                                               milliseconds(2000)}},
            .showProgress =
                [this](const std::optional<Download::ProgressReport>& report) { shown.push_back(report); },
            .itemStateChanged = [this](std::int32_t index) { stateChanges.push_back(index); },
            .concluded = [this](std::int32_t index, Retrieval::OpenOutcome outcome) {
                outcomes.emplace_back(index, outcome);
            },
        };
        // As a program that starts again: the last one has ended (and stored its records).
        atlases.reset();
        Retrieval::AtlasDownloadsSettings settings = Retrieval::OnlineAtlases::DefaultSettings();
        settings.resolve = std::move(resolve);
        // Retries as the program makes them, but without its seconds of waiting.
        settings.downloadOptions.retry = retryPolicy;
        settings.downloadOptions.stallLimit = stallLimit;
        atlases = std::make_unique<Retrieval::OnlineAtlases>(std::move(context), tasks, std::move(settings));
    }

    // Selects the item as the tree does and returns what the selection gave at once.
    Retrieval::OpenOutcome Select(std::int32_t index) {
        tree.SetSelectedIndex(index);
        return atlases->OpenSelected();
    }

    std::optional<Retrieval::OpenOutcome> OutcomeOf(std::int32_t index) const {
        for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it)
            if (it->first == index) return it->second;
        return std::nullopt;
    }

    // Selects the item and waits until its open has come to an end.
    Retrieval::OpenOutcome Open(std::int32_t index) {
        outcomes.clear();
        const Retrieval::OpenOutcome first = Select(index);
        if (first != Retrieval::OpenOutcome::Resolving && first != Retrieval::OpenOutcome::Downloading) return first;
        EXPECT_TRUE(WaitUntil([&] { return OutcomeOf(index).has_value(); })) << index;
        return OutcomeOf(index).value_or(first);
    }

    Retrieval::AtlasState StateOf(std::int32_t index) const { return atlases->StateOfItem(index); }

    std::size_t RequestsTo(const std::string& prefix) const {
        std::size_t n = 0;
        for (auto& r : emulator->RequestsTo("share")) n += r.target.rfind(prefix, 0) == 0;
        return n;
    }
    std::string Downloaded(const std::string& name) const { return dir.Read("网络下载PDF/" + name); }
    Text AtlasPath(const std::string& name) const { return dir.AsText() + Gbk("/网络下载PDF/" + name); }
    std::vector<std::string> Messages() const { return messages.Messages(); }
    // The files of the download folder that the program reads (part files aside).
    std::vector<std::string> WholeFiles() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(dir.Path() + "/网络下载PDF")) {
            const std::string name = e.path().filename().string();
            if (name.find(".part") == std::string::npos) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    Model::TreeModel tree;
    Catalogue::ShareLinkList links;
    RecordingViewer viewer;
    std::vector<bool> busy;
    std::vector<std::optional<Download::ProgressReport>> shown;
    std::vector<std::int32_t> stateChanges;
    std::vector<std::pair<std::int32_t, Retrieval::OpenOutcome>> outcomes;
    std::unique_ptr<Emulator::ServiceEmulator> emulator;
    Download::RetryPolicy retryPolicy{.firstDelay = milliseconds(10)};
    std::chrono::seconds stallLimit{60};
    // The downloads end (cancelled and joined) with the atlases, before the list goes.
    Download::DownloadTaskList tasks;
    std::unique_ptr<Retrieval::OnlineAtlases> atlases;
};

TEST_F(OnlineAtlasTest, DownloadsMarksAndShowsTheSelectedAtlas) {
    EXPECT_EQ(Select(2), Retrieval::OpenOutcome::Resolving);
    EXPECT_EQ(busy, std::vector<bool>{true}) << "the busy sign shows while the link is resolved";
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }));
    EXPECT_EQ(OutcomeOf(2), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("jia"));
    EXPECT_EQ(tree.ItemText(2), Gbk("[√]甲图集"));
    EXPECT_EQ(tree.ItemText(3), Gbk("[×]乙图集"));
    const std::vector<Text> expected = {"SetWorkFolder " + dir.AsText(), "Open " + AtlasPath("甲图集.pdf"),
                                        "FinishOpenFirst", "FinishOpenSecond"};
    EXPECT_EQ(viewer.calls, expected);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    // From the address the resolver found.
    EXPECT_EQ(RequestsTo("/dl/iJia.pdf"), 1u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(StateOf(2), Retrieval::AtlasState::Idle);

    // The share page is read twice: by the resolver and for the file name, with the browser headers.
    std::vector<Emulator::Request> pages;
    for (auto& r : emulator->RequestsTo("share"))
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
    ASSERT_EQ(RequestsTo("/iJia"), 2u);
    tree.SetSelectedIndex(3);
    viewer.calls.clear();
    // The file is on disk: it opens at once, and the share page is not read again.
    EXPECT_EQ(Select(2), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(RequestsTo("/dl/"), 1u);
    EXPECT_EQ(RequestsTo("/iJia"), 2u);
    EXPECT_EQ(viewer.calls[1], "Open " + AtlasPath("甲图集.pdf"));
}

TEST_F(OnlineAtlasTest, APresentFileOpensEvenWhenTheLinkNoLongerResolves) {
    dir.Write("网络下载PDF/甲图集.pdf", Pdf("kept"));
    AddShare("iJia", "甲图集.pdf", Pdf("jia"), [](auto& s) { s.reply = "{\"zt\":0}"; });
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(RequestsTo("/dl/"), 0u);
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("kept"));
}

TEST_F(OnlineAtlasTest, ItemsWithoutALinkDoNothingAndRequestNothing) {
    links.pop_back();
    links.pop_back();  // 戊图集 (index 6) is now past the end of the list
    for (std::int32_t index : {-1, 0, 1, 6}) {
        EXPECT_EQ(Open(index), Retrieval::OpenOutcome::NoLink) << index;
    }
    EXPECT_TRUE(emulator->Requests().empty());
    EXPECT_EQ(std::count(busy.begin(), busy.end(), true), 0);
    EXPECT_TRUE(viewer.calls.empty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OnlineAtlasTest, AnEmptyLinkIsReportedAtOnceWithoutRequests) {
    EXPECT_EQ(Open(4), Retrieval::OpenOutcome::NotDownloaded);
    EXPECT_TRUE(emulator->Requests().empty());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], kLinkErrorText);
}

TEST_F(OnlineAtlasTest, ALinkThatGivesNoFileEndsWithTheLinkErrorWithoutADownload) {
    AddShare("iJia", "甲图集.pdf", Pdf("jia"), [](auto& s) { s.reply = "{\"zt\":0}"; });
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::NotDownloaded);
    EXPECT_EQ(RequestsTo("/dl/"), 0u);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "文件链接获取错误，可能是蓝奏云链接失效，请联系作者修改或多次打开软件重试");
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    EXPECT_TRUE(viewer.calls.empty());
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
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
    EXPECT_EQ(RequestsTo("/dl/"), 0u);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    // Nothing but the empty download folder was made (once the queue's record, written
    // off this thread, has caught up with the resolve that ended).
    atlases->Downloads().FlushKeptQueue();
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

TEST_F(OnlineAtlasTest, AFileTheViewerDoesNotAcceptEndsWithAMessage) {
    dir.Write("网络下载PDF/甲图集.pdf", "damaged");
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::NotOpened);
    // A present file is whole as it is: asking again would not change the answer.
    EXPECT_EQ(viewer.attempts, 1);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Gbk(Messages()[0]), Retrieval::NotOpenedMessage(Gbk("甲图集.pdf")));
    EXPECT_EQ(tree.ItemText(2), Gbk("[√]甲图集")) << "the file is present, only unreadable";
    EXPECT_EQ(viewer.calls.back(), "Refused " + AtlasPath("甲图集.pdf"));
}

TEST_F(OnlineAtlasTest, AFileThatGoesAwayBeforeTheViewerTakesItIsNotMarkedPresent) {
    dir.Write("网络下载PDF/甲图集.pdf", "%PDF-1.4 partial");
    viewer.onOpen = [this] { std::filesystem::remove(dir.Path() + "/网络下载PDF/甲图集.pdf"); };
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::NotDownloaded);
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], kLinkErrorText);
}

TEST_F(OnlineAtlasTest, AnAtlasIsShownOnlyOnceItsWholeFileIsInPlace) {
    ServeSlowly(200 * 1024, 300 * 1024);
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    // One attempt, on the whole file: the viewer never saw a part of it.
    EXPECT_EQ(viewer.attempts, 1);
    EXPECT_EQ(viewer.calls[1], "Open " + AtlasPath("甲图集.pdf"));
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("jia", 300 * 1024));
    // The display followed the selected atlas: its reports, ending with Finished.
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(shown.back().has_value());
    EXPECT_EQ(shown.back()->state, Download::ProgressState::Finished);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OnlineAtlasTest, AtMostThreeDownloadsRunAndTheRestQueueInTheOrderOfSelection) {
    ServeSlowly(100 * 1024, 400 * 1024);
    // 甲, 乙, 丁, 戊 selected one after the other, each before the previous has resolved.
    for (std::int32_t index : {2, 3, 5, 6}) EXPECT_EQ(Select(index), Retrieval::OpenOutcome::Resolving);
    ASSERT_TRUE(WaitUntil([&] {
        return atlases->Downloads().Running().size() == 3 && atlases->Downloads().Queued().size() == 1;
    }));
    // The first three selected run (they may have started in any order), the fourth waits.
    std::vector<Text> running = atlases->Downloads().Running();
    std::sort(running.begin(), running.end());
    std::vector<Text> firstThree = {links[0], links[1], links[3]};
    std::sort(firstThree.begin(), firstThree.end());
    EXPECT_EQ(running, firstThree);
    EXPECT_EQ(atlases->Downloads().Queued(), std::vector<Text>{links[4]});
    EXPECT_EQ(StateOf(2), Retrieval::AtlasState::Downloading);
    EXPECT_EQ(StateOf(3), Retrieval::AtlasState::Downloading);
    EXPECT_EQ(StateOf(5), Retrieval::AtlasState::Downloading);
    EXPECT_EQ(StateOf(6), Retrieval::AtlasState::Queued);
    EXPECT_EQ(RequestsTo("/dl/iWu"), 0u);
    // Each state change reached the owner for its item.
    for (std::int32_t index : {2, 3, 5, 6}) EXPECT_NE(std::count(stateChanges.begin(), stateChanges.end(), index), 0);

    // A freed slot goes to the queued atlas.
    EXPECT_TRUE(atlases->CancelDownload(3));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(6) == Retrieval::AtlasState::Downloading; }));
    EXPECT_EQ(StateOf(3), Retrieval::AtlasState::Idle);
    EXPECT_EQ(OutcomeOf(3), Retrieval::OpenOutcome::Cancelled);

    // Every other one arrives whole; only the last selected is shown.
    ASSERT_TRUE(WaitUntil([&] { return outcomes.size() == 4; }, milliseconds(60000)));
    EXPECT_EQ(OutcomeOf(2), Retrieval::OpenOutcome::Present);
    EXPECT_EQ(OutcomeOf(5), Retrieval::OpenOutcome::Present);
    EXPECT_EQ(OutcomeOf(6), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(WholeFiles(), (std::vector<std::string>{"丁图集.pdf", "戊图集.pdf", "甲图集.pdf"}));
    EXPECT_EQ(tree.ItemText(2), Gbk("[√]甲图集"));
    EXPECT_EQ(tree.ItemText(3), Gbk("[×]乙图集"));
    const std::vector<Text> expected = {"SetWorkFolder " + dir.AsText(), "Open " + AtlasPath("戊图集.pdf"),
                                        "FinishOpenFirst", "FinishOpenSecond"};
    EXPECT_EQ(viewer.calls, expected);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OnlineAtlasTest, AnAtlasOnDiskOpensAtOnceWhileAnotherDownloadsAndIsNotStolenWhenThatEnds) {
    ServeSlowly(100 * 1024, 300 * 1024);
    dir.Write("网络下载PDF/乙图集.pdf", Pdf("yi on disk"));
    ASSERT_EQ(Select(2), Retrieval::OpenOutcome::Resolving);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(2) == Retrieval::AtlasState::Downloading; }));
    EXPECT_EQ(Open(3), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(StateOf(2), Retrieval::AtlasState::Downloading) << "the first download goes on";
    // The display follows the selection: 乙图集 has no download, so it is idle.
    ASSERT_FALSE(shown.empty());
    EXPECT_FALSE(shown.back().has_value());

    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }));
    EXPECT_EQ(OutcomeOf(2), Retrieval::OpenOutcome::Present);
    EXPECT_EQ(tree.ItemText(2), Gbk("[√]甲图集"));
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("jia", 300 * 1024));
    const std::vector<Text> expected = {"SetWorkFolder " + dir.AsText(), "Open " + AtlasPath("乙图集.pdf"),
                                        "FinishOpenFirst", "FinishOpenSecond"};
    EXPECT_EQ(viewer.calls, expected);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OnlineAtlasTest, CancelStopsADownloadAndLeavesNoFileButItsPart) {
    ServeSlowly(50 * 1024, 1024 * 1024);
    ASSERT_EQ(Select(2), Retrieval::OpenOutcome::Resolving);
    ASSERT_TRUE(WaitUntil([&] { return !shown.empty() && shown.back().has_value(); }));
    EXPECT_TRUE(atlases->CancelDownload(2));
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }));
    EXPECT_EQ(OutcomeOf(2), Retrieval::OpenOutcome::Cancelled);
    EXPECT_TRUE(tasks.WaitUntilEmpty(milliseconds(5000)));
    EXPECT_EQ(WholeFiles(), std::vector<std::string>{});
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    EXPECT_TRUE(viewer.calls.empty());
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(shown.back().has_value()) << "the display of the selected atlas goes back to idle";
    EXPECT_FALSE(atlases->CancelDownload(2)) << "nothing left to cancel";
}

TEST_F(OnlineAtlasTest, CancelTakesAQueuedAtlasOffTheQueue) {
    ServeSlowly(50 * 1024, 1024 * 1024);
    for (std::int32_t index : {2, 3, 5, 6}) Select(index);
    ASSERT_TRUE(WaitUntil([&] {
        return atlases->Downloads().Running().size() == 3 && atlases->Downloads().Queued().size() == 1;
    }));
    EXPECT_TRUE(atlases->CancelDownload(6));
    EXPECT_EQ(StateOf(6), Retrieval::AtlasState::Idle);
    EXPECT_TRUE(atlases->Downloads().Queued().empty());
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(6).has_value(); }));
    EXPECT_EQ(OutcomeOf(6), Retrieval::OpenOutcome::Cancelled);
    EXPECT_EQ(RequestsTo("/dl/iWu"), 0u);
}

TEST_F(OnlineAtlasTest, DeletingADownloadedFileRemovesItAndMarksTheItemAbsent) {
    ASSERT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    ASSERT_EQ(tree.ItemText(2), Gbk("[√]甲图集"));
    EXPECT_TRUE(atlases->HasDownloadedFile(2));
    EXPECT_TRUE(atlases->DeleteDownloadedFile(2));
    EXPECT_FALSE(dir.Exists("网络下载PDF/甲图集.pdf"));
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    EXPECT_FALSE(atlases->HasDownloadedFile(2));
    EXPECT_FALSE(atlases->DeleteDownloadedFile(2));
    // A file under the catalogue's name (what the mark looks for) goes too, untouched others stay.
    dir.Write("网络下载PDF/乙图集.pdf", Pdf("yi"));
    dir.Write("网络下载PDF/丁图集.pdf", Pdf("ding"));
    tree.SetItemText(3, Gbk("[√]乙图集"));
    EXPECT_TRUE(atlases->DeleteDownloadedFile(3));
    EXPECT_EQ(tree.ItemText(3), Gbk("[×]乙图集"));
    EXPECT_EQ(WholeFiles(), std::vector<std::string>{"丁图集.pdf"});
    EXPECT_FALSE(atlases->DeleteDownloadedFile(1)) << "a category has no file";
}

TEST_F(OnlineAtlasTest, AFailedDownloadOfAnAtlasNoLongerSelectedIsReportedOnceNamingIt) {
    ServeSlowly(50 * 1024, 1024 * 1024);
    ASSERT_EQ(Select(2), Retrieval::OpenOutcome::Resolving);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(2) == Retrieval::AtlasState::Downloading; }));
    ASSERT_TRUE(WaitUntil([&] { return !shown.empty() && shown.back().has_value(); }));
    Select(1);
    emulator->Stop();  // the connection breaks off mid-body
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }));
    EXPECT_EQ(OutcomeOf(2), Retrieval::OpenOutcome::NotDownloaded);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0],
              "图集下载失败：甲图集\r\n文件链接获取错误，可能是蓝奏云链接失效，请联系作者修改或多次打开软件重试");
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    EXPECT_EQ(WholeFiles(), std::vector<std::string>{});
    EXPECT_TRUE(viewer.calls.empty());
}

TEST_F(OnlineAtlasTest, ClosingStopsEveryDownloadAndReportsNothingAfterwards) {
    ServeSlowly(50 * 1024, 1024 * 1024);
    for (std::int32_t index : {2, 3, 5, 6}) Select(index);
    ASSERT_TRUE(WaitUntil([&] { return atlases->Downloads().Running().size() == 3; }));
    atlases->Close();
    EXPECT_EQ(tasks.Count(), 0u);
    const std::size_t outcomesAtClose = outcomes.size();
    const std::size_t shownAtClose = shown.size();
    WaitUntil([] { return false; }, milliseconds(300));
    EXPECT_EQ(outcomes.size(), outcomesAtClose);
    EXPECT_EQ(shown.size(), shownAtClose);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(WholeFiles(), std::vector<std::string>{});
    EXPECT_EQ(Select(2), Retrieval::OpenOutcome::Resolving);
    EXPECT_EQ(StateOf(2), Retrieval::AtlasState::Idle) << "nothing starts after closing";
}

// Closing while a share link is being resolved stops the resolve's request at once; the
// share page would take a minute to come and the page read waits up to half of that.
TEST_F(OnlineAtlasTest, ClosingDuringAResolveStopsItsRequestInsteadOfWaitingForItsTimeOut) {
    TestSupport::RawHttpServer stalled([](const std::string&) {
        return std::vector<TestSupport::RawChunk>{
            {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9000\r\n\r\n<html>", 0},
            {"</html>", 60000}};
    });
    links[0] = stalled.Url("/iJia");
    EXPECT_EQ(Select(2), Retrieval::OpenOutcome::Resolving);
    ASSERT_TRUE(WaitUntil([&] { return !stalled.Requests().empty(); }));
    const TestSupport::LogRecorder log;
    atlases->Close();
    const std::vector<std::string> lines = TestSupport::LogRecorder::Lines();
    ASSERT_GE(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], ::testing::StartsWith("tavrin.net: GET " + stalled.Url("/iJia") + ": "));
    EXPECT_THAT(lines[0], ::testing::HasSubstr("abort"));
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(Messages().empty());
}

// With every service stopped, every atlas on disk opens at once and nothing is asked of the
// network: under the name its share page gave when it was downloaded, which may differ
// from the catalogue's, or under the catalogue's name.
TEST_F(OnlineAtlasTest, EveryAtlasOnDiskOpensWithEveryServiceStoppedAndWithoutARequest) {
    AddShare("iDing", "丁图集（2019版）.pdf", Pdf("ding"));
    for (std::int32_t index : {2, 3, 5}) ASSERT_EQ(Open(index), Retrieval::OpenOutcome::Opened) << index;
    ASSERT_EQ(WholeFiles(), (std::vector<std::string>{"丁图集（2019版）.pdf", "乙图集.pdf", "甲图集.pdf"}));
    for (std::int32_t index : {2, 3, 5}) ASSERT_EQ(tree.ItemText(index).substr(0, 4), Gbk("[√]")) << index;

    emulator->Stop();
    const std::size_t requestsSoFar = emulator->Requests().size();
    // The program starts again: of the last run only what is on disk is left. A resolve
    // would count here and find nothing.
    int resolves = 0;
    MakeAtlases([&resolves](const Text&) {
        ++resolves;
        return Retrieval::ResolvedAtlas{};
    });
    busy.clear();
    viewer.calls.clear();
    const std::pair<std::int32_t, std::string> expected[] = {
        {2, "甲图集.pdf"}, {3, "乙图集.pdf"}, {5, "丁图集（2019版）.pdf"}};
    for (const auto& [index, name] : expected) {
        viewer.calls.clear();
        EXPECT_EQ(Select(index), Retrieval::OpenOutcome::Opened) << index;
        EXPECT_EQ(viewer.calls, (std::vector<Text>{"SetWorkFolder " + dir.AsText(), "Open " + AtlasPath(name),
                                                   "FinishOpenFirst", "FinishOpenSecond"}));
    }
    // After a restart the catalogue's marks, made from item names alone, find no 丁图集.pdf;
    // the records mark it present. A record whose file is gone marks nothing.
    tree.SetItemText(5, Gbk("[×]丁图集"));
    std::filesystem::remove(dir.Path() + "/网络下载PDF/乙图集.pdf");
    tree.SetItemText(3, Gbk("[×]乙图集"));
    atlases->MarkRecordedAtlases();
    EXPECT_EQ(tree.ItemText(5), Gbk("[√]丁图集"));
    EXPECT_EQ(tree.ItemText(3), Gbk("[×]乙图集"));
    EXPECT_EQ(tree.ItemText(4), Gbk("[×]丙图集"));
    // Marked absent or not, it opens.
    tree.SetItemText(5, Gbk("[×]丁图集"));
    tree.SetSelectedIndex(1);
    EXPECT_EQ(Select(5), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(tree.ItemText(5), Gbk("[√]丁图集"));
    EXPECT_EQ(viewer.calls.back(), "FinishOpenSecond");

    EXPECT_EQ(resolves, 0);
    EXPECT_EQ(emulator->Requests().size(), requestsSoFar);
    EXPECT_EQ(std::count(busy.begin(), busy.end(), true), 0) << "no busy sign for a file on disk";
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(RequestsTo("/dl/"), 3u);
}

TEST_F(OnlineAtlasTest, TheShareNameIsRecordedWhenADownloadEndsOrAResolveFindsTheFileAndForgottenOnDelete) {
    // The file is written off the window thread; read it once what is due is written.
    const auto records = [this] {
        atlases->FlushRecords();
        return Retrieval::AtlasRecords(dir.AsText() + "/AtlasRecords.ini");
    };
    AddShare("iDing", "丁图集（2019版）.pdf", Pdf("ding"));
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_EQ(Open(5), Retrieval::OpenOutcome::Opened);
    const auto after = std::chrono::system_clock::now();
    std::optional<Retrieval::AtlasRecord> ding = records().Find(links[3]);
    ASSERT_TRUE(ding.has_value());
    EXPECT_EQ(ding->shareName, Gbk("丁图集（2019版）.pdf"));
    EXPECT_EQ(ding->catalogueName, Gbk("丁图集"));
    ASSERT_TRUE(ding->downloadedAt.has_value());
    EXPECT_GE(*ding->downloadedAt, before);
    EXPECT_LE(*ding->downloadedAt, after);

    // A file stored under its share page's name before there were records: the resolve
    // finds it and records it, without a download.
    AddShare("iYi", "乙图集-修订.pdf", Pdf("yi"));
    dir.Write("网络下载PDF/乙图集-修订.pdf", Pdf("yi on disk"));
    ASSERT_EQ(Open(3), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(RequestsTo("/dl/iYi"), 0u);
    std::optional<Retrieval::AtlasRecord> yi = records().Find(links[1]);
    ASSERT_TRUE(yi.has_value());
    EXPECT_EQ(yi->shareName, Gbk("乙图集-修订.pdf"));
    EXPECT_EQ(yi->catalogueName, Gbk("乙图集"));

    EXPECT_TRUE(atlases->DeleteDownloadedFile(5));
    EXPECT_FALSE(records().Find(links[3]).has_value());
    EXPECT_TRUE(records().Find(links[1]).has_value());
    EXPECT_EQ(WholeFiles(), std::vector<std::string>{"乙图集-修订.pdf"});
}

TEST_F(OnlineAtlasTest, ADamagedRecordFileIsNoHindranceAndIsReplacedByASoundOne) {
    dir.Write("AtlasRecords.ini", std::string("\x00\xFF[0]\r\nlink=\r\nshareName=\xC0\r\n[", 28));
    MakeAtlases();
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    EXPECT_TRUE(Messages().empty());
    atlases->FlushRecords();
    const Retrieval::AtlasRecords records(dir.AsText() + "/AtlasRecords.ini");
    ASSERT_EQ(records.All().size(), 1u);
    EXPECT_EQ(records.All()[0].link, links[0]);
    EXPECT_EQ(records.All()[0].shareName, Gbk("甲图集.pdf"));
}

// The record file lies in the data folder, where anything may have changed it: a name in it
// that leads out of the download folder is neither opened nor deleted.
TEST_F(OnlineAtlasTest, ARecordNamingAFileOutsideTheDownloadFolderIsNotFollowed) {
    dir.Write("victim.pdf", Pdf("outside"));
    std::filesystem::create_directories(dir.Path() + "/网络下载PDF");  // so that "../" leads somewhere
    dir.Write("AtlasRecords.ini", "[0]\r\nlink=" + links[0] +
                                      "\r\nshareName=../victim.pdf\r\ncatalogueName=x\r\ndownloadedAt=\r\n");
    MakeAtlases();
    EXPECT_FALSE(atlases->HasDownloadedFile(2));
    EXPECT_FALSE(atlases->DeleteDownloadedFile(2));
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(viewer.calls[1], "Open " + AtlasPath("甲图集.pdf")) << "under the share page's name";
    EXPECT_TRUE(atlases->DeleteDownloadedFile(2));
    EXPECT_EQ(dir.Read("victim.pdf"), Pdf("outside"));
}

TEST_F(OnlineAtlasTest, DeletingTheShownAtlasEmptiesTheViewerAndDeletingAnotherLeavesIt) {
    ASSERT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    dir.Write("网络下载PDF/乙图集.pdf", Pdf("yi"));
    viewer.calls.clear();
    EXPECT_TRUE(atlases->DeleteDownloadedFile(3));
    EXPECT_TRUE(viewer.calls.empty()) << "another atlas: the viewer keeps what it shows";
    EXPECT_TRUE(atlases->DeleteDownloadedFile(2));
    // An empty path empties the viewer.
    EXPECT_EQ(viewer.calls, std::vector<Text>{"Refused "});

    // A file the viewer refused is not shown: deleting it leaves the viewer as it is.
    dir.Write("网络下载PDF/乙图集.pdf", "damaged");
    ASSERT_EQ(Open(3), Retrieval::OpenOutcome::NotOpened);
    viewer.calls.clear();
    EXPECT_TRUE(atlases->DeleteDownloadedFile(3));
    EXPECT_TRUE(viewer.calls.empty());
}

struct EscapingCase {
    const char* name;
    std::string text;  // the catalogue's item text, program text
};

void PrintTo(const EscapingCase& c, std::ostream* os) { *os << c.name; }

class EscapingItemText : public OnlineAtlasTest, public ::testing::WithParamInterface<EscapingCase> {};

// An item text that would lead out of the download folder once made into a path is never
// used as one: marked absent though something is there, never deleted, and opened only
// under the name its share page gives.
TEST_P(EscapingItemText, IsNeverUsedAsAPath) {
    const Text text = GetParam().text;
    // Where the text would lead, as the disk resolves the path made of it (ending at a NUL).
    std::string target = dir.Path() + "/网络下载PDF/" + Platform::TextToUtf8(text) + ".pdf";
    target = target.substr(0, target.find('\0'));
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    {
        std::ofstream out(target, std::ios::binary);
        out << Pdf("not ours");
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(target)) << target;

    Model::TreeModel catalogue;
    catalogue.AddItem(std::nullopt, Gbk("标准图集"));
    catalogue.AddItem(0, text);
    Catalogue::MarkPresence(catalogue, dir.AsText());
    EXPECT_EQ(catalogue.ItemText(1), Gbk("[×]") + text);

    tree.SetItemText(2, catalogue.ItemText(1));
    EXPECT_FALSE(atlases->HasDownloadedFile(2));
    EXPECT_FALSE(atlases->DeleteDownloadedFile(2));

    // Opened from the share page's name: read from the service and stored under it.
    EXPECT_EQ(Select(2), Retrieval::OpenOutcome::Resolving);
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }));
    EXPECT_EQ(OutcomeOf(2), Retrieval::OpenOutcome::Opened);
    EXPECT_EQ(viewer.calls[1], "Open " + AtlasPath("甲图集.pdf"));
    EXPECT_EQ(RequestsTo("/iJia"), 2u);

    // Deleting removes that file and nothing else.
    EXPECT_TRUE(atlases->DeleteDownloadedFile(2));
    EXPECT_FALSE(dir.Exists("网络下载PDF/甲图集.pdf"));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), Pdf("not ours"));
    EXPECT_TRUE(Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapingItemText,
    ::testing::Values(EscapingCase{"ForwardSlash", Gbk("分册/甲图集")},
                      EscapingCase{"ParentFolder", Gbk("../victim")},
                      EscapingCase{"Backslash", Gbk("..\\victim")},
                      EscapingCase{"DotDot", ".."},
                      EscapingCase{"Drive", "C:x"},
                      EscapingCase{"Absolute", "/etc/x"},
                      EscapingCase{"Tab", "a\tb"},
                      EscapingCase{"LineBreak", Gbk("甲\n图集")},
                      EscapingCase{"Nul", std::string("victim\0tail", 11)}),
    [](const auto& info) { return std::string(info.param.name); });

// A download whose body never comes is given up at the stall limit: the open ends with the
// link error, nothing is kept, and the item tells why until it is asked for again.
TEST_F(OnlineAtlasTest, ADownloadWithoutDataIsGivenUpAndTheItemTellsWhy) {
    // The file link redirects to a download whose head comes and whose body never does.
    int port = 0;
    TestSupport::RawHttpServer silent([&port](const std::string& request) {
        if (request.find(" /file/") != std::string::npos) {
            return std::vector<TestSupport::RawChunk>{
                {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(port) +
                     "/dl.pdf\r\nContent-Length: 0\r\n\r\n",
                 0}};
        }
        return std::vector<TestSupport::RawChunk>{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 0},
                                                  {"", 20000}};
    });
    port = silent.Port();
    AddShare("iJia", "甲图集.pdf", Pdf("jia"), [&](auto& s) {
        s.dom = "http:\\/\\/127.0.0.1:" + std::to_string(silent.Port());
    });
    stallLimit = std::chrono::seconds(1);
    retryPolicy.retries = 0;
    MakeAtlases();
    EXPECT_EQ(atlases->FailureNoteOfItem(2), "");
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::NotDownloaded);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], kLinkErrorText);
    EXPECT_EQ(WholeFiles(), std::vector<std::string>{});
    const Text note = atlases->FailureNoteOfItem(2);
    EXPECT_EQ(note.rfind(Gbk("下载失败："), 0), 0u) << note;
    EXPECT_GT(note.size(), Gbk("下载失败：").size());
    EXPECT_EQ(atlases->FailureNoteOfItem(3), "");
    // Asked for again: the old reason goes at once.
    EXPECT_EQ(Select(2), Retrieval::OpenOutcome::Resolving);
    EXPECT_EQ(atlases->FailureNoteOfItem(2), "");
    atlases->Close();
}

// The download address answers with an error page and status 200: nothing is stored
// under the atlas's name, and the user is told the download was no PDF.
TEST_F(OnlineAtlasTest, AnErrorPageInsteadOfThePdfIsNotKeptAndTheUserIsTold) {
    AddShare("iJia", "甲图集.pdf", "<html><body>busy, try again</body></html>");
    EXPECT_EQ(Open(2), Retrieval::OpenOutcome::NotDownloaded);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "下载的文件不是有效的PDF：甲图集.pdf");
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "/网络下载PDF"));
    EXPECT_TRUE(viewer.calls.empty());
}

// A download that fails in a passing way says so in the item's tooltip while it waits to
// be tried again, and a cancel then ends the wait at once.
TEST_F(OnlineAtlasTest, ADownloadWaitingForItsRetrySaysSoAndACancelEndsTheWait) {
    TestSupport::RawHttpServer busy([](const std::string&) {
        return std::vector<TestSupport::RawChunk>{
            {TestSupport::RawHttpServer::Response("HTTP/1.1 503 Service Unavailable", {}, "busy"), 0}};
    });
    retryPolicy.firstDelay = milliseconds(600000);  // only the cancel can end this wait
    MakeAtlases([&](const Text&) { return Retrieval::ResolvedAtlas{busy.Url("/a.pdf"), Gbk("甲图集.pdf")}; });
    EXPECT_TRUE(atlases->RetryNoteOfItem(2).empty());
    ASSERT_EQ(Select(2), Retrieval::OpenOutcome::Resolving);
    stateChanges.clear();
    ASSERT_TRUE(WaitUntil([&] { return !atlases->RetryNoteOfItem(2).empty(); }));
    EXPECT_EQ(Platform::TextToUtf8(atlases->RetryNoteOfItem(2)), "重试中（1 / 3）");
    EXPECT_NE(std::find(stateChanges.begin(), stateChanges.end(), 2), stateChanges.end()) << "the tooltip is not redrawn";
    EXPECT_EQ(StateOf(2), Retrieval::AtlasState::Downloading);
    EXPECT_TRUE(atlases->CancelDownload(2));
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }, milliseconds(10000)));
    EXPECT_EQ(OutcomeOf(2), Retrieval::OpenOutcome::Cancelled);
    EXPECT_TRUE(atlases->RetryNoteOfItem(2).empty());
    EXPECT_EQ(busy.Requests().size(), 1u);
    EXPECT_EQ(Platform::TextToUtf8(Retrieval::RetryNote(2, 3)), "重试中（2 / 3）");
}

// 甲图集 was downloaded from a link the catalogue no longer gives it.
class OnlineAtlasNewerVersionTest : public OnlineAtlasTest {
protected:
    void SetUp() override {
        OnlineAtlasTest::SetUp();
        dir.Write("网络下载PDF/甲图集.pdf", Pdf("old"));
        Retrieval::AtlasRecords records(Retrieval::AtlasRecords::PathIn(dir.AsText()));
        ASSERT_TRUE(records.Put({.link = "https://old.example/iJiaOld",
                                 .shareName = Gbk("甲图集.pdf"),
                                 .catalogueName = Gbk("甲图集"),
                                 .downloadedAt = std::chrono::sys_seconds(std::chrono::seconds(1700000000))}));
    }
};

TEST_F(OnlineAtlasNewerVersionTest, IsToldOnlyForAnAtlasOnDiskWhoseLinkChanged) {
    MakeAtlases();
    EXPECT_TRUE(atlases->MayHaveNewerVersion(2));
    for (std::int32_t index : {0, 1, 3, 4, 5, 6}) EXPECT_FALSE(atlases->MayHaveNewerVersion(index)) << index;
    EXPECT_EQ(Platform::TextToUtf8(Retrieval::kMayHaveNewerVersionText), "可能有新版本");
    // A record of the data folder may have been edited: a name outside the download folder
    // is never taken for the atlas's file (nor removed when it is replaced).
    dir.Write("outside.pdf", Pdf("outside"));
    Retrieval::AtlasRecords records(Retrieval::AtlasRecords::PathIn(dir.AsText()));
    ASSERT_TRUE(records.Put({.link = "https://old.example/iYiOld", .shareName = "../outside.pdf",
                             .catalogueName = Gbk("乙图集")}));
    MakeAtlases();
    EXPECT_FALSE(atlases->MayHaveNewerVersion(3));
    EXPECT_FALSE(atlases->Redownload(3));
    EXPECT_TRUE(atlases->MayHaveNewerVersion(2));
    // Its file gone, there is nothing to replace.
    std::filesystem::remove(dir.Path() + "/网络下载PDF/甲图集.pdf");
    EXPECT_FALSE(atlases->MayHaveNewerVersion(2));
    EXPECT_FALSE(atlases->Redownload(2));
}

// Two atlases of one name in different categories, with different links: the one never
// downloaded is not taken for the other's download, neither by its badge nor by 重新下载.
TEST_F(OnlineAtlasTest, ANamesakeNeverDownloadedHasNoBadgeAndItsRedownloadDeletesNothing) {
    tree.ClearItems();
    tree.AddItem(std::nullopt, Gbk("标准图集"));
    tree.AddItem(0, Gbk("[×]建筑"));
    tree.AddItem(1, Gbk("[×]甲图集"));
    tree.AddItem(0, Gbk("[×]结构"));
    tree.AddItem(3, Gbk("[×]甲图集"));
    AddShare("iJia2", "甲图集（结构）.pdf", Pdf("jia2"));
    links = {emulator->ShareLink("iJia"), "", emulator->ShareLink("iJia2")};
    MakeAtlases();
    ASSERT_EQ(Open(2), Retrieval::OpenOutcome::Opened);
    const auto untouched = [&] {
        EXPECT_EQ(WholeFiles(), std::vector<std::string>{"甲图集.pdf"});
        EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("jia"));
        EXPECT_TRUE(atlases->Records().Find(links[0]).has_value());
    };
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "in the run that downloaded it");
        if (restarted) MakeAtlases();
        for (std::int32_t index : {2, 4}) EXPECT_FALSE(atlases->MayHaveNewerVersion(index)) << index;
        EXPECT_FALSE(atlases->Redownload(4));
        EXPECT_EQ(StateOf(4), Retrieval::AtlasState::Idle);
        untouched();
    }
    EXPECT_EQ(RequestsTo("/dl/iJia2"), 0u);

    // The catalogue gives the downloaded one a new link: that one, and only that one, may
    // have a newer version.
    AddShare("iJiaNew", "甲图集.pdf", Pdf("jia new"));
    links[0] = emulator->ShareLink("iJiaNew");
    MakeAtlases();
    EXPECT_TRUE(atlases->MayHaveNewerVersion(2));
    EXPECT_FALSE(atlases->MayHaveNewerVersion(4));
    EXPECT_FALSE(atlases->Redownload(4));
    outcomes.clear();
    ASSERT_TRUE(atlases->Redownload(2));
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }));
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("jia new"));
    EXPECT_EQ(RequestsTo("/dl/iJia2"), 0u);
    EXPECT_TRUE(Messages().empty());
}

// Records written before places were kept: one whose link the catalogue still has learns
// its place from it; one whose link is gone stands for the item of its name only while no
// other item bears that name.
TEST_F(OnlineAtlasNewerVersionTest, OlderRecordsLearnTheirPlaceAndStandOnlyForAnItemOfAUniqueName) {
    dir.Write("网络下载PDF/乙图集.pdf", Pdf("yi"));
    {
        Retrieval::AtlasRecords records(Retrieval::AtlasRecords::PathIn(dir.AsText()));
        ASSERT_TRUE(records.Put({.link = links[1], .shareName = Gbk("乙图集.pdf"), .catalogueName = Gbk("乙图集")}));
    }
    tree.AddItem(0, Gbk("[×]甲图集"));  // item 7, a namesake in another category
    links.push_back(emulator->ShareLink("iJia2"));
    MakeAtlases();
    atlases->MarkRecordedAtlases();
    atlases->FlushRecords();
    const Retrieval::AtlasRecords stored(Retrieval::AtlasRecords::PathIn(dir.AsText()));
    EXPECT_EQ(stored.Find(links[1])->cataloguePlace, Gbk("标准图集\x1F建筑\x1F乙图集"));
    EXPECT_TRUE(stored.Find("https://old.example/iJiaOld")->cataloguePlace.empty());
    for (std::int32_t index : {2, 7}) {
        EXPECT_FALSE(atlases->MayHaveNewerVersion(index)) << index;
        EXPECT_FALSE(atlases->Redownload(index)) << index;
    }
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("old"));
}

TEST_F(OnlineAtlasNewerVersionTest, DownloadingAgainKeepsTheOldFileUntilTheNewOneIsWhole) {
    ServeSlowly(200 * 1024, 300 * 1024);
    MakeAtlases();
    ASSERT_TRUE(atlases->Redownload(2));
    EXPECT_FALSE(atlases->Redownload(2)) << "once is enough";
    ASSERT_TRUE(WaitUntil([&] { return StateOf(2) == Retrieval::AtlasState::Downloading; }));
    ASSERT_TRUE(WaitUntil([&] { return dir.Exists("网络下载PDF/甲图集.pdf.part"); }));
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("old")) << "the old file went before the new one was whole";
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }));
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("jia", 300 * 1024));
    EXPECT_EQ(WholeFiles(), std::vector<std::string>{"甲图集.pdf"});
    EXPECT_TRUE(atlases->Records().Find(links[0]).has_value());
    EXPECT_FALSE(atlases->Records().Find("https://old.example/iJiaOld").has_value());
    EXPECT_FALSE(atlases->MayHaveNewerVersion(2));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(OnlineAtlasNewerVersionTest, ANewFileUnderAnotherNameTakesTheOldOnesPlace) {
    AddShare("iJia", "甲图集（第二版）.pdf", Pdf("jia2"));
    MakeAtlases();
    ASSERT_TRUE(atlases->Redownload(2));
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }));
    EXPECT_EQ(WholeFiles(), std::vector<std::string>{"甲图集（第二版）.pdf"});
    EXPECT_EQ(Downloaded("甲图集（第二版）.pdf"), Pdf("jia2"));
    EXPECT_EQ(atlases->Records().Find(links[0])->shareName, Gbk("甲图集（第二版）.pdf"));
    EXPECT_FALSE(atlases->MayHaveNewerVersion(2));
}

TEST_F(OnlineAtlasNewerVersionTest, AFailingDownloadLeavesTheOldFileAndItsRecord) {
    TestSupport::RawHttpServer gone([](const std::string&) {
        return std::vector<TestSupport::RawChunk>{
            {TestSupport::RawHttpServer::Response("HTTP/1.1 404 Not Found", {}, "gone"), 0}};
    });
    MakeAtlases([&](const Text&) { return Retrieval::ResolvedAtlas{gone.Url("/a.pdf"), Gbk("甲图集.pdf")}; });
    ASSERT_TRUE(atlases->Redownload(2));
    ASSERT_TRUE(WaitUntil([&] { return OutcomeOf(2).has_value(); }));
    EXPECT_EQ(OutcomeOf(2), Retrieval::OpenOutcome::NotDownloaded);
    EXPECT_EQ(Downloaded("甲图集.pdf"), Pdf("old"));
    EXPECT_TRUE(atlases->Records().Find("https://old.example/iJiaOld").has_value());
    EXPECT_TRUE(atlases->MayHaveNewerVersion(2)) << "it can be tried again";
    EXPECT_EQ(Messages().size(), 1u) << "the failure is reported once";
}

}  // namespace

