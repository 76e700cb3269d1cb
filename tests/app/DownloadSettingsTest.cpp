// 下载设置… in the window: the choice is stored in Settings.ini and reaches the running
// downloads at once; the online tree tells of an atlas the catalogue now links elsewhere.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <chrono>
#include <functional>

#include "app/DownloadSettingsWindow.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "app/OnlineAtlasHooks.h"
#include "model/TreeModel.h"
#include "platform/CodePage.h"
#include "platform/RunDirectory.h"
#include "platform/SettingsFile.h"
#include "retrieval/AtlasRecords.h"
#include "retrieval/DownloadPreferences.h"
#include "retrieval/OnlineAtlas.h"
#include "support/TempDir.h"
#include "ui/PdfViewerComponent.h"
#include "ui/TreeItemModel.h"
#include "ui/TreeView.h"

namespace {

using TestSupport::Gbk;

// Builds four sections [0] to [3], each holding one `test=` value, and encodes them as GBK. Items
// 2 and 3 carry the links L1 and L2, which the tests below reach by their tree index.
std::string SampleCatalogue() {
    const char* values[] = {"标准图集@@-1", "建筑@@0", "甲图集@@1%%L1", "乙图集@@-1%%L2"};
    std::string out;
    for (int k = 0; k < 4; ++k) out += "[" + std::to_string(k) + "]\r\ntest=" + values[k] + "\r\n";
    return Gbk(out);
}

// Returns the first action whose text matches exactly, or nullptr. Callers check for null before
// they use it.
QAction* Action(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Each test gets a fresh temporary run directory that holds the catalogue. The window is built
// only when Open is called, so a test can first write Settings.ini, a queue record or atlas
// records and have the window read them at start.
class DownloadSettingsTest : public ::testing::Test {
protected:
    // The PDF viewer component is loaded once for the whole suite from TAVRIN_BIN_DIR. If loading
    // fails, every test of the suite is stopped.
    static void SetUpTestSuite() {
        ASSERT_TRUE(Ui::LoadPdfViewerComponent(qEnvironmentVariable("TAVRIN_BIN_DIR")).loaded);
    }
    void SetUp() override {
        dir.Write("ZXData.ini", SampleCatalogue());
        // This must run before Open: the window, Settings.ini and the records are all found
        // through this run directory.
        Platform::SetRunDirectory(dir.AsText());
    }
    // StartUp comes before show. The final processEvents lets the work that start-up queues run
    // before the test looks at the window.
    void Open() {
        window = std::make_unique<App::MainWindow>(globals);
        window->StartUp();
        window->show();
        QApplication::processEvents();
    }
    // Destroys the window explicitly so that it closes while the temporary directory still exists.
    void TearDown() override { window.reset(); }

    TestSupport::TempDir dir;
    App::Globals globals;
    std::unique_ptr<App::MainWindow> window;
};

TEST_F(DownloadSettingsTest, TheChoiceIsStoredAndAppliesToTheDownloadsAtOnce) {
    Open();
    Retrieval::OnlineAtlases& atlases = App::OnlineAtlasesOf(*window);
    // These are the defaults with no Settings.ini: three downloads at a time and a per-download
    // limit of 0. The same values come back below for settings that are not numbers.
    EXPECT_EQ(atlases.Downloads().MaxRunning(), 3u);
    EXPECT_EQ(atlases.Downloads().ReceiveLimitPerDownload(), 0);

    auto* menu = window->findChild<QMenu*>(QStringLiteral("菜单"));
    ASSERT_NE(menu, nullptr);
    QAction* open = Action(menu, QStringLiteral("下载设置…"));
    ASSERT_NE(open, nullptr);
    bool seen = false;
    // trigger() blocks inside the dialog's own event loop, so a parentless timer polls every 10 ms
    // from inside that loop. Once it finds the dialog it stops and deletes itself.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Until the dialog is up there is no modal widget, and the tick does nothing.
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        seen = true;
        EXPECT_EQ(dialog->objectName(), QStringLiteral("下载设置窗口"));
        auto* concurrent = dialog->findChild<QSpinBox*>(QStringLiteral("同时下载数"));
        auto* rate = dialog->findChild<QSpinBox*>(QStringLiteral("限速"));
        // The checkbox is found by type alone, so the first QCheckBox in the dialog is taken.
        auto* resume = dialog->findChild<QCheckBox*>();
        if (!concurrent || !rate || !resume) {
            ADD_FAILURE() << "a control is missing";
            // Rejecting still ends the dialog's loop, so trigger() returns and the test reports
            // the failure instead of hanging.
            dialog->reject();
            return;
        }
        EXPECT_EQ(concurrent->value(), 3);
        EXPECT_EQ(concurrent->minimum(), 1);
        EXPECT_EQ(concurrent->maximum(), 5);
        EXPECT_EQ(rate->value(), 0);
        EXPECT_EQ(resume->text(), QStringLiteral("启动时继续未完成的下载"));
        EXPECT_TRUE(resume->isChecked());
        // The spin box clamps 9 to its maximum, so 5 is what gets applied and stored.
        concurrent->setValue(9);  // beyond the range: 5
        // The rate is given in KB/s: 800 becomes 800 * 1024 = 819200 bytes per download.
        rate->setValue(800);
        resume->setChecked(false);
        dialog->accept();
    });
    timer->start(10);
    open->trigger();
    // seen is set only if the timer found the dialog before trigger() returned.
    ASSERT_TRUE(seen);

