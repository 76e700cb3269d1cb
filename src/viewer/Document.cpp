/*
 * Runs every PDF engine call on one worker thread that owns the QPdfDocument, while the owning
 * thread only posts tasks and receives answers. Requests go into deques under one mutex: opens,
 * outline reads, page jobs and other document work. The worker takes them in that priority, with a
 * due engine renewal ranked just after opens. Each answer comes back through a queued call and is
 * dropped if generation_ has moved on, since Close (also called by Open) bumps it, or if the
 * receiver is gone. Load, Touch and Renew touch the engine state only from the worker.
 */
#include "viewer/Document.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPointer>
#include <QRegularExpression>
#include <QTransform>
#include <algorithm>
#include <utility>

namespace Viewer {
namespace {

// A PDF's header may follow some bytes of junk; readers look within the first 1024.
constexpr qint64 kHeaderWindow = 1024;

// A linearized PDF carries an end marker after its first part too, so a download cut just
// there could still hold together; but its first object states the whole file's length.
qint64 StatedLength(const QByteArray& head) {
    // Returns -1 when the head is not linearized or states no length, so LooksLikePdf's comparison
    // then passes; a head stating "/L 12345" for a 10000-byte file gives 12345 and fails it.
    const qsizetype dict = head.indexOf("/Linearized");
    if (dict < 0) return -1;
    static const QRegularExpression kLength(QStringLiteral("/L\\s+(\\d+)"));
    const QRegularExpressionMatch match = kLength.match(QString::fromLatin1(head.mid(dict)));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A region of the page turned by `rotation`, given in that turned page's pixels (whose
// full size is `turned`), as the same region of the unturned page.
QRect UnturnedRegion(const QRect& r, QSize turned, int rotation) {
    // Example: at 90 degrees with a turned page of 200×100, the region (10,20, 30×40) becomes
    // (20,160, 40×30) on the unturned 100×200 page; width and height swap for 90 and 270.
    switch (rotation) {
    case 90: return QRect(r.y(), turned.width() - r.x() - r.width(), r.height(), r.width());
    case 180: return QRect(turned.width() - r.x() - r.width(), turned.height() - r.y() - r.height(), r.width(), r.height());
    case 270: return QRect(turned.height() - r.y() - r.height(), r.x(), r.height(), r.width());
    default: return r;
    }
}

QImage RenderRegion(QPdfDocument* engine, const PageJob& job) {
    // Qt PDF clips only unturned pages, so the unturned region is rendered and turned here.
    const QRect source = UnturnedRegion(job.region, job.full, job.rotation);
    // The unturned page has its sides swapped back for quarter turns.
    const QSize unturned = (job.rotation == 90 || job.rotation == 270) ? job.full.transposed() : job.full;
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    // Sizes are in device pixels, so the whole page and the clip are scaled by the ratio; at ratio
    // 2 a region (10,20, 30×40) is clipped as (20,40, 60×80).
    options.setScaledSize(unturned * job.ratio);
    const QRect scaledSource(QPointF(source.topLeft() * job.ratio).toPoint(), source.size() * job.ratio);
    options.setScaledClipRect(scaledSource);
    // The image is made at the clip's size, holding only the region.
    QImage image = engine->render(job.page, scaledSource.size(), options);
    // The unturned region is turned back so it matches the turned page the view shows.
    if (job.rotation != 0 && !image.isNull()) image = image.transformed(QTransform().rotate(job.rotation));
    // With the ratio set, the image paints at the region's logical size.
    image.setDevicePixelRatio(job.ratio);
    return image;
}

// Reads the outline with the engine's bookmark model into a plain list.
std::vector<OutlineEntry> OutlineOf(QPdfDocument& document) {
    std::vector<OutlineEntry> entries;
    QPdfBookmarkModel bookmarks;
    bookmarks.setDocument(&document);
    // Depth first without recursion: (index in the model, position of its parent).
    std::vector<std::pair<QModelIndex, int>> pending;
    // Roots are pushed last to first so the first root is popped first and the list keeps document
    // order; -1 marks a top-level entry.
    for (int row = bookmarks.rowCount() - 1; row >= 0; --row) pending.emplace_back(bookmarks.index(row, 0), -1);
    while (!pending.empty()) {
        const auto [index, parent] = pending.back();
        pending.pop_back();
        entries.push_back(OutlineEntry{index.data(int(QPdfBookmarkModel::Role::Title)).toString(),
                                       index.data(int(QPdfBookmarkModel::Role::Page)).toInt(),
                                       index.data(int(QPdfBookmarkModel::Role::Location)).toPointF(), parent});
        // The entry's own position becomes the parent of each child pushed next.
        const int self = static_cast<int>(entries.size()) - 1;
        for (int row = bookmarks.rowCount(index) - 1; row >= 0; --row)
            pending.emplace_back(bookmarks.index(row, 0, index), self);
    }
    bookmarks.setDocument(nullptr);
    return entries;
}

// An open that came to nothing.
OpenResult Refused(OpenOutcome outcome) { return OpenResult{outcome, 0, QSizeF()}; }

}  // namespace

bool LooksLikePdf(const QString& fileName) {
    QFile file(fileName);
    // Anything other than a regular file that opens for reading is refused.
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    if (size < 16) return false;
    // At most the first 1024 bytes are read, and the marker may sit anywhere in them.
    const QByteArray head = file.read(std::min(size, kHeaderWindow));
    if (!head.contains("%PDF-")) return false;
    // A linearized file shorter than its stated length is taken as a cut download.
    return StatedLength(head) <= size;
}

Document::Document(QObject* parent) : QObject(parent) {
    // The engine itself is made inside Work, so it lives and dies on the worker thread.
    worker_ = std::thread([this] { Work(); });
}

// Queued tasks are abandoned: the worker checks quit_ before taking another, so only a running
// task is finished before the join.
Document::~Document() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

// Opens and Outline have deques of their own; every other queue value lands in documentWork_.
void Document::Post(Queue queue, Task task) {
    {
        std::lock_guard lock(mutex_);
        (queue == Queue::Opens ? opens_ : queue == Queue::Outline ? outline_ : documentWork_).push_back(std::move(task));
    }
    wake_.notify_one();
}

template <typename Result>
void Document::Ask(Queue queue, QObject* receiver, std::function<Result(QPdfDocument*)> work,
                   std::function<void(const Result&)> done) {
    // The generation is taken when asking, so an answer that arrives after Close or another Open
    // is discarded.
    Post(queue, [this, generation = generation_, to = QPointer<QObject>(receiver), work = std::move(work),
                 done = std::move(done)]() mutable {
        // work gets nullptr when no document is loaded and must handle it; the shared result is
        // handed to the queued call without another copy.
        auto result = std::make_shared<Result>(work(Engine()));
        QMetaObject::invokeMethod(
            this,
            [this, generation, to = std::move(to), done = std::move(done), result] {
                if (generation == generation_ && to) done(*result);
            },
            Qt::QueuedConnection);
    });
}

void Document::Open(const QString& fileName, std::optional<QString> password, std::shared_ptr<const void> keepOpen,
                    QObject* receiver, std::function<void(const OpenResult&)> done) {
    // Closing first outdates everything asked of the previous document and queues the engine's
    // close ahead of this load.
    Close();
    source_ = Source{fileName, std::move(password), std::move(keepOpen)};
    const int generation = generation_;
    // The copy of the source keeps keepOpen alive until the worker has loaded the file.
    Post(Queue::Opens, [this, generation, source = source_, to = QPointer<QObject>(receiver), done = std::move(done)] {
        const OpenResult loaded = Load(source);
        QMetaObject::invokeMethod(
            this,
            [this, generation, loaded, to, done] {
                OpenResult result = loaded;
                // Another Open or Close since this one turns even a good load into Superseded.
                if (generation != generation_)
                    result = Refused(OpenOutcome::Superseded);
                else if (result.outcome == OpenOutcome::Opened)
                    pages_ = result.pages;
                if (to) done(result);
            },
            Qt::QueuedConnection);
    });
}

void Document::Close() {
    // Every pending answer of the old generation will be dropped when it arrives.
    ++generation_;
    pages_ = 0;
    source_ = Source{};
    {
        std::lock_guard lock(mutex_);
        // What was asked of the document before is no longer wanted.
        jobs_.clear();
        documentWork_.clear();
        outline_.clear();
    }
    // An empty source makes Load close the engine and return NotFound, which nobody receives.
    Post(Queue::Opens, [this] { Load(Source{}); });
}

void Document::Want(std::vector<PageJob> jobs) {
    {
        std::lock_guard lock(mutex_);
        // The job the worker is running now is not queued again.
        if (running_) std::erase(jobs, *running_);
        // When the remaining jobs equal the pending ones, all of the current generation and in the
        // same order, the queue and the worker are left alone; the same jobs in another order
        // replace the queue.
        const bool same = std::equal(jobs.begin(), jobs.end(), jobs_.begin(), jobs_.end(),
                                     [this](const PageJob& a, const auto& b) { return b.first == generation_ && a == b.second; });
        if (same) return;
        jobs_.clear();
        for (const PageJob& job : jobs) jobs_.emplace_back(generation_, job);
    }
    wake_.notify_one();
}

void Document::Work() {
    engine_ = std::make_unique<QPdfDocument>();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] {
            // renewDue_ is set by Touch on this same thread, so the predicate is checked again at
            // every loop.
            return quit_ || !opens_.empty() || renewDue_ || !outline_.empty() || !jobs_.empty() || !documentWork_.empty();
        });
        if (quit_) break;
        Task task;
        auto take = [&task](std::deque<Task>& from) {
            task = std::move(from.front());
            from.pop_front();
        };
        // Opens come first so a document switch never waits behind page work; a renewal outranks
        // outline reads, page jobs and other work.
        if (!opens_.empty()) {
            take(opens_);
        } else if (renewDue_) {
            renewDue_ = false;
            task = [this] { Renew(); };
        } else if (!outline_.empty()) {
            take(outline_);
        } else if (!jobs_.empty()) {
            const auto [generation, job] = jobs_.front();
            jobs_.pop_front();
            // running_ lets Want see the job in progress while the lock is released.
            running_ = job;
            task = [this, generation, job] { RunJob(generation, job); };
        } else {
            take(documentWork_);
        }
        // The lock is released while the task runs so other threads can post and replace jobs.
        lock.unlock();
        task();
        task = nullptr;  // what it captured goes on this thread, outside the lock
        lock.lock();
        // Reset after every task, not only page jobs.
        running_.reset();
    }
    lock.unlock();
    engine_.reset();
}

