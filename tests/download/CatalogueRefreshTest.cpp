#include <gtest/gtest.h>

#include <chrono>

#include "catalogue/CatalogueRefresh.h"
#include "download/DownloadServer.h"
#include "download/DownloadTaskList.h"
#include "platform/Clock.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "model/TreeModel.h"

namespace {

using Catalogue::RefreshResult;
using TestSupport::Gbk;

const std::string kOldCatalogue = "[0]\r\ntest=Old@@-1\r\n";
const std::string kRefreshedMessage = "已重新下载配置文件，如无变化则无更新";
const std::string kKeptOldMessage = "配置文件下载失败，已保留原有目录，请稍后重试";

// The refresh as the shell wires it: the fetch is a background download (task id 0, no
// progress) that renames its file into place when complete, and the wait watches the task.
class CatalogueRefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("ZXData.ini", kOldCatalogue);
        tree.AddItem(std::nullopt, "Old");
        links.push_back("old-link");
    }
    RefreshResult Refresh(const std::string& path, std::int32_t limitMs = 10000) {
        Catalogue::RefreshWait wait;
        wait.limitMs = limitMs;
        wait.fetching = [this](const Text& target) { return tasks.IsDownloading(target); };
        return Catalogue::RefreshCatalogue(
            tree, links, dir.AsText(),
            [&](const Text&, const Text& target) {
                Download::DownloadOptions options;
                options.writeMode = Download::WriteMode::ReplaceWhenComplete;
                Download::StartDownload(tasks, server.Url(path), target, std::nullopt, 0, options);
            },
            wait);
    }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    DownloadTest::DownloadServer server;
    Download::DownloadTaskList tasks;
    Model::TreeModel tree;
    Catalogue::ShareLinkList links;
};

TEST_F(CatalogueRefreshTest, CompleteDownloadReplacesTheCatalogueAndRebuildsTreeAndLinks) {
    const std::string fresh = Gbk("[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n[2]\r\ntest=甲图集@@1%%L1\r\n");
    server.SetCatalogue(fresh);
    EXPECT_EQ(Refresh("/catalogue"), RefreshResult::Refreshed);
    EXPECT_EQ(dir.Read("ZXData.ini"), fresh);
    EXPECT_FALSE(dir.Exists("ZXData.ini.new"));
    ASSERT_EQ(tree.ItemCount(), 3);
    EXPECT_EQ(tree.ItemText(0), Gbk("标准图集"));
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    EXPECT_TRUE(tree.IsExpanded(1));
    EXPECT_EQ(links, Catalogue::ShareLinkList{"L1"});
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{kRefreshedMessage});
}

struct FailedFetchCase {
    const char* name;
    std::string path;
};

class CatalogueRefreshFailureTest : public CatalogueRefreshTest,
                                    public ::testing::WithParamInterface<FailedFetchCase> {};

TEST_P(CatalogueRefreshFailureTest, FailedFetchKeepsTheOldCatalogueAndSaysSo) {
    server.SetCatalogue("<html>server error</html>", 500);
    const auto before = Platform::TickCount64();
    EXPECT_EQ(Refresh(GetParam().path), RefreshResult::KeptOld);
    // The wait ends with the failed task, not at the limit.
    EXPECT_LT(Platform::TickCount64() - before, 5000);
    EXPECT_EQ(dir.Read("ZXData.ini"), kOldCatalogue);
    ASSERT_EQ(tree.ItemCount(), 1);
    EXPECT_EQ(tree.ItemText(0), "Old");
    EXPECT_EQ(links, Catalogue::ShareLinkList{"old-link"});
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{kKeptOldMessage});
}

INSTANTIATE_TEST_SUITE_P(Fetches, CatalogueRefreshFailureTest,
                         ::testing::Values(FailedFetchCase{"ErrorStatus", "/catalogue"},
                                           FailedFetchCase{"CutOff", "/cut/3000"},
                                           FailedFetchCase{"EmptyBody", "/empty"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogueRefreshTest, FetchThatOutlastsTheLimitKeepsTheOldCatalogue) {
    EXPECT_EQ(Refresh("/slow/30/100/100", 500), RefreshResult::KeptOld);
    EXPECT_EQ(dir.Read("ZXData.ini"), kOldCatalogue);
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{kKeptOldMessage});
}

TEST_F(CatalogueRefreshTest, SecondClickDuringTheWaitDoesNotStartASecondRefresh) {
    server.SetCatalogue(kOldCatalogue);
    std::optional<RefreshResult> inner;
    const auto outer = Catalogue::RefreshCatalogue(tree, links, dir.AsText(), [&](const Text&, const Text& target) {
        // As if 按钮5 were clicked again while the first refresh waits.
        inner = Catalogue::RefreshCatalogue(tree, links, dir.AsText(), [](const Text&, const Text&) {});
        dir.Write("ZXData.ini.new", kOldCatalogue);
    });
    EXPECT_EQ(outer, RefreshResult::Refreshed);
    EXPECT_EQ(inner, RefreshResult::AlreadyRunning);
    EXPECT_EQ(messages.Messages().size(), 1u);
}

}  // namespace
