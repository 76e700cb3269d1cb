#pragma once
// The main window and where the work behind each of its events lives:
//
//   event                               handler                        file
//   window created (called by main)     MainWindow::StartUp            MainWindow.cpp
//   about to be destroyed               SaveLocalLibrary               LocalLibraryHooks.cpp
//   按钮1 clicked                        MainWindow::SwitchToLocalMode  MainWindow.cpp
//                                       then LoadLocalLibrary          LocalLibraryHooks.cpp
//   按钮2 clicked                        MainWindow::SwitchToOnlineMode MainWindow.cpp
//   按钮3 clicked                        ResetLocalRecords              LocalLibraryHooks.cpp
//   按钮4 clicked                        OpenSubmissionWindow           UpdateHooks.cpp
//   按钮5 clicked                        RefreshCatalogue               CatalogueHooks.cpp
//   树型框1 SelectionChanged             OnlineSelectionMoved           OnlineAtlasHooks.cpp
//   树型框1 OpenRequested (click, Enter,  OpenOnlineAtlas                OnlineAtlasHooks.cpp
//     keyboard selection rested 600 ms)
//   树型框1 RightButtonReleased          pop-up 树型框1菜单: 取消下载 /   CancelAtlasDownload,
//                                       删除已下载文件                 DeleteAtlasFile (OnlineAtlasHooks.cpp)
//   树型框2 SelectionChanged             OpenLocalAtlas                 LocalLibraryHooks.cpp
//   树型框2 RightButtonReleased          pop-up 树型框2菜单 at the mouse MainWindow.cpp
//   树型框2菜单: 添加父分类 / 添加子分类 /  AddTopCategory, AddChildCategory,
//     删除此分类 / 移动到...              DeleteCategory, MoveAtlas      LocalLibraryHooks.cpp
//   menu 使用说明 > 在线图集 / 本地图集   MainWindow::Open{Online,Local}HelpWindow
//                                       (the windows: HelpWindows.cpp) MainWindow.cpp
//   menu 菜单 > 检查更新                 CheckForUpdate                 UpdateHooks.cpp
//   menu 菜单 > 目录变化…                OpenCatalogueChangesWindow     CatalogueHooks.cpp
//                                       (the window: CatalogueChangesWindow.cpp)
//   menu 菜单 > 下载设置…                OpenDownloadSettings           DownloadSettingsWindow.cpp
//   树型框1菜单 > 重新下载                RedownloadAtlas                OnlineAtlasHooks.cpp
//   window created, after the catalogue RestoreAtlasDownloads          OnlineAtlasHooks.cpp
//   menu 菜单 > 关于                     MainWindow::OpenAboutWindow    MainWindow.cpp
//   搜索框 typed / Enter / Esc / Down    Ui::TreeSearch -> TreeView::   ui/TreeSearch.cpp,
//                                       SetSearch (the filter proxy)   ui/TreeFilterProxy.cpp
//   Ctrl+F                              focus 搜索框 (not in a viewer) MainWindow.cpp (BuildSearch)
//   Ctrl+Shift+F, 内容搜索框 typed,       App::ContentSearch             ContentSearch.cpp
//     内容搜索结果 Enter / double click
//   window shown first / destroyed      RestoreWindowState /           MainWindow.cpp
//                                       SaveWindowState ([window])
//
// StartUp reads the catalogue, or fetches a missing one in the background, through
// LoadCatalogueInBackground (CatalogueHooks.cpp). Every hook takes the MainWindow and
// reaches the controls, the two tree models and the global state through the accessors
// below.
#include <QMainWindow>
#include <array>
#include <memory>

#include "app/Globals.h"

class QLabel;
class QLineEdit;
class QShortcut;
class QSplitter;
class QMenu;
class QProgressBar;
class QPushButton;

namespace Model {
class PdfViewer;
class TreeModel;
}  // namespace Model
namespace Retrieval {
class OnlineAtlases;
}
namespace Library {
class LocalLibrary;
}
namespace Ui {
class BusyIndicator;
class TreeSearch;
class TreeView;
}  // namespace Ui

namespace App {

class ContentSearch;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The size of the client area below the menu bar, and the window's place.
    static constexpr int kClientWidth = 1413;
    static constexpr int kClientHeight = 838;
    static constexpr int kLeft = 50;
    static constexpr int kTop = 50;

