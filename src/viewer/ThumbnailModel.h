#pragma once
#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QTimer>
#include <vector>

class QPdfDocument;

namespace Viewer {

// One row per page: the page number, and a small picture of the page. Pictures are
// rendered only for the rows a view asks for, one at a time while the window is idle,
// and only the most recent ones are kept.
class ThumbnailModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kSide = 128;  // the longer side of a picture, in pixels

    explicit ThumbnailModel(QObject* parent = nullptr);

    void SetDocument(QPdfDocument* document);
    // The same file loaded anew: the pictures stay.
    void ReplaceDocument(QPdfDocument* document) { document_ = document; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void RenderNext();

    QPdfDocument* document_ = nullptr;
    mutable QCache<int, QImage> pictures_;
    mutable std::vector<int> wanted_;
    mutable QTimer renderer_;
    QImage blank_;
};

}  // namespace Viewer
