// The main window at start: it appears at once, a missing catalogue is fetched in the
// background and fills the online tree when it arrives, a catalogue that cannot be
// fetched is reported in one line over the tree, and the refresh button retries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/CatalogueHooks.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "model/TreeModel.h"
#include "platform/RunDirectory.h"
#include "support/LocalServer.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "ui/BusyIndicator.h"
#include "ui/PdfViewerComponent.h"
#include "ui/TreeView.h"

namespace {

using TestSupport::Gbk;
using namespace std::chrono_literals;

constexpr int kWaitMs = 20000;
const std::string kUnavailable = "无法获取在线目录，请检查网络连接后点击“检查在线图集更新”重试";
const std::string kRefreshed = "已重新下载配置文件，如无变化则无更新";
const std::string kStillFetching = "正在下载在线目录，请等待下载完成后再试";

std::string SampleCatalogue() {
    const char* values[] = {"标准图集@@-1", "建筑@@0", "甲图集@@1%%L1", "乙图集@@-1%%L2", "丙图集@@9%%L3"};
    std::string out;
    for (int k = 0; k < 5; ++k) out += "[" + std::to_string(k) + "]\r\ntest=" + values[k] + "\r\n";
    return Gbk(out);
}

// Serves the sample catalogue, each answer held back until the test opens the gate.
class GatedCatalogueServer {
public:
    explicit GatedCatalogueServer(bool open) : open_(open) {
        server_.Routes().Get("/ZXData.ini", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++requests_;
            gate_.wait_for(lock, 15s, [this] { return open_; });
            response.set_content(SampleCatalogue(), "text/plain");
        });
        server_.Start();
    }
    ~GatedCatalogueServer() { Open(); }
    Text Url() const { return server_.Url("/ZXData.ini"); }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        gate_.notify_all();
    }
    int Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::condition_variable gate_;
    bool open_;
    int requests_ = 0;
    TestSupport::LocalHttpServer server_;
};

class StartUpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Ui::LoadPdfViewerComponent(qEnvironmentVariable("TAVRIN_BIN_DIR")).loaded);
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
    }
    // The window as main() makes it, with its catalogue fetched from `url`.
    void Start(const Text& url) {
        Platform::SetRunDirectory(dir.AsText());
        window = std::make_unique<App::MainWindow>(globals);
        App::CatalogueFetchOf(*window).SetUrl(url);
        window->StartUp();
        window->show();
    }
    int Items() const { return window->OnlineTree().ItemCount(); }
    bool Busy() const { return !window->PictureBox1()->isHidden(); }
    QLabel* Line() const { return App::CatalogueStatusLine(*window); }
    bool LineShown() const { return Line() && !Line()->isHidden(); }
    std::vector<std::string> Messages() const { return messages.Messages(); }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    App::Globals globals;
    std::unique_ptr<App::MainWindow> window;
};

TEST_F(StartUpTest, WindowAppearsBeforeASlowCatalogueAndTheTreeFillsWhenItArrives) {
    GatedCatalogueServer server(false);
    Start(server.Url());
    // StartUp has returned and the window is up while the server still holds its answer.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(Busy());
    EXPECT_EQ(Items(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests() == 1; }, kWaitMs));
    QTest::qWait(100);
    EXPECT_TRUE(Busy());
    EXPECT_EQ(Items(), 0);

    server.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Items() == 5; }, kWaitMs));
    EXPECT_EQ(window->OnlineTree().ItemText(0), Gbk("标准图集"));
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[×]甲图集"));
    EXPECT_EQ(globals.shareLinkList, (Catalogue::ShareLinkList{"L1", "L2", "L3"}));
    EXPECT_TRUE(window->OnlineTree().IsExpanded(1));
    EXPECT_FALSE(Busy());
    EXPECT_FALSE(LineShown());
    EXPECT_EQ(dir.Read("ZXData.ini"), SampleCatalogue());
    EXPECT_FALSE(dir.Exists("ZXData.ini.new"));
    // Filling the tree at start is no refresh: nothing to tell.
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StartUpTest, UnreachableServerIsToldInOneLineAndTheRefreshButtonRetries) {
    Start("http://127.0.0.1:" + std::to_string(TestSupport::UnusedLoopbackPort()) + "/ZXData.ini");
    ASSERT_TRUE(QTest::qWaitFor([&] { return LineShown(); }, kWaitMs));
    EXPECT_EQ(Line()->text().toStdString(), kUnavailable);
    EXPECT_EQ(Line()->accessibleName().toStdString(), kUnavailable);
    // The line spans the tree, also after the tree is widened.
    const int treeWidth = window->TreeBox1()->width();
    EXPECT_EQ(Line()->width(), treeWidth - 8);
    window->TreeViewerSplitter()->setSizes({treeWidth + 120, 400});
    ASSERT_GT(window->TreeBox1()->width(), treeWidth);
    EXPECT_EQ(Line()->width(), window->TreeBox1()->width() - 8);
    // The line is no catalogue item: tree, links and files stay empty.
    EXPECT_EQ(Items(), 0);
    EXPECT_TRUE(globals.shareLinkList.empty());
    EXPECT_FALSE(dir.Exists("ZXData.ini"));
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(Messages().empty());

    // A retry that fails again says so in a message too.
    QTest::mouseClick(window->Button5(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Messages().empty(); }, kWaitMs));
    EXPECT_EQ(Messages(), std::vector<std::string>{kUnavailable});
    EXPECT_TRUE(LineShown());
    EXPECT_EQ(Items(), 0);

    GatedCatalogueServer server(true);
    App::CatalogueFetchOf(*window).SetUrl(server.Url());
    QTest::mouseClick(window->Button5(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Messages().size() == 2; }, kWaitMs));
    EXPECT_EQ(Messages()[1], kRefreshed);
    EXPECT_EQ(Items(), 5);
    EXPECT_EQ(globals.shareLinkList, (Catalogue::ShareLinkList{"L1", "L2", "L3"}));
    EXPECT_FALSE(LineShown());
    EXPECT_FALSE(Busy());
    EXPECT_EQ(dir.Read("ZXData.ini"), SampleCatalogue());
}