    // The viewer component must be loaded before (Ui::LoadPdfViewerComponent).
    explicit MainWindow(Globals& globals, QWidget* parent = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The handler of "window created": skin, catalogue, online mode, online tree expanded.
    void StartUp();
    void SwitchToLocalMode();
    void SwitchToOnlineMode();
    // Modal, without an owner window: each returns when the window has been closed.
    void OpenOnlineHelpWindow();
    void OpenLocalHelpWindow();
    void OpenAboutWindow();

    Globals& State() { return globals_; }
    Model::TreeModel& OnlineTree() { return *onlineTree_; }  // model of 树型框1
    Model::TreeModel& LocalTree() { return *localTree_; }    // model of 树型框2
    // The local library of this window: made with it, gone after its close-time save.
    Library::LocalLibrary& LocalLibrary() { return *localLibrary_; }
    // The online atlases of this window: made at their first use (OnlineAtlasesOf), ended by
    // CloseOnlineAtlases before the window's parts go.
    std::unique_ptr<Retrieval::OnlineAtlases>& OnlineAtlasesSlot() { return onlineAtlases_; }
    Ui::TreeView* TreeBox1() { return treeBox1_; }
    Ui::TreeView* TreeBox2() { return treeBox2_; }
    Model::PdfViewer& PdfViewer1() { return *pdfViewer1_; }
    Model::PdfViewer& PdfViewer2() { return *pdfViewer2_; }
    QPushButton* Button1() { return buttons_[0]; }
    QPushButton* Button2() { return buttons_[1]; }
    QPushButton* Button3() { return buttons_[2]; }
    QPushButton* Button4() { return buttons_[3]; }
    QPushButton* Button5() { return buttons_[4]; }
    QLabel* TransparentLabel1() { return labels_[0]; }  // download status text
    QLabel* TransparentLabel2() { return labels_[1]; }
    QLabel* TransparentLabel3() { return labels_[2]; }  // the program's version
    QLabel* TransparentLabel4() { return labels_[3]; }
    QProgressBar* ProgressBar1() { return progressBar1_; }
    Ui::BusyIndicator* PictureBox1() { return pictureBox1_; }
    // 图片框1 is the one busy sign of several waits (the catalogue's fetch, a share link's
    // resolve, a local open); it shows while any of them holds it, so the end of one does
    // not hide it while another still runs.
    enum class BusyWith { CatalogueFetch, OnlineAtlas, LocalAtlas };
    void HoldBusySign(BusyWith what, bool held);
    QMenu* TreeBox2Menu() { return treeBox2Menu_; }
    // The search above the trees: 搜索框 filters the tree that is shown, 搜索结果标签 counts.
    QLineEdit* SearchField() { return searchField_; }
    QLabel* SearchCountLabel() { return searchCountLabel_; }
    Ui::TreeSearch& Search() { return *search_; }
    // The search in the atlases' contents (内容搜索框, 内容搜索结果), the second mode of the
    // search above the trees.
    App::ContentSearch& ContentSearch() { return *contentSearch_; }
    // Between the trees and the viewers; its handle widens the trees.
    QSplitter* TreeViewerSplitter() { return splitter_; }
    // The window's size, the trees' width and whether it is maximised, kept in the
    // settings file between runs; restored when the window is first shown.
    void SaveWindowState();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void ConnectEvents();
    void BuildSearch(QWidget* client);
    void RestoreWindowState();

    Globals& globals_;
    std::unique_ptr<Model::TreeModel> onlineTree_;
    std::unique_ptr<Model::TreeModel> localTree_;
    // After the tree and the global state it refers to, so it goes before them.
    std::unique_ptr<Library::LocalLibrary> localLibrary_;
    std::unique_ptr<Retrieval::OnlineAtlases> onlineAtlases_;
    Ui::TreeView* treeBox1_ = nullptr;
    Ui::TreeView* treeBox2_ = nullptr;
    Model::PdfViewer* pdfViewer1_ = nullptr;
    Model::PdfViewer* pdfViewer2_ = nullptr;
    std::array<QPushButton*, 5> buttons_{};
    std::array<QLabel*, 4> labels_{};
    QProgressBar* progressBar1_ = nullptr;
    Ui::BusyIndicator* pictureBox1_ = nullptr;
    unsigned busyHolders_ = 0;  // a bit per BusyWith
    QMenu* treeBox2Menu_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QLabel* searchCountLabel_ = nullptr;
    Ui::TreeSearch* search_ = nullptr;
    App::ContentSearch* contentSearch_ = nullptr;
    QShortcut* findShortcut_ = nullptr;
    QMetaObject::Connection focusFollower_;  // enables findShortcut_ outside the viewers
    QSplitter* splitter_ = nullptr;
    bool shown_ = false;
};

}  // namespace App
