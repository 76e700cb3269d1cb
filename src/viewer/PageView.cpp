/*
 * Shows the open document's pages as one scrolled column. Each page's size in points, at the
 * current zoom and turn, sets the pages' tops and the content size; the paint pass then asks the
 * Document for the sizes and pictures of the pages on screen, sizes first. Measured answers
 * correct a page's size and relayout while the page at the top keeps its place; rendered answers
 * are kept as tiles, and tiles at another zoom stand in, scaled, until the right one comes. Zoom,
 * fit to width, turns and resizes each relayout and scroll back to an anchor, a point on a page in
 * points. Scrolls made by the code set settingScroll_, so that scrollContentsBy does not choose a
 * new current page from them.
 */
#include "viewer/PageView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

namespace Viewer {
namespace {

// Bounds for both SetZoom and the fitted scale; at zoom 1 a page shows at its size in points at
// the screen's logical DPI, with 72 points to an inch.
constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8.0;

}  // namespace

PageView::PageView(Document* document, QWidget* parent) : QAbstractScrollArea(parent), document_(document) {
    // A scroll bar that came and went with the zoom would change the width to fit.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    // The paint pass fills the whole viewport itself.
    viewport()->setAutoFillBackground(false);
    placeholderLabel_ = new QLabel(viewport());
    placeholderLabel_->setObjectName(QStringLiteral("提示"));
    placeholderLabel_->setAlignment(Qt::AlignCenter);
    placeholderLabel_->setWordWrap(true);
    // The label lies over the viewport, so presses and drags still reach the view.
    placeholderLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholderLabel_->setForegroundRole(QPalette::BrightText);
    placeholderLabel_->hide();
    // Each handler drops an answer for a page beyond the current count.
    connect(document_, &Document::PageMeasured, this, &PageView::Measured);
    connect(document_, &Document::PageRendered, this, &PageView::Rendered);
}

// Until they are measured, all pages take the first page's size, or 595 by 842 points when none
// came, so the column has its full length at once. Page 0 counts as measured, since its size came
// with the load.
void PageView::ShowPages(int count, QSizeF first) {
    tiles_.clear();
    hitSource_ = nullptr;
    hits_.clear();
    hitPage_ = -1;
    hitRects_.clear();
    sizes_.clear();
    sizeKnown_.clear();
    sizesRead_ = 0;
    current_ = 0;
    rotation_ = 0;
    if (count > 0) {
        sizes_.assign(count, first.isEmpty() ? QSizeF(595, 842) : first);
        sizeKnown_.assign(count, false);
        sizeKnown_[0] = true;
        sizesRead_ = 1;
    }
    UpdatePlaceholder();
    Relayout();
    // Scrolling to the top here is not the reader's scroll; the current page was already set to 0
    // above.
    settingScroll_ = true;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    settingScroll_ = false;
    emit CurrentPageChanged(0);
    emit ZoomChanged();
}

void PageView::SetPlaceholder(const QString& text) {
    placeholder_ = text;
    UpdatePlaceholder();
    viewport()->update();
}

// The placeholder shows only while there are no pages; its text is also the view's accessible
// description, and empty otherwise.
void PageView::UpdatePlaceholder() {
    const bool shown = !placeholder_.isEmpty() && PageCount() == 0;
    placeholderLabel_->setText(shown ? placeholder_ : QString());
    placeholderLabel_->setAccessibleName(placeholderLabel_->text());
    setAccessibleDescription(placeholderLabel_->text());
    placeholderLabel_->setGeometry(viewport()->rect().adjusted(24, 24, -24, -24));
    placeholderLabel_->setVisible(shown);
}

// The scale at which the current page, turned, fills the viewport's width less the margins.
// Example: a page 612 points wide at 96 dpi is 816 pixels at zoom 1, so 408 pixels available gives
// 0.5. It is 1.0 with no pages or no room.
double PageView::FitScale() const {
    if (sizes_.empty()) return 1.0;
    const QSizeF points = sizes_[std::clamp(current_, 0, PageCount() - 1)];
    const double width = (rotation_ == 90 || rotation_ == 270) ? points.height() : points.width();
    const double available = viewport()->width() - 2 * kMargin;
    if (width <= 0 || available <= 0) return 1.0;
    return std::clamp(available / (width / 72.0 * logicalDpiX()), kMinZoom, kMaxZoom);
}

// Example: at zoom 1 and 96 dpi, one point is 96 / 72 ≈ 1.33 pixels.
double PageView::PixelsPerPoint() const { return zoom_ * logicalDpiX() / 72.0; }

QSizeF PageView::PagePixels(int page) const {
    const QSizeF points = sizes_[page];
    const QSizeF turned = (rotation_ == 90 || rotation_ == 270) ? points.transposed() : points;
    return turned * PixelsPerPoint();
}

// Pages are centred in the wider of the content and the viewport; the widest page thus starts at
// kMargin.
int PageView::PageLeft(int page) const {
    const int width = std::max(contentWidth_, viewport()->width());
    return (width - static_cast<int>(std::ceil(PagePixels(page).width()))) / 2;
}

// tops_ rises with the page, so upper_bound finds the first page starting below contentY and the
// one before it holds it. A y in the gap below a page counts as that page, and a y above the first
// page gives 0.
int PageView::PageAt(int contentY) const {
    if (tops_.empty()) return -1;
    const auto it = std::upper_bound(tops_.begin(), tops_.end(), contentY);
    return std::max(0, static_cast<int>(it - tops_.begin()) - 1);
}

// Scales a point in unturned page points, turns it clockwise by rotation_ within the turned page,
// then adds the page's left and top. Example at 90: the corner (0, 0) lands at (h, 0), the turned
// page's top right.
QPointF PageView::ToContent(int page, QPointF points) const {
    const double ppp = PixelsPerPoint();
    const double w = sizes_[page].width() * ppp;
    const double h = sizes_[page].height() * ppp;
    const QPointF p = points * ppp;
    QPointF turned;
    switch (rotation_) {
    case 90: turned = QPointF(h - p.y(), p.x()); break;
    case 180: turned = QPointF(w - p.x(), h - p.y()); break;
    case 270: turned = QPointF(p.y(), w - p.x()); break;
    default: turned = p;
    }
    return turned + QPointF(PageLeft(page), tops_[page]);
}

// The inverse of ToContent: at 90, a content offset of (h − y, x) gives back (x, y).
QPointF PageView::FromContent(int page, QPointF content) const {
    const double ppp = PixelsPerPoint();
    const double w = sizes_[page].width() * ppp;
    const double h = sizes_[page].height() * ppp;
    const QPointF r = content - QPointF(PageLeft(page), tops_[page]);
    QPointF p;
    switch (rotation_) {
    case 90: p = QPointF(r.y(), h - r.x()); break;
    case 180: p = QPointF(w - r.x(), h - r.y()); break;
    case 270: p = QPointF(w - r.y(), r.x()); break;
    default: p = r;
    }
    return p / ppp;
}

QRectF PageView::ToContent(int page, const QRectF& points) const {
    // Turned corners can swap sides, hence the normalising.
    return QRectF(ToContent(page, points.topLeft()), ToContent(page, points.bottomRight())).normalized();
}

// The point stays on its page in points, so it still names the same place after a change of zoom.
PageView::Anchor PageView::AnchorAt(QPoint viewportPoint) const {
    const QPoint content = viewportPoint + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int page = PageAt(content.y());
    if (page < 0) return {};
    return {page, FromContent(page, content)};
}

// The scroll bars clamp values beyond their range, so near either end the point lands as near as
// it can get.
void PageView::ScrollAnchorTo(const Anchor& anchor, QPoint viewportPoint) {
    if (anchor.page < 0 || anchor.page >= PageCount()) return;
    const QPointF content = ToContent(anchor.page, anchor.point);
    settingScroll_ = true;
    horizontalScrollBar()->setValue(qRound(content.x() - viewportPoint.x()));
    verticalScrollBar()->setValue(qRound(content.y() - viewportPoint.y()));
    settingScroll_ = false;
}

void PageView::Relayout() {
    // The fitted zoom is found first, since every page's pixels depend on it.
    if (fitWidth_) {
        const double fit = FitScale();
        if (fit != zoom_) {
            zoom_ = fit;
            emit ZoomChanged();
        }
    }
    const int count = PageCount();
    tops_.resize(count);
    int y = kMargin;
    int widest = 0;
    for (int i = 0; i < count; ++i) {
        const QSizeF px = PagePixels(i);
        tops_[i] = y;
        // Heights are rounded up so tops stay whole pixels. Example: two pages 100.4 pixels high
        // get tops kMargin and kMargin + 101 + kSpacing.
        y += static_cast<int>(std::ceil(px.height())) + kSpacing;
        widest = std::max(widest, static_cast<int>(std::ceil(px.width())));
    }
    // No pages give no content and so no scrolling.
    contentHeight_ = count > 0 ? y - kSpacing + kMargin : 0;
    contentWidth_ = count > 0 ? widest + 2 * kMargin : 0;
    settingScroll_ = true;
    QScrollBar* v = verticalScrollBar();
    // The range is the content less the viewport, never below 0.
    v->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    v->setPageStep(viewport()->height());
    v->setSingleStep(48);
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, contentWidth_ - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(48);
    settingScroll_ = false;
    viewport()->update();
}

// The place at the top of the view, on the page that begins there when the top is in the
// gap above it: that page is the one gone to, and it must stay put as others are measured.
PageView::Anchor PageView::TopAnchor() const {
    const int top = verticalScrollBar()->value();
    // Adding kSpacing lets a top in the gap above a page count as that page, not the one above it.
    const int page = PageAt(top + kSpacing);
    if (page < 0) return {};
    return {page, FromContent(page, QPointF(horizontalScrollBar()->value(), top))};
}

void PageView::Measured(int page, QSizeF size) {
    // Each page is taken once; a repeated or late answer changes nothing.
    if (page >= PageCount() || sizeKnown_[page]) return;
    sizeKnown_[page] = true;
    ++sizesRead_;
    // An empty size keeps the assumed one; tiles of a resized page were rendered at the wrong
    // size, so they go.
    if (!size.isEmpty() && size != sizes_[page]) {
        sizes_[page] = size;
        std::erase_if(tiles_, [page](const PageTile& t) { return t.page == page; });
        // Until the sizes on the screen are right, the layout can shift under the reader;
        // the page at the top keeps its place.
        const Anchor anchor = TopAnchor();
        Relayout();
        ScrollAnchorTo(anchor, QPoint(0, 0));
        UpdateCurrentPage();
    }
    viewport()->update();
}

void PageView::Rendered(const PageTile& tile) {
    if (tile.page >= PageCount()) return;
    // Pictures of the page at another zoom or turn, or covered by this one, have served.
    std::erase_if(tiles_, [&tile](const PageTile& t) {
        return t.page == tile.page &&
               (t.scale != tile.scale || t.rotation != tile.rotation || tile.region.contains(t.region));
    });
    // Tiles are kept until a paint finds their page off the screen.
    tiles_.push_back(tile);
    viewport()->update();
}

// Scrolls to half a gap above the page's top, or, unturned, to kSpacing above `yPoints` down the
// page. The current page is set here, since settingScroll_ keeps scrolling from doing it.
void PageView::GoToPage(int page, double yPoints) {
    if (PageCount() == 0) return;
    page = std::clamp(page, 0, PageCount() - 1);
    double y = tops_[page] - kSpacing / 2;
    if (yPoints > 0 && rotation_ == 0) y = ToContent(page, QPointF(0, yPoints)).y() - kSpacing;
    settingScroll_ = true;
    verticalScrollBar()->setValue(static_cast<int>(y));
    settingScroll_ = false;
    SetCurrent(page);
    viewport()->update();
}

void PageView::SetCurrent(int page) {
    // The signal fires only on a real change.
    if (page == current_) return;
    current_ = page;
    emit CurrentPageChanged(page);
}

// Picks the page with the most rows on screen; on a tie the upper page wins, as the test is
// strict. Example: with rows 0–800 showing 300 rows of one page and 500 of the next, the next one
// is current.
void PageView::UpdateCurrentPage() {
    if (PageCount() == 0) return;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    int best = std::max(0, PageAt(top));
    int bestShown = -1;
    for (int page = best; page < PageCount() && tops_[page] < bottom; ++page) {
        const int pageBottom = tops_[page] + static_cast<int>(std::ceil(PagePixels(page).height()));
        const int shown = std::min(bottom, pageBottom) - std::max(top, tops_[page]);
        if (shown > bestShown) {
            bestShown = shown;
            best = page;
        }
    }
    SetCurrent(best);
}

// The point under `anchor`, or under the viewport's centre, stays put. Any zoom set here ends fit
// to width, and ZoomChanged fires when leaving it even at the same value.
void PageView::SetZoom(double zoom, std::optional<QPoint> anchor) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    const QPoint at = anchor.value_or(viewport()->rect().center());
    const Anchor place = AnchorAt(at);
    const bool changed = fitWidth_ || zoom != zoom_;
    fitWidth_ = false;
    zoom_ = zoom;
    Relayout();
    ScrollAnchorTo(place, at);
    if (changed) emit ZoomChanged();
}

