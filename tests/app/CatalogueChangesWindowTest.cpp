// What a refresh changed, in the window: the "新" tags on the online items, the line over
// the tree, and the window of 菜单 > 目录变化… whose double click selects in the tree.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <mutex>

#include "app/CatalogueChangesWindow.h"
#include "app/CatalogueHooks.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "model/TreeModel.h"
#include "platform/RunDirectory.h"
#include "support/LocalServer.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "ui/PdfViewerComponent.h"
#include "ui/TreeItemModel.h"
#include "ui/TreeView.h"

namespace {

using TestSupport::Gbk;

constexpr int kWaitMs = 20000;
const std::string kRefreshed = "已重新下载配置文件，如无变化则无更新";

std::string Catalogue(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t k = 0; k < values.size(); ++k) out += "[" + std::to_string(k) + "]\r\ntest=" + values[k] + "\r\n";
    return Gbk(out);
}

// Links point nowhere reachable, so a selection that opens an atlas ends quickly.
const std::vector<std::string> kOld = {"标准图集@@-1", "建筑@@0%%C1", "甲图集@@1%%L1", "乙图集@@1%%L2",
                                       "丙图集@@1%%L3"};
// 乙 gone, 丙 re-linked, 丁 added (and reordered: 丙 before 甲, which changes nothing).
const std::vector<std::string> kNew = {"标准图集@@-1", "建筑@@0%%C1", "丙图集@@1%%L9", "甲图集@@1%%L1",
                                       "丁图集@@1%%L4"};

// Serves whatever catalogue the test sets.
class CatalogueServer {
public:
    CatalogueServer() {
        server_.Routes().Get("/ZXData.ini", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            response.set_content(body_, "text/plain");
        });
        server_.Start();
    }
    void Set(std::string body) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
    }
    Text Url() const { return server_.Url("/ZXData.ini"); }

private:
    std::mutex mutex_;
    std::string body_;
    TestSupport::LocalHttpServer server_;
};

class CatalogueChangesWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Ui::LoadPdfViewerComponent(qEnvironmentVariable("TAVRIN_BIN_DIR")).loaded);
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
    }
    void Start() {
        Platform::SetRunDirectory(dir.AsText());
        window = std::make_unique<App::MainWindow>(globals);
        App::CatalogueFetchOf(*window).SetUrl(server.Url());
        window->StartUp();
        window->show();
        QApplication::processEvents();
    }
    void Refresh() {
        const std::size_t before = messages.Messages().size();
        QTest::mouseClick(window->Button5(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return messages.Messages().size() == before + 1; }, kWaitMs));
        ASSERT_EQ(messages.Messages().back(), kRefreshed);
    }
    // Starts on the old catalogue and refreshes to the new one.
    void StartAndRefreshToTheNewCatalogue() {
        dir.Write("ZXData.ini", Catalogue(kOld));
        server.Set(Catalogue(kNew));
        Start();
        Refresh();
    }
    QModelIndex Row(std::int32_t index) const { return window->TreeBox1()->Adapter().ToModelIndex(index); }
    bool Tagged(std::int32_t index) const {
        return !Row(index).data(Qt::DecorationRole).value<QIcon>().isNull();
    }
    std::vector<std::int32_t> TaggedItems() const {
        std::vector<std::int32_t> tagged;
        for (std::int32_t i = 0; i < window->OnlineTree().ItemCount(); ++i)
            if (Tagged(i)) tagged.push_back(i);
        return tagged;
    }
    std::string LineText() const {
        QLabel* line = App::CatalogueStatusLine(*window);
        return line && !line->isHidden() ? line->text().toStdString() : std::string();
    }
    App::CatalogueChangesWindow* OpenChangesWindow() {
        QAction* action = window->findChild<QAction*>(QStringLiteral("目录变化"));
        EXPECT_NE(action, nullptr);
        if (!action) return nullptr;
        EXPECT_EQ(action->text(), QStringLiteral("目录变化…"));
        action->trigger();
        return window->findChild<App::CatalogueChangesWindow*>(QStringLiteral("目录变化窗口"));
    }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    CatalogueServer server;
    App::Globals globals;
    std::unique_ptr<App::MainWindow> window;
};

TEST_F(CatalogueChangesWindowTest, ARefreshThatChangedTagsTheNewItemsAndSaysHowMuchChanged) {
    StartAndRefreshToTheNewCatalogue();
    EXPECT_EQ(dir.Read("ZXData.ini.prev"), Catalogue(kOld));
    // 丙 (re-linked, item 2) and 丁 (added, item 4) carry the tag; 甲 moved only.
    EXPECT_EQ(TaggedItems(), (std::vector<std::int32_t>{2, 4}));
    // The tag is no part of the text: marks and names stay exact.
    EXPECT_EQ(Row(4).data(Qt::DisplayRole).toString(), QStringLiteral("[×]丁图集"));
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[×]丙图集"));
    EXPECT_EQ(Row(4).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("新"));
    EXPECT_FALSE(Row(3).data(Qt::AccessibleDescriptionRole).isValid());

    EXPECT_EQ(LineText(), "新增 1 项，移除 1 项，链接变更 1 项");
    EXPECT_EQ(App::CatalogueStatusLine(*window)->accessibleName().toStdString(), LineText());
    // The line keeps the first items in sight: they start below it.
    QLabel* line = App::CatalogueStatusLine(*window);
    const QPoint firstRow = window->TreeBox1()->viewport()->mapTo(window->TreeBox1(),
                                                                  window->TreeBox1()->ItemRect(0).topLeft());
    EXPECT_GE(firstRow.y(), line->geometry().bottom());
}

