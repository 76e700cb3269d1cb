#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/Globals.h"
#include "app/InputWindow.h"
#include "app/MainWindow.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "platform/RunDirectory.h"
#include "SamplePdf.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "ui/BusyIndicator.h"
#include "ui/PdfViewerComponent.h"
#include "model/PdfViewer.h"
#include "model/TreeModel.h"
#include "ui/TreeView.h"

using TestSupport::Gbk;

namespace {

std::string Utf8(const QString& s) { return s.toStdString(); }

// Runs `act` on the first modal window that opens; `act` closes it one way or another.
void OnNextModalWindow(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start(10);
}

// Types `utf8` into the input window and confirms it with 按钮1.
void Confirm(QWidget* modal, const char* utf8) {
    auto* window = qobject_cast<App::InputWindow*>(modal);
    ASSERT_NE(window, nullptr);
    window->EditBox1()->setText(QString::fromUtf8(utf8));
    QTest::mouseClick(window->Button1(), Qt::LeftButton);
}

struct TitleCase {
    const char* purpose;
    const char* title;
};

class InputWindowLayout : public ::testing::TestWithParam<TitleCase> {};

TEST_P(InputWindowLayout, HasItsControlsAndTheTitleOfItsPurpose) {
    App::InputWindow window(Gbk(GetParam().purpose), nullptr);
    EXPECT_EQ(Utf8(window.windowTitle()), GetParam().title);
    EXPECT_EQ(window.size(), QSize(380, 90));
    auto* edit = window.findChild<QLineEdit*>(QStringLiteral("编辑框1"));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("按钮1"));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(edit->geometry(), QRect(8, 16, 288, 32));
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(button->geometry(), QRect(312, 16, 56, 32));
    EXPECT_EQ(Utf8(button->text()), "确定");
}

INSTANTIATE_TEST_SUITE_P(Purposes, InputWindowLayout,
                         ::testing::Values(TitleCase{"移动", "请输入需要移动到项目的完整项目名"},
                                           TitleCase{"添加父分类", "请输入需要创建的父窗口名"},
                                           TitleCase{"添加子分类", "请输入需要创建的子窗口名"}));

TEST(InputWindow, ButtonConfirmsTheTextAndTheCloseBoxConfirmsNothing) {
    OnNextModalWindow([](QWidget* modal) { Confirm(modal, "钢结构"); });
    EXPECT_EQ(App::InputWindow::Ask(Gbk("添加父分类"), nullptr), Gbk("钢结构"));

    OnNextModalWindow([](QWidget* modal) { modal->close(); });
    EXPECT_EQ(App::InputWindow::Ask(Gbk("移动"), nullptr), std::nullopt);

    OnNextModalWindow([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    EXPECT_EQ(App::InputWindow::Ask(Gbk("添加子分类"), nullptr), std::nullopt);
}

// An empty or blank name is refused with a message and the window stays open for another.
TEST(InputWindow, RefusesBlankNamesAndStaysOpen) {
    TestSupport::MessageRecorder messages;
    std::vector<bool> openAfter;
    OnNextModalWindow([&openAfter](QWidget* modal) {
        for (const char* blank : {"", "   ", "　", " 　\t"}) {
            Confirm(modal, blank);
            openAfter.push_back(modal->isVisible());
        }
        Confirm(modal, " 钢结构 ");
    });
    EXPECT_EQ(App::InputWindow::Ask(Gbk("添加父分类"), nullptr), Gbk(" 钢结构 "));
    EXPECT_EQ(openAfter, std::vector<bool>(4, true));
    EXPECT_EQ(messages.Messages(), std::vector<std::string>(4, "请输入内容后提交"));
}

// A main window on a fresh run directory whose local folder holds a.pdf and b.pdf.
class LocalModeWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Test binaries sit in build/tests and the component in build/bin; the variable
        // does not always reach a test started by ctest.
        QString bin = qEnvironmentVariable("TAVRIN_BIN_DIR");
        if (bin.isEmpty()) bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
        const Ui::PdfViewerLoadResult viewer = Ui::LoadPdfViewerComponent(bin);
        ASSERT_TRUE(viewer.loaded) << Utf8(viewer.libraryPath) << ": " << Utf8(viewer.error);
    }
    void SetUp() override {
        dir.Write("ZXData.ini", "");
        dir.Write("本地储存PDF/a.pdf", "%PDF");
        dir.Write("本地储存PDF/b.pdf", "%PDF");
        Platform::SetRunDirectory(dir.AsText());
        OpenWindow();
    }
    void OpenWindow() {
        window = std::make_unique<App::MainWindow>(globals);
        window->StartUp();
        window->show();
        QApplication::processEvents();
    }
    void CloseWindow() {
        window.reset();
        QApplication::processEvents();
    }
    void EnterLocalMode() { QTest::mouseClick(window->Button1(), Qt::LeftButton); }
    void LeaveLocalMode() { QTest::mouseClick(window->Button2(), Qt::LeftButton); }
    Model::TreeModel& Tree() { return window->LocalTree(); }
    int IndexOf(const char* utf8) {
        for (int i = 0; i < Tree().ItemCount(); ++i)
            if (Tree().ItemText(i) == Gbk(utf8)) return i;
        return -1;
    }
    void ClickItem(int index) {
        Ui::TreeView* view = window->TreeBox2();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->ItemRect(index).center());
    }
    // A right click on an item; the pop-up menu it opens is closed again at once.
    void RightClickItem(int index) {
        Ui::TreeView* view = window->TreeBox2();
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer] {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup) return;
            timer->stop();
            timer->deleteLater();
            popup->close();
        });
        timer->start(10);
        QTest::mouseClick(view->viewport(), Qt::RightButton, {}, view->ItemRect(index).center());
    }
    void Trigger(const char* item) {
        for (QAction* action : window->TreeBox2Menu()->actions())
            if (Utf8(action->text()) == item) return action->trigger();
        FAIL() << "no menu item " << item;
    }
    std::vector<std::string> StoredValues() const {
        Platform::ProfileFile file;
        file.Load(dir.AsText() + "/Data.ini");
        std::vector<std::string> values;
        for (int k = 0; k < file.SectionNameCount(); ++k)
            values.push_back(Platform::TextToUtf8(file.String(std::to_string(k), "test")));
        return values;
    }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    App::Globals globals;
    std::unique_ptr<App::MainWindow> window;
};

