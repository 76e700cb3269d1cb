#pragma once
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <vector>

class QPdfDocument;

namespace Viewer {

// Finds a text in a document page by page while the window is idle, in document order,
// and reports the hits as they are found. Case is ignored. The highlight rectangles of a
// page are worked out only when that page's hits are asked for.
class TextSearch : public QObject {
    Q_OBJECT
public:
    struct Hit {
        int page = 0;
        int start = 0;  // character index on the page
    };

    explicit TextSearch(QObject* parent = nullptr);

    // An empty text stops the search and drops the hits.
    void Start(QPdfDocument* document, const QString& text);
    void Stop();
    // The same file loaded anew: the search goes on in it.
    void ReplaceDocument(QPdfDocument* document) { document_ = document; }
    bool Running() const { return timer_.isActive(); }
    const QString& Text() const { return text_; }
    const std::vector<Hit>& Hits() const { return hits_; }
    // Rectangles of one hit, in page points with the origin at the top left.
    QList<QRectF> Rects(const Hit& hit) const;
    QList<QRectF> RectsOnPage(int page) const;

signals:
    // Hits from `first` on are new.
    void Found(int first);
    void Finished();

private:
    void SearchSlice();

    QPdfDocument* document_ = nullptr;
    QString text_;
    int nextPage_ = 0;
    std::vector<Hit> hits_;
    QTimer timer_;
};

}  // namespace Viewer