TEST_F(CatalogueChangesWindowTest, ARefreshThatChangedNothingShowsNoLineAndNoTags) {
    StartAndRefreshToTheNewCatalogue();
    ASSERT_FALSE(LineText().empty());
    Refresh();  // the same catalogue again
    EXPECT_EQ(dir.Read("ZXData.ini.prev"), Catalogue(kNew));
    EXPECT_EQ(LineText(), "");
    EXPECT_TRUE(TaggedItems().empty());
    EXPECT_TRUE(App::LastCatalogueChanges(*window).Empty());
}

TEST_F(CatalogueChangesWindowTest, TagsSurviveARestartUntilTheNextRefresh) {
    StartAndRefreshToTheNewCatalogue();
    window.reset();
    Start();
    EXPECT_EQ(TaggedItems(), (std::vector<std::int32_t>{2, 4}));
    // The line belongs to the refresh itself, not to the start.
    EXPECT_EQ(LineText(), "");
}

TEST_F(CatalogueChangesWindowTest, TheChangesWindowListsEachKindWithItsCategories) {
    StartAndRefreshToTheNewCatalogue();
    App::CatalogueChangesWindow* changes = OpenChangesWindow();
    ASSERT_NE(changes, nullptr);
    EXPECT_TRUE(changes->isVisible());
    EXPECT_EQ(changes->windowTitle(), QStringLiteral("目录变化"));
    EXPECT_EQ(changes->Summary()->text(), QStringLiteral("新增 1 项，移除 1 项，链接变更 1 项"));
    QTreeWidget* list = changes->findChild<QTreeWidget*>(QStringLiteral("目录变化列表"));
    ASSERT_EQ(list, changes->List());
    EXPECT_FALSE(list->accessibleName().isEmpty());
    ASSERT_EQ(list->topLevelItemCount(), 3);
    std::vector<std::string> rows;
    for (int g = 0; g < list->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = list->topLevelItem(g);
        rows.push_back(group->text(0).toStdString());
        for (int r = 0; r < group->childCount(); ++r) {
            QTreeWidgetItem* row = group->child(r);
            rows.push_back("  " + row->text(0).toStdString() + " | " + row->text(1).toStdString() + " | " +
                           row->text(2).toStdString());
        }
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"新增（1）", "  丁图集 | 标准图集 / 建筑 | L4", "移除（1）",
                                              "  乙图集 | 标准图集 / 建筑 | L2", "链接变更（1）",
                                              "  丙图集 | 标准图集 / 建筑 | L3 → L9"}));

    // Opening it again brings the same window forward.
    EXPECT_EQ(OpenChangesWindow(), changes);
}

TEST_F(CatalogueChangesWindowTest, ADoubleClickOnAnAddedOrRelinkedItemSelectsItInTheTree) {
    StartAndRefreshToTheNewCatalogue();
    // A search that hides the item, and local mode, are both left for the online tree.
    window->SearchField()->setText(QStringLiteral("甲图集"));
    window->SwitchToLocalMode();
    App::CatalogueChangesWindow* changes = OpenChangesWindow();
    ASSERT_NE(changes, nullptr);
    QTreeWidget* list = changes->List();
    const auto doubleClick = [&](int group) {
        QTreeWidgetItem* row = list->topLevelItem(group)->child(0);
        list->scrollToItem(row);
        // A press and release, then the double click the platform makes of the second press.
        const QPoint at = list->visualItemRect(row).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QMouseEvent second(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &second);
    };

    doubleClick(0);  // 丁图集, added
    EXPECT_EQ(window->OnlineTree().SelectedIndex(), 4);
    EXPECT_FALSE(window->TreeBox1()->isHidden());
    EXPECT_TRUE(window->SearchField()->text().isEmpty());
    EXPECT_EQ(window->TreeBox1()->currentIndex(), window->TreeBox1()->ViewIndex(4));

    doubleClick(2);  // 丙图集, re-linked
    EXPECT_EQ(window->OnlineTree().SelectedIndex(), 2);

    doubleClick(1);  // 乙图集 is gone: nothing to select
    EXPECT_EQ(window->OnlineTree().SelectedIndex(), 2);
}

TEST_F(CatalogueChangesWindowTest, WithoutARefreshTheWindowSaysThereAreNoChanges) {
    dir.Write("ZXData.ini", Catalogue(kOld));
    Start();
    EXPECT_TRUE(TaggedItems().empty());
    App::CatalogueChangesWindow* changes = OpenChangesWindow();
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(changes->Summary()->text(), QStringLiteral("没有目录变化"));
    for (int g = 0; g < changes->List()->topLevelItemCount(); ++g)
        EXPECT_EQ(changes->List()->topLevelItem(g)->childCount(), 0);
}

}  // namespace