    EXPECT_EQ(atlases.Downloads().MaxRunning(), 5u);
    EXPECT_EQ(atlases.Downloads().ReceiveLimitPerDownload(), 800 * 1024);
    QSettings stored(Platform::SettingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("download/concurrent")).toInt(), 5);
    EXPECT_EQ(stored.value(QStringLiteral("download/rateLimitKBps")).toInt(), 800);
    // The resume choice is stored as the text "false", not as a number.
    EXPECT_EQ(stored.value(QStringLiteral("download/resumeQueue")).toString(), QStringLiteral("false"));

    // The next run reads it back.
    window.reset();
    // The new window reads the same Settings.ini from the unchanged run directory.
    Open();
    EXPECT_EQ(App::OnlineAtlasesOf(*window).Downloads().MaxRunning(), 5u);
    EXPECT_EQ(App::OnlineAtlasesOf(*window).Downloads().ReceiveLimitPerDownload(), 800 * 1024);
}

TEST_F(DownloadSettingsTest, StoredValuesOutOfRangeOrNoNumbersReadAsSoundOnes) {
    // Each case pairs raw ini texts with the preferences they must read as. DownloadPreferences
    // needs operator== for the comparison.
    struct Case {
        const char* concurrent;
        const char* rate;
        const char* resume;
        Retrieval::DownloadPreferences read;
    };
    // Values are clamped to their ranges. Concurrency goes 0 to 1 and 9 to 5; the rate goes -5 to
    // 0 and 99999999 to 1024 * 1024. "1" counts as true, and text that is not a number gives the
    // defaults 3, 0 and true.
    const Case cases[] = {
        {"2", "512", "false", {2, 512, false}},
        {"0", "-5", "true", {1, 0, true}},
        {"9", "99999999", "1", {5, 1024 * 1024, true}},
        {"many", "fast", "perhaps", {3, 0, true}},
    };
    for (const Case& c : cases) {
        // Each case overwrites Settings.ini, and a new QSettings is opened for each read so that
        // no earlier value is reused.
        dir.Write("Settings.ini", std::string("[download]\nconcurrent=") + c.concurrent + "\nrateLimitKBps=" + c.rate +
                                      "\nresumeQueue=" + c.resume + "\n");
        QSettings settings(Platform::SettingsFilePath(), QSettings::IniFormat);
        EXPECT_EQ(Retrieval::ReadDownloadPreferences(settings), c.read) << c.concurrent << " " << c.rate;
    }
}

// With 启动时继续未完成的下载 off, the last run's queue is dropped instead of taken up.
TEST_F(DownloadSettingsTest, AQueueTheUserDoesNotWantBackIsForgottenAtStart) {
    dir.Write("Settings.ini", "[download]\nresumeQueue=false\n");
    // One queued entry with link L1, which is tree item 2. At start the record file must be
    // removed, and the item must stay Idle instead of downloading.
    dir.Write(Retrieval::kQueueRecordFileName, "tavrin-queue 1\nL1\t\t\n");
    Open();
    EXPECT_FALSE(dir.Exists(Retrieval::kQueueRecordFileName));
    EXPECT_EQ(App::OnlineAtlasesOf(*window).StateOfItem(2), Retrieval::AtlasState::Idle);
}

TEST_F(DownloadSettingsTest, AnAtlasWhoseLinkChangedCarriesABadgeAndItsTextStaysAsItIs) {
    // A file already on disk makes 甲图集 show as downloaded ([√]). The record then gives it link L0,
    // while the catalogue now says L1.
    dir.Write("网络下载PDF/甲图集.pdf", "%PDF-1.4\n%%EOF\n");
    Retrieval::AtlasRecords records(Retrieval::AtlasRecords::PathIn(dir.AsText()));
    // Designated initializers (C++20) fill the record; the fields left out keep their defaults.
    ASSERT_TRUE(records.Put({.link = "L0", .shareName = Gbk("甲图集.pdf"), .catalogueName = Gbk("甲图集")}));
    Open();
    Ui::TreeItemModel& adapter = window->TreeBox1()->Adapter();
    const QModelIndex jia = adapter.ToModelIndex(2);
    const QModelIndex yi = adapter.ToModelIndex(3);
    // The display text stays the plain "[√]" text. The hint is carried only by the tooltip, the
    // accessible description and a decoration icon.
    EXPECT_EQ(adapter.data(jia, Qt::DisplayRole).toString(), QStringLiteral("[√]甲图集"));
    EXPECT_EQ(adapter.data(jia, Qt::ToolTipRole).toString(), QStringLiteral("可能有新版本"));
    EXPECT_EQ(adapter.data(jia, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("可能有新版本"));
    EXPECT_FALSE(adapter.data(jia, Qt::DecorationRole).isNull());
    // 乙图集 has no record, so it gets no icon, and its tooltip is just its display text.
    EXPECT_EQ(adapter.data(yi, Qt::ToolTipRole).toString(), QStringLiteral("[×]乙图集"));
    EXPECT_TRUE(adapter.data(yi, Qt::DecorationRole).isNull());
    auto* menu = window->findChild<QMenu*>(QStringLiteral("树型框1菜单"));
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(Action(menu, QStringLiteral("重新下载")), nullptr);
}

}  // namespace
