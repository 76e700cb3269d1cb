#include "viewer/PdfViewerWidget.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "platform/CodePage.h"

namespace Viewer {
namespace {

// A PDF's header may follow some bytes of junk, and its end marker may be followed by
// some (line ends, padding); readers look within 1024 bytes at either end.
constexpr qint64 kMarkerWindow = 1024;

QToolButton* MakeButton(const QString& text, const QString& toolTip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    return button;
}

// A linearized ("fast web view") PDF carries an end marker after its first part too, so
// a download cut just there would pass the end-marker test; but its first object states
// the length of the whole file ("/L n").
qint64 StatedLength(const QByteArray& head) {
    const qsizetype dict = head.indexOf("/Linearized");
    if (dict < 0) return -1;
    static const QRegularExpression kLength(QStringLiteral("/L\\s+(\\d+)"));
    const QRegularExpressionMatch match = kLength.match(QString::fromLatin1(head.mid(dict)));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

}  // namespace

bool LooksLikeCompletePdf(const QString& fileName) {
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    if (size < 16) return false;
    const QByteArray head = file.read(std::min(size, kMarkerWindow));
    if (!head.contains("%PDF-")) return false;
    if (StatedLength(head) > size) return false;
    const qint64 tailStart = std::max<qint64>(0, size - kMarkerWindow);
    if (!file.seek(tailStart)) return false;
    return file.read(size - tailStart).contains("%%EOF");
}

PdfViewerWidget::PdfViewerWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("toolBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    previous_ = MakeButton(QStringLiteral("◀"), QStringLiteral("上一页"), bar);
    page_ = new QSpinBox(bar);
    page_->setAccessibleName(QStringLiteral("页码"));
    page_->setKeyboardTracking(false);
    page_->setRange(0, 0);
    pageTotal_ = new QLabel(QStringLiteral("/ 0"), bar);
    next_ = MakeButton(QStringLiteral("▶"), QStringLiteral("下一页"), bar);
    zoomOut_ = MakeButton(QStringLiteral("－"), QStringLiteral("缩小"), bar);
    zoomText_ = new QLabel(bar);
    zoomText_->setMinimumWidth(48);
    zoomText_->setAlignment(Qt::AlignCenter);
    zoomIn_ = MakeButton(QStringLiteral("＋"), QStringLiteral("放大"), bar);
    fitWidth_ = MakeButton(QStringLiteral("适合宽度"), QStringLiteral("适合宽度"), bar);
    for (QWidget* w : std::initializer_list<QWidget*>{previous_, page_, pageTotal_, next_})
        barLayout->addWidget(w);
    barLayout->addSpacing(16);
    for (QWidget* w : std::initializer_list<QWidget*>{zoomOut_, zoomText_, zoomIn_, fitWidth_})
        barLayout->addWidget(w);
    barLayout->addStretch(1);
    layout->addWidget(bar);

    view_ = new QPdfView(this);
    view_->setObjectName(QStringLiteral("pages"));
    view_->setPageMode(QPdfView::PageMode::MultiPage);
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view_->setFocusPolicy(Qt::StrongFocus);
    view_->viewport()->installEventFilter(this);
    layout->addWidget(view_, 1);

    connect(previous_, &QToolButton::clicked, this, [this] { GoToPage(CurrentPage() - 1); });
    connect(next_, &QToolButton::clicked, this, [this] { GoToPage(CurrentPage() + 1); });
    connect(page_, &QSpinBox::valueChanged, this, [this](int value) {
        if (value - 1 != CurrentPage()) GoToPage(value - 1);
    });
    connect(zoomOut_, &QToolButton::clicked, this, [this] { ZoomBy(1.0 / kZoomStep); });
    connect(zoomIn_, &QToolButton::clicked, this, [this] { ZoomBy(kZoomStep); });
    connect(fitWidth_, &QToolButton::clicked, this, &PdfViewerWidget::FitWidth);
    connect(view_->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, &PdfViewerWidget::UpdateToolBar);
    connect(view_, &QPdfView::zoomFactorChanged, this, &PdfViewerWidget::UpdateToolBar);
    connect(view_, &QPdfView::zoomModeChanged, this, &PdfViewerWidget::UpdateToolBar);
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, &PdfViewerWidget::UpdateToolBar);
    UpdateToolBar();
}

PdfViewerWidget::~PdfViewerWidget() {
    view_->setDocument(nullptr);
}

void PdfViewerWidget::SetWorkFolder(const Text& folder) { workFolder_ = folder; }

std::int32_t PdfViewerWidget::OpenDocument(const Text& path) {
    const QString fileName = QString::fromStdString(Platform::TextToUtf8(path));
    if (!LooksLikeCompletePdf(fileName)) return -1;
    // A failed open keeps the document that is shown.
    auto* document = new QPdfDocument(this);
    if (document->load(fileName) != QPdfDocument::Error::None || document->pageCount() <= 0) {
        delete document;
        return -1;
    }
    QPdfDocument* old = document_;
    document_ = document;
    view_->setDocument(document_);
    delete old;
    UpdateToolBar();
    return document_->pageCount();
}

void PdfViewerWidget::FinishOpenFirst() {
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    GoToPage(0);
}

void PdfViewerWidget::FinishOpenSecond() { UpdateToolBar(); }

int PdfViewerWidget::PageCount() const { return document_ ? document_->pageCount() : 0; }

int PdfViewerWidget::CurrentPage() const {
    if (!document_) return 0;
    // The navigator does not follow scrolling, so the page is found from the scroll
    // position: pages are laid out one below the other with equal spacing.
    const int count = PageCount();
    const QScrollBar* bar = view_->verticalScrollBar();
    if (count <= 1 || bar->maximum() <= 0) return view_->pageNavigator()->currentPage();
    const double total = bar->maximum() + bar->pageStep();
    const double middle = bar->value() + bar->pageStep() / 3.0;
    return std::clamp(static_cast<int>(middle / total * count), 0, count - 1);
}

void PdfViewerWidget::GoToPage(int page) {
    if (!document_) return;
    page = std::clamp(page, 0, PageCount() - 1);
    view_->pageNavigator()->jump(page, QPointF(), view_->zoomFactor());
    // The view scrolls to a page only when the navigator's page changes; make it scroll
    // also when the navigator already names that page.
    const QScrollBar* bar = view_->verticalScrollBar();
    if (PageCount() > 1 && CurrentPage() != page && bar->maximum() > 0) {
        const double total = bar->maximum() + bar->pageStep();
        view_->verticalScrollBar()->setValue(static_cast<int>(total * page / PageCount()));
    }
    UpdateToolBar();
}

double PdfViewerWidget::EffectiveZoom() const {
    if (view_->zoomMode() != QPdfView::ZoomMode::FitToWidth || !document_) return view_->zoomFactor();
    // Fit width: the page's width in pixels over the width the view gives it.
    const QSizeF points = document_->pagePointSize(CurrentPage());
    if (points.width() <= 0) return 1.0;
    const double pixelsAtOne = points.width() / 72.0 * logicalDpiX();
    const QMargins margins = view_->documentMargins();
    const double available = view_->viewport()->width() - margins.left() - margins.right();
    return available > 0 ? available / pixelsAtOne : 1.0;
}

double PdfViewerWidget::ZoomFactor() const { return EffectiveZoom(); }

void PdfViewerWidget::ZoomBy(double factor) {
    const double zoom = std::clamp(EffectiveZoom() * factor, kMinZoom, kMaxZoom);
    view_->setZoomMode(QPdfView::ZoomMode::Custom);
    view_->setZoomFactor(zoom);
    UpdateToolBar();
}

void PdfViewerWidget::FitWidth() {
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    UpdateToolBar();
}

bool PdfViewerWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int delta = wheel->angleDelta().y();
            if (delta != 0) ZoomBy(delta > 0 ? kZoomStep : 1.0 / kZoomStep);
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
    zoomOut_->setEnabled(count > 0);
    zoomIn_->setEnabled(count > 0);
    fitWidth_->setEnabled(count > 0);
    zoomText_->setText(count > 0 ? QStringLiteral("%1%").arg(qRound(EffectiveZoom() * 100)) : QString());
}

}  // namespace Viewer
