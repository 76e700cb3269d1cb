// A desktop notification when an atlas download ends while the main window is behind
// another, against a notification service of the test's own on a private session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "SamplePdf.h"
#include "ServiceEmulator.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "app/OnlineAtlasHooks.h"
#include "model/TreeModel.h"
#include "platform/MessageBox.h"
#include "platform/RunDirectory.h"
#include "retrieval/OnlineAtlas.h"
#include "retrieval/ShareLinkResolver.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "ui/NotificationBus.h"
#include "ui/PdfViewerComponent.h"
#include "ui/TreeView.h"

namespace {

using TestSupport::Gbk;
constexpr int kWaitMs = 30000;

// 甲图集 is small and done at once; 乙图集 takes a few seconds from the slow service.
class DownloadNotificationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Ui::LoadPdfViewerComponent(qEnvironmentVariable("TAVRIN_BIN_DIR")).loaded);
    }
    void SetUp() override {
        ASSERT_TRUE(bus.Start()) << bus.Failure().toStdString();
        service = std::make_unique<TestSupport::NotificationService>(bus.Address());
        ASSERT_TRUE(service->Registered());

        Emulator::Options options;
        options.serverPort = options.sharePort = options.pushPort = options.shareTlsPort = 0;
        options.rateBytesPerSecond = 200 * 1024;
        emulator = std::make_unique<Emulator::ServiceEmulator>(options);
        ASSERT_TRUE(emulator->Start());
        Emulator::Share share;
        share.fileName = "甲图集.pdf";
        share.pdf = Emulator::MakeSamplePdf("Jia", 1, 2);
        emulator->AddShare("iJia", share);
        share.fileName = "乙图集.pdf";
        share.pdf = Emulator::MakeSamplePdf("Yi", 1, 2) + std::string(800 * 1024, '\n');
        emulator->AddShare("iYi", share);
        dir.Write("ZXData.ini", Gbk("[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n[2]\r\ntest=甲图集@@1%%" +
                                    emulator->ShareLink("iJia") + "\r\n[3]\r\ntest=乙图集@@1%%" +
                                    emulator->ShareLink("iYi") + "\r\n"));
        Platform::SetRunDirectory(dir.AsText());
        globals.shareService.root = emulator->ShareRoot();
        window = std::make_unique<App::MainWindow>(globals);
        // A keyboard selection opens at the next turn of the event loop, as after its rest.
        window->TreeBox1()->SetOpenDelay(0);
        window->StartUp();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
    }
    // Another window of the desktop takes the focus: the main window is behind it.
    void PutAnotherWindowInFront() {
        other.setWindowTitle(QStringLiteral("另一个程序"));
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_FALSE(window->isActiveWindow());
    }
    std::vector<QString> Summaries() const {
        std::vector<QString> summaries;
        for (const auto& call : service->Calls()) summaries.push_back(call.summary);
        return summaries;
    }

    TestSupport::PrivateSessionBus bus;
    std::unique_ptr<TestSupport::NotificationService> service;
    std::unique_ptr<Emulator::ServiceEmulator> emulator;
    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    App::Globals globals;
    QWidget other;
    std::unique_ptr<App::MainWindow> window;
};

TEST_F(DownloadNotificationTest, ADownloadDoneBehindAnotherWindowIsToldAndItsClickSelectsTheAtlas) {
    PutAnotherWindowInFront();
    window->TreeBox1()->SelectByKeyboard(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->Calls().size() == 1; }, kWaitMs));
    EXPECT_EQ(Summaries(), std::vector<QString>{QStringLiteral("甲图集 下载完成")});
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[√]甲图集"));

    // The user has moved on in the tree meanwhile; the click comes back to the atlas.
    window->TreeBox1()->SelectByKeyboard(1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    service->Click(service->Calls()[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->OnlineTree().SelectedIndex() == 2; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(DownloadNotificationTest, ADownloadDoneWhileTheWindowIsActiveIsNotTold) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->TreeBox1()->SelectByKeyboard(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->OnlineTree().ItemText(2) == Gbk("[√]甲图集"); }, kWaitMs));
    // A file that is on disk already opens without a download: nothing to tell either.
    PutAnotherWindowInFront();
    window->TreeBox1()->SelectByKeyboard(1);
    window->TreeBox1()->SelectByKeyboard(2);
    QTest::qWait(500);
    EXPECT_TRUE(service->Calls().empty());
}

TEST_F(DownloadNotificationTest, AFailedDownloadBehindAnotherWindowIsToldAndACancelledOneIsNot) {
    Retrieval::OnlineAtlases& atlases = App::OnlineAtlasesOf(*window);
    PutAnotherWindowInFront();
    window->TreeBox1()->SelectByKeyboard(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return atlases.StateOfItem(3) == Retrieval::AtlasState::Downloading; }, kWaitMs));
    App::CancelAtlasDownload(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return atlases.StateOfItem(3) == Retrieval::AtlasState::Idle; }, kWaitMs));

    window->TreeBox1()->SelectByKeyboard(1);
    window->TreeBox1()->SelectByKeyboard(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return atlases.StateOfItem(3) == Retrieval::AtlasState::Downloading; }, kWaitMs));
    // The failure's message waits for a user who is not there, as a message box does
    // (events go on meanwhile): the desktop must hear of the failure while it is up.
    bool toldWhileTheMessageWaits = false;
    std::vector<std::string> shownMessages;
    const Platform::MessageHandler recorder = Platform::SetMessageHandler([&](const Text& message) {
        shownMessages.push_back(message);
        toldWhileTheMessageWaits = QTest::qWaitFor([&] { return !service->Calls().empty(); }, 5000);
    });
    // Something else took the atlas's name meanwhile: the whole file cannot be put there.
    std::filesystem::create_directories(dir.Path() + "/网络下载PDF/乙图集.pdf");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->Calls().empty(); }, kWaitMs));
    EXPECT_EQ(Summaries(), std::vector<QString>{QStringLiteral("乙图集 下载失败")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownMessages.empty(); }, kWaitMs));
    EXPECT_TRUE(toldWhileTheMessageWaits);
    Platform::SetMessageHandler(recorder);
}

}  // namespace
