#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "SamplePdf.h"
#include "ServiceEmulator.h"
#include "app/Globals.h"
#include "app/OnlineAtlasHooks.h"
#include "retrieval/OnlineAtlas.h"
#include "app/MainWindow.h"
#include "app/ProgramSetup.h"
#include "platform/CodePage.h"
#include "platform/RunDirectory.h"
#include "retrieval/AtlasRecords.h"
#include "retrieval/ShareLinkResolver.h"
#include "support/LocalServer.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "ui/BusyIndicator.h"
#include "model/PdfViewer.h"
#include "ui/PdfViewerComponent.h"
#include "model/TreeModel.h"
#include "ui/TreeItemModel.h"
#include "ui/TreeView.h"

namespace {

using TestSupport::Gbk;

Emulator::Options LoopbackOnAnyPorts() {
    Emulator::Options options;
    options.serverPort = options.sharePort = options.pushPort = options.shareTlsPort = 0;
    return options;
}

// Processes window events until `done` holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The main window with its run directory in a fresh folder, its catalogue pointing at a
// local file-sharing service, and the real viewer component.
class OnlineWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Ui::LoadPdfViewerComponent(qEnvironmentVariable("TAVRIN_BIN_DIR")).loaded);
    }
    void SetUp() override { ASSERT_TRUE(emulator.Start()); }
    void TearDown() override {
        window.reset();
    }

    void StartWindow(const std::string& catalogue) {
        dir.Write("ZXData.ini", catalogue);
        Platform::SetRunDirectory(dir.AsText());
        globals.shareService.root = emulator.ShareRoot();
        window = std::make_unique<App::MainWindow>(globals);
        window->StartUp();
        window->show();
        QApplication::processEvents();
    }

    void Click(std::int32_t index) {
        Ui::TreeView* tree = window->TreeBox1();
        tree->scrollTo(tree->model()->index(0, 0));
        QApplication::processEvents();
        const QRect rect = tree->ItemRect(index);
        ASSERT_FALSE(rect.isEmpty()) << index;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QString Status() const { return window->TransparentLabel1()->text(); }
    bool FinishedShown() const { return Status().startsWith(QString::fromUtf8("结束下载：")); }
    // What the online viewer shows, read from the control's properties as scripts read them:
    // its page count (0 when no document is shown) and the line it shows instead.
    int ShownPages() const { return window->PdfViewer1().Widget()->property("pageCount").toInt(); }
    QString ViewerMessage() const { return window->PdfViewer1().Widget()->property("message").toString(); }
    std::size_t Downloads(const std::string& id) const {
        std::size_t n = 0;
        for (auto& r : emulator.RequestsTo("share")) n += r.target.rfind("/dl/" + id + ".pdf", 0) == 0;
        return n;
    }

    Emulator::ServiceEmulator emulator{LoopbackOnAnyPorts()};
    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    App::Globals globals;
    std::unique_ptr<App::MainWindow> window;
};

TEST_F(OnlineWindowTest, AClickDownloadsMarksAndShowsTheAtlasAndASecondOneOnlyShowsIt) {
    const std::string jia = Emulator::MakeSamplePdf("Atlas Jia", 3, 5);
    const std::string yi = Emulator::MakeSamplePdf("Atlas Yi", 4, 7);
    Emulator::Share share;
    share.fileName = "甲图集.pdf";
    share.pdf = jia;
    emulator.AddShare("iJia", share);
    share.fileName = "乙图集.pdf";
    share.pdf = yi;
    emulator.AddShare("iYi", share);
    StartWindow(Gbk("[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n[2]\r\ntest=甲图集@@1%%" +
                    emulator.ShareLink("iJia") + "\r\n[3]\r\ntest=乙图集@@1%%" + emulator.ShareLink("iYi") + "\r\n"));
    ASSERT_EQ(window->OnlineTree().ItemText(2), Gbk("[×]甲图集"));

    // The window keeps handling events while the link is resolved, with the busy sign up.
    bool busyShown = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { busyShown = busyShown || !window->PictureBox1()->isHidden(); });
    sampler.start(5);
    Click(2);
    // The click returns at once; the atlas opens when its file is whole.
    ASSERT_TRUE(WaitUntil([this] { return ShownPages() == 5; }));
    sampler.stop();
    EXPECT_TRUE(busyShown);
    EXPECT_EQ(ReadFile(dir.Path() + "/网络下载PDF/甲图集.pdf"), jia);
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[√]甲图集"));
    EXPECT_EQ(ViewerMessage(), QString());
    EXPECT_EQ(ShownPages(), 5);
    EXPECT_TRUE(window->PictureBox1()->isHidden());
    EXPECT_FALSE(window->ProgressBar1()->isHidden());
    // The last reports arrive through the window's event queue.
    EXPECT_TRUE(WaitUntil([this] { return FinishedShown(); })) << Status().toStdString();
    EXPECT_EQ(window->ProgressBar1()->value(), 100);
    EXPECT_EQ(Downloads("iJia"), 1u);

    Click(1);  // a category: no link, nothing happens
    EXPECT_EQ(ShownPages(), 5);
    EXPECT_EQ(window->ProgressBar1()->value(), 0) << "the display follows the selection";
    Click(3);
    ASSERT_TRUE(WaitUntil([this] { return ShownPages() == 7; }));
    EXPECT_EQ(window->OnlineTree().ItemText(3), Gbk("[√]乙图集"));

    Click(2);
    ASSERT_TRUE(WaitUntil([this] { return ShownPages() == 5; }));
    EXPECT_EQ(Downloads("iJia"), 1u) << "the file was there: no second download";
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[√]甲图集"));
    EXPECT_TRUE(messages.Messages().empty());
}