// Null whenever no document is loaded, including after a failed load.
QPdfDocument* Document::Engine() const { return engineOpen_ ? engine_.get() : nullptr; }

OpenResult Document::Load(const Source& source) {
    // State is cleared before any check, so a failed load leaves no document open.
    if (engineOpen_) engine_->close();
    engineOpen_ = false;
    engineSource_ = Source{};
    touched_.clear();
    touchedCount_ = 0;
    {
        std::lock_guard lock(mutex_);
        // A renewal due for the previous document must not reload the new one.
        renewDue_ = false;  // a renewal asked for the document before is no longer due
    }
    if (source.fileName.isEmpty()) return Refused(OpenOutcome::NotFound);
    if (!QFileInfo::exists(source.fileName)) return Refused(OpenOutcome::NotFound);
    if (!LooksLikePdf(source.fileName)) return Refused(OpenOutcome::NotPdf);
    // An empty password is set when none was given, so a previous one does not linger.
    engine_->setPassword(source.password.value_or(QString()));
    const QPdfDocument::Error error = engine_->load(source.fileName);
    const int pages = engine_->pageCount();
    // A load that reports no error but no pages is refused as damaged too.
    if (error != QPdfDocument::Error::None || pages <= 0) {
        engine_->close();
        if (error != QPdfDocument::Error::IncorrectPassword) return Refused(OpenOutcome::Damaged);
        // A wrong password is told apart from none given, so the caller knows whether to ask.
        return Refused(source.password ? OpenOutcome::WrongPassword : OpenOutcome::PasswordNeeded);
    }
    engineOpen_ = true;
    engineSource_ = source;
    // One flag per page, counting each page only once toward a renewal.
    touched_.assign(pages, false);
    // The first page's size goes with the answer, so the view can lay the pages out at once.
    const QSizeF first = engine_->pagePointSize(0);
    // The first page counts as looked at.
    Touch(0);
    return {OpenOutcome::Opened, pages, first};
}

