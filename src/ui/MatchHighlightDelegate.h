#pragma once
#include <QStyledItemDelegate>

namespace Ui {

// Paints an item's background brush (the search's highlight) itself before the usual
// painting: a style sheet that gives items a rule of their own paints over the brush an
// item model asks for, and the skin has such a rule.
class MatchHighlightDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace Ui
