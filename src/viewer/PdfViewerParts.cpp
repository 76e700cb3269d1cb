// The parts of the viewer control: tool bar, side panel, pages and keys, built and wired
// once by the constructor.
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "viewer/PageView.h"
#include "viewer/PdfViewerWidget.h"
#include "viewer/TextSearch.h"
#include "viewer/ThumbnailModel.h"

namespace Viewer {
namespace {

// Where an outline entry leads: its page, and its place on that page in points from the
// page's top left.
constexpr int kEntryPageRole = Qt::UserRole + 1;
// Both roles lie above Qt::UserRole, so they do not clash with the display and tooltip data each
// outline item also holds; ShowOutline writes them and the goToEntry lambda in ConnectSidePanel
// reads them back.
constexpr int kEntryPlaceRole = Qt::UserRole + 2;
// Page, zoom and turn are written this long after the last change.
constexpr int kPlaceSaveDelayMs = 1000;
// Typing in the find field starts a search after this pause.
constexpr int kSearchDelayMs = 300;

// The one name serves as object name, tooltip and accessible name, so a lookup by name and a
// screen reader find the same text; a caller may still set another object name afterwards.
QToolButton* MakeButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(name);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    return button;
}

// Only the object name is set; callers add an accessible name where a label needs one, as the find
// count does.
QLabel* MakeLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

// Widgets go into the layout in the order given, which is their order from left to right on the
// bar.
void AddAll(QHBoxLayout* layout, std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets) layout->addWidget(w);
}

}  // namespace

// The document comes first because the page view and the thumbnail model are built on it, and
// every Connect step comes after all widgets and timers exist because their lambdas use them. The
// closing updates put the bar and find controls into their empty state, with no pages.
PdfViewerWidget::PdfViewerWidget(QWidget* parent) : QWidget(parent) {
    document_ = new Document(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BuildToolBar());

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->addWidget(BuildSidePanel(splitter_));
    view_ = new PageView(document_, splitter_);
    view_->setObjectName(QStringLiteral("pages"));
    view_->setAccessibleName(QStringLiteral("页面"));
    splitter_->addWidget(view_);
    // The side panel is added first, so it is index 0 and the pages are index 1; the stretch
    // factors and ToggleSidePanel's setSizes rely on that order. All extra width goes to the
    // pages.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_, 1);

    search_ = new TextSearch(document_, this);
    // Both timers fire once, and each start() pushes the deadline back, so a burst of changes
    // leads to one write or one search after the last of them.
    placeSaver_.setSingleShot(true);
    placeSaver_.setInterval(kPlaceSaveDelayMs);
    searchDelay_.setSingleShot(true);
    searchDelay_.setInterval(kSearchDelayMs);

    ConnectToolBar();
    ConnectFind();
    ConnectPages();
    ConnectSidePanel();
    AddShortcuts();
    UpdateToolBar();
    UpdateFindCount();
}

QWidget* PdfViewerWidget::BuildToolBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("toolBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    sideToggle_ = MakeButton(QStringLiteral("☰"), QStringLiteral("侧边栏"), bar);
    // The side panel already has the object name "侧边栏", so the button gets its own and a lookup by
    // that name finds only the panel.
    sideToggle_->setObjectName(QStringLiteral("侧边栏开关"));
    sideToggle_->setCheckable(true);
    barLayout->addWidget(sideToggle_);
    barLayout->addSpacing(8);
    BuildPaging(bar, barLayout);
    barLayout->addSpacing(16);
    zoomOut_ = MakeButton(QStringLiteral("－"), QStringLiteral("缩小"), bar);
    zoomText_ = MakeLabel(QStringLiteral("缩放比例"), bar);
    zoomText_->setMinimumWidth(48);
    zoomText_->setAlignment(Qt::AlignCenter);
    zoomIn_ = MakeButton(QStringLiteral("＋"), QStringLiteral("放大"), bar);
    fitWidth_ = MakeButton(QStringLiteral("适合宽度"), QStringLiteral("适合宽度"), bar);
    AddAll(barLayout, {zoomOut_, zoomText_, zoomIn_, fitWidth_});
    barLayout->addSpacing(16);
    rotateLeft_ = MakeButton(QStringLiteral("⟲"), QStringLiteral("向左旋转"), bar);
    rotateRight_ = MakeButton(QStringLiteral("⟳"), QStringLiteral("向右旋转"), bar);
    AddAll(barLayout, {rotateLeft_, rotateRight_});
    // The stretch pushes the find controls to the right edge of the bar.
    barLayout->addStretch(1);
    BuildFind(bar, barLayout);
    return bar;
}