// The top line stays in place, and the horizontal scroll goes back to 0 so the left edge shows.
void PageView::FitWidth() {
    const Anchor place = AnchorAt(QPoint(0, 0));
    fitWidth_ = true;
    Relayout();
    ScrollAnchorTo(Anchor{place.page, QPointF(0, place.point.y())}, QPoint(0, 0));
    settingScroll_ = true;
    horizontalScrollBar()->setValue(0);
    settingScroll_ = false;
    emit ZoomChanged();
}

void PageView::SetRotation(int degrees) {
    // Brings any angle to 0, 90, 180 or 270: −90 gives 270, and 100 gives 90.
    degrees = ((degrees % 360) + 360) % 360;
    degrees -= degrees % 90;
    if (degrees == rotation_) return;
    const int page = current_;
    rotation_ = degrees;
    // Every tile was rendered at the old turn; the view then goes back to the top of the page that
    // was current.
    tiles_.clear();
    Relayout();
    GoToPage(page);
    emit ZoomChanged();
}

// The source is called lazily, page by page, as pages are painted; clearing the cache makes it run
// again.
void PageView::SetHitSource(std::function<QList<QRectF>(int page)> source) {
    hitSource_ = std::move(source);
    HitsChanged();
}

void PageView::HitsChanged() {
    hits_.clear();
    viewport()->update();
}