void Document::RunJob(int generation, const PageJob& job) {
    QPdfDocument* engine = Engine();
    // Jobs for a missing document or an out-of-range page are dropped without an answer.
    if (!engine || job.page < 0 || job.page >= engine->pageCount()) return;
    Touch(job.page);
    // A job that does not render only measures the page.
    if (!job.render) {
        const QSizeF size = engine->pagePointSize(job.page);
        QMetaObject::invokeMethod(
            this,
            [this, generation, page = job.page, size] {
                if (generation == generation_) emit PageMeasured(page, size);
            },
            Qt::QueuedConnection);
        return;
    }
    // The tile carries the job's scale, rotation and region so the receiver can match it to what
    // it asked.
    PageTile tile{job.page, job.scale, job.rotation, job.region, RenderRegion(engine, job)};
    QMetaObject::invokeMethod(
        this,
        [this, generation, tile = std::move(tile)] {
            if (generation == generation_) emit PageRendered(tile);
        },
        Qt::QueuedConnection);
}

void Document::Touch(int page) {
    // Pages seen since the last load or renewal, and out-of-range pages, change nothing.
    if (page < 0 || page >= static_cast<int>(touched_.size()) || touched_[page]) return;
    touched_[page] = true;
    // Only every kRenewAfterPages-th distinct page makes a renewal due.
    if (++touchedCount_ % kRenewAfterPages != 0) return;
    // The lock is taken only for renewDue_, which Work reads under it; touched_ belongs to the
    // worker.
    std::lock_guard lock(mutex_);
    renewDue_ = true;
}