// Holding Down over the online tree: the selections passed over open nothing. Only where
// the keys rest (the tree's rest timer, driven here by its delay) is an atlas resolved; a
// rest left before its download started gives its resolve up; Enter or the last rest
// downloads the atlas it rests on, and nothing is queued on the way.
TEST_F(OnlineWindowTest, ThreeHundredKeyboardMovesStartAtMostThreeResolvesAndQueueNothing) {
    constexpr int kAtlases = 310;
    // The share pages of the two atlases rested on and left again do not answer, so their
    // resolves are surely still under way when the keys move on.
    TestSupport::RawHttpServer stalling([](const std::string&) {
        return std::vector<TestSupport::RawChunk>{{"HTTP/1.1 200 OK\r\n", 60000}};
    });
    const std::string pdf = Emulator::MakeSamplePdf("Atlas", 1, 1);
    std::string catalogue = "[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n";
    for (int n = 0; n < kAtlases; ++n) {
        const std::string id = "i" + std::to_string(n);
        Emulator::Share share;
        share.fileName = "图集" + std::to_string(n) + ".pdf";
        share.pdf = pdf;
        emulator.AddShare(id, share);
        const std::string link = n == 100 || n == 200 ? stalling.Url("/" + id) : emulator.ShareLink(id);
        catalogue += "[" + std::to_string(n + 2) + "]\r\ntest=图集" + std::to_string(n) + "@@1%%" + link + "\r\n";
    }
    StartWindow(Gbk(catalogue));
    Ui::TreeView* tree = window->TreeBox1();
    EXPECT_EQ(tree->OpenDelay(), 600);
    Retrieval::OnlineAtlases& atlases = App::OnlineAtlasesOf(*window);
    Retrieval::AtlasDownloads& downloads = atlases.Downloads();
    // Longer than any pause between two moves, however slow the machine: a rest comes only
    // where the test makes one.
    constexpr int kNoRest = 3600 * 1000;
    tree->SetOpenDelay(kNoRest);
    tree->setFocus();
    tree->SelectByKeyboard(2);
    const auto rest = [&] {
        tree->SetOpenDelay(0);
        QApplication::processEvents();
        tree->SetOpenDelay(kNoRest);
    };
    std::vector<std::int32_t> restedOn;
    std::size_t mostQueued = 0;
    for (int move = 1; move <= 300; ++move) {
        QTest::keyClick(tree, Qt::Key_Down);
        QApplication::processEvents();
        mostQueued = std::max(mostQueued, downloads.Queued().size());
        if (move == 100 || move == 200) {
            restedOn.push_back(window->OnlineTree().SelectedIndex());
            rest();
            ASSERT_EQ(atlases.StateOfItem(restedOn.back()), Retrieval::AtlasState::Resolving);
        }
    }
    const std::int32_t last = window->OnlineTree().SelectedIndex();
    EXPECT_EQ(last, 302);
    EXPECT_EQ(downloads.ResolvesStarted(), 2u);
    // Both rests were left while their links resolved: nothing of them goes on.
    for (const std::int32_t item : restedOn) EXPECT_EQ(atlases.StateOfItem(item), Retrieval::AtlasState::Idle) << item;

    QTest::keyClick(tree, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return ShownPages() == 1; }));
    EXPECT_EQ(window->OnlineTree().ItemText(last), Gbk("[√]图集300"));
    EXPECT_EQ(downloads.ResolvesStarted(), 3u);
    EXPECT_EQ(mostQueued, 0u);
    EXPECT_TRUE(downloads.Queued().empty());
    // Only the atlas opened with Enter was downloaded, and the dropped resolves have ended.
    std::size_t fetched = 0;
    for (int n = 0; n < kAtlases; ++n) fetched += Downloads("i" + std::to_string(n));
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(Downloads("i300"), 1u);
    // Told to stop, their requests end long before the share pages would answer.
    ASSERT_TRUE(WaitUntil([&] { return downloads.ResolvesRunning() == 0; }));
    for (const std::int32_t item : restedOn) EXPECT_EQ(atlases.StateOfItem(item), Retrieval::AtlasState::Idle) << item;
    // Nothing is left for the next start to download.
    downloads.FlushKeptQueue();
    EXPECT_FALSE(dir.Exists(Retrieval::kQueueRecordFileName));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(OnlineWindowTest, AnAtlasWhoseLinkIsGoneShowsTheLinkError) {
    StartWindow(Gbk("[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n[2]\r\ntest=甲图集@@1%%" +
                    emulator.ShareLink("iGone") + "\r\n"));
    Click(2);
    ASSERT_TRUE(WaitUntil([this] { return !messages.Messages().empty(); }));
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0],
              "文件链接获取错误，可能是蓝奏云链接失效，请联系作者修改或多次打开软件重试");
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[×]甲图集"));
    EXPECT_TRUE(window->PictureBox1()->isHidden());
}