// `rects` are in page points. The view scrolls only when they are not all in sight, centring them
// vertically, and sideways only when they stick out sideways; an empty area just goes to the page.
void PageView::ShowHit(int page, const QList<QRectF>& rects) {
    if (page < 0 || page >= PageCount()) return;
    hitPage_ = page;
    hitRects_ = rects;
    QRectF area;
    for (const QRectF& r : rects) area |= ToContent(page, r);
    if (area.isEmpty()) {
        GoToPage(page);
        return;
    }
    const QRect visible(QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()), viewport()->size());
    settingScroll_ = true;
    if (!visible.contains(area.toAlignedRect())) {
        verticalScrollBar()->setValue(qRound(area.center().y() - viewport()->height() / 2.0));
        if (area.left() < visible.left() || area.right() > visible.right())
            horizontalScrollBar()->setValue(qRound(area.center().x() - viewport()->width() / 2.0));
    }
    settingScroll_ = false;
    SetCurrent(page);
    viewport()->update();
}

void PageView::ClearHits() {
    hitSource_ = nullptr;
    hits_.clear();
    hitPage_ = -1;
    hitRects_.clear();
    viewport()->update();
}

PageJob PageView::RenderJob(int page, const QRect& needed, bool firstOfPage) const {
    const QSizeF pixels = PagePixels(page);
    const QSize full(static_cast<int>(std::ceil(pixels.width())), static_cast<int>(std::ceil(pixels.height())));
    const QSize view = viewport()->size();
    QRect region;
    // The whole page is rendered when it holds at most twice the viewport's pixels. Example: 816
    // by 1056 is 861,696 pixels, within 2 × 800 × 600 = 960,000.
    if (qint64(full.width()) * full.height() <= 2 * qint64(view.width()) * view.height())
        region = QRect(QPoint(0, 0), full);
    else if (firstOfPage)
        region = needed;  // the first sight of a page: no more than is needed, at once
    else
        region = needed.adjusted(-view.width() / 2, -view.height() / 2, view.width() / 2, view.height() / 2) &
                 QRect(QPoint(0, 0), full);
    // The scale is PixelsPerPoint itself, which paintEvent compares exactly with each tile's
    // scale.
    return PageJob{true, page, PixelsPerPoint(), rotation_, region, full, devicePixelRatioF()};
}