TEST_F(LocalModeWindow, ClosingWithoutLocalModeLeavesTheLibraryFile) {
    const std::string stored = Gbk("[0]\r\ntest=分类@@-1\r\n; kept as it is\r\n");
    dir.Write("Data.ini", stored);
    CloseWindow();
    EXPECT_EQ(dir.Read("Data.ini"), stored);
}

TEST_F(LocalModeWindow, EditsThroughThePopupMenuAndKeepsThemAcrossEntries) {
    EnterLocalMode();
    ASSERT_EQ(Tree().ItemCount(), 2);
    EXPECT_TRUE(dir.Exists("本地储存PDF/[√]a.pdf"));

    QWidget* owner = reinterpret_cast<QWidget*>(1);
    OnNextModalWindow([&owner](QWidget* modal) {
        owner = modal->parentWidget();
        Confirm(modal, "规范");
    });
    Trigger("添加父分类");
    EXPECT_EQ(owner, window.get());
    const int category = IndexOf("规范");
    ASSERT_EQ(category, 2);
    EXPECT_TRUE(Tree().IsBold(category));

    ClickItem(IndexOf("a.pdf"));
    EXPECT_EQ(globals.currentLocalItem, IndexOf("a.pdf"));
    EXPECT_FALSE(window->PictureBox1()->isVisible());
    OnNextModalWindow([&owner](QWidget* modal) {
        owner = modal->parentWidget();
        Confirm(modal, "规范");
    });
    Trigger("移动到...");
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(Tree().ParentIndex(IndexOf("a.pdf")), IndexOf("规范"));
    EXPECT_EQ(Platform::TextToUtf8(globals.inputText), "规范");
    EXPECT_EQ(Platform::TextToUtf8(globals.inputPurpose), "移动");

    // A second entry in the run keeps the edits and the files first found.
    LeaveLocalMode();
    EnterLocalMode();
    EXPECT_EQ(Tree().ParentIndex(IndexOf("a.pdf")), IndexOf("规范"));
    EXPECT_NE(IndexOf("b.pdf"), -1);
    EXPECT_EQ(Tree().ItemCount(), 3);

    CloseWindow();
    EXPECT_EQ(StoredValues(), (std::vector<std::string>{"b.pdf@@-1", "规范@@-1", "a.pdf@@1"}));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(LocalModeWindow, DeleteAndAddChildWaitForASelection) {
    EnterLocalMode();
    Trigger("删除此分类");
    Trigger("添加子分类");  // no input window opens: the test would hang otherwise
    EXPECT_EQ(Tree().ItemCount(), 2);
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"请先选中一个项目", "请先选中一个项目"}));

    ClickItem(0);
    Trigger("删除此分类");
    EXPECT_EQ(Tree().ItemCount(), 1);
}

