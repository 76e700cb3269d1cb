#include "viewer/ThumbnailModel.h"

#include <QPainter>
#include <QPdfDocument>
#include <algorithm>

namespace Viewer {

ThumbnailModel::ThumbnailModel(QObject* parent) : QAbstractListModel(parent), pictures_(300) {
    renderer_.setInterval(0);
    connect(&renderer_, &QTimer::timeout, this, &ThumbnailModel::RenderNext);
    blank_ = QImage(kSide * 3 / 4, kSide, QImage::Format_ARGB32_Premultiplied);
    blank_.fill(Qt::white);
}

void ThumbnailModel::SetDocument(QPdfDocument* document) {
    beginResetModel();
    renderer_.stop();
    document_ = document;
    pictures_.clear();
    wanted_.clear();
    endResetModel();
}

int ThumbnailModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !document_ ? 0 : document_->pageCount();
}

QVariant ThumbnailModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !document_ || index.row() >= document_->pageCount()) return {};
    const int page = index.row();
    switch (role) {
    case Qt::DisplayRole: return QString::number(page + 1);
    case Qt::AccessibleTextRole: return QStringLiteral("第 %1 页").arg(page + 1);
    case Qt::DecorationRole:
        if (const QImage* picture = pictures_.object(page)) return *picture;
        if (std::find(wanted_.begin(), wanted_.end(), page) == wanted_.end()) wanted_.push_back(page);
        renderer_.start();
        return blank_;
    case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
    default: return {};
    }
}

void ThumbnailModel::RenderNext() {
    if (!document_ || wanted_.empty()) {
        renderer_.stop();
        return;
    }
    // The latest wish first: that is what the view shows now.
    const int page = wanted_.back();
    wanted_.pop_back();
    if (page >= document_->pageCount() || pictures_.contains(page)) return;
    const QSizeF points = document_->pagePointSize(page);
    QSize size = points.isEmpty() ? blank_.size() : points.scaled(kSide, kSide, Qt::KeepAspectRatio).toSize();
    size = size.expandedTo(QSize(1, 1));
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    const QImage rendered = document_->render(page, size);
    {
        QPainter painter(&picture);
        painter.drawImage(0, 0, rendered);
    }
    pictures_.insert(page, new QImage(std::move(picture)));
    const QModelIndex at = index(page);
    emit dataChanged(at, at, {Qt::DecorationRole});
}

}  // namespace Viewer
