#include "app/MainWindow.h"

#include <QApplication>
#include <algorithm>
#include <QCursor>
#include <QLineEdit>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QUrl>

#include "BuildConfig.h"
#include "app/CatalogueHooks.h"
#include "app/ContentSearch.h"
#include "app/DownloadSettingsWindow.h"
#include "app/HelpWindows.h"
#include "app/LocalLibraryHooks.h"
#include "app/OnlineAtlasHooks.h"
#include "retrieval/OnlineAtlas.h"
#include "app/UpdateHooks.h"
#include "catalogue/Catalogue.h"
#include "library/LocalLibrary.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/RunDirectory.h"
#include "platform/SettingsFile.h"
#include "skin/SkinStartup.h"
#include "ui/BusyIndicator.h"
#include "ui/EdgeAnchors.h"
#include "model/PdfViewer.h"
#include "ui/PdfViewerComponent.h"
#include "ui/PushButton.h"
#include "model/TreeModel.h"
#include "ui/TreeSearch.h"
#include "ui/TreeView.h"

namespace App {
namespace {

constexpr char kLocalFolderName[] = "/\xB1\xBE\xB5\xD8\xB4\xA2\xB4\xE6" "PDF";  // "/本地储存PDF"

// Stands in for a viewer when the component is missing, so a window built without it
// (which main() never does) still works: it opens nothing.
class NoPdfViewer : public QWidget, public Model::PdfViewer {
public:
    using QWidget::QWidget;
    QWidget* Widget() override { return this; }
    void SetWorkFolder(const Text&) override {}
    std::int32_t OpenDocument(const Text&) override { return -1; }
    void FinishOpenFirst() override {}
    void FinishOpenSecond() override {}
};

Model::PdfViewer* MakeViewer(QWidget* parent, const QString& name, const QRect& geometry) {
    Model::PdfViewer* viewer = Ui::CreatePdfViewer(parent);
    if (!viewer) viewer = new NoPdfViewer(parent);
    viewer->Widget()->setObjectName(name);
    viewer->Widget()->setGeometry(geometry);
    return viewer;
}

// "\r\n" in the window's texts is a line break.
QString Lines(const char* utf8) { return QString::fromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

// CJK fonts here have a larger line spacing than the fonts the window was laid out for;
// shrink a label's font until all its lines fit its fixed height.
void FitLinesToHeight(QLabel* label) {
    const int lines = label->text().count(QLatin1Char('\n')) + 1;
    if (lines < 2) return;
    QFont font = label->font();
    int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
    while (pixels > 8 && QFontMetrics(font).lineSpacing() * lines > label->height()) {
        font.setPixelSize(--pixels);
    }
    label->setFont(font);
}

// Shows the folder with the program's files in the desktop's file manager.
void OpenDataFolder() {
    const QString folder = Platform::ToQString(Platform::RunDirectory());
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        Platform::ShowMessage(Platform::FromQString(QStringLiteral("无法打开数据文件夹：\n%1").arg(folder)));
}

// The window can be made smaller than the design down to where the top row still fits.
constexpr int kMinClientWidth = 1360;
constexpr int kMinClientHeight = 400;
// The trees and the viewers below the top row; the search field sits above the trees.
constexpr QRect kSplitterPlace(8, 56, 1384, 720);
constexpr int kTreeWidth = 224;
constexpr int kViewerPaneWidth = 1152;
constexpr int kHandleWidth = 8;
constexpr int kMinTreeWidth = 120;
constexpr int kMinViewerWidth = 400;

void ShowModal(QDialog& window) {
    window.setWindowModality(Qt::ApplicationModal);
    window.exec();
}

}  // namespace

MainWindow::MainWindow(Globals& globals, QWidget* parent)
    : QMainWindow(parent),
      globals_(globals),
      onlineTree_(std::make_unique<Model::TreeModel>()),
      localTree_(std::make_unique<Model::TreeModel>()),
      localLibrary_(std::make_unique<Library::LocalLibrary>(*localTree_, globals.currentLocalItem,
                                                            globals.inputPurpose, globals.inputText)) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Tavrin图集管理系统 Tavrin Atlas Management System"));
    BuildControls();
    BuildMenus();
    ConnectEvents();
    move(kLeft, kTop);
}

MainWindow::~MainWindow() {
    // Focus moves while the base class deletes the children; by then this object is no
    // longer a MainWindow, so the focus follower must not run any more.
    disconnect(focusFollower_);
    SaveWindowState();
    // Downloads stop first: nothing they report may reach the window while it goes.
    CloseOnlineAtlases(*this);
    SaveLocalLibrary(*this);
    // The views observe the tree models, which go before the base class deletes its
    // children; take the views down first.
    delete treeBox1_;
    delete treeBox2_;
}

void MainWindow::BuildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    // The window opens with its client area at the design's size (showEvent then lets it
    // be resized). The top row keeps its places; the trees and the viewers lie in a
    // splitter below it that grows with the window, each pane keeping its controls at
    // their design distances from its edges.
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);
    // Made first so that Tab goes from the search field to the tree and on to the viewer.
    BuildSearch(client);

    splitter_ = new QSplitter(Qt::Horizontal, client);
    splitter_->setObjectName(QStringLiteral("图集分隔条"));
    splitter_->setHandleWidth(kHandleWidth);
    splitter_->setChildrenCollapsible(false);
    splitter_->setGeometry(kSplitterPlace);
    auto* treePane = new QWidget(splitter_);
    treePane->setObjectName(QStringLiteral("treePane"));
    treePane->resize(kTreeWidth, kSplitterPlace.height());
    treePane->setMinimumWidth(kMinTreeWidth);
    auto* viewerPane = new QWidget(splitter_);
    viewerPane->setObjectName(QStringLiteral("viewerPane"));
    viewerPane->resize(kViewerPaneWidth, kSplitterPlace.height());
    viewerPane->setMinimumWidth(kMinViewerWidth);
    splitter_->addWidget(treePane);
    splitter_->addWidget(viewerPane);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({kTreeWidth, kViewerPaneWidth});
    splitter_->handle(1)->setToolTip(QStringLiteral("拖动可调整图集列表的宽度"));
    splitter_->handle(1)->setAccessibleName(QStringLiteral("图集列表宽度"));

    treeBox1_ = new Ui::TreeView(*onlineTree_, treePane);
    treeBox1_->setObjectName(QStringLiteral("树型框1"));
    treeBox1_->setGeometry(0, 0, kTreeWidth, kSplitterPlace.height());
    treeBox2_ = new Ui::TreeView(*localTree_, treePane);
    treeBox2_->setObjectName(QStringLiteral("树型框2"));
    treeBox2_->setGeometry(0, 0, kTreeWidth, kSplitterPlace.height());
    treeBox2_->hide();
    auto* treeAnchors = new Ui::EdgeAnchors(*treePane);
    treeAnchors->Anchor(treeBox1_);
    treeAnchors->Anchor(treeBox2_);
    contentSearch_ = new App::ContentSearch(*this, *searchField_, *searchCountLabel_, *treePane);

    // The viewers' design places, taken relative to the pane's corner (240, 56).
    const QPoint paneCorner(kSplitterPlace.left() + kTreeWidth + kHandleWidth, kSplitterPlace.top());
    pdfViewer1_ = MakeViewer(viewerPane, QStringLiteral("PDF浏览器1"), QRect(248, 64, 1128, 696).translated(-paneCorner));
    pdfViewer2_ = MakeViewer(viewerPane, QStringLiteral("PDF浏览器2"), QRect(240, 64, 1152, 712).translated(-paneCorner));
    pdfViewer2_->Widget()->hide();
    auto* viewerAnchors = new Ui::EdgeAnchors(*viewerPane);
    viewerAnchors->Anchor(pdfViewer1_->Widget());
    viewerAnchors->Anchor(pdfViewer2_->Widget());
    auto* clientAnchors = new Ui::EdgeAnchors(*client);
    clientAnchors->Anchor(splitter_);
    search_->SetTree(treeBox1_);

    struct ButtonSpec {
        const char* name;
        QRect geometry;
        const char* text;
    };
    static const ButtonSpec kButtons[] = {
        {"按钮1", QRect(816, 8, 120, 40), "切换至【本地图集】"},
        {"按钮2", QRect(816, 8, 120, 40), "切换至【在线图集】"},
        {"按钮3", QRect(944, 8, 128, 40), "修复不显示本地文件\r\n（重置本地文件）"},
        {"按钮4", QRect(1080, 8, 80, 40), "提交在线图集"},
        {"按钮5", QRect(248, 8, 72, 40), "检查在线图集更新"},
    };
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto* button = new Ui::PushButton(Lines(kButtons[i].text), client);
        button->setObjectName(QString::fromUtf8(kButtons[i].name));
        button->setGeometry(kButtons[i].geometry);
        buttons_[i] = button;
    }

    progressBar1_ = new QProgressBar(client);
    progressBar1_->setObjectName(QStringLiteral("进度条1"));
    progressBar1_->setGeometry(448, 8, 248, 32);
    progressBar1_->setRange(0, 100);
    progressBar1_->setValue(0);

    pictureBox1_ = new Ui::BusyIndicator(client);
    pictureBox1_->setObjectName(QStringLiteral("图片框1"));
    pictureBox1_->setGeometry(448, 8, 248, 32);
    pictureBox1_->hide();

    struct LabelSpec {
        const char* name;
        QRect geometry;
        QString text;
    };
    const LabelSpec kLabels[] = {
        {"透明标签1", QRect(696, 8, 112, 40), QString()},
        {"透明标签2", QRect(1280, 16, 32, 24), QStringLiteral("版本：")},
        {"透明标签3", QRect(1312, 16, 40, 24), QString::fromUtf8(Build::kVersion)},
        {"透明标签4", QRect(336, 8, 104, 48), Lines("点击图集后若卡住\r\n千万不要乱点！\r\n卡死时请重启软件")},
    };
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        auto* label = new QLabel(kLabels[i].text, client);
        label->setObjectName(QString::fromUtf8(kLabels[i].name));
        label->setGeometry(kLabels[i].geometry);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        FitLinesToHeight(label);
        labels_[i] = label;
    }
}

