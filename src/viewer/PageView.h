#pragma once
#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "viewer/Document.h"

class QLabel;

namespace Viewer {

// A continuous, scrollable column of pages of a Document. Only the first page's size is
// known when pages are shown; every other page is taken to be the same size until it comes
// into view, so the first page shows at once however long the document is (reading all
// sizes of a 930-page manual takes seconds and holds on to 70 MB inside the PDF engine).
// Only the visible parts of the visible pages are rendered and kept.
//
// The document measures and renders the pages on its own thread, never in a paint: a paint
// draws what has been rendered (a picture at another zoom scaled, or a blank page) and asks
// the document for what is missing; newer wishes replace older ones that have not been
// started.
class PageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kMargin = 8;
    static constexpr int kSpacing = 8;

    // The view asks `document` for the pages it shows; the document outlives it.
    explicit PageView(Document* document, QWidget* parent = nullptr);

    // Shows `count` pages of the document just opened, all taken to be the size of the
    // first until measured; 0 clears the view.
    void ShowPages(int count, QSizeF first);
    // Shown in place of pages while no document is set, as a label that a screen reader
    // reads (and as the view's accessible description).
    void SetPlaceholder(const QString& text);
    QString Placeholder() const { return placeholder_; }

    int PageCount() const { return static_cast<int>(sizes_.size()); }
    int CurrentPage() const { return current_; }
    // Puts the top of `page` (plus `yPoints` down the unrotated page) at the top of the view.
    void GoToPage(int page, double yPoints = 0);

    // 1.0 shows a page at its printed size.
    double Zoom() const { return zoom_; }
    bool FitsWidth() const { return fitWidth_; }
    // Keeps the point under `anchor` (viewport coordinates; the centre when absent) in place.
    void SetZoom(double zoom, std::optional<QPoint> anchor = std::nullopt);
    void FitWidth();
    // 0, 90, 180 or 270 degrees clockwise.
    int Rotation() const { return rotation_; }
    void SetRotation(int degrees);

    // Where the search hits of a page come from, in unrotated page points with the origin
    // at the top left; asked only for pages on the screen. Null: no hits.
    void SetHitSource(std::function<QList<QRectF>(int page)> source);
    // The source has more hits than it gave.
    void HitsChanged();
    // The hit to mark apart and scroll into view.
    void ShowHit(int page, const QList<QRectF>& rects);
    void ClearHits();

    // Pages whose real size has been read.
    int PagesMeasured() const { return sizesRead_; }

signals:
    void CurrentPageChanged(int page);
    void ZoomChanged();
    // A page image has been drawn on the screen.
    void PagePainted(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Anchor {
        int page = -1;
        QPointF point;  // unrotated page points
    };
    double PixelsPerPoint() const;
    double FitScale() const;
    QSizeF PagePixels(int page) const;  // rotated
    int PageLeft(int page) const;
    int PageAt(int contentY) const;
    QPointF ToContent(int page, QPointF points) const;
    QPointF FromContent(int page, QPointF content) const;
    QRectF ToContent(int page, const QRectF& points) const;
    Anchor AnchorAt(QPoint viewportPoint) const;
    void ScrollAnchorTo(const Anchor& anchor, QPoint viewportPoint);
    void Relayout();
    Anchor TopAnchor() const;
    void Measured(int page, QSizeF size);
    void Rendered(const PageTile& tile);
    void UpdatePlaceholder();
    void UpdateCurrentPage();
    void SetCurrent(int page);
    PageJob RenderJob(int page, const QRect& needed, bool firstOfPage) const;

    Document* document_;
    QString placeholder_;
    QLabel* placeholderLabel_;
    std::vector<QSizeF> sizes_;  // points, unrotated
    std::vector<bool> sizeKnown_;
    int sizesRead_ = 0;
    std::vector<int> tops_;  // content pixels
    int contentWidth_ = 0;
    int contentHeight_ = 0;
    double zoom_ = 1.0;
    bool fitWidth_ = true;
    int rotation_ = 0;
    int current_ = 0;
    bool settingScroll_ = false;
    std::vector<PageTile> tiles_;
    std::function<QList<QRectF>(int page)> hitSource_;
    QHash<int, QList<QRectF>> hits_;  // pages asked so far
    int hitPage_ = -1;
    QList<QRectF> hitRects_;
    std::optional<QPoint> dragFrom_;
};

}  // namespace Viewer