// The engine keeps everything it parsed for a page (some 70 MB for a 930-page manual)
// until the document is closed; loading the file anew now and then keeps the memory flat
// however many pages are looked at. Only a load that gives the same document is taken.
void Document::Renew() {
    if (!engineOpen_) return;
    auto fresh = std::make_unique<QPdfDocument>();
    fresh->setPassword(engineSource_.password.value_or(QString()));
    // A failed reload or a different page count keeps the current engine.
    if (fresh->load(engineSource_.fileName) != QPdfDocument::Error::None ||
        fresh->pageCount() != engine_->pageCount())
        return;
    // Replacing the engine frees the old one and all it parsed.
    engine_ = std::move(fresh);
    touched_.assign(touched_.size(), false);
    touchedCount_ = 0;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // renewals_ changes only on the owning thread.
            ++renewals_;
            emit Renewed();
        },
        Qt::QueuedConnection);
}

void Document::PageSize(int page, QObject* receiver, std::function<void(QSizeF)> done) {
    Ask<QSizeF>(
        Queue::DocumentWork, receiver,
        [page](QPdfDocument* engine) { return engine ? engine->pagePointSize(page) : QSizeF(); },
        [done = std::move(done)](const QSizeF& size) { done(size); });
}

void Document::PageText(int page, QObject* receiver, std::function<void(QString)> done) {
    Ask<QString>(
        Queue::DocumentWork, receiver,
        [page](QPdfDocument* engine) { return engine ? engine->getAllText(page).text() : QString(); },
        [done = std::move(done)](const QString& text) { done(text); });
}

