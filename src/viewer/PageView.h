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

class QPdfDocument;

namespace Viewer {

// A continuous, scrollable column of pages. Only the first page's size is read when a
// document is set; every other page is taken to be the same size until it comes into
// view, so the first page shows at once however long the document is (reading all sizes
// of a 930-page manual takes seconds and holds on to 70 MB inside the PDF engine). Only
// the visible parts of the visible pages are rendered and kept.
class PageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kMargin = 8;
    static constexpr int kSpacing = 8;
    static constexpr int kRenewAfterPages = 100;

    explicit PageView(QWidget* parent = nullptr);
    ~PageView() override;

    // Null clears the view; the document must outlive its use here.
    void SetDocument(QPdfDocument* document);
    // The same file loaded anew: the layout and the pictures on the screen stay.
    void ReplaceDocument(QPdfDocument* document);
    // Shown in place of pages while no document is set.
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
    // Pages measured or rendered since the document was set or replaced: the PDF engine
    // keeps what it parsed for each of them until the document is closed.
    int PagesTouched() const { return touchedCount_; }

signals:
    void CurrentPageChanged(int page);
    void ZoomChanged();
    // A page image has been drawn on the screen.
    void PagePainted(int page);
    // PagesTouched() has grown by another kRenewAfterPages.
    void ManyPagesTouched();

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
    struct Tile {
        int page = -1;
        double scale = 0;
        int rotation = 0;
        QRect region;  // in the rotated page's pixels
        QImage image;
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
    void MeasureVisible();
    bool Measure(int page);  // true when the page's size differed from the guess
    void Touch(int page);
    void UpdateCurrentPage();
    void SetCurrent(int page);
    const Tile& TileFor(int page, const QRect& needed, bool firstOfPage);

    QPdfDocument* document_ = nullptr;
    QString placeholder_;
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
    QTimer measurer_;
    std::vector<bool> touched_;
    int touchedCount_ = 0;
    std::vector<Tile> tiles_;
    std::function<QList<QRectF>(int page)> hitSource_;
    QHash<int, QList<QRectF>> hits_;  // pages asked so far
    int hitPage_ = -1;
    QList<QRectF> hitRects_;
    std::optional<QPoint> dragFrom_;
};

}  // namespace Viewer