void MainWindow::BuildSearch(QWidget* client) {
    searchField_ = new QLineEdit(client);
    searchField_->setObjectName(QStringLiteral("搜索框"));
    searchField_->setGeometry(8, 14, 152, 28);
    searchField_->setPlaceholderText(QStringLiteral("搜索图集（编号或名称）"));
    searchField_->setAccessibleName(QStringLiteral("搜索图集（编号或名称）"));
    searchField_->setClearButtonEnabled(true);
    searchCountLabel_ = new QLabel(client);
    searchCountLabel_->setObjectName(QStringLiteral("搜索结果标签"));
    searchCountLabel_->setGeometry(164, 14, 76, 28);
    searchCountLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    searchCountLabel_->setAttribute(Qt::WA_TranslucentBackground);
    search_ = new Ui::TreeSearch(*searchField_, *searchCountLabel_, this);

    // Ctrl+F finds in the tree; inside a viewer it is the viewer's own find, so the
    // window's shortcut steps aside while the focus is there.
    findShortcut_ = new QShortcut(QKeySequence::Find, this);
    findShortcut_->setContext(Qt::WindowShortcut);
    connect(findShortcut_, &QShortcut::activated, this, [this] {
        contentSearch_->Leave();
        searchField_->setFocus(Qt::ShortcutFocusReason);
        searchField_->selectAll();
    });
    focusFollower_ = connect(qApp, &QApplication::focusChanged, findShortcut_, [this](QWidget*, QWidget* now) {
        const bool inViewer = now && (pdfViewer1_->Widget()->isAncestorOf(now) || pdfViewer1_->Widget() == now ||
                                      pdfViewer2_->Widget()->isAncestorOf(now) || pdfViewer2_->Widget() == now);
        findShortcut_->setEnabled(!inViewer);
    });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    // Opened at the design's size; from now on the window may grow, shrink and maximise.
    centralWidget()->setMinimumSize(kMinClientWidth, kMinClientHeight);
    centralWidget()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    RestoreWindowState();
}

