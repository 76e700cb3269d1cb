#include "viewer/PdfViewerWidget.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QShortcut>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QThread>
#include <algorithm>
#include <memory>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/SettingsFile.h"
#include "viewer/PageView.h"
#include "viewer/RememberedPlace.h"
#include "viewer/TextSearch.h"
#include "viewer/ThumbnailModel.h"

namespace Viewer {

// One outline entry as read off the window thread: pre-order, with its parent's position
// in the list (-1 at the top).
struct OutlineEntry {
    QString title;
    int page = 0;
    QPointF place;
    int parent = -1;
};

namespace {

// Where an outline entry leads: its page, and its place on that page in points from the
// page's top left.
constexpr int kEntryPageRole = Qt::UserRole + 1;
constexpr int kEntryPlaceRole = Qt::UserRole + 2;

// Reads the outline of the file with the PDF engine's bookmark model, on the calling
// thread, into a plain list that any thread may hand on.
std::vector<OutlineEntry> ReadOutlineEntries(const QString& fileName, const QString& password) {
    std::vector<OutlineEntry> entries;
    QPdfDocument document;
    document.setPassword(password);
    if (document.load(fileName) != QPdfDocument::Error::None) return entries;
    QPdfBookmarkModel bookmarks;
    bookmarks.setDocument(&document);
    // Depth first without recursion: (index in the model, position of its parent).
    std::vector<std::pair<QModelIndex, int>> pending;
    for (int row = bookmarks.rowCount() - 1; row >= 0; --row) pending.emplace_back(bookmarks.index(row, 0), -1);
    while (!pending.empty()) {
        const auto [index, parent] = pending.back();
        pending.pop_back();
        entries.push_back(OutlineEntry{index.data(int(QPdfBookmarkModel::Role::Title)).toString(),
                                       index.data(int(QPdfBookmarkModel::Role::Page)).toInt(),
                                       index.data(int(QPdfBookmarkModel::Role::Location)).toPointF(), parent});
        const int self = static_cast<int>(entries.size()) - 1;
        for (int row = bookmarks.rowCount(index) - 1; row >= 0; --row)
            pending.emplace_back(bookmarks.index(row, 0, index), self);
    }
    bookmarks.setDocument(nullptr);
    return entries;
}

// A PDF's header may follow some bytes of junk; readers look within the first 1024.
constexpr qint64 kHeaderWindow = 1024;
// Page, zoom and turn are written this long after the last change.
constexpr int kPlaceSaveDelayMs = 1000;
// Typing in the find field starts a search after this pause.
constexpr int kSearchDelayMs = 300;

QToolButton* MakeButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(name);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    return button;
}

// A linearized PDF carries an end marker after its first part too, so a download cut just
// there could still hold together; but its first object states the whole file's length.
qint64 StatedLength(const QByteArray& head) {
    const qsizetype dict = head.indexOf("/Linearized");
    if (dict < 0) return -1;
    static const QRegularExpression kLength(QStringLiteral("/L\\s+(\\d+)"));
    const QRegularExpressionMatch match = kLength.match(QString::fromLatin1(head.mid(dict)));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

QString MissingMessage(const QString& name) { return QStringLiteral("找不到文件“%1”。").arg(name); }
QString DamagedMessage(const QString& name) {
    return QStringLiteral("无法打开“%1”：文件不完整、已损坏或不是 PDF 文件。").arg(name);
}
QString NoPasswordMessage(const QString& name) {
    return QStringLiteral("“%1”有密码保护，没有输入密码，未能打开。").arg(name);
}
QString WrongPasswordMessage(const QString& name) { return QStringLiteral("“%1”的密码不正确，未能打开。").arg(name); }

}  // namespace

bool LooksLikePdf(const QString& fileName) {
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    if (size < 16) return false;
    const QByteArray head = file.read(std::min(size, kHeaderWindow));
    if (!head.contains("%PDF-")) return false;
    return StatedLength(head) <= size;
}

PdfViewerWidget::PdfViewerWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("toolBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    sideToggle_ = MakeButton(QStringLiteral("☰"), QStringLiteral("侧边栏"), bar);
    sideToggle_->setObjectName(QStringLiteral("侧边栏开关"));
    sideToggle_->setCheckable(true);
    previous_ = MakeButton(QStringLiteral("◀"), QStringLiteral("上一页"), bar);
    page_ = new QSpinBox(bar);
    page_->setObjectName(QStringLiteral("页码"));
    page_->setAccessibleName(QStringLiteral("页码"));
    page_->setKeyboardTracking(false);
    page_->setRange(0, 0);
    pageTotal_ = new QLabel(QStringLiteral("/ 0"), bar);
    next_ = MakeButton(QStringLiteral("▶"), QStringLiteral("下一页"), bar);
    zoomOut_ = MakeButton(QStringLiteral("－"), QStringLiteral("缩小"), bar);
    zoomText_ = new QLabel(bar);
    zoomText_->setObjectName(QStringLiteral("缩放比例"));
    zoomText_->setMinimumWidth(48);
    zoomText_->setAlignment(Qt::AlignCenter);
    zoomIn_ = MakeButton(QStringLiteral("＋"), QStringLiteral("放大"), bar);
    fitWidth_ = MakeButton(QStringLiteral("适合宽度"), QStringLiteral("适合宽度"), bar);
    rotateLeft_ = MakeButton(QStringLiteral("⟲"), QStringLiteral("向左旋转"), bar);
    rotateRight_ = MakeButton(QStringLiteral("⟳"), QStringLiteral("向右旋转"), bar);
    find_ = new QLineEdit(bar);
    find_->setObjectName(QStringLiteral("查找框"));
    find_->setAccessibleName(QStringLiteral("查找"));
    find_->setPlaceholderText(QStringLiteral("查找 (Ctrl+F)"));
    find_->setClearButtonEnabled(true);
    find_->setMaximumWidth(180);
    find_->installEventFilter(this);
    findPrevious_ = MakeButton(QStringLiteral("▲"), QStringLiteral("上一处"), bar);
    findNext_ = MakeButton(QStringLiteral("▼"), QStringLiteral("下一处"), bar);
    findCount_ = new QLabel(bar);
    findCount_->setObjectName(QStringLiteral("查找结果"));
    findCount_->setAccessibleName(QStringLiteral("查找结果"));
    findCount_->setMinimumWidth(90);
    barLayout->addWidget(sideToggle_);
    barLayout->addSpacing(8);
    for (QWidget* w : std::initializer_list<QWidget*>{previous_, page_, pageTotal_, next_}) barLayout->addWidget(w);
    barLayout->addSpacing(16);
    for (QWidget* w : std::initializer_list<QWidget*>{zoomOut_, zoomText_, zoomIn_, fitWidth_}) barLayout->addWidget(w);
    barLayout->addSpacing(16);
    barLayout->addWidget(rotateLeft_);
    barLayout->addWidget(rotateRight_);
    barLayout->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{find_, findPrevious_, findNext_, findCount_}) barLayout->addWidget(w);
    layout->addWidget(bar);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    sidePanel_ = new QStackedWidget(splitter_);
    sidePanel_->setObjectName(QStringLiteral("侧边栏"));
    sidePanel_->setAccessibleName(QStringLiteral("侧边栏"));
    outline_ = new QTreeView(sidePanel_);
    outline_->setObjectName(QStringLiteral("目录"));
    outline_->setAccessibleName(QStringLiteral("目录"));
    outline_->setHeaderHidden(true);
    outline_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineModel_ = new QStandardItemModel(this);
    outline_->setModel(outlineModel_);
    outlineReading_ = new QLabel(QStringLiteral("正在读取目录…"), sidePanel_);
    outlineReading_->setObjectName(QStringLiteral("读取目录"));
    outlineReading_->setAccessibleName(outlineReading_->text());
    outlineReading_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    outlineReading_->setMargin(12);
    thumbnails_ = new QListView(sidePanel_);
    thumbnails_->setObjectName(QStringLiteral("缩略图"));
    thumbnails_->setAccessibleName(QStringLiteral("缩略图"));
    thumbnails_->setViewMode(QListView::IconMode);
    thumbnails_->setFlow(QListView::TopToBottom);
    thumbnails_->setWrapping(false);
    thumbnails_->setUniformItemSizes(true);
    thumbnails_->setMovement(QListView::Static);
    thumbnails_->setIconSize(QSize(ThumbnailModel::kSide, ThumbnailModel::kSide));
    thumbnails_->setSpacing(4);
    // Search and page pictures ask the PDF engine on the page view's thread.
    const DocumentRunner onViewThread = [this](std::function<void(QPdfDocument*)> work, std::function<void()> done) {
        view_->RunWithDocument(std::move(work), std::move(done));
    };
    thumbnailModel_ = new ThumbnailModel(onViewThread, this);
    thumbnails_->setModel(thumbnailModel_);
    sidePanel_->addWidget(outline_);
    sidePanel_->addWidget(thumbnails_);
    sidePanel_->addWidget(outlineReading_);
    sidePanel_->hide();
    view_ = new PageView(splitter_);
    view_->setObjectName(QStringLiteral("pages"));
    view_->setAccessibleName(QStringLiteral("页面"));
    splitter_->addWidget(sidePanel_);
    splitter_->addWidget(view_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_, 1);