TEST_F(StartUpTest, SecondRefreshWhileTheFetchRunsIsRefusedAndTheOldTreeStaysMeanwhile) {
    const std::string old = Gbk("[0]\r\ntest=旧目录@@-1\r\n");
    dir.Write("ZXData.ini", old);
    GatedCatalogueServer server(false);
    Start(server.Url());
    // A catalogue on disk is read at once and not fetched.
    ASSERT_EQ(Items(), 1);
    EXPECT_FALSE(Busy());
    EXPECT_EQ(server.Requests(), 0);

    QTest::mouseClick(window->Button5(), Qt::LeftButton);
    EXPECT_TRUE(Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests() == 1; }, kWaitMs));
    EXPECT_EQ(window->OnlineTree().ItemText(0), Gbk("旧目录"));
    QTest::mouseClick(window->Button5(), Qt::LeftButton);
    EXPECT_EQ(Messages(), std::vector<std::string>{kStillFetching});

    server.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Messages().size() == 2; }, kWaitMs));
    EXPECT_EQ(Messages()[1], kRefreshed);
    EXPECT_EQ(Items(), 5);
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_FALSE(Busy());
}

// The busy sign belongs to every wait that shows it: selecting an item during a refresh
// (whose own open has nothing to wait for) leaves it up until the catalogue has come.
TEST_F(StartUpTest, SelectingAnItemDuringARefreshKeepsTheBusySignUp) {
    dir.Write("ZXData.ini", Gbk("[0]\r\ntest=旧目录@@-1\r\n[1]\r\ntest=旧图集@@0%%\r\n"));
    GatedCatalogueServer server(false);
    Start(server.Url());
    ASSERT_EQ(Items(), 2);
    QTest::mouseClick(window->Button5(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests() == 1; }, kWaitMs));
    for (std::int32_t item : {0, 1}) {  // a category; an atlas whose link is empty
        const QRect row = window->TreeBox1()->ItemRect(item);
        QTest::mouseClick(window->TreeBox1()->viewport(), Qt::LeftButton, {}, row.center());
        EXPECT_TRUE(Busy()) << item;
    }
    server.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Items() == 5; }, kWaitMs));
    EXPECT_FALSE(Busy());
}

TEST_F(StartUpTest, WindowClosedDuringTheFetchShowsNothingAndLeavesTheCatalogueAlone) {
    GatedCatalogueServer server(false);
    Start(server.Url());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests() == 1; }, kWaitMs));
    window.reset();
    server.Open();
    ASSERT_TRUE(globals.downloadTasks.WaitUntilEmpty(std::chrono::milliseconds(kWaitMs)));
    QTest::qWait(100);
    EXPECT_TRUE(Messages().empty());
    // What came after the window had gone waits beside the catalogue, never in its place.
    EXPECT_FALSE(dir.Exists("ZXData.ini"));
}

}  // namespace
