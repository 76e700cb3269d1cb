#pragma once
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <vector>


namespace Viewer {

class Document;

// Finds a text in a document page by page, in document order, in slices that the document
// runs on its thread (the PDF engine takes up to tens of milliseconds for a page's text),
// and reports the hits as they are found. Case is ignored. The highlight rectangles of a
// page's hits are asked of the document only when they are first wanted: the engine reads
// the page again for every hit, which would double a search's time.
class TextSearch : public QObject {
    Q_OBJECT
public:
    struct Hit {
        int page = 0;
        int start = 0;        // character index on the page
        QList<QRectF> rects;  // page points, origin at the top left
        bool placed = false;  // rects worked out
    };

    explicit TextSearch(Document* document, QObject* parent = nullptr);

    // Searches the open document, which has `pages` pages. An empty text or no
    // pages stops the search and drops the hits.
    void Start(int pages, const QString& text);
    void Stop();
    bool Running() const { return running_; }
    const QString& Text() const { return text_; }
    const std::vector<Hit>& Hits() const { return hits_; }
    // Rectangles of the hits on a page, in page points with the origin at the top left. The
    // rectangles not yet worked out are asked for, and Placed(page) follows.
    QList<QRectF> RectsOnPage(int page);
    void Place(int page);

signals:
    // Hits from `first` on are new.
    void Found(int first);
    void Finished();
    // The hits on `page` have their rectangles.
    void Placed(int page);

private:
    void SearchFrom(int page);
    std::vector<Hit>::iterator FirstOnPage(int page);

    Document* document_;
    QString text_;
    int pages_ = 0;
    int generation_ = 0;  // answers of an earlier search are dropped
    bool running_ = false;
    std::vector<Hit> hits_;
    std::vector<int> placing_;  // pages whose rectangles are being worked out
};

}  // namespace Viewer
