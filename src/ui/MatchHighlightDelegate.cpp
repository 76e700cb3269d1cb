/*
 * Fills an item's background brush beneath its normal painting, except on selected rows, where the
 * style's selection colour is left alone.
 */
#include "ui/MatchHighlightDelegate.h"

#include <QBrush>
#include <QPainter>

namespace Ui {

void MatchHighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant background = index.data(Qt::BackgroundRole);
    if (background.canConvert<QBrush>() && !(option.state & QStyle::State_Selected))
        painter->fillRect(option.rect, background.value<QBrush>());
    QStyledItemDelegate::paint(painter, option, index);
}

}  // namespace Ui