// A download that fails tells why in its item's tooltip, for as long as nothing newer is
// known of it: a click that asks for it again clears it, and so does a download that works.
TEST_F(OnlineWindowTest, AFailedAtlasShowsItsReasonAsTooltipUntilItDownloads) {
    const std::string jia = Emulator::MakeSamplePdf("Atlas Jia", 3, 5);
    std::atomic<bool> serve{false};
    int port = 0;
    // The file link leads to a download address that answers 404 until `serve` is set.
    TestSupport::RawHttpServer files([&](const std::string& request) {
        using Raw = TestSupport::RawHttpServer;
        if (request.find(" /file/") != std::string::npos) {
            return std::vector<TestSupport::RawChunk>{
                {Raw::Response("HTTP/1.1 302 Found", {"Location: http://127.0.0.1:" + std::to_string(port) + "/dl.pdf"},
                               ""),
                 0}};
        }
        if (!serve.load()) return std::vector<TestSupport::RawChunk>{{Raw::Response("HTTP/1.1 404 Not Found", {}, "gone"), 0}};
        return std::vector<TestSupport::RawChunk>{
            {Raw::Response("HTTP/1.1 200 OK", {"Content-Type: application/pdf"}, jia), 0}};
    });
    port = files.Port();
    Emulator::Share share;
    share.fileName = "甲图集.pdf";
    share.pdf = jia;
    share.dom = "http:\\/\\/127.0.0.1:" + std::to_string(files.Port());
    emulator.AddShare("iJia", share);
    StartWindow(Gbk("[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n[2]\r\ntest=甲图集@@1%%" +
                    emulator.ShareLink("iJia") + "\r\n"));
    const auto toolTip = [this] {
        return window->TreeBox1()->model()->data(window->TreeBox1()->ViewIndex(2), Qt::ToolTipRole).toString();
    };
    // Without anything to tell, an item's tooltip is its text.
    EXPECT_EQ(toolTip(), QString::fromUtf8("[×]甲图集"));

    Click(2);
    ASSERT_TRUE(WaitUntil([this] { return !messages.Messages().empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return toolTip().startsWith(QString::fromUtf8("下载失败")); }));
    EXPECT_EQ(toolTip(), QString::fromUtf8("下载失败：HTTP status 404 Not Found"));
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[×]甲图集"));

    // Asked for again: the old reason goes while it is resolved and downloaded.
    serve = true;
    Click(1);
    Click(2);
    EXPECT_EQ(toolTip(), QString::fromUtf8("[×]甲图集"));
    ASSERT_TRUE(WaitUntil([this] { return ShownPages() == 5; }));
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[√]甲图集"));
    EXPECT_EQ(toolTip(), QString::fromUtf8("[√]甲图集"));
    EXPECT_EQ(messages.Messages().size(), 1u);
}

