#pragma once
#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class QPdfDocument;

namespace Viewer {

// A continuous, scrollable column of pages. Only the first page's size is read when a
// document is set; every other page is taken to be the same size until it comes into
// view, so the first page shows at once however long the document is (reading all sizes
// of a 930-page manual takes seconds and holds on to 70 MB inside the PDF engine). Only
// the visible parts of the visible pages are rendered and kept.
//
// Pages are measured and rendered by a thread of the view's own, never in a paint: the PDF
// engine can take a tenth of a second for a page of a drawing, and it serialises all its
// calls, so the window thread leaves the document to that thread while it is set. A paint
// draws what has been rendered (a picture at another zoom scaled, or a blank page) and asks
// for what is missing; newer wishes replace older ones that have not been started.
class PageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kMargin = 8;
    static constexpr int kSpacing = 8;
    static constexpr int kRenewAfterPages = 100;

    explicit PageView(QWidget* parent = nullptr);
    ~PageView() override;

    // Null clears the view; the document must outlive its use here. Once this returns, the
    // view's thread has let go of the previous document.
    void SetDocument(QPdfDocument* document);
    // The same file loaded anew: the layout and the pictures on the screen stay. Once this
    // returns, the view's thread has let go of the previous document.
    void ReplaceDocument(QPdfDocument* document);
    // Runs `work` on the view's thread between two pages (so never beside the view's own
    // use of the PDF engine), then `done` on the window thread. `done` is dropped, not
    // run, when the view goes first.
    void RunInBackground(std::function<void()> work, std::function<void()> done);
    // Runs `work` on the view's thread with the document the view shows at that moment
    // (null when none), once no page is waiting to be measured or rendered; then `done` on
    // the window thread. Work not yet started when another document is set is dropped with
    // its `done`; the same file loaded anew (ReplaceDocument) takes it over. `done` is
    // dropped, not run, when the view goes first.
    void RunWithDocument(std::function<void(QPdfDocument*)> work, std::function<void()> done);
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
    // Work for the view's thread: a page to measure, or a region of a page to render.
    struct Job {
        bool render = false;
        int generation = 0;
        int page = -1;
        double scale = 0;
        int rotation = 0;
        QRect region;  // in the rotated page's pixels
        QSize full;    // the whole rotated page, in pixels
        qreal ratio = 1;
        bool operator==(const Job&) const = default;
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
    void Measured(int generation, int page, QSizeF size);
    void Rendered(int generation, Tile tile);
    void Touch(int page);
    void UpdatePlaceholder();
    void UpdateCurrentPage();
    void SetCurrent(int page);
    Job RenderJob(int page, const QRect& needed, bool firstOfPage) const;
    // Hands the document to the view's thread after it has finished what it was doing.
    // Work with the document that has not been started is dropped unless `keepDocumentWork`.
    void SwitchDocument(QPdfDocument* document, bool keepDocumentWork);
    void Want(std::vector<Job> jobs);
    // Work for the view's thread beside the pages, and what runs on the window thread after.
    using Errand = std::pair<std::function<void(QPdfDocument*)>, std::function<void()>>;
    void Post(std::deque<Errand>& errands, Errand errand);
    void Work();
    void RunJob(QPdfDocument* document, const Job& job);

    QPdfDocument* document_ = nullptr;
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
    int generation_ = 0;  // results of an earlier document are dropped
    std::vector<bool> touched_;
    int touchedCount_ = 0;
    std::vector<Tile> tiles_;
    std::function<QList<QRectF>(int page)> hitSource_;
    QHash<int, QList<QRectF>> hits_;  // pages asked so far
    int hitPage_ = -1;
    QList<QRectF> hitRects_;
    std::optional<QPoint> dragFrom_;

    // Shared with the view's thread, under workMutex_.
    std::mutex workMutex_;
    std::condition_variable workToDo_;
    std::condition_variable jobDone_;
    QPdfDocument* workDocument_ = nullptr;
    std::deque<Job> jobs_;
    std::optional<Job> running_;
    std::deque<Errand> chores_;        // without the document (RunInBackground)
    std::deque<Errand> documentWork_;  // with it (RunWithDocument)
    bool documentWorkRunning_ = false;
    bool quit_ = false;
    std::thread worker_;  // last: started when everything above is ready
};

}  // namespace Viewer