// The row the view highlights, as a model index (-1: none).
int Highlighted(Ui::TreeView* view) {
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : view->ItemIndex(rows.first());
}

TEST_F(LocalModeWindow, CommandsActOnTheHighlightedItemAfterAMove) {
    std::filesystem::remove(dir.Path() + "/本地储存PDF/a.pdf");
    std::filesystem::remove(dir.Path() + "/本地储存PDF/b.pdf");
    for (const char* name : {"[√]a.pdf", "[√]b.pdf", "[√]c.pdf"}) dir.Write(std::string("本地储存PDF/") + name, "%PDF");
    dir.Write("Data.ini", "[0]\r\ntest=A@@-1\r\n[1]\r\ntest=a.pdf@@0\r\n[2]\r\ntest=b.pdf@@-1\r\n[3]\r\ntest=c.pdf@@-1\r\n");
    EnterLocalMode();
    Ui::TreeView* view = window->TreeBox2();
    EXPECT_EQ(Highlighted(view), -1);

    RightClickItem(IndexOf("b.pdf"));
    OnNextModalWindow([](QWidget* modal) { Confirm(modal, "A"); });
    Trigger("移动到...");
    ASSERT_EQ(Tree().ItemCount(), 4);
    EXPECT_EQ(Tree().ParentIndex(IndexOf("b.pdf")), IndexOf("A"));
    // The moved atlas is highlighted, selected and the one acted on next.
    EXPECT_EQ(Highlighted(view), IndexOf("b.pdf"));
    EXPECT_EQ(Tree().SelectedIndex(), IndexOf("b.pdf"));
    EXPECT_EQ(globals.currentLocalItem, IndexOf("b.pdf"));

    RightClickItem(IndexOf("c.pdf"));
    OnNextModalWindow([](QWidget* modal) { Confirm(modal, "Z"); });
    Trigger("移动到...");
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"您输入的分类名可能有误，请重新输入"}));

    messages.Clear();
    Trigger("删除此分类");  // c.pdf, the item the user picked
    EXPECT_EQ(IndexOf("c.pdf"), -1);
    EXPECT_NE(IndexOf("b.pdf"), -1);
    EXPECT_EQ(Highlighted(view), -1);
    EXPECT_EQ(globals.currentLocalItem, -1);
    Trigger("删除此分类");
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"请先选中一个项目"}));
    EXPECT_EQ(Tree().ItemCount(), 3);

    // Leaving and entering again rebuilds the tree with the same item highlighted.
    ClickItem(IndexOf("a.pdf"));
    LeaveLocalMode();
    EnterLocalMode();
    EXPECT_EQ(Highlighted(window->TreeBox2()), IndexOf("a.pdf"));
    EXPECT_EQ(globals.currentLocalItem, IndexOf("a.pdf"));
}

// The viewer shows the highlighted atlas or nothing: once the atlas it showed is deleted
// or the records are reset, it shows nothing.
TEST_F(LocalModeWindow, TheViewerLetsGoOfAnAtlasThatIsNoLongerInTheTree) {
    const std::string pdf = Emulator::MakeSamplePdf("Local atlas", 5, 3);
    dir.Write("本地储存PDF/a.pdf", pdf);
    dir.Write("本地储存PDF/b.pdf", pdf);
    QWidget* viewer = window->PdfViewer2().Widget();
    for (const char* command : {"删除此分类", "reset"}) {
        SCOPED_TRACE(command);
        EnterLocalMode();
        ClickItem(IndexOf("a.pdf"));
        ASSERT_EQ(viewer->property("pageCount").toInt(), 3);
        if (std::string(command) == "reset") {
            QTest::mouseClick(window->Button3(), Qt::LeftButton);
        } else {
            Trigger(command);
        }
        EXPECT_EQ(IndexOf("a.pdf"), -1);
        EXPECT_EQ(viewer->property("pageCount").toInt(), 0);
        LeaveLocalMode();
        // Put the first file back under its plain name for the next round.
        std::filesystem::remove(dir.Path() + "/本地储存PDF/[√]a.pdf");
        std::filesystem::remove(dir.Path() + "/本地储存PDF/[√]b.pdf");
        dir.Write("本地储存PDF/a.pdf", pdf);
        dir.Write("本地储存PDF/b.pdf", pdf);
    }
}

TEST_F(LocalModeWindow, AClosedInputWindowAddsNothing) {
    EnterLocalMode();
    OnNextModalWindow([](QWidget* modal) { modal->close(); });
    Trigger("添加父分类");
    EXPECT_EQ(Tree().ItemCount(), 2);
    CloseWindow();
    EXPECT_EQ(StoredValues(), (std::vector<std::string>{"a.pdf@@-1", "b.pdf@@-1"}));
}