// An engineer without a network: with the file-sharing service and the server stopped, the
// atlases on disk are marked and open at a click, one of them kept under the name its share
// page gave (not its catalogue name), and nothing is said; deleting the one shown empties
// the viewer.
TEST_F(OnlineWindowTest, AtlasesOnDiskOpenWithEveryServiceStoppedAndDeletingTheShownOneEmptiesTheViewer) {
    dir.Write("网络下载PDF/甲图集.pdf", Emulator::MakeSamplePdf("Atlas Jia", 3, 5));
    dir.Write("网络下载PDF/乙图集.pdf", Emulator::MakeSamplePdf("Atlas Yi", 4, 7));
    dir.Write("网络下载PDF/丁图集（2019版）.pdf", Emulator::MakeSamplePdf("Atlas Ding", 2, 9));
    Retrieval::AtlasRecords(dir.AsText() + "/AtlasRecords.ini")
        .Put({emulator.ShareLink("iDing"), Gbk("丁图集（2019版）.pdf"), Gbk("丁图集"),
              std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())});
    StartWindow(Gbk("[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n[2]\r\ntest=甲图集@@1%%" +
                    emulator.ShareLink("iJia") + "\r\n[3]\r\ntest=乙图集@@1%%" + emulator.ShareLink("iYi") +
                    "\r\n[4]\r\ntest=丁图集@@1%%" + emulator.ShareLink("iDing") + "\r\n"));
    emulator.Stop();
    ASSERT_EQ(window->OnlineTree().ItemText(2), Gbk("[√]甲图集"));
    ASSERT_EQ(window->OnlineTree().ItemText(3), Gbk("[√]乙图集"));
    ASSERT_EQ(window->OnlineTree().ItemText(4), Gbk("[√]丁图集"));

    Click(2);
    ASSERT_TRUE(WaitUntil([this] { return ShownPages() == 5; }));
    Click(4);
    ASSERT_TRUE(WaitUntil([this] { return ShownPages() == 9; }));
    Click(3);
    ASSERT_TRUE(WaitUntil([this] { return ShownPages() == 7; }));
    EXPECT_TRUE(window->PictureBox1()->isHidden());

    App::DeleteAtlasFile(*window);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/网络下载PDF/乙图集.pdf"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/网络下载PDF/甲图集.pdf"));
    EXPECT_EQ(window->OnlineTree().ItemText(3), Gbk("[×]乙图集"));
    EXPECT_EQ(ShownPages(), 0) << "the deleted atlas is no longer shown";
    EXPECT_TRUE(emulator.Requests().empty());
    EXPECT_TRUE(messages.Messages().empty());
}

// Three atlases, served slowly enough that their downloads are seen running.
class DownloadingWindowTest : public OnlineWindowTest {
protected:
    void SetUp() override {
        Emulator::Options options = LoopbackOnAnyPorts();
        options.rateBytesPerSecond = 60 * 1024;
        slow = std::make_unique<Emulator::ServiceEmulator>(options);
        ASSERT_TRUE(slow->Start());
        const char* const names[] = {"甲图集", "乙图集", "丙图集"};
        const char* const ids[] = {"iJia", "iYi", "iBing"};
        std::string catalogue = "[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n";
        for (int i = 0; i < 3; ++i) {
            Emulator::Share share;
            share.fileName = std::string(names[i]) + ".pdf";
            share.pdf = Emulator::MakeSamplePdf(names[i], 2, 3 + i) + std::string(600 * 1024, '\n');
            slow->AddShare(ids[i], share);
            catalogue += "[" + std::to_string(i + 2) + "]\r\ntest=" + names[i] + "@@1%%" + slow->ShareLink(ids[i]) + "\r\n";
        }
        dir.Write("ZXData.ini", Gbk(catalogue));
        Platform::SetRunDirectory(dir.AsText());
        globals.shareService.root = slow->ShareRoot();
        window = std::make_unique<App::MainWindow>(globals);
        window->StartUp();
        window->show();
        QApplication::processEvents();
    }