void PageView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Dark));
    if (PageCount() == 0) return;
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect visible(scroll, viewport()->size());
    std::vector<int> shown;
    std::vector<PageJob> measures;
    std::vector<PageJob> renders;
    const double scale = PixelsPerPoint();
    // From the page at the top for as long as the page begins above the bottom of the view.
    for (int page = std::max(0, PageAt(visible.top())); page < PageCount() && tops_[page] < visible.bottom(); ++page) {
        const QSizeF pixels = PagePixels(page);
        const QRect pageRect(PageLeft(page), tops_[page], static_cast<int>(std::ceil(pixels.width())),
                             static_cast<int>(std::ceil(pixels.height())));
        const QRect needed = (pageRect & visible).translated(-pageRect.topLeft());
        if (needed.isEmpty()) continue;
        shown.push_back(page);
        const QRect target = pageRect.translated(-scroll);
        painter.fillRect(target, Qt::white);
        painter.setPen(QColor(0, 0, 0, 60));
        painter.drawRect(target.adjusted(-1, -1, 0, 0));
        if (!sizeKnown_[page]) {
            // Drawn once its size is known, which may move it.
            measures.push_back(PageJob::Measure(page));
            continue;
        }
        // A tile that covers all that is needed at this scale and turn; the last one found wins.
        const PageTile* exact = nullptr;
        for (const PageTile& tile : tiles_)
            if (tile.page == page && tile.scale == scale && tile.rotation == rotation_ && tile.region.contains(needed))
                exact = &tile;
        if (exact) {
            painter.drawImage(target.topLeft() + exact->region.topLeft(), exact->image);
        } else {
            // Until the picture comes, one at another zoom stands in for it, scaled.
            bool any = false;
            for (const PageTile& tile : tiles_) {
                if (tile.page != page || tile.rotation != rotation_) continue;
                any = true;
                // Example: a tile rendered at scale 1.0 is drawn twice its size at 2.0.
                const double f = scale / tile.scale;
                const QRectF at(QPointF(target.topLeft()) + QPointF(tile.region.topLeft()) * f,
                                QSizeF(tile.region.size()) * f);
                painter.drawImage(at, tile.image);
            }
            renders.push_back(RenderJob(page, needed, !any));
        }
        auto mark = [&](const QList<QRectF>& rects, const QColor& colour) {
            for (const QRectF& r : rects) painter.fillRect(ToContent(page, r).translated(-scroll).adjusted(-1, -1, 1, 1), colour);
        };
        if (hitSource_) {
            auto it = hits_.find(page);
            if (it == hits_.end()) it = hits_.insert(page, hitSource_(page));
            mark(*it, QColor(255, 220, 0, 110));
        }
        if (page == hitPage_) mark(hitRects_, QColor(255, 120, 0, 140));
        // Fired only once the page's own picture has been drawn.
        if (exact) emit PagePainted(page);
    }
    // Sizes first: they may move what is to be rendered.
    measures.insert(measures.end(), renders.begin(), renders.end());
    // Want replaces the earlier wishes, so each paint restates all of them; an empty list ends
    // them.
    document_->Want(std::move(measures));
    // Only what is on the screen is kept.
    std::erase_if(tiles_, [&](const PageTile& t) { return std::find(shown.begin(), shown.end(), t.page) == shown.end(); });
}