void Document::Find(const QString& text, int first, qint64 sliceMs, QObject* receiver,
                    std::function<void(const FindSlice&)> done) {
    Ask<FindSlice>(
        Queue::DocumentWork, receiver,
        [text, first, sliceMs](QPdfDocument* engine) {
            FindSlice slice;
            // An empty search text returns an empty slice with noDocument left false.
            if (!engine || text.isEmpty()) {
                slice.noDocument = !engine;
                return slice;
            }
            QElapsedTimer clock;
            clock.start();
            int page = first;
            // Pages are searched from first until the slice's time runs out; with a positive
            // sliceMs at least one page is read.
            while (page < engine->pageCount() && clock.elapsed() < sliceMs) {
                const QString pageText = engine->getAllText(page).text();
                // Matches are found case-insensitively and do not overlap: "aa" in "aaaa" is found
                // at 0 and 2.
                for (qsizetype at = pageText.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
                     at = pageText.indexOf(text, at + text.size(), Qt::CaseInsensitive))
                    slice.hits.push_back(FoundText{page, static_cast<int>(at)});
                ++page;
            }
            // The page to resume from; it equals the page count once the whole document was
            // searched.
            slice.next = page;
            return slice;
        },
        std::move(done));
}

void Document::PlaceHits(int page, std::vector<int> starts, int length, QObject* receiver,
                         std::function<void(const std::vector<QList<QRectF>>&)> done) {
    Ask<std::vector<QList<QRectF>>>(
        Queue::DocumentWork, receiver,
        [page, starts = std::move(starts), length](QPdfDocument* engine) {
            std::vector<QList<QRectF>> placed;
            if (!engine) return placed;
            for (const int start : starts) {
                QList<QRectF> rects;
                // Each polygon of the selection is reduced to its bounding rectangle, giving one
                // list per start in the order of starts.
                for (const QPolygonF& polygon : engine->getSelectionAtIndex(page, start, length).bounds())
                    rects.append(polygon.boundingRect());
                placed.push_back(std::move(rects));
            }
            return placed;
        },
        std::move(done));
}

void Document::RenderPicture(int page, int side, QSize blank, QObject* receiver,
                             std::function<void(const QImage&)> done) {
    Ask<QImage>(
        Queue::DocumentWork, receiver,
        [page, side, blank](QPdfDocument* engine) {
            // A page past the end gives a null image.
            if (!engine || page >= engine->pageCount()) return QImage();
            const QSizeF points = engine->pagePointSize(page);
            // The page is fitted into a side×side square keeping its shape: 612×792 points with
            // side 100 gives 77×100; a page without a size uses blank.
            QSize size = points.isEmpty() ? blank : points.scaled(side, side, Qt::KeepAspectRatio).toSize();
            // At least one pixel each way, so the image is never empty.
            size = size.expandedTo(QSize(1, 1));
            QImage sheet(size, QImage::Format_ARGB32_Premultiplied);
            // The render is painted over white, so transparent parts show as white paper.
            sheet.fill(Qt::white);
            const QImage rendered = engine->render(page, size);
            QPainter painter(&sheet);
            painter.drawImage(0, 0, rendered);
            painter.end();
            return sheet;
        },
        std::move(done));
}

void Document::ReadOutline(QObject* receiver, std::function<void(const std::vector<OutlineEntry>&)> done) {
    // Read from a load of its own, so a switch of documents need not wait for it; the
    // source holds open the descriptor the file's name may stand for.
    Ask<std::vector<OutlineEntry>>(
        Queue::Outline, receiver,
        [source = source_](QPdfDocument*) {
            QPdfDocument document;
            document.setPassword(source.password.value_or(QString()));
            // A failed load yields an empty outline.
            if (source.fileName.isEmpty() || document.load(source.fileName) != QPdfDocument::Error::None)
                return std::vector<OutlineEntry>{};
            return OutlineOf(document);
        },
        std::move(done));
}

}  // namespace Viewer