    QModelIndex IndexOf(std::int32_t item) const { return window->TreeBox1()->Adapter().ToModelIndex(item); }
    QString Description(std::int32_t item) const {
        return IndexOf(item).data(Qt::AccessibleDescriptionRole).toString();
    }
    bool HasIcon(std::int32_t item) const {
        return !IndexOf(item).data(Qt::DecorationRole).value<QIcon>().isNull();
    }
    QAction* MenuAction(const char* text) const {
        auto* menu = window->findChild<QMenu*>(QStringLiteral("树型框1菜单"));
        if (!menu) return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QString::fromUtf8(text)) return action;
        return nullptr;
    }
    // A right press selects the row under it, as in the local tree; the release shows the
    // menu, which is closed again once shown. Returns the captions of its enabled items.
    QStringList RightClick(std::int32_t index) {
        QStringList enabled;
        bool shown = false;
        std::function<void()> closeMenu = [&] {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup) {
                QTimer::singleShot(20, closeMenu);
                return;
            }
            shown = true;
            for (QAction* action : popup->actions())
                if (action->isEnabled()) enabled << action->text();
            popup->close();
        };
        QTimer::singleShot(20, closeMenu);
        Ui::TreeView* tree = window->TreeBox1();
        QTest::mousePress(tree->viewport(), Qt::RightButton, {}, tree->ItemRect(index).center());
        QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, tree->ItemRect(index).center());
        EXPECT_TRUE(WaitUntil([&] { return shown; }));
        return enabled;
    }

    std::unique_ptr<Emulator::ServiceEmulator> slow;
};

TEST_F(DownloadingWindowTest, DownloadsShowTheirStateAsIconsAndTheDisplayFollowsTheSelection) {
    Retrieval::OnlineAtlases& atlases = App::OnlineAtlasesOf(*window);
    atlases.Downloads();  // made with the window's settings
    Click(2);
    ASSERT_TRUE(WaitUntil([&] { return atlases.StateOfItem(2) == Retrieval::AtlasState::Downloading; }));
    Click(3);
    ASSERT_TRUE(WaitUntil([&] { return atlases.StateOfItem(3) == Retrieval::AtlasState::Downloading; }));
    EXPECT_TRUE(WaitUntil([&] { return Description(2) == QStringLiteral("下载中") && HasIcon(2); }));
    EXPECT_EQ(Description(3), QStringLiteral("下载中"));
    EXPECT_FALSE(HasIcon(4));
    EXPECT_EQ(Description(4), QString());
    // Texts keep their marks byte for byte.
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[×]甲图集"));
    EXPECT_EQ(IndexOf(2).data(Qt::DisplayRole).toString(), QStringLiteral("[×]甲图集"));

    // The display shows the selected atlas's own reports.
    ASSERT_TRUE(WaitUntil([this] { return Status().startsWith(QStringLiteral("下载中：")); })) << Status().toStdString();
    Click(1);
    EXPECT_EQ(window->ProgressBar1()->value(), 0);
    EXPECT_EQ(Status(), QString());
    Click(2);
    EXPECT_TRUE(Status().startsWith(QStringLiteral("下载中：")) || Status().startsWith(QStringLiteral("开始下载：")))
        << Status().toStdString();

    // Nothing opened while the files arrive; the selected one opens when whole, the other
    // only gets its mark.
    ASSERT_TRUE(WaitUntil([&] { return ShownPages() == 3; }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitUntil([&] { return window->OnlineTree().ItemText(3) == Gbk("[√]乙图集"); }, std::chrono::seconds(60)));
    EXPECT_EQ(ShownPages(), 3) << "the atlas that ended unselected does not take the viewer";
    EXPECT_TRUE(WaitUntil([&] { return !HasIcon(2) && !HasIcon(3); }));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(DownloadingWindowTest, ThePopUpMenuCancelsADownloadAndDeletesADownloadedFile) {
    Retrieval::OnlineAtlases& atlases = App::OnlineAtlasesOf(*window);
    ASSERT_NE(MenuAction("取消下载"), nullptr);
    ASSERT_NE(MenuAction("删除已下载文件"), nullptr);
    Click(2);
    ASSERT_TRUE(WaitUntil([&] { return atlases.StateOfItem(2) == Retrieval::AtlasState::Downloading; }));
    Click(1);
    EXPECT_EQ(RightClick(2), QStringList{QStringLiteral("取消下载")});
    EXPECT_EQ(window->OnlineTree().SelectedIndex(), 2);
    MenuAction("取消下载")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return atlases.StateOfItem(2) == Retrieval::AtlasState::Idle; }));
    ASSERT_TRUE(WaitUntil([&] { return globals.downloadTasks.Count() == 0; }));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/网络下载PDF/甲图集.pdf"));
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[×]甲图集"));

    dir.Write("网络下载PDF/丙图集.pdf", Emulator::MakeSamplePdf("kept", 1, 2));
    Click(4);
    ASSERT_TRUE(WaitUntil([&] { return ShownPages() == 2; }));
    EXPECT_EQ(window->OnlineTree().ItemText(4), Gbk("[√]丙图集"));
    Click(1);
    EXPECT_EQ(RightClick(4), QStringList{QStringLiteral("删除已下载文件")});
    ASSERT_TRUE(WaitUntil([&] { return atlases.StateOfItem(4) == Retrieval::AtlasState::Idle; }));
    MenuAction("删除已下载文件")->trigger();
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/网络下载PDF/丙图集.pdf"));
    EXPECT_EQ(window->OnlineTree().ItemText(4), Gbk("[×]丙图集"));
    EXPECT_TRUE(messages.Messages().empty());
}