// Previous, page number, page count, next.
void PdfViewerWidget::BuildPaging(QWidget* bar, QHBoxLayout* layout) {
    previous_ = MakeButton(QStringLiteral("◀"), QStringLiteral("上一页"), bar);
    page_ = new QSpinBox(bar);
    page_->setObjectName(QStringLiteral("页码"));
    page_->setAccessibleName(QStringLiteral("页码"));
    // With tracking off, valueChanged is sent only when editing ends, so typing "12" goes straight
    // to page 12 and not first to page 1.
    page_->setKeyboardTracking(false);
    // The range stays 0..0 until UpdateToolBar sets 1..count for a shown document.
    page_->setRange(0, 0);
    pageTotal_ = new QLabel(QStringLiteral("/ 0"), bar);
    next_ = MakeButton(QStringLiteral("▶"), QStringLiteral("下一页"), bar);
    AddAll(layout, {previous_, page_, pageTotal_, next_});
}

// The find field, previous and next hit, and the count.
void PdfViewerWidget::BuildFind(QWidget* bar, QHBoxLayout* layout) {
    find_ = new QLineEdit(bar);
    find_->setObjectName(QStringLiteral("查找框"));
    find_->setAccessibleName(QStringLiteral("查找"));
    find_->setPlaceholderText(QStringLiteral("查找 (Ctrl+F)"));
    find_->setClearButtonEnabled(true);
    find_->setMaximumWidth(180);
    // eventFilter takes Enter, Shift+Enter and Escape from this field before the line edit sees
    // them.
    find_->installEventFilter(this);
    findPrevious_ = MakeButton(QStringLiteral("▲"), QStringLiteral("上一处"), bar);
    findNext_ = MakeButton(QStringLiteral("▼"), QStringLiteral("下一处"), bar);
    findCount_ = MakeLabel(QStringLiteral("查找结果"), bar);
    findCount_->setAccessibleName(QStringLiteral("查找结果"));
    findCount_->setMinimumWidth(90);
    AddAll(layout, {find_, findPrevious_, findNext_, findCount_});
}

// The outline, the page pictures and the line shown while the outline is read; hidden at
// first.
QWidget* PdfViewerWidget::BuildSidePanel(QWidget* parent) {
    sidePanel_ = new QStackedWidget(parent);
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
    // Top-to-bottom flow without wrapping lays the pictures out in one column.
    thumbnails_->setViewMode(QListView::IconMode);
    thumbnails_->setFlow(QListView::TopToBottom);
    thumbnails_->setWrapping(false);
    // With uniform sizes the view can lay out every row from one item's size, instead of asking
    // each page of a long document.
    thumbnails_->setUniformItemSizes(true);
    thumbnails_->setMovement(QListView::Static);
    thumbnails_->setIconSize(QSize(ThumbnailModel::kSide, ThumbnailModel::kSide));
    thumbnails_->setSpacing(4);
    thumbnailModel_ = new ThumbnailModel(document_, this);
    thumbnails_->setModel(thumbnailModel_);
    // The first widget added is the one shown at first; ShowOutline later picks the outline or the
    // pictures, and ReadOutline switches to the reading line.
    sidePanel_->addWidget(outline_);
    sidePanel_->addWidget(thumbnails_);
    sidePanel_->addWidget(outlineReading_);
    sidePanel_->hide();
    return sidePanel_;
}

