/*
 * Supplies a view with one row per page, showing a white blank until the document has rendered
 * that page's thumbnail. When a view asks for a missing picture, the page is queued and a
 * zero-delay timer starts RenderNext. RenderNext takes the most recently queued page and asks the
 * document for it. The answer is cached, the row is reported changed, and rendering goes on while
 * pages wait. SetPageCount bumps a generation counter so answers for an earlier document are
 * ignored.
 */
#include "viewer/ThumbnailModel.h"

#include <algorithm>

#include "viewer/Document.h"

namespace Viewer {

ThumbnailModel::ThumbnailModel(Document* document, QObject* parent)
    : QAbstractListModel(parent), document_(document), pictures_(300) {
    renderer_.setSingleShot(true);
    renderer_.setInterval(0);
    connect(&renderer_, &QTimer::timeout, this, &ThumbnailModel::RenderNext);
    // With kSide 128 the blank is 96 by 128; its size is also the box each picture is rendered
    // into.
    blank_ = QImage(kSide * 3 / 4, kSide, QImage::Format_ARGB32_Premultiplied);
    blank_.fill(Qt::white);
}

void ThumbnailModel::SetPageCount(int pages) {
    beginResetModel();
    renderer_.stop();
    ++generation_;
    rendering_ = false;
    pages_ = std::max(0, pages);
    pictures_.clear();
    wanted_.clear();
    endResetModel();
}

int ThumbnailModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : pages_; }

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= pages_) return {};
    const int page = index.row();
    switch (role) {
    case Qt::DisplayRole: return QString::number(page + 1);
    case Qt::AccessibleTextRole: return QStringLiteral("第 %1 页").arg(page + 1);
    case Qt::DecorationRole:
        if (const QImage* picture = pictures_.object(page)) return *picture;
        // A page is queued once, however often the view asks for it.
        if (std::find(wanted_.begin(), wanted_.end(), page) == wanted_.end()) wanted_.push_back(page);
        if (!rendering_) renderer_.start();
        return blank_;
    case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
    default: return {};
    }
}

void ThumbnailModel::RenderNext() {
    // The latest wish first: that is what the view shows now.
    int page = -1;
    while (!wanted_.empty() && page < 0) {
        page = wanted_.back();
        wanted_.pop_back();
        // Pages past the count or already cached are dropped, and the next one is taken.
        if (page >= pages_ || pictures_.contains(page)) page = -1;
    }
    if (page < 0) return;
    rendering_ = true;
    document_->RenderPicture(page, kSide, blank_.size(), this, [this, page, generation = generation_](const QImage& picture) {
        if (generation != generation_) return;
        rendering_ = false;
        if (!picture.isNull()) {
            pictures_.insert(page, new QImage(picture));
            const QModelIndex at = index(page);
            emit dataChanged(at, at, {Qt::DecorationRole});
        }
        if (!wanted_.empty()) RenderNext();
    });
}

}  // namespace Viewer
