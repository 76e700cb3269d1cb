/*
 * Checks the main window on a five-item catalogue in a temporary run directory: which controls
 * each mode shows, where each control sits and its text, the menus, and the modal help and about
 * windows. It also covers the search filter in both modes, the Data.ini a local session leaves,
 * resizing and the splitter, and the size, splitter width and maximised state kept in Settings.ini
 * between runs. Further tests cover Tab order, Ctrl+F and the message box. Menu actions that open
 * a modal window block the caller, so OnNextModalWindow checks and closes that window from a timer
 * that runs inside its event loop.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>

#include "BuildConfig.h"
#include "app/Globals.h"
#include "app/MainWindow.h"
#include "app/ProgramSetup.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/RunDirectory.h"
#include "support/TempDir.h"
#include "model/PdfViewer.h"
#include "ui/PdfViewerComponent.h"
#include "model/TreeModel.h"
#include "ui/TreeView.h"

using TestSupport::Gbk;

namespace {

// The source literals are UTF-8, so each QString is turned into UTF-8 bytes before it is compared
// with them.
std::string Utf8(const QString& s) { return s.toStdString(); }

// The small catalogue of the catalogue's own tests, as the program's server writes it:
// GBK, CR LF line ends.
std::string SampleCatalogue() {
    // Items 2 to 4 carry the links L1, L2 and L3. The start-up test expects exactly these, in this
    // order, in globals.shareLinkList.
    const char* values[] = {"标准图集@@-1", "建筑@@0", "甲图集@@1%%L1", "乙图集@@-1%%L2", "丙图集@@9%%L3"};
    std::string out;
    for (int k = 0; k < 5; ++k) out += "[" + std::to_string(k) + "]\r\ntest=" + values[k] + "\r\n";
    return Gbk(out);
}

// Runs `check` on the first modal window that opens, then closes that window.
void OnNextModalWindow(std::function<void(QWidget*)> check) {
    // The timer has no parent and deletes itself once it has fired for a modal window. While no
    // modal window is up, each 10 ms tick returns early.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        timer->stop();
        timer->deleteLater();
        check(modal);
        // An ASSERT that fails inside check only returns from check, so the window is still closed
        // and the blocked caller goes on.
        modal->close();
    });
    timer->start(10);
}

// A main window started with its run directory in a fresh folder that holds a catalogue.
class MainWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Ui::LoadPdfViewerComponent(qEnvironmentVariable("TAVRIN_BIN_DIR")).loaded);
    }
    // The run directory is set before the window is built, so StartUp reads this catalogue.
    void SetUp() override {
        dir.Write("ZXData.ini", SampleCatalogue());
        Platform::SetRunDirectory(dir.AsText());
        window = std::make_unique<App::MainWindow>(globals);
        window->StartUp();
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override { window.reset(); }

    // Searches all descendants by object name and returns nullptr if none has it.
    QWidget* Control(const char* name) const {
        return window->findChild<QWidget*>(QString::fromUtf8(name));
    }
    // Takes the online tree's item texts in item-index order, so the test can compare before and
    // after.
    std::vector<Text> OnlineTexts() const {
        std::vector<Text> texts;
        for (int i = 0; i < window->OnlineTree().ItemCount(); ++i) texts.push_back(window->OnlineTree().ItemText(i));
        return texts;
    }
    // The controls shown, among those the mode decides on.
    std::map<std::string, bool> Shown() const {
        // A missing control is reported and left out of the map, so any comparison with a mode
        // table fails as well.
        std::map<std::string, bool> shown;
        for (const char* name : {"树型框1", "PDF浏览器1", "进度条1", "树型框2", "PDF浏览器2", "按钮1", "按钮2", "按钮3",
                                 "按钮4", "按钮5", "透明标签1", "透明标签2", "透明标签3", "透明标签4", "图片框1"}) {
            QWidget* control = Control(name);
            EXPECT_NE(control, nullptr) << name;
            // isHidden reflects the control's own hidden state, whether or not its parents are
            // visible.
            if (control) shown[name] = !control->isHidden();
        }
        return shown;
    }

    TestSupport::TempDir dir;
    App::Globals globals;
    std::unique_ptr<App::MainWindow> window;
};

// 按钮4 and the four transparent labels are shown in both modes, and 图片框1 in neither.
const std::map<std::string, bool> kOnlineMode = {
    {"树型框1", true},   {"PDF浏览器1", true}, {"进度条1", true},   {"树型框2", false},   {"PDF浏览器2", false},
    {"按钮1", true},     {"按钮2", false},     {"按钮3", false},    {"按钮4", true},      {"按钮5", true},
    {"透明标签1", true}, {"透明标签2", true},  {"透明标签3", true}, {"透明标签4", true}, {"图片框1", false},
};
const std::map<std::string, bool> kLocalMode = {
    {"树型框1", false},  {"PDF浏览器1", false}, {"进度条1", false},  {"树型框2", true},    {"PDF浏览器2", true},
    {"按钮1", false},    {"按钮2", true},       {"按钮3", true},     {"按钮4", true},      {"按钮5", false},
    {"透明标签1", true}, {"透明标签2", true},   {"透明标签3", true}, {"透明标签4", true}, {"图片框1", false},
};

TEST_F(MainWindowFixture, StartsInOnlineModeWithTheCatalogueExpanded) {
    EXPECT_EQ(Shown(), kOnlineMode);
    ASSERT_EQ(window->OnlineTree().ItemCount(), 5);
    EXPECT_EQ(window->OnlineTree().ItemText(0), Gbk("标准图集"));
    EXPECT_EQ(window->OnlineTree().ItemText(2), Gbk("[×]甲图集"));
    // The links after %% are gathered in catalogue order.
    EXPECT_EQ(globals.shareLinkList, (Catalogue::ShareLinkList{"L1", "L2", "L3"}));
    EXPECT_TRUE(window->OnlineTree().IsExpanded(0));
    // The model's expanded flag and the view's actual expansion are checked separately.
    EXPECT_TRUE(window->TreeBox1()->isExpanded(window->TreeBox1()->model()->index(0, 0)));
    EXPECT_EQ(window->LocalTree().ItemCount(), 0);
}

TEST_F(MainWindowFixture, SwitchingModesTwiceLeavesTheOnlineTreeAndEmptiesTheLocalTree) {
    const std::vector<Text> online = OnlineTexts();
    const Catalogue::ShareLinkList links = globals.shareLinkList;
    for (int round = 0; round < 2; ++round) {
        // An item is added before each switch to check that every entry into local mode empties
        // the local tree, not just the first.
        window->LocalTree().AddItem(std::nullopt, "left over");
        QTest::mouseClick(window->Button1(), Qt::LeftButton);
        EXPECT_EQ(Shown(), kLocalMode) << "round " << round;
        EXPECT_EQ(window->LocalTree().ItemCount(), 0);
        QTest::mouseClick(window->Button2(), Qt::LeftButton);
        EXPECT_EQ(Shown(), kOnlineMode) << "round " << round;
    }
    EXPECT_EQ(OnlineTexts(), online);
    EXPECT_EQ(globals.shareLinkList, links);
    EXPECT_TRUE(window->OnlineTree().IsExpanded(0));
}

TEST_F(MainWindowFixture, EveryEntryIntoLocalModeMakesTheLocalFolder) {
    const std::string folder = "本地储存PDF";
    EXPECT_FALSE(dir.Exists(folder));
    window->SwitchToLocalMode();
    EXPECT_TRUE(dir.Exists(folder));
    window->SwitchToOnlineMode();
    // The folder is removed between the two entries, so its return shows that it is made on each
    // entry, not only once.
    std::filesystem::remove(std::filesystem::path(dir.Path()) / folder);
    window->SwitchToLocalMode();
    EXPECT_TRUE(dir.Exists(folder));
}

struct ControlCase {
    const char* name;
    QRect geometry;
    // An empty string still checks that the text is empty, while null skips the text check.
    const char* text;  // "\n" for line breaks; null for controls without a text
};

class MainWindowControls : public MainWindowFixture, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(MainWindowControls, SitsAtItsPlaceWithItsText) {
    const ControlCase& c = GetParam();
    QWidget* control = Control(c.name);
    ASSERT_NE(control, nullptr);
    // Places in the client area: the trees and the viewers lie in the splitter's panes.
    QWidget* client = window->centralWidget();
    ASSERT_TRUE(client->isAncestorOf(control));
    // Controls inside the splitter have positions relative to their pane, so each position is
    // mapped into client-area coordinates before it is compared.
    EXPECT_EQ(QRect(control->mapTo(client, QPoint(0, 0)), control->size()), c.geometry);
    if (!c.text) return;
    QString text;
    // Only buttons and labels give a text. Any other type, such as the search field, compares an
    // empty string, which is why its case has "".
    if (auto* button = qobject_cast<QPushButton*>(control)) text = button->text();
    if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
    EXPECT_EQ(Utf8(text), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Design, MainWindowControls,
    // The trees start below the search field (the design has them at 8,0 and 8,16);
    // their bottom edge stays the design's.
    ::testing::Values(ControlCase{"树型框1", QRect(8, 56, 224, 720), nullptr},
                      ControlCase{"树型框2", QRect(8, 56, 224, 720), nullptr},
                      ControlCase{"搜索框", QRect(8, 14, 152, 28), ""},
                      ControlCase{"搜索结果标签", QRect(164, 14, 76, 28), "共 5 项"},
                      ControlCase{"PDF浏览器1", QRect(248, 64, 1128, 696), nullptr},
                      ControlCase{"PDF浏览器2", QRect(240, 64, 1152, 712), nullptr},
                      ControlCase{"按钮5", QRect(248, 8, 72, 40), "检查在线图集更新"},
                      ControlCase{"透明标签4", QRect(336, 8, 104, 48), "点击图集后若卡住\n千万不要乱点！\n卡死时请重启软件"},
                      ControlCase{"进度条1", QRect(448, 8, 248, 32), nullptr},
                      ControlCase{"图片框1", QRect(448, 8, 248, 32), nullptr},
                      ControlCase{"透明标签1", QRect(696, 8, 112, 40), ""},
                      ControlCase{"按钮1", QRect(816, 8, 120, 40), "切换至【本地图集】"},
                      ControlCase{"按钮2", QRect(816, 8, 120, 40), "切换至【在线图集】"},
                      ControlCase{"按钮3", QRect(944, 8, 128, 40), "修复不显示本地文件\n（重置本地文件）"},
                      ControlCase{"按钮4", QRect(1080, 8, 80, 40), "提交在线图集"},
                      ControlCase{"透明标签2", QRect(1280, 16, 32, 24), "版本："},
                      ControlCase{"透明标签3", QRect(1312, 16, 40, 24), Build::kVersion}),
    [](const auto& info) { return "control" + std::to_string(info.index); });

// The expected client area is 1413 by 838, and the window sits at 50,50.
TEST_F(MainWindowFixture, HasItsTitlePlaceClientAreaAndMenus) {
    EXPECT_EQ(Utf8(window->windowTitle()), "Tavrin图集管理系统 Tavrin Atlas Management System");
    EXPECT_EQ(window->centralWidget()->size(), QSize(1413, 838));
    EXPECT_EQ(window->pos(), QPoint(50, 50));
    // QRect::bottom() is inclusive, so the +1 puts the client area directly below the menu bar.
    EXPECT_EQ(window->centralWidget()->y(), window->menuBar()->geometry().bottom() + 1);

    std::vector<std::string> menus;
    // Each top-level menu becomes "title: item item …" so that the whole menu bar is compared at
    // once.
    for (QAction* menu : window->menuBar()->actions()) {
        std::string entry = Utf8(menu->text()) + ":";
        for (QAction* item : menu->menu()->actions()) entry += " " + Utf8(item->text());
        menus.push_back(entry);
    }
EXPECT_EQ(menus, (std::vector<std::string>{"使用说明: 在线图集 本地图集", "菜单: 检查更新 下载设置… 打开数据文件夹 目录变化… 关于"}));

    QMenu* popup = window->TreeBox2Menu();
    EXPECT_EQ(Utf8(popup->objectName()), "树型框2菜单");
    std::vector<std::string> items;
    for (QAction* item : popup->actions()) items.push_back(Utf8(item->text()));
    EXPECT_EQ(items, (std::vector<std::string>{"添加父分类", "添加子分类", "删除此分类", "移动到..."}));
}

struct SecondaryWindowCase {
    const char* menu;
    const char* item;
    const char* title;
    QSize size;
    const char* label;      // object name of a label
    const char* labelHead;  // how its text begins
};

class SecondaryWindows : public MainWindowFixture, public ::testing::WithParamInterface<SecondaryWindowCase> {};

TEST_P(SecondaryWindows, OpenModallySoTheHandlerWaitsForTheClose) {
    const SecondaryWindowCase& c = GetParam();
    QAction* action = nullptr;
    for (QAction* menu : window->menuBar()->actions())
        if (Utf8(menu->text()) == c.menu)
            for (QAction* item : menu->menu()->actions())
                if (Utf8(item->text()) == c.item) action = item;
    ASSERT_NE(action, nullptr);

    // handlerReturned is still false while check runs only if trigger() is blocked by the window's
    // modal loop.
    bool handlerReturned = false;
    bool seen = false;
    OnNextModalWindow([&](QWidget* w) {
        seen = true;
        EXPECT_FALSE(handlerReturned);
        EXPECT_EQ(Utf8(w->windowTitle()), c.title);
        EXPECT_EQ(w->size(), c.size);
        EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
        // The window must have no parent widget.
        EXPECT_EQ(w->parentWidget(), nullptr);
        auto* label = w->findChild<QLabel*>(QString::fromUtf8(c.label));
        ASSERT_NE(label, nullptr);
        // Only the beginning of the label text is compared, and the full text is printed on
        // failure.
        EXPECT_TRUE(label->text().startsWith(QString::fromUtf8(c.labelHead))) << Utf8(label->text());
    });
    action->trigger();
    handlerReturned = true;
    EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Menus, SecondaryWindows,
    ::testing::Values(
        SecondaryWindowCase{"使用说明", "在线图集", "在线图集使用指南", QSize(420, 310), "标签1", "在线图集使用指南：\n1.点击图集名称后"},
        SecondaryWindowCase{"使用说明", "本地图集", "本地图集使用指南", QSize(420, 310), "标签2", "本地图集使用指南：\n1.请将需要管理"},
        SecondaryWindowCase{"菜单", "关于", "", QSize(362, 251), "透明标签2", "Tavrin图集管理系统"}),
    [](const auto& info) { return "window" + std::to_string(info.index); });

TEST_F(MainWindowFixture, RightReleaseOnTheLocalTreeOpensItsPopUpMenu) {
    window->SwitchToLocalMode();
    window->LocalTree().AddItem(std::nullopt, "A");
    QApplication::processEvents();
    QWidget* shownMenu = nullptr;
    // The popup's loop blocks mouseClick, so a single-shot timer records the active popup and
    // closes it.
    QTimer::singleShot(50, [&] {
        shownMenu = QApplication::activePopupWidget();
        if (shownMenu) shownMenu->close();
    });
    Ui::TreeView* tree = window->TreeBox2();
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->ItemRect(0).center());
    EXPECT_EQ(shownMenu, window->TreeBox2Menu());
    // The right click also selects the item under the pointer.
    EXPECT_EQ(window->LocalTree().SelectedIndex(), 0);
}

// The search field filters the shown tree; a filtered item selected in it is the model's
// item, as the mode's open handler reads it.
TEST_F(MainWindowFixture, SearchSelectsThroughTheFilterInTheOnlineTree) {
    QLineEdit* field = window->SearchField();
    EXPECT_EQ(Utf8(field->placeholderText()), "搜索图集（编号或名称）");
    EXPECT_EQ(Utf8(field->accessibleName()), "搜索图集（编号或名称）");
    Ui::TreeView* tree = window->TreeBox1();
    // Only the selection is checked here; opening an online atlas has its own tests.
    QObject::disconnect(tree, &Ui::TreeView::SelectionChanged, window.get(), nullptr);
    std::vector<int> opened;
    QObject::connect(tree, &Ui::TreeView::SelectionChanged, [&] { opened.push_back(window->OnlineTree().SelectedIndex()); });

    field->setText(QString::fromUtf8("乙"));
    EXPECT_EQ(Utf8(window->SearchCountLabel()->text()), "共 1 项");
    EXPECT_EQ(tree->model()->rowCount(), 1);
    // ItemRect takes the model's item index, 3, even though the filtered view shows the item as
    // row 0. The recorded selection is also 3.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->ItemRect(3).center());
    EXPECT_EQ(opened, (std::vector<int>{3}));
    field->clear();
    // After the filter is cleared, the selection stays on item 3 both in the model and in the
    // view's selection.
    EXPECT_EQ(window->OnlineTree().SelectedIndex(), 3);
    EXPECT_EQ(tree->ItemIndex(tree->selectionModel()->selectedRows().value(0)), 3);
    // Every item still reads [×], so the search changed no text.
    EXPECT_EQ(OnlineTexts(), (std::vector<Text>{Gbk("标准图集"), Gbk("[×]建筑"), Gbk("[×]甲图集"), Gbk("[×]乙图集"),
                                                Gbk("[×]丙图集")}));
}

// Local mode: Enter in the field opens the first match through the local open handler.
TEST_F(MainWindowFixture, SearchOpensTheFirstMatchInTheLocalTree) {
    dir.Write("本地储存PDF/a.pdf", "x");
    dir.Write("本地储存PDF/西南11J412 楼梯.pdf", "x");
    QLineEdit* field = window->SearchField();
    field->setText(QString::fromUtf8("楼梯"));  // typed while online: taken along into local mode
    window->SwitchToLocalMode();
    ASSERT_EQ(window->LocalTree().ItemCount(), 2);
    // The order of the two files in the tree is not assumed. The stairs file is whichever item is
    // not a.pdf.
    const int stairs = window->LocalTree().ItemText(0) == Gbk("a.pdf") ? 1 : 0;
    EXPECT_EQ(Utf8(window->SearchCountLabel()->text()), "共 1 项");
    EXPECT_EQ(window->TreeBox2()->model()->rowCount(), 1);
    // Return opens the first match. The open records it both as the tree's selection and as
    // globals.currentLocalItem.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(window->LocalTree().SelectedIndex(), stairs);
    EXPECT_EQ(globals.currentLocalItem, stairs);
    window->SwitchToOnlineMode();
    // The text "楼梯" carries over to the online tree, where it matches no item. Escape clears the
    // field, and all 5 items count again.
    EXPECT_EQ(Utf8(window->SearchCountLabel()->text()), "共 0 项");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(Utf8(window->SearchCountLabel()->text()), "共 5 项");
}

// Runs a local-mode session that enters local mode twice and closes the window; with
// `query`, the search is in use throughout and a match is opened. Returns what Data.ini
// holds afterwards.
std::string LocalSessionDataIni(const char* query) {
    // Each call has its own directory and globals, so two calls do not share state.
    TestSupport::TempDir dir;
    dir.Write("ZXData.ini", SampleCatalogue());
    dir.Write("本地储存PDF/a.pdf", "x");
    dir.Write("本地储存PDF/b 楼梯.pdf", "x");
    Platform::SetRunDirectory(dir.AsText());
    App::Globals globals;
    {
        // The window lives in an inner block, so it is closed before Data.ini is read.
        App::MainWindow window(globals);
        window.StartUp();
        window.show();
        if (query) window.SearchField()->setText(QString::fromUtf8(query));
        window.SwitchToLocalMode();
        if (query) {
            QTest::keyClick(window.SearchField(), Qt::Key_Return);
            // Leaving "a" in the field keeps a filter active through both later mode switches.
            window.SearchField()->setText(QStringLiteral("a"));
        }
        window.SwitchToOnlineMode();
        window.SwitchToLocalMode();
    }
    return dir.Read("Data.ini");
}

TEST(MainWindowSearch, AFilteredSessionStoresTheSameDataIniAsAnUnfilteredOne) {
    ASSERT_TRUE(Ui::LoadPdfViewerComponent(qEnvironmentVariable("TAVRIN_BIN_DIR")).loaded);
    const std::string plain = LocalSessionDataIni(nullptr);
    // The plain session must list a.pdf with @@-1.
    EXPECT_NE(plain.find("a.pdf@@-1"), std::string::npos) << plain;
    // A session with a filter must leave exactly the same Data.ini as the plain one.
    EXPECT_EQ(LocalSessionDataIni("楼梯"), plain);
}

TEST_F(MainWindowFixture, GrowingTheWindowGrowsTheTreesAndViewersAndKeepsTheTopRow) {
    QWidget* client = window->centralWidget();
    const auto place = [client](QWidget* w) { return QRect(w->mapTo(client, QPoint(0, 0)), w->size()); };
    // Growing the window by 200 by 100 gives a client area of 1413+200 by 838+100. The tree height
    // becomes 720+100 = 820, and the viewer goes from 1128 by 696 to 1328 by 796. The top row
    // keeps its places.
    window->resize(window->size() + QSize(200, 100));
    QApplication::processEvents();
    EXPECT_EQ(client->size(), QSize(1613, 938));
    EXPECT_EQ(place(window->TreeBox1()), QRect(8, 56, 224, 820));
    EXPECT_EQ(place(window->PdfViewer1().Widget()), QRect(248, 64, 1328, 796));
    EXPECT_EQ(place(Control("按钮1")), QRect(816, 8, 120, 40));
    EXPECT_EQ(place(Control("搜索框")), QRect(8, 14, 152, 28));

    // The splitter widens the trees; the viewers give the room.
    window->TreeViewerSplitter()->setSizes({324, 1252});
    QApplication::processEvents();
    EXPECT_EQ(place(window->TreeBox1()), QRect(8, 56, 324, 820));
    EXPECT_EQ(place(window->PdfViewer1().Widget()), QRect(348, 64, 1228, 796));
}

TEST_F(MainWindowFixture, SizeTreeWidthAndMaximisedStateAreRememberedBetweenRuns) {
    window->resize(window->size() + QSize(100, 60));
    // Growing by 100 by 60 gives a client area of 1513 by 898. The splitter panes are 300 and
    // 1176, and only the tree width of 300 is checked after the restart.
    window->TreeViewerSplitter()->setSizes({300, 1176});
    QApplication::processEvents();
    // Destroying the window writes the [window] section into Settings.ini.
    window.reset();
    const std::string settings = dir.Read("Settings.ini");
    EXPECT_NE(settings.find("[window]"), std::string::npos);

    window = std::make_unique<App::MainWindow>(globals);
    window->StartUp();
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(window->centralWidget()->size(), QSize(1513, 898));
    EXPECT_EQ(window->TreeViewerSplitter()->sizes().value(0), 300);
    EXPECT_FALSE(window->isMaximized());

    // The maximised state is saved on close and restored when the window next starts.
    window->showMaximized();
    QApplication::processEvents();
    window.reset();
    window = std::make_unique<App::MainWindow>(globals);
    window->StartUp();
    window->show();
    QApplication::processEvents();
    EXPECT_TRUE(window->isMaximized());
}

TEST_F(MainWindowFixture, TabGoesFromTheSearchFieldToTheTreeAndOnToTheViewer) {
    // The window is made active so that focus changes and key clicks take effect.
    QApplication::setActiveWindow(window.get());
    window->SearchField()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(window->SearchField(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window->TreeBox1()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() + " " + QApplication::focusWidget()->metaObject()->className() : "none");
    QTest::keyClick(window->TreeBox1(), Qt::Key_Tab);
    QWidget* viewer = window->PdfViewer1().Widget();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The viewer may hand its focus to a child widget, so a focused descendant is accepted too.
    EXPECT_TRUE(QApplication::focusWidget() == viewer || viewer->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(MainWindowFixture, CtrlFFocusesTheSearchFieldOutsideTheViewers) {
    QApplication::setActiveWindow(window.get());
    window->TreeBox1()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(window->TreeBox1(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), window->SearchField());

    QWidget* viewer = window->PdfViewer1().Widget();
    // StrongFocus lets the viewer take focus. If focus still ends up outside it, the check below
    // is skipped.
    viewer->setFocusPolicy(Qt::StrongFocus);
    viewer->setFocus();
    QApplication::processEvents();
    if ((QApplication::focusWidget() && viewer->isAncestorOf(QApplication::focusWidget())) ||
        QApplication::focusWidget() == viewer) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        // Ctrl+F inside the viewer must not move focus to the search field.
        EXPECT_NE(QApplication::focusWidget(), window->SearchField());
    }
}

TEST(MessageBox, IsTitledInformationWithOneButtonModalForTheApplicationWithoutOwner) {
    // The test handler is removed and the no-boxes variable is unset, so a real message box is
    // shown. The previous handler is put back at the end.
    const Platform::MessageHandler previous = Platform::SetMessageHandler(nullptr);
    qunsetenv(App::kNoMessageBoxesVariable);
    App::InstallMessageBox();
    bool seen = false;
    OnNextModalWindow([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(Utf8(box->windowTitle()), "信息：");
        EXPECT_EQ(Utf8(box->text()), "已重新下载配置文件，如无变化则无更新");
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(box->parentWidget(), nullptr);
    });
    // ShowMessage blocks until the box is closed, and the timer that OnNextModalWindow set up
    // closes it.
    Platform::ShowMessage(Gbk("已重新下载配置文件，如无变化则无更新"));
    EXPECT_TRUE(seen);
    Platform::SetMessageHandler(previous);
}

}  // namespace
