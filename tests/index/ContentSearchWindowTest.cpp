#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/ContentSearch.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "index/ContentIndex.h"
#include "support/TextPdf.h"
#include "model/PdfViewer.h"
#include "platform/RunDirectory.h"
#include "support/TempDir.h"
#include "ui/PdfViewerComponent.h"
#include "ui/TreeView.h"

namespace {

namespace fs = std::filesystem;

// The main window on a data folder with an online and a local atlas that share a code.
class ContentSearchWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Ui::LoadPdfViewerComponent(qEnvironmentVariable("TAVRIN_BIN_DIR")).loaded);
    }
    void SetUp() override {
        dir.Write("ZXData.ini", "");
        dir.Write("网络下载PDF/甲图集.pdf",
                  TestSupport::MakeTextPdf({{"general notes"}, {"plan"}, {"see KZ-1 here"}}).toStdString());
        dir.Write("本地储存PDF/乙图集.pdf", TestSupport::MakeTextPdf({{"cover"}, {"detail KZ-1"}}).toStdString());
        Platform::SetRunDirectory(dir.AsText());
        window = std::make_unique<App::MainWindow>(globals);
        window->StartUp();
        window->show();
        window->activateWindow();
        QApplication::processEvents();
    }
    void TearDown() override {
        window.reset();
        unsetenv("TAVRIN_INDEXER_FAULT");
    }
    template <typename T>
    T* Find(const char* name) const {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    QVariant ViewerProperty(Model::PdfViewer& viewer, const char* name) { return viewer.Widget()->property(name); }

    TestSupport::TempDir dir;
    App::Globals globals;
    std::unique_ptr<App::MainWindow> window;
};

TEST_F(ContentSearchWindow, AHitOpensItsAtlasAtThePageWithTheHitMarked) {
    QLineEdit* treeField = Find<QLineEdit>("搜索框");
    QLineEdit* field = Find<QLineEdit>("内容搜索框");
    QListView* list = Find<QListView>("内容搜索结果");
    ASSERT_TRUE(treeField && field && list);
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(field->accessibleName(), QStringLiteral("搜索图集内容（编号或文字）"));
    EXPECT_EQ(list->accessibleName(), QStringLiteral("搜索图集内容（编号或文字）"));

    // Ctrl+Shift+F: the content field in the tree search's place, the list over the tree.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(field->isVisible());
    EXPECT_FALSE(treeField->isVisible());
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(window->TreeBox1()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->geometry(), QRect(8, 14, 232, 28));

    QTest::keyClicks(field, QStringLiteral("kz-1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 2; }, 20000));
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("甲图集 第 3 页：see KZ-1 here"));
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), QStringLiteral("乙图集 第 2 页：detail KZ-1"));

    // Down into the list, Enter opens the online atlas at page 3 with the find on it.
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Return);
    Model::PdfViewer& online = window->PdfViewer1();
    EXPECT_EQ(ViewerProperty(online, "pageCount").toInt(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ViewerProperty(online, "currentHit").toInt() >= 0; }, 10000));
    EXPECT_EQ(ViewerProperty(online, "currentPage").toInt(), 2);
    EXPECT_EQ(online.Widget()->findChild<QLineEdit*>(QStringLiteral("查找框"))->text(), QStringLiteral("KZ-1"));

    // The local atlas: local mode comes on (the file gets its mark on disk) and opens it at
    // page 2; the list stays over the trees.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(window->Button2()->isVisible());
    EXPECT_TRUE(fs::exists(fs::u8path(dir.Path() + "/本地储存PDF/[√]乙图集.pdf")));
    Model::PdfViewer& local = window->PdfViewer2();
    EXPECT_EQ(ViewerProperty(local, "pageCount").toInt(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ViewerProperty(local, "currentHit").toInt() >= 0; }, 10000));
    EXPECT_EQ(ViewerProperty(local, "currentPage").toInt(), 1);
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(window->TreeBox2()->isVisible());

    // Esc twice: the query goes, then the mode; the tree of the mode shown comes back.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(field->text().isEmpty());
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(treeField->isVisible());
    EXPECT_TRUE(window->TreeBox2()->isVisible());
}