void MainWindow::RestoreWindowState() {
    const std::unique_ptr<QSettings> settings = Platform::OpenSettings();
    settings->beginGroup(QStringLiteral("window"));
    const QSize client = settings->value(QStringLiteral("size")).toSize();
    const int treeWidth = settings->value(QStringLiteral("treeWidth"), -1).toInt();
    const bool maximised = settings->value(QStringLiteral("maximised"), false).toBool();
    settings->endGroup();
    if (client.isValid()) {
        const QSize wanted = client.expandedTo(QSize(kMinClientWidth, kMinClientHeight));
        resize(size() + (wanted - centralWidget()->size()));
    }
    if (treeWidth >= kMinTreeWidth) {
        const int total = splitter_->sizes().value(0) + splitter_->sizes().value(1);
        splitter_->setSizes({treeWidth, std::max(total - treeWidth, kMinViewerWidth)});
    }
    if (maximised) setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::SaveWindowState() {
    if (!shown_) return;
    // The normal size also while maximised, so leaving the maximised state later gives it.
    const QSize frameless = isMaximized() ? normalGeometry().size() : size();
    const QSize client = frameless - (size() - centralWidget()->size());
    const std::unique_ptr<QSettings> settings = Platform::OpenSettings();
    settings->beginGroup(QStringLiteral("window"));
    settings->setValue(QStringLiteral("size"), client);
    settings->setValue(QStringLiteral("treeWidth"), splitter_->sizes().value(0));
    settings->setValue(QStringLiteral("maximised"), isMaximized());
    settings->endGroup();
    settings->sync();
}

void MainWindow::BuildMenus() {
    QMenu* help = menuBar()->addMenu(QStringLiteral("使用说明"));
    help->setObjectName(QStringLiteral("使用说明"));
    help->addAction(QStringLiteral("在线图集"), this, &MainWindow::OpenOnlineHelpWindow);
    help->addAction(QStringLiteral("本地图集"), this, &MainWindow::OpenLocalHelpWindow);
    QMenu* menu = menuBar()->addMenu(QStringLiteral("菜单"));
    menu->setObjectName(QStringLiteral("菜单"));
    menu->addAction(QStringLiteral("检查更新"), this, [this] { CheckForUpdate(*this); });
    menu->addAction(QStringLiteral("下载设置…"), this, [this] { OpenDownloadSettings(*this); });
    QAction* dataFolder = menu->addAction(QStringLiteral("打开数据文件夹"), this, [] { OpenDataFolder(); });
    dataFolder->setObjectName(QStringLiteral("打开数据文件夹"));
    QAction* changes = menu->addAction(QStringLiteral("目录变化…"), this, [this] { OpenCatalogueChangesWindow(*this); });
    changes->setObjectName(QStringLiteral("目录变化"));
    menu->addAction(QStringLiteral("关于"), this, &MainWindow::OpenAboutWindow);

    // Not in the menu bar: the pop-up menu of the local tree.
    treeBox2Menu_ = new QMenu(QStringLiteral("树型框2菜单"), this);
    treeBox2Menu_->setObjectName(QStringLiteral("树型框2菜单"));
    treeBox2Menu_->addAction(QStringLiteral("添加父分类"), this, [this] { AddTopCategory(*this); });
    treeBox2Menu_->addAction(QStringLiteral("添加子分类"), this, [this] { AddChildCategory(*this); });
    treeBox2Menu_->addAction(QStringLiteral("删除此分类"), this, [this] { DeleteCategory(*this); });
    treeBox2Menu_->addAction(QStringLiteral("移动到..."), this, [this] { MoveAtlas(*this); });
}

void MainWindow::ConnectEvents() {
    connect(Button1(), &QPushButton::clicked, this, &MainWindow::SwitchToLocalMode);
    connect(Button2(), &QPushButton::clicked, this, &MainWindow::SwitchToOnlineMode);
    connect(Button3(), &QPushButton::clicked, this, [this] { ResetLocalRecords(*this); });
    connect(Button4(), &QPushButton::clicked, this, [this] { OpenSubmissionWindow(*this); });
    connect(Button5(), &QPushButton::clicked, this, [this] { RefreshCatalogue(*this); });
    // Only what the user opens is fetched: selections passed over with the keys are not.
    connect(treeBox1_, &Ui::TreeView::SelectionChanged, this, [this](int) { OnlineSelectionMoved(*this); });
    connect(treeBox1_, &Ui::TreeView::OpenRequested, this, [this] { OpenOnlineAtlas(*this); });
    connect(treeBox2_, &Ui::TreeView::SelectionChanged, this, [this](int) { OpenLocalAtlas(*this); });
    connect(treeBox2_, &Ui::TreeView::RightButtonReleased, this, [this] { treeBox2Menu_->exec(QCursor::pos()); });
    SetUpOnlineAtlases(*this);
}

void MainWindow::StartUp() {
    Skin::ApplySkin();
    // Returns at once: a missing catalogue is fetched in the background.
    LoadCatalogueInBackground(*this);
    Button2()->hide();
    Button3()->hide();
    Catalogue::ExpandAll(*onlineTree_);
    ReportUnsavedLocalLibrary();
    contentSearch_->StartIndex();
    RestoreAtlasDownloads(*this);
}

void MainWindow::SwitchToLocalMode() {
    // No message when the folder cannot be made: the local library then finds no files.
    Platform::CreateFolder(Platform::RunDirectory() + kLocalFolderName);
    treeBox1_->hide();
    pdfViewer1_->Widget()->hide();
    progressBar1_->hide();
    treeBox2_->show();
    pdfViewer2_->Widget()->show();
    Button2()->show();
    Button1()->hide();
    localTree_->ClearItems();
    Button3()->show();
    Button5()->hide();
    LoadLocalLibrary(*this);
    search_->SetTree(treeBox2_);
    contentSearch_->KeepTreesCovered();
}

void MainWindow::SwitchToOnlineMode() {
    treeBox2_->hide();
    pdfViewer2_->Widget()->hide();
    treeBox1_->show();
    pdfViewer1_->Widget()->show();
    progressBar1_->show();
    Button2()->hide();
    Button1()->show();
    Button3()->hide();
    Button5()->show();
    search_->SetTree(treeBox1_);
    contentSearch_->KeepTreesCovered();
}

void MainWindow::OpenOnlineHelpWindow() {
    const std::unique_ptr<QDialog> window = CreateOnlineHelpWindow();
    ShowModal(*window);
}

void MainWindow::OpenLocalHelpWindow() {
    const std::unique_ptr<QDialog> window = CreateLocalHelpWindow();
    ShowModal(*window);
}

void MainWindow::OpenAboutWindow() {
    const std::unique_ptr<QDialog> window = CreateAboutWindow();
    ShowModal(*window);
}

void MainWindow::HoldBusySign(BusyWith what, bool held) {
    const unsigned bit = 1u << static_cast<unsigned>(what);
    busyHolders_ = held ? (busyHolders_ | bit) : (busyHolders_ & ~bit);
    pictureBox1_->setVisible(busyHolders_ != 0);
}

}  // namespace App