// The place at the top left is kept across the relayout.
void PageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    placeholderLabel_->setGeometry(viewport()->rect().adjusted(24, 24, -24, -24));
    const Anchor anchor = AnchorAt(QPoint(0, 0));
    Relayout();
    // Fitted to the width, the page keeps its top line in place and its left edge in view.
    ScrollAnchorTo(fitWidth_ ? Anchor{anchor.page, QPointF(0, anchor.point.y())} : anchor, QPoint(0, 0));
}

// Positions come from the scroll values, so the whole viewport is repainted; only the reader's
// scrolling chooses the current page.
void PageView::scrollContentsBy(int, int) {
    viewport()->update();
    if (!settingScroll_) UpdateCurrentPage();
}

void PageView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        const int delta = event->angleDelta().y();
        // 0.8 is 1 / 1.25, so a step in and a step out give back the zoom, anchored at the cursor.
        if (delta != 0 && PageCount() > 0) SetZoom(zoom_ * (delta > 0 ? 1.25 : 0.8), event->position().toPoint());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PageView::keyPressEvent(QKeyEvent* event) {
    // Only unmodified keys, or keypad ones, turn pages; GoToPage clamps past the first and last.
    if (PageCount() == 0 || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_PageDown: GoToPage(current_ + 1); break;
    case Qt::Key_PageUp:
        // Back to the top of the page first when it is scrolled part-way.
        GoToPage(verticalScrollBar()->value() > tops_[current_] ? current_ : current_ - 1);
        break;
    case Qt::Key_Home: GoToPage(0); break;
    case Qt::Key_End: GoToPage(PageCount() - 1); break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void PageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only a left press starts a drag.
        dragFrom_ = event->position().toPoint();
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void PageView::mouseMoveEvent(QMouseEvent* event) {
    if (dragFrom_) {
        const QPoint now = event->position().toPoint();
        // The view scrolls against the motion, so the page follows the hand; these scrolls go
        // through scrollContentsBy with settingScroll_ off, so the current page follows too.
        const QPoint delta = now - *dragFrom_;
        dragFrom_ = now;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void PageView::mouseReleaseEvent(QMouseEvent* event) {
    dragFrom_.reset();
    viewport()->unsetCursor();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

}  // namespace Viewer