void PdfViewerWidget::ConnectToolBar() {
    connect(sideToggle_, &QToolButton::toggled, this, &PdfViewerWidget::ToggleSidePanel);
    // UpdateToolBar disables these buttons on the first and last page, so a click always has a
    // neighbouring page to go to.
    connect(previous_, &QToolButton::clicked, this, [this] { GoToPage(CurrentPage() - 1); });
    connect(next_, &QToolButton::clicked, this, [this] { GoToPage(CurrentPage() + 1); });
    // The box counts from 1 and the view from 0. UpdateToolBar sets the value under a signal
    // blocker, and the check skips pages already current, so showing the current page does not
    // jump back into the view.
    connect(page_, &QSpinBox::valueChanged, this, [this](int value) {
        if (value - 1 != CurrentPage()) GoToPage(value - 1);
    });
    // Zooming out divides by the same step that zooming in multiplies by, so one click each way
    // returns to the same zoom, up to rounding.
    connect(zoomOut_, &QToolButton::clicked, this, [this] { ZoomBy(1.0 / kZoomStep); });
    connect(zoomIn_, &QToolButton::clicked, this, [this] { ZoomBy(kZoomStep); });
    connect(fitWidth_, &QToolButton::clicked, this, &PdfViewerWidget::FitWidth);
    connect(rotateLeft_, &QToolButton::clicked, this, [this] { Rotate(-90); });
    connect(rotateRight_, &QToolButton::clicked, this, [this] { Rotate(90); });
}

void PdfViewerWidget::ConnectFind() {
    connect(findNext_, &QToolButton::clicked, this, [this] { FindNext(1); });
    connect(findPrevious_, &QToolButton::clicked, this, [this] { FindNext(-1); });
    // Each keystroke restarts the delay; when it fires, a search starts only if the text differs
    // from the one last searched, so typing a letter and deleting it again starts nothing.
    connect(find_, &QLineEdit::textChanged, this, [this] { searchDelay_.start(); });
    connect(&searchDelay_, &QTimer::timeout, this, [this] {
        if (find_->text() != search_->Text()) StartSearch(find_->text());
    });
    connect(search_, &TextSearch::Found, this, &PdfViewerWidget::FoundHits);
    connect(search_, &TextSearch::Finished, this, &PdfViewerWidget::UpdateFindCount);
    connect(search_, &TextSearch::Placed, this, &PdfViewerWidget::HitPlaced);
}

void PdfViewerWidget::ConnectPages() {
    connect(view_, &PageView::CurrentPageChanged, this, [this](int page) {
        UpdateToolBar();
        placeSaver_.start();
        // The pictures follow the current page only while they are visible, so a hidden list is
        // not scrolled.
        if (thumbnails_->isVisible()) thumbnails_->setCurrentIndex(thumbnailModel_->index(page));
    });
    connect(view_, &PageView::ZoomChanged, this, [this] {
        UpdateToolBar();
        placeSaver_.start();
    });
    connect(view_, &PageView::PagePainted, this, &PdfViewerWidget::PagePainted);
    connect(view_, &PageView::PagePainted, this, [this] {
        // The zero-delay timer runs ReadOutline once control is back in the event loop, after the
        // paint that sent the signal; several queued calls read once, since ReadOutline returns
        // early when outlineRead_ is set.
        if (sidePanel_->isVisible() && !outlineRead_) QTimer::singleShot(0, this, &PdfViewerWidget::ReadOutline);
    });
    connect(&placeSaver_, &QTimer::timeout, this, &PdfViewerWidget::SaveCurrentPlace);
}