    document_ = new QPdfDocument(this);
    search_ = new TextSearch(onViewThread, this);
    placeSaver_.setSingleShot(true);
    placeSaver_.setInterval(kPlaceSaveDelayMs);
    searchDelay_.setSingleShot(true);
    searchDelay_.setInterval(kSearchDelayMs);

    connect(sideToggle_, &QToolButton::toggled, this, &PdfViewerWidget::ToggleSidePanel);
    connect(previous_, &QToolButton::clicked, this, [this] { GoToPage(CurrentPage() - 1); });
    connect(next_, &QToolButton::clicked, this, [this] { GoToPage(CurrentPage() + 1); });
    connect(page_, &QSpinBox::valueChanged, this, [this](int value) {
        if (value - 1 != CurrentPage()) GoToPage(value - 1);
    });
    connect(zoomOut_, &QToolButton::clicked, this, [this] { ZoomBy(1.0 / kZoomStep); });
    connect(zoomIn_, &QToolButton::clicked, this, [this] { ZoomBy(kZoomStep); });
    connect(fitWidth_, &QToolButton::clicked, this, &PdfViewerWidget::FitWidth);
    connect(rotateLeft_, &QToolButton::clicked, this, [this] { Rotate(-90); });
    connect(rotateRight_, &QToolButton::clicked, this, [this] { Rotate(90); });
    connect(findNext_, &QToolButton::clicked, this, [this] { FindNext(1); });
    connect(findPrevious_, &QToolButton::clicked, this, [this] { FindNext(-1); });
    connect(find_, &QLineEdit::textChanged, this, [this] { searchDelay_.start(); });
    connect(&searchDelay_, &QTimer::timeout, this, [this] {
        if (find_->text() != search_->Text()) StartSearch(find_->text());
    });
    connect(search_, &TextSearch::Found, this, [this](int first) {
        view_->HitsChanged();
        if (jumpToFirstHit_) {
            const std::vector<TextSearch::Hit>& hits = search_->Hits();
            for (std::size_t i = static_cast<std::size_t>(first); i < hits.size(); ++i) {
                if (hits[i].page < jumpFromPage_) continue;
                jumpToFirstHit_ = false;
                ShowHit(static_cast<int>(i));
                break;
            }
        }
        UpdateFindCount();
    });
    connect(search_, &TextSearch::Finished, this, &PdfViewerWidget::UpdateFindCount);
    connect(search_, &TextSearch::Placed, this, [this](int page) {
        view_->HitsChanged();
        // A page's hits are placed once, so the current hit on it was shown before its
        // place was known: mark it and bring it into view now.
        if (currentHit_ >= 0 && currentHit_ < HitCount()) {
            const TextSearch::Hit& hit = search_->Hits()[static_cast<std::size_t>(currentHit_)];
            if (hit.page == page) view_->ShowHit(hit.page, hit.rects);
        }
    });
    connect(view_, &PageView::CurrentPageChanged, this, [this](int page) {
        UpdateToolBar();
        placeSaver_.start();
        if (thumbnails_->isVisible()) thumbnails_->setCurrentIndex(thumbnailModel_->index(page));
    });
    connect(view_, &PageView::ZoomChanged, this, [this] {
        UpdateToolBar();
        placeSaver_.start();
    });
    connect(view_, &PageView::PagePainted, this, &PdfViewerWidget::PagePainted);
    // Never while the view paints with the old document.
    connect(view_, &PageView::ManyPagesTouched, this, &PdfViewerWidget::Renew, Qt::QueuedConnection);
    connect(view_, &PageView::PagePainted, this, [this] {
        if (sidePanel_->isVisible() && !outlineRead_) QTimer::singleShot(0, this, &PdfViewerWidget::ReadOutline);
    });
    connect(&placeSaver_, &QTimer::timeout, this, &PdfViewerWidget::SaveCurrentPlace);
    auto goToEntry = [this](const QModelIndex& index) {
        if (!index.isValid() || !Shown()) return;
        // The entry's place on its page, in points from the page's top.
        const QPointF place = index.data(kEntryPlaceRole).toPointF();
        view_->GoToPage(index.data(kEntryPageRole).toInt(), std::max(0.0, place.y()));
    };
    connect(outline_, &QTreeView::clicked, this, goToEntry);
    connect(outline_, &QTreeView::activated, this, goToEntry);
    auto goToPicture = [this](const QModelIndex& index) {
        if (index.isValid()) GoToPage(index.row());
    };
    connect(thumbnails_, &QListView::clicked, this, goToPicture);
    connect(thumbnails_, &QListView::activated, this, goToPicture);

