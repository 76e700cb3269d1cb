#pragma once
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QPdfDocument;

namespace Viewer {

// What came of an open.
enum class OpenOutcome {
    Opened,
    NotFound,        // no file by that name
    NotPdf,          // a folder, an empty file, or one without a PDF header or cut short
    Damaged,         // the PDF engine refused it, or it has no pages
    PasswordNeeded,  // locked, and no password was given
    WrongPassword,   // locked, and the password given does not open it
    Superseded,      // another open or a close came before this one was answered
};

struct OpenResult {
    OpenOutcome outcome = OpenOutcome::NotFound;
    int pages = 0;
    QSizeF firstPage;  // the first page's size in points, read with the load
};

// One outline entry: pre-order, with its parent's position in the list (-1 at the top).
struct OutlineEntry {
    QString title;
    int page = 0;
    QPointF place;  // points from the page's top left
    int parent = -1;
};

// A page to measure, or (render) a region of a page to render.
struct PageJob {
    bool render = false;
    int page = -1;
    double scale = 0;
    int rotation = 0;
    QRect region;  // in the rotated page's pixels
    QSize full;    // the whole rotated page, in pixels
    qreal ratio = 1;
    bool operator==(const PageJob&) const = default;

    static PageJob Measure(int page) {
        PageJob job;
        job.page = page;
        return job;
    }
};

// A rendered region of a page.
struct PageTile {
    int page = -1;
    double scale = 0;
    int rotation = 0;
    QRect region;  // in the rotated page's pixels
    QImage image;
};

// Where a text was found: the page and the character index on it.
struct FoundText {
    int page = 0;
    int start = 0;
};

// One stretch of a search: the hits found from its first page on, and the page to go on
// with (the page count when the document is done).
struct FindSlice {
    std::vector<FoundText> hits;
    int next = 0;
    bool noDocument = false;
};

// The open PDF file and the thread that does everything with the PDF engine: load, page
// sizes and pictures, text, search, outline. The engine can take a tenth of a second for a
// page of a drawing and serialises all its calls, so nothing of it runs on the thread this
// object lives on (the window thread in the viewer); answers come back to that thread by
// queued calls, and answers for a document no longer open are dropped. Views (the page
// column, the page pictures, the find) observe the document and never hold the engine.
//
// The thread takes, in this order: opens and closes; a renewal of the document; work on a
// copy of its own (the outline); the pages the view wants; then other work with the
// document (search, page pictures), so the pages on the screen never wait long for it.
class Document : public QObject {
    Q_OBJECT
public:
    // The engine keeps everything it parsed for a page until the document is closed; after
    // this many pages measured or rendered, the file is loaded anew.
    static constexpr int kRenewAfterPages = 100;

    explicit Document(QObject* parent = nullptr);
    ~Document() override;
    Q_DISABLE_COPY_MOVE(Document)

    // Loads `fileName` in place of the document open before, with `password` when given.
    // `keepOpen` is held as long as the file may be loaded again (it may hold open the
    // descriptor that `fileName` names). The result goes to `done` on this object's thread,
    // unless `receiver` is gone; a later Open or Close makes it Superseded.
    void Open(const QString& fileName, std::optional<QString> password, std::shared_ptr<const void> keepOpen,
              QObject* receiver, std::function<void(const OpenResult&)> done);
    // Lets go of the document; answers still to come for it are dropped.
    void Close();
    // Of the document whose open has been answered; 0 when none is open.
    int PageCount() const { return pages_; }
    // How often the document has been loaded anew to let the engine drop what it parsed.
    int Renewals() const { return renewals_; }

    // The pages a view wants now, measured or rendered in this order; they replace the
    // wishes not yet started. Answers come as PageMeasured and PageRendered.
    void Want(std::vector<PageJob> jobs);

    // Work with the open document; each answer goes to `done` unless `receiver` is gone or
    // another document has been opened meanwhile.
    void PageSize(int page, QObject* receiver, std::function<void(QSizeF)> done);
    void PageText(int page, QObject* receiver, std::function<void(QString)> done);
    // Finds `text` (case ignored) from page `first` on, for about `sliceMs` or to the end.
    void Find(const QString& text, int first, qint64 sliceMs, QObject* receiver,
              std::function<void(const FindSlice&)> done);
    // Highlight rectangles (page points, origin top left) of hits of `length` characters
    // starting at `starts` on `page`, one list per start; none without a document.
    void PlaceHits(int page, std::vector<int> starts, int length, QObject* receiver,
                   std::function<void(const std::vector<QList<QRectF>>&)> done);
    // The page on a white sheet whose longer side is `side` pixels; `blank` when the page
    // has no size. Null without a document.
    void RenderPicture(int page, int side, QSize blank, QObject* receiver, std::function<void(const QImage&)> done);
    // The outline, read from a load of the file of its own (a long one takes seconds).
    void ReadOutline(QObject* receiver, std::function<void(const std::vector<OutlineEntry>&)> done);

signals:
    void PageMeasured(int page, QSizeF size);
    void PageRendered(const Viewer::PageTile& tile);
    // The document was loaded anew; pages and pictures are as before.
    void Renewed();

private:
    struct Source {
        QString fileName;
        std::optional<QString> password;
        std::shared_ptr<const void> keepOpen;
    };
    using Task = std::function<void()>;
    enum class Queue { Opens, Outline, DocumentWork };

    template <typename Result>
    void Ask(Queue queue, QObject* receiver, std::function<Result(QPdfDocument*)> work,
             std::function<void(const Result&)> done);
    void Post(Queue queue, Task task);
    void Work();
    // On the document's thread.
    QPdfDocument* Engine() const;
    OpenResult Load(const Source& source);
    void RunJob(int generation, const PageJob& job);
    void Touch(int page);
    void Renew();

    // The window thread's side.
    int generation_ = 0;  // answers of an earlier document are dropped
    int pages_ = 0;
    int renewals_ = 0;
    Source source_;

    // The document's thread alone.
    std::unique_ptr<QPdfDocument> engine_;
    bool engineOpen_ = false;
    Source engineSource_;
    std::vector<bool> touched_;
    int touchedCount_ = 0;

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> opens_;
    std::deque<Task> outline_;
    std::deque<std::pair<int, PageJob>> jobs_;  // with the generation they were wanted for
    std::optional<PageJob> running_;
    std::deque<Task> documentWork_;
    bool renewDue_ = false;
    bool quit_ = false;
    std::thread worker_;  // last: started when everything above is ready
};

// The first test of a file: the "%PDF-" header near the start, and for a linearized
// ("fast web view") file no fewer bytes than its first object states. Whether the rest
// holds together is left to the PDF engine, which refuses a truncated file.
bool LooksLikePdf(const QString& fileName);

}  // namespace Viewer
