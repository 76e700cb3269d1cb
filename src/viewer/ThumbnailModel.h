#pragma once
#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QTimer>
#include <vector>


namespace Viewer {

class Document;

// One row per page: the page number, and a small picture of the page. Pictures are
// rendered by the document only for the rows a view asks for, one at a time,
// and only the most recent ones are kept.
class ThumbnailModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kSide = 128;  // the longer side of a picture, in pixels

    explicit ThumbnailModel(Document* document, QObject* parent = nullptr);

    // The open document has `pages` pages; 0 when there is none. The pictures of
    // the one before are dropped.
    void SetPageCount(int pages);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void RenderNext();

    Document* document_;
    int pages_ = 0;
    int generation_ = 0;  // pictures of an earlier document are dropped
    bool rendering_ = false;
    mutable QCache<int, QImage> pictures_;
    mutable std::vector<int> wanted_;
    mutable QTimer renderer_;
    QImage blank_;
};

}  // namespace Viewer