TEST_F(ContentSearchWindow, ShowsTheIndexingProgressAndTheScannedAtlases) {
    dir.Write("本地储存PDF/丙图集.pdf", TestSupport::MakeTextPdf({{"text"}, {}}).toStdString());
    window->ContentSearch().Enter();
    QLabel* status = Find<QLabel>("内容索引状态");
    QLabel* scanned = Find<QLabel>("内容搜索扫描页");
    ASSERT_TRUE(status && scanned);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanned->text() == QStringLiteral("1 本图集含扫描页，无法检索其文字"); }, 20000))
        << scanned->text().toStdString();
    EXPECT_TRUE(scanned->isVisible());
}

// While the helper is still at work (here held on the third atlas) the line under the
// field counts the atlases done, and a query finds what they hold; a double click opens a
// hit at its page.
TEST_F(ContentSearchWindow, WhileTheIndexIsBuiltTheLineCountsTheAtlasesDoneAndResultsCoverThem) {
    Index::ContentIndex* index = window->ContentSearch().ContentIndexOrNull();
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !index->CurrentStatus().indexing && index->CurrentStatus().done == 2; },
                                20000));
    setenv("TAVRIN_INDEXER_FAULT", "hang:丙图集", 1);
    dir.Write("网络下载PDF/丙图集.pdf", TestSupport::MakeTextPdf({{"KZ-1 again"}}).toStdString());
    window->ContentSearch().Enter();
    QLabel* status = Find<QLabel>("内容索引状态");
    QLineEdit* field = Find<QLineEdit>("内容搜索框");
    QListView* list = Find<QListView>("内容搜索结果");
    ASSERT_TRUE(status && field && list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("正在建立内容索引：已完成 2 / 3 本"); },
                                20000))
        << status->text().toStdString();
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->accessibleName(), status->text());

    // A word without digits: a PDF writer's second document in one process may leave its
    // digits out of the text it makes readable.
    QTest::keyClicks(field, QStringLiteral("plan"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 1; }, 20000))
        << list->model()->rowCount();
    EXPECT_EQ(status->text(), QStringLiteral("正在建立内容索引：已完成 2 / 3 本"));
    const QModelIndex first = list->model()->index(0, 0);
    EXPECT_EQ(first.data().toString(), QStringLiteral("甲图集 第 2 页：plan"));
    list->scrollTo(first);
    // As a user's double click comes: a press and release, then the second press.
    const QPoint at = list->visualRect(first).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    Model::PdfViewer& online = window->PdfViewer1();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ViewerProperty(online, "currentHit").toInt() >= 0; }, 10000))
        << ViewerProperty(online, "pageCount").toInt();
    EXPECT_EQ(ViewerProperty(online, "currentPage").toInt(), 1);
}

// A search that cannot be done says why, instead of saying nothing was found: here the
// index file has been replaced by one that is no database.
TEST_F(ContentSearchWindow, AFailedSearchShowsItsReasonInsteadOfNotFound) {
    Index::ContentIndex* index = window->ContentSearch().ContentIndexOrNull();
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !index->CurrentStatus().indexing && index->CurrentStatus().done == 2; },
                                20000));
    // Its journal goes too: the newest pages there would be read instead of the file's.
    fs::remove(fs::u8path(dir.Path() + "/index.sqlite-wal"));
    fs::remove(fs::u8path(dir.Path() + "/index.sqlite-shm"));
    dir.Write("index.sqlite.new", std::string(8192, 'z'));
    fs::rename(fs::u8path(dir.Path() + "/index.sqlite.new"), fs::u8path(dir.Path() + "/index.sqlite"));
    window->ContentSearch().Enter();
    QLabel* status = Find<QLabel>("内容索引状态");
    QLineEdit* field = Find<QLineEdit>("内容搜索框");
    QListView* list = Find<QListView>("内容搜索结果");
    ASSERT_TRUE(status && field && list);
    QTest::keyClicks(field, QStringLiteral("kz-1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text() == QStringLiteral("搜索失败：内容索引无法打开"); }, 20000))
        << status->text().toStdString();
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(list->model()->rowCount(), 0);
}

}  // namespace