// A library nested as deep as allowed is shown fully expanded in the real view and stored;
// a deeper one (the view would run out of stack laying it out) is left alone.
struct DeepCase {
    int levels;
    bool loads;
};

class DeepLibraryWindow : public LocalModeWindow, public ::testing::WithParamInterface<DeepCase> {};

TEST_P(DeepLibraryWindow, IsShownAndStoredOrLeftAloneAndTheWindowCloses) {
    std::string file;
    for (int k = 0; k < GetParam().levels; ++k)
        file += "[" + std::to_string(k) + "]\r\ntest=c" + std::to_string(k) + "@@" + std::to_string(k - 1) + "\r\n";
    dir.Write("Data.ini", file);
    EnterLocalMode();
    window->TreeBox2()->resize(224, 760);
    QApplication::processEvents();  // lays the view out
    if (GetParam().loads) {
        EXPECT_EQ(Tree().ItemCount(), GetParam().levels + 2);
        const int deepest = GetParam().levels - 1;
        EXPECT_TRUE(window->TreeBox2()->isExpanded(window->TreeBox2()->ViewIndex(deepest - 1)));
        EXPECT_TRUE(messages.Messages().empty());
    } else {
        EXPECT_EQ(Tree().ItemCount(), 2);
        EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"Data.ini 的分类层级超过256层，未载入，文件保持原样"}));
    }
    CloseWindow();
    if (GetParam().loads)
        EXPECT_EQ(StoredValues().size(), static_cast<std::size_t>(GetParam().levels + 2));
    else
        EXPECT_EQ(dir.Read("Data.ini"), file);
}

INSTANTIATE_TEST_SUITE_P(Levels, DeepLibraryWindow, ::testing::Values(DeepCase{256, true}, DeepCase{60000, false}));

// Local atlases whose names are GBK bytes (unpacked from an archive made on Windows) open
// by those bytes, and each comes back at its own page.
TEST_F(LocalModeWindow, AtlasesNamedInTheirOwnBytesKeepTheirOwnPlaces) {
    const std::string pdf = Emulator::MakeSamplePdf("Local atlas", 5, 4);
    dir.Write("本地储存PDF/\xBC\xD7.pdf", pdf);  // 甲.pdf
    dir.Write("本地储存PDF/\xD2\xD2.pdf", pdf);  // 乙.pdf, the same size
    EnterLocalMode();
    QWidget* viewer = window->PdfViewer2().Widget();
    ClickItem(IndexOf("甲.pdf"));
    ASSERT_EQ(viewer->property("pageCount").toInt(), 4);
    viewer->setProperty("currentPage", 2);
    ClickItem(IndexOf("乙.pdf"));
    ASSERT_EQ(viewer->property("pageCount").toInt(), 4);
    EXPECT_EQ(viewer->property("currentPage").toInt(), 0);
    ClickItem(IndexOf("甲.pdf"));
    EXPECT_EQ(viewer->property("currentPage").toInt(), 2);
    EXPECT_TRUE(messages.Messages().empty());
}

// A close that cannot store the library says so at the next start, once.
TEST_F(LocalModeWindow, AFailedSaveAtCloseIsShownAtTheNextStart) {
    EnterLocalMode();
    std::filesystem::remove(dir.Path() + "/Data.ini");
    std::filesystem::create_directory(dir.Path() + "/Data.ini");  // nothing can be stored there
    CloseWindow();
    EXPECT_TRUE(messages.Messages().empty());
    std::filesystem::remove(dir.Path() + "/Data.ini");

    OpenWindow();
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"本地图集目录保存失败：" + std::string(std::strerror(EISDIR))}));
    CloseWindow();
    OpenWindow();
    EXPECT_EQ(messages.Messages().size(), 1u);
}

TEST_F(LocalModeWindow, ResetEmptiesTheLibraryForTheNextStart) {
    EnterLocalMode();
    QTest::mouseClick(window->Button3(), Qt::LeftButton);
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"重置完成，关闭软件重开以重新搜索本地文件"}));
    EXPECT_EQ(Tree().ItemCount(), 0);
    EXPECT_TRUE(dir.Exists("本地储存PDF/a.pdf"));
    CloseWindow();
    EXPECT_FALSE(dir.Exists("Data.ini"));

    OpenWindow();  // the next start finds every file anew
    EnterLocalMode();
    EXPECT_EQ(Tree().ItemCount(), 2);
}

}  // namespace