// Not a check: with TAVRIN_SCREENSHOT naming a PNG file, opens a thick atlas of the demo
// catalogue and saves the main window (scripts/screenshot-atlas.sh runs it under Xvfb).
TEST_F(OnlineWindowTest, Screenshot) {
    const QString target = qEnvironmentVariable("TAVRIN_SCREENSHOT");
    if (target.isEmpty()) GTEST_SKIP() << "TAVRIN_SCREENSHOT not set";
    App::UseChineseFont();
    const std::string source = qEnvironmentVariable("TAVRIN_SOURCE_DIR").toStdString();
    std::string catalogue = ReadFile(source + "/tools/emulator/data/ZXData.ini");
    ASSERT_FALSE(catalogue.empty());
    // The demo catalogue names the service at its usual port; this one listens elsewhere.
    const std::string usual = "http://127.0.0.1:18081/";
    for (auto at = catalogue.find(usual); at != std::string::npos; at = catalogue.find(usual, at))
        catalogue.replace(at, usual.size(), emulator.ShareRoot());
    emulator.AddSharesFromCatalogue(catalogue);
    StartWindow(catalogue);
    // 04S206 自动喷水与水喷雾灭火设施安装: one of the thick atlases.
    const std::int32_t index = 23;
    ASSERT_EQ(window->OnlineTree().ItemText(index).substr(4, 6), "04S206");
    Click(index);
    ASSERT_TRUE(WaitUntil([this] { return FinishedShown(); }));
    // Give the viewer time to render its first pages.
    WaitUntil([] { return false; }, std::chrono::milliseconds(2500));
    ASSERT_TRUE(window->grab().save(target));
}

}  // namespace

namespace {

// A catalogue whose entries nest 60,000 deep (each the child of the one before) is loaded
// whole, shown, searched down to its deepest entry, and the window closes.
TEST_F(OnlineWindowTest, ADeeplyNestedCatalogueLoadsWholeAndTheWindowCloses) {
    constexpr int kLevels = 60000;
    std::string file;
    for (int k = 0; k < kLevels; ++k)
        file += "[" + std::to_string(k) + "]\r\ntest=c" + std::to_string(k) + "@@" + std::to_string(k - 1) + "\r\n";
    StartWindow(file);
    window->TreeBox1()->resize(224, 760);
    QApplication::processEvents();
    EXPECT_EQ(window->TreeBox1()->model()->rowCount(), 1);
    // Expanded as far down as the view can lay out; everything below is there, collapsed.
    EXPECT_TRUE(window->TreeBox1()->isExpanded(window->TreeBox1()->ViewIndex(254)));
    EXPECT_FALSE(window->TreeBox1()->isExpanded(window->TreeBox1()->ViewIndex(255)));
    window->SearchField()->setText("c59999");
    QApplication::processEvents();
    EXPECT_EQ(window->findChild<QLabel*>("搜索结果标签")->text(), "共 1 项");
    window->TreeBox1()->scrollTo(window->TreeBox1()->ViewIndex(kLevels - 1));
    QApplication::processEvents();
    window->SearchField()->clear();
    QApplication::processEvents();
    window.reset();
}

}  // namespace
