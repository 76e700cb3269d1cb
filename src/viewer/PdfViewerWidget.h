#pragma once
#include <QByteArray>
#include <QHash>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/PdfViewer.h"
#include "viewer/Document.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QStandardItemModel;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QTreeView;

namespace Viewer {

class PageView;
class TextSearch;
class ThumbnailModel;

// The viewer control: a tool bar (side panel, paging, zoom, turning, find) above a side
// panel with the outline or page pictures, hidden at first, and the pages, all of them
// views of one Document, which does the work with the PDF engine on its own thread. A document
// that cannot be opened clears the control and leaves a line naming the file instead.
// The properties are for scripts and tests, which reach the control only by its widgets.
class PdfViewerWidget : public QWidget, public Model::PdfViewer {
    Q_OBJECT
    Q_PROPERTY(int pageCount READ PageCount)
    Q_PROPERTY(int currentPage READ CurrentPage WRITE GoToPage)
    Q_PROPERTY(double zoom READ ZoomFactor)
    Q_PROPERTY(bool fitsWidth READ FitsWidth)
    Q_PROPERTY(int rotation READ Rotation)
    Q_PROPERTY(int hitCount READ HitCount)
    Q_PROPERTY(int currentHit READ CurrentHit)
    Q_PROPERTY(bool searching READ Searching)
    Q_PROPERTY(int pagesMeasured READ PagesMeasured)
    Q_PROPERTY(int renewals READ Renewals)
    Q_PROPERTY(QString message READ Message)
public:
    static constexpr double kZoomStep = 1.25;

    explicit PdfViewerWidget(QWidget* parent = nullptr);
    ~PdfViewerWidget() override;

    QWidget* Widget() override { return this; }
    void SetWorkFolder(const Text& folder) override;
    std::int32_t OpenDocument(const Text& path) override;
    void FinishOpenFirst() override;
    void FinishOpenSecond() override;
    void SetPasswordPrompt(PasswordPrompt prompt) override;
    void ShowPageWithFind(std::int32_t page, const Text& text) override;

    // 0-based page numbers.
    int PageCount() const;
    int CurrentPage() const;
    void GoToPage(int page);
    double ZoomFactor() const;
    bool FitsWidth() const;
    void ZoomBy(double factor);
    void FitWidth();
    int Rotation() const;
    void Rotate(int degrees);
    int HitCount() const;
    int CurrentHit() const { return currentHit_; }
    bool Searching() const;
    int PagesMeasured() const;
    // How often the document has been loaded anew to let the PDF engine drop what it
    // parsed.
    int Renewals() const;
    QString Message() const;

signals:
    // A page image has been drawn on the screen (for measurements).
    void PagePainted(int page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts, built and wired by the constructor (PdfViewerParts.cpp).
    QWidget* BuildToolBar();
    void BuildPaging(QWidget* bar, QHBoxLayout* layout);
    void BuildFind(QWidget* bar, QHBoxLayout* layout);
    QWidget* BuildSidePanel(QWidget* parent);
    void ConnectToolBar();
    void ConnectFind();
    void ConnectPages();
    void ConnectSidePanel();
    void AddShortcuts();

    bool Shown() const { return !fileName_.isEmpty(); }
    // Opens the file on the document's thread and waits for the answer with the window's
    // events running; absent when another open came meanwhile or the viewer went.
    std::optional<OpenResult> Load(const QString& fileName, std::optional<QString> password,
                                   std::shared_ptr<const void> keepOpen);
    std::optional<std::string> AskPassword(const Text& path, const QString& name);
    void Detach();
    void Show(const QString& fileName, const OpenResult& opened);
    std::int32_t Refuse(const QString& message);
    void SaveCurrentPlace();
    void RestorePlace();
    void FindNext(int step);
    void StartSearch(const QString& text);
    void ShowHit(int index);
    void FoundHits(int first);
    void HitPlaced(int page);
    void UpdateFindCount();
    void ZoomAtPointer(double factor);
    void ToggleSidePanel(bool shown);
    void ReadOutline();
    void ShowOutline(const std::vector<OutlineEntry>& entries);
    void UpdateToolBar();

    Text workFolder_;
    QString settingsFile_;
    QString fileName_;  // the path the document shown is loaded from, empty when none is
    QByteArray ownName_;  // the shown file's name in the bytes the file system knows it by
    qint64 fileSize_ = 0;
    Document* document_;
    PasswordPrompt passwordPrompt_;
    // Files (by their paths' bytes) whose password was asked for since the last
    // SetWorkFolder, with the reason they stayed shut: a caller that retries the open does
    // not ask the user again.
    QHash<QByteArray, QString> passwordRefused_;
    QTimer placeSaver_;

    PageView* view_;
    QSplitter* splitter_;
    QStackedWidget* sidePanel_;
    QTreeView* outline_;
    QListView* thumbnails_;
    QStandardItemModel* outlineModel_;  // entries hold their page and place, see ReadOutline
    QLabel* outlineReading_;            // shown in the panel while the outline is read
    bool outlineRead_ = false;
    ThumbnailModel* thumbnailModel_;
    TextSearch* search_;
    int currentHit_ = -1;
    bool jumpToFirstHit_ = false;
    int jumpFromPage_ = 0;  // the hit jumped to is the first on this page or after
    QTimer searchDelay_;

    QToolButton* sideToggle_;
    QToolButton* previous_;
    QToolButton* next_;
    QSpinBox* page_;
    QLabel* pageTotal_;
    QToolButton* zoomOut_;
    QToolButton* zoomIn_;
    QToolButton* fitWidth_;
    QLabel* zoomText_;
    QToolButton* rotateLeft_;
    QToolButton* rotateRight_;
    QLineEdit* find_;
    QToolButton* findPrevious_;
    QToolButton* findNext_;
    QLabel* findCount_;
};

}  // namespace Viewer