    // Keys as in the PDF readers people know; they work wherever the focus is inside the
    // control.
    auto shortcut = [this](const QKeySequence& keys, auto slot) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence::Find, [this] {
        find_->setFocus(Qt::ShortcutFocusReason);
        find_->selectAll();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { ZoomAtPointer(kZoomStep); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { ZoomAtPointer(kZoomStep); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { ZoomAtPointer(1.0 / kZoomStep); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { FitWidth(); });
    UpdateToolBar();
    UpdateFindCount();
}

PdfViewerWidget::~PdfViewerWidget() {
    SaveCurrentPlace();
    search_->Stop();
    view_->SetDocument(nullptr);
    thumbnailModel_->SetPageCount(0);
}

void PdfViewerWidget::SetWorkFolder(const Text& folder) {
    workFolder_ = folder;
    const QString dir = QString::fromStdString(Platform::TextToUtf8(folder));
    settingsFile_ = dir.isEmpty() ? QString() : QDir(dir).filePath(QString::fromLatin1(Platform::kSettingsFileName));
    passwordRefused_.clear();
}

void PdfViewerWidget::SetPasswordPrompt(PasswordPrompt prompt) { passwordPrompt_ = std::move(prompt); }

std::int32_t PdfViewerWidget::OpenDocument(const Text& path) {
    // The file is found by the bytes the file system knows it by; its name is shown as
    // the program's text.
    const std::string disk = Platform::DiskPath(path);
    const QByteArray diskKey = QByteArray::fromStdString(disk);
    const QByteArray ownName = diskKey.mid(diskKey.lastIndexOf('/') + 1);
    const QString name = Platform::ToQString(path.substr(path.rfind('/') + 1));
    SaveCurrentPlace();
    // A name that is not UTF-8 cannot be named to the PDF engine, which opens files by
    // UTF-8 names; it is reached through a descriptor instead. That path names the file
    // only while the descriptor stays open (a closed one goes to the next file opened), so
    // it is held as long as the file is shown and any load of it runs.
    std::shared_ptr<const Platform::ReachableFile> held;
    QString fileName;
    if (Platform::IsValidUtf8(disk)) {
        fileName = QString::fromStdString(disk);
    } else {
        held = std::make_shared<const Platform::ReachableFile>(path);
        fileName = Platform::ToQString(held->Path());
    }
    const QFileInfo info(fileName);
    if (!info.exists()) {
        // A path that names no PDF at all (a category chosen in the local tree) only clears.
        return Refuse(name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ? MissingMessage(name) : QString());
    }
    if (!LooksLikePdf(fileName)) return Refuse(DamagedMessage(name));
    if (const auto refused = passwordRefused_.constFind(diskKey); refused != passwordRefused_.constEnd())
        return Refuse(*refused);

    // The one document object stays for the viewer's life; loading into it drops what it held.
    Detach();
    document_->setPassword(QString());
    QPdfDocument::Error error = document_->load(fileName);
    if (error == QPdfDocument::Error::IncorrectPassword) {
        std::optional<std::string> password;
        if (passwordPrompt_) {
            password = passwordPrompt_(path);
        } else {
            bool ok = false;
            const QString typed = QInputDialog::getText(
                this, QStringLiteral("需要密码"), QStringLiteral("“%1”有密码保护，请输入密码：").arg(name),
                QLineEdit::Password, QString(), &ok);
            if (ok) password = typed.toStdString();
        }
        if (password) {
            document_->setPassword(QString::fromStdString(*password));
            error = document_->load(fileName);
        }
        if (error == QPdfDocument::Error::IncorrectPassword) {
            const QString message = password ? WrongPasswordMessage(name) : NoPasswordMessage(name);
            passwordRefused_.insert(diskKey, message);
            return Refuse(message);
        }
    }
    if (error != QPdfDocument::Error::None || document_->pageCount() <= 0) return Refuse(DamagedMessage(name));
    fileSize_ = info.size();
    held_ = std::move(held);
    ownName_ = ownName;
    Show(fileName);
    return document_->pageCount();
}

void PdfViewerWidget::Detach() {
    ++openings_;
    search_->Start(0, QString());
    currentHit_ = -1;
    jumpToFirstHit_ = false;
    fileName_.clear();
    held_.reset();
    ownName_.clear();
    placeSaver_.stop();
    view_->SetDocument(nullptr);
    outlineModel_->clear();
    outlineRead_ = false;
    thumbnailModel_->SetPageCount(0);
}

void PdfViewerWidget::Show(const QString& fileName) {
    fileName_ = fileName;
    view_->SetPlaceholder(QString());
    view_->SetDocument(document_);
    // Reading a long outline takes seconds (over 1 s for a 930-page manual), so it is read
    // only when the side panel is first shown for the document, and off the window thread.
    thumbnailModel_->SetPageCount(document_->pageCount());
    RestorePlace();
    UpdateToolBar();
    UpdateFindCount();
}

std::int32_t PdfViewerWidget::Refuse(const QString& message) {
    Detach();
    document_->close();
    view_->SetPlaceholder(message);
    UpdateToolBar();
    UpdateFindCount();
    return -1;
}

void PdfViewerWidget::SaveCurrentPlace() {
    placeSaver_.stop();
    if (!Shown()) return;
    Place place;
    place.page = CurrentPage();
    if (!view_->FitsWidth()) place.zoom = view_->Zoom();
    place.rotation = view_->Rotation();
    WritePlace(settingsFile_, ownName_, fileSize_, place);
}

void PdfViewerWidget::RestorePlace() {
    const std::optional<Place> place = ReadPlace(settingsFile_, ownName_, fileSize_);
    if (!place || place->page >= PageCount()) {
        view_->FitWidth();
        view_->GoToPage(0);
    } else {
        view_->SetRotation(place->rotation);
        if (place->zoom)
            view_->SetZoom(*place->zoom);
        else
            view_->FitWidth();
        view_->GoToPage(place->page);
    }
    // Restoring is no change worth writing back.
    placeSaver_.stop();
}

void PdfViewerWidget::FinishOpenFirst() { UpdateToolBar(); }

void PdfViewerWidget::FinishOpenSecond() { UpdateFindCount(); }

int PdfViewerWidget::PageCount() const { return view_->PageCount(); }
int PdfViewerWidget::CurrentPage() const { return view_->CurrentPage(); }
void PdfViewerWidget::GoToPage(int page) { view_->GoToPage(page); }
double PdfViewerWidget::ZoomFactor() const { return view_->Zoom(); }
bool PdfViewerWidget::FitsWidth() const { return view_->FitsWidth(); }
void PdfViewerWidget::ZoomBy(double factor) {
    if (PageCount() > 0) view_->SetZoom(view_->Zoom() * factor);
}
void PdfViewerWidget::FitWidth() {
    if (PageCount() > 0) view_->FitWidth();
}
int PdfViewerWidget::Rotation() const { return view_->Rotation(); }
void PdfViewerWidget::Rotate(int degrees) {
    if (PageCount() > 0) view_->SetRotation(view_->Rotation() + degrees);
}
int PdfViewerWidget::HitCount() const { return static_cast<int>(search_->Hits().size()); }
bool PdfViewerWidget::Searching() const { return search_->Running(); }
int PdfViewerWidget::PagesMeasured() const { return view_->PagesMeasured(); }
QString PdfViewerWidget::Message() const { return view_->Placeholder(); }

void PdfViewerWidget::ZoomAtPointer(double factor) {
    if (PageCount() == 0) return;
    const QPoint at = view_->viewport()->mapFromGlobal(QCursor::pos());
    if (view_->viewport()->rect().contains(at))
        view_->SetZoom(view_->Zoom() * factor, at);
    else
        view_->SetZoom(view_->Zoom() * factor);
}

void PdfViewerWidget::StartSearch(const QString& text) {
    searchDelay_.stop();
    currentHit_ = -1;
    search_->Start(Shown() ? document_->pageCount() : 0, text);
    jumpToFirstHit_ = !text.isEmpty();
    jumpFromPage_ = 0;
    view_->ClearHits();
    if (!text.isEmpty() && Shown()) {
        TextSearch* search = search_;
        view_->SetHitSource([search](int page) { return search->RectsOnPage(page); });
    }
    UpdateFindCount();
}

void PdfViewerWidget::ShowPageWithFind(std::int32_t page, const Text& text) {
    if (!Shown()) return;
    GoToPage(page);
    const QString find = Platform::ToQString(text);
    {
        const QSignalBlocker blocker(find_);
        find_->setText(find);
    }
    StartSearch(find);
    jumpFromPage_ = page;
}

void PdfViewerWidget::FindNext(int step) {
    if (!Shown()) return;
    const QString text = find_->text();
    if (text != search_->Text()) {
        StartSearch(text);
        return;
    }
    const int count = HitCount();
    if (count == 0) return;
    ShowHit(currentHit_ < 0 ? (step > 0 ? 0 : count - 1) : ((currentHit_ + step) % count + count) % count);
}

void PdfViewerWidget::ShowHit(int index) {
    currentHit_ = index;
    const TextSearch::Hit& hit = search_->Hits()[static_cast<std::size_t>(index)];
    view_->ShowHit(hit.page, hit.rects);
    if (!hit.placed) search_->Place(hit.page);
    UpdateFindCount();
}

void PdfViewerWidget::UpdateFindCount() {
    const bool searched = Shown() && !search_->Text().isEmpty();
    findPrevious_->setEnabled(searched && HitCount() > 0);
    findNext_->setEnabled(searched && HitCount() > 0);
    find_->setEnabled(Shown());
    if (!searched)
        findCount_->clear();
    else if (HitCount() > 0)
        findCount_->setText(QStringLiteral("第 %1 / %2 处").arg(currentHit_ + 1).arg(HitCount()));
    else
        findCount_->setText(search_->Running() ? QStringLiteral("正在查找…") : QStringLiteral("未找到"));
}

void PdfViewerWidget::ReadOutline() {
    if (outlineRead_ || !Shown()) return;
    outlineRead_ = true;
    sidePanel_->setCurrentWidget(outlineReading_);
    // Read from a copy of the file of its own on the page view's thread (the engine takes
    // its time over every entry); the window goes on answering and shows the outline, or
    // the page pictures when there is none, once it has come.
    auto entries = std::make_shared<std::vector<OutlineEntry>>();
    const QString fileName = fileName_;
    // Captured only to keep open the descriptor that `fileName` may name.
    const std::shared_ptr<const Platform::ReachableFile> held = held_;
    const QString password = document_->password();
    const int opening = openings_;
    view_->RunInBackground([entries, fileName, held, password] {
                               *entries = ReadOutlineEntries(fileName, password);
                           },
                           [this, entries, opening] {
                               // Another file may have been opened in the meantime.
                               if (opening != openings_ || !Shown()) return;
                               ShowOutline(*entries);
                           });
}

void PdfViewerWidget::ShowOutline(const std::vector<OutlineEntry>& entries) {
    outlineModel_->clear();
    std::vector<QStandardItem*> items;
    items.reserve(entries.size());
    for (const OutlineEntry& entry : entries) {
        auto* item = new QStandardItem(entry.title);
        item->setToolTip(entry.title);
        item->setData(entry.page, kEntryPageRole);
        item->setData(entry.place, kEntryPlaceRole);
        if (entry.parent < 0)
            outlineModel_->appendRow(item);
        else
            items[static_cast<std::size_t>(entry.parent)]->appendRow(item);
        items.push_back(item);
    }
    outline_->expandToDepth(0);
    sidePanel_->setCurrentWidget(outlineModel_->rowCount() > 0 ? static_cast<QWidget*>(outline_) : thumbnails_);
}

// The PDF engine keeps everything it parsed for a page (some 70 MB for a 930-page manual)
// until the document is closed; loading the file anew now and then keeps the memory flat
// however many pages are looked at. Only a load that gives the same document is taken.
// The load (tens of milliseconds for a long manual) runs on the page view's thread.
void PdfViewerWidget::Renew() {
    if (!Shown() || renewing_) return;
    renewing_ = true;
    // Filled on the view's thread; a load whose answer never comes is deleted with it.
    auto loaded = std::make_shared<std::unique_ptr<QPdfDocument>>();
    const QString fileName = fileName_;
    // Captured only to keep open the descriptor that `fileName` may name.
    const std::shared_ptr<const Platform::ReachableFile> held = held_;
    const QString password = document_->password();
    const int pages = document_->pageCount();
    QThread* home = thread();
    const int opening = openings_;
    view_->RunInBackground(
        [loaded, fileName, held, password, pages, home] {
            auto fresh = std::make_unique<QPdfDocument>();
            fresh->setPassword(password);
            if (fresh->load(fileName) != QPdfDocument::Error::None || fresh->pageCount() != pages)
                return;
            fresh->moveToThread(home);
            *loaded = std::move(fresh);
        },
        [this, loaded, opening] {
            renewing_ = false;
            // Another file may have been opened in the meantime.
            if (!*loaded || opening != openings_ || !Shown()) return;
            QPdfDocument* fresh = loaded->release();
            fresh->setParent(this);
            QPdfDocument* old = document_;
            document_ = fresh;
            view_->ReplaceDocument(fresh);
            delete old;
            ++renewals_;
        });
}

void PdfViewerWidget::ToggleSidePanel(bool shown) {
    if (shown) ReadOutline();
    sidePanel_->setVisible(shown);
    if (shown && splitter_->sizes().value(0) < 80) {
        const int total = splitter_->width();
        splitter_->setSizes({200, std::max(0, total - 200)});
    }
}

bool PdfViewerWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == find_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            FindNext(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            find_->clear();
            StartSearch(QString());
            view_->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PdfViewerWidget::UpdateToolBar() {
    const int count = PageCount();
    const int current = CurrentPage();
    const QSignalBlocker blocker(page_);
    page_->setRange(count > 0 ? 1 : 0, count);
    page_->setValue(count > 0 ? current + 1 : 0);
    page_->setEnabled(count > 0);
    pageTotal_->setText(QStringLiteral("/ %1").arg(count));
    previous_->setEnabled(count > 0 && current > 0);
    next_->setEnabled(count > 0 && current < count - 1);
    for (QToolButton* b : {zoomOut_, zoomIn_, fitWidth_, rotateLeft_, rotateRight_}) b->setEnabled(count > 0);
    zoomText_->setText(count > 0 ? QStringLiteral("%1%").arg(qRound(view_->Zoom() * 100)) : QString());
}

}  // namespace Viewer
