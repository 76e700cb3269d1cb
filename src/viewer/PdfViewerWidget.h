#pragma once
#include <QWidget>

#include "model/PdfViewer.h"

class QLabel;
class QPdfDocument;
class QPdfView;
class QSpinBox;
class QToolButton;

namespace Viewer {

// The viewer control: a small tool bar (previous/next page, page number, zoom out/in,
// fit width) above a continuous, scrollable view of the pages. Ctrl + wheel zooms.
class PdfViewerWidget : public QWidget, public Model::PdfViewer {
    Q_OBJECT
public:
    static constexpr double kZoomStep = 1.25;
    static constexpr double kMinZoom = 0.1;
    static constexpr double kMaxZoom = 8.0;

    explicit PdfViewerWidget(QWidget* parent = nullptr);
    ~PdfViewerWidget() override;

    QWidget* Widget() override { return this; }
    void SetWorkFolder(const Text& folder) override;
    std::int32_t OpenDocument(const Text& path) override;
    void FinishOpenFirst() override;
    void FinishOpenSecond() override;

    // For the tool bar and for tests: 0-based page numbers.
    int PageCount() const;
    int CurrentPage() const;
    void GoToPage(int page);
    double ZoomFactor() const;
    void ZoomBy(double factor);
    void FitWidth();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateToolBar();
    double EffectiveZoom() const;

    Text workFolder_;
    QPdfDocument* document_ = nullptr;
    QPdfView* view_;
    QToolButton* previous_;
    QToolButton* next_;
    QSpinBox* page_;
    QLabel* pageTotal_;
    QToolButton* zoomOut_;
    QToolButton* zoomIn_;
    QToolButton* fitWidth_;
    QLabel* zoomText_;
};

// Checks that a file is a whole PDF: the "%PDF-" header near the start and the "%%EOF"
// marker near the end. A file still being downloaded fails the second test.
bool LooksLikeCompletePdf(const QString& fileName);

}  // namespace Viewer
