#pragma once
#include <QAbstractListModel>
#include <QCache>
#include <QImage>
#include <QTimer>
#include <vector>

#include "viewer/DocumentRunner.h"

namespace Viewer {

// One row per page: the page number, and a small picture of the page. Pictures are
// rendered only for the rows a view asks for, one at a time away from the window thread,
// and only the most recent ones are kept.
class ThumbnailModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kSide = 128;  // the longer side of a picture, in pixels

    explicit ThumbnailModel(DocumentRunner run, QObject* parent = nullptr);

    // The document on the screen has `pages` pages; 0 when there is none. The pictures of
    // the one before are dropped.
    void SetPageCount(int pages);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void RenderNext();

    DocumentRunner run_;
    int pages_ = 0;
    int generation_ = 0;  // pictures of an earlier document are dropped
    bool rendering_ = false;
    mutable QCache<int, QImage> pictures_;
    mutable std::vector<int> wanted_;
    mutable QTimer renderer_;
    QImage blank_;
};

}  // namespace Viewer