void PdfViewerWidget::ConnectSidePanel() {
    auto goToEntry = [this](const QModelIndex& index) {
        // Only the vertical place is used, and a negative one is clamped to the top of the page.
        if (!index.isValid() || !Shown()) return;
        // The entry's place on its page, in points from the page's top.
        const QPointF place = index.data(kEntryPlaceRole).toPointF();
        view_->GoToPage(index.data(kEntryPageRole).toInt(), std::max(0.0, place.y()));
    };
    connect(outline_, &QTreeView::clicked, this, goToEntry);
    connect(outline_, &QTreeView::activated, this, goToEntry);
    auto goToPicture = [this](const QModelIndex& index) {
        // A picture's row is its page index.
        if (index.isValid()) GoToPage(index.row());
    };
    connect(thumbnails_, &QListView::clicked, this, goToPicture);
    connect(thumbnails_, &QListView::activated, this, goToPicture);
}

// Keys as in the PDF readers people know; they work wherever the focus is inside the
// control.
void PdfViewerWidget::AddShortcuts() {
    auto shortcut = [this](const QKeySequence& keys, auto slot) {
        auto* s = new QShortcut(keys, this);
        // The shortcut works only while the focus is inside this control or its children, so the
        // same keys pressed elsewhere in the window do nothing here.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence::Find, [this] {
        find_->setFocus(Qt::ShortcutFocusReason);
        find_->selectAll();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { ZoomAtPointer(kZoomStep); });
    // Ctrl+= is taken as zoom in as well, since "+" often needs Shift on the "=" key; Ctrl+0 fits
    // the width rather than going to 100%.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { ZoomAtPointer(kZoomStep); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { ZoomAtPointer(1.0 / kZoomStep); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { FitWidth(); });
}

void PdfViewerWidget::ShowOutline(const std::vector<OutlineEntry>& entries) {
    // Entries come in order, and a parent is an index into the same list, so it must come before
    // its children; items holds every item by its position in entries for that lookup.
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
    // Without outline entries the panel shows the page pictures instead.
    sidePanel_->setCurrentWidget(outlineModel_->rowCount() > 0 ? static_cast<QWidget*>(outline_) : thumbnails_);
}

void PdfViewerWidget::ToggleSidePanel(bool shown) {
    // ReadOutline does nothing once the outline has been read or asked for, so toggling again
    // costs nothing.
    if (shown) ReadOutline();
    sidePanel_->setVisible(shown);
    // A panel narrower than 80 px, including one never shown, is widened to 200 px: in a 1000 px
    // splitter the sizes become 200 and 800.
    if (shown && splitter_->sizes().value(0) < 80) {
        const int total = splitter_->width();
        splitter_->setSizes({200, std::max(0, total - 200)});
    }
}

void PdfViewerWidget::ZoomAtPointer(double factor) {
    if (PageCount() == 0) return;
    // With the pointer over the pages, zoom keeps the point under it in place; elsewhere the view
    // keeps its centre.
    const QPoint at = view_->viewport()->mapFromGlobal(QCursor::pos());
    if (view_->viewport()->rect().contains(at))
        view_->SetZoom(view_->Zoom() * factor, at);
    else
        view_->SetZoom(view_->Zoom() * factor);
}

void PdfViewerWidget::UpdateToolBar() {
    const int count = PageCount();
    const int current = CurrentPage();
    // The blocker keeps setRange and setValue from sending valueChanged, which would call
    // GoToPage.
    const QSignalBlocker blocker(page_);
    // With 12 pages and page 0 current, the box shows 1 of 1..12, "/ 12", previous is disabled and
    // next enabled; with no pages it shows 0 of 0..0 and every button is disabled.
    page_->setRange(count > 0 ? 1 : 0, count);
    page_->setValue(count > 0 ? current + 1 : 0);
    page_->setEnabled(count > 0);
    pageTotal_->setText(QStringLiteral("/ %1").arg(count));
    previous_->setEnabled(count > 0 && current > 0);
    next_->setEnabled(count > 0 && current < count - 1);
    for (QToolButton* b : {zoomOut_, zoomIn_, fitWidth_, rotateLeft_, rotateRight_}) b->setEnabled(count > 0);
    // A zoom of 1.25 reads "125%"; with no pages the text is blank.
    zoomText_->setText(count > 0 ? QStringLiteral("%1%").arg(qRound(view_->Zoom() * 100)) : QString());
}

}  // namespace Viewer
