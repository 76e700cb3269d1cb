/*
 * Adapts a TreeModel to Qt's item-model interface. Each QModelIndex carries a pointer to its
 * TreeModel::Item, so index, parent, rowCount and data read the item directly. The adapter
 * registers as the model's observer while it lives and turns additions, deletions, text changes,
 * expansions and clears into Qt's row, data, reset and expand signals. Deletion and clearing
 * arrive as an about-to call and a done call, which bracket the begin/end pair and keep updating_
 * raised in between. Badge, new-item and tooltip providers set from outside are asked on every
 * data call.
 */
#include "ui/TreeItemModel.h"

#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "platform/CodePage.h"

namespace Ui {
namespace {

// A round badge: a down arrow while the atlas downloads, a clock face while it waits.
QIcon BadgeIcon(TreeItemModel::Badge badge) {
    // All badges share one 16-pixel canvas; the disc is inset by one pixel on each side (16 - 2 =
    // 14 wide), so its antialiased edge stays inside the pixmap.
    constexpr int kSize = 16;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool downloading = badge == TreeItemModel::Badge::Downloading;
    painter.setPen(Qt::NoPen);
    // MaybeNewer returns early with its own colour and arrow; every other badge falls through to
    // the blue or grey disc below.
    if (badge == TreeItemModel::Badge::MaybeNewer) {
        // An amber disc with an upward arrow: something newer may be there.
        painter.setBrush(QColor(0xE0, 0x8A, 0x00));
        painter.drawEllipse(QRectF(1, 1, kSize - 2, kSize - 2));
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(8, 12), QPointF(8, 4.5));
        QPainterPath head;
        head.moveTo(4.5, 7.5);
        head.lineTo(8, 4);
        head.lineTo(11.5, 7.5);
        painter.drawPath(head);
        return QIcon(pixmap);
    }
    painter.setBrush(downloading ? QColor(0x1E, 0x78, 0xD2) : QColor(0x8A, 0x8A, 0x8A));
    painter.drawEllipse(QRectF(1, 1, kSize - 2, kSize - 2));
    QPen pen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Downward arrow: the shaft runs from y 4 to 11.5 and the head's tip is at (8, 12).
    if (downloading) {
        painter.drawLine(QPointF(8, 4), QPointF(8, 11.5));
        QPainterPath head;
        head.moveTo(4.5, 8.5);
        head.lineTo(8, 12);
        head.lineTo(11.5, 8.5);
        painter.drawPath(head);
    } else {
        // Any badge that is not Downloading gets the clock: two hands from the centre (8, 8), one
        // straight up and one right and slightly down.
        painter.drawLine(QPointF(8, 8), QPointF(8, 4));
        painter.drawLine(QPointF(8, 8), QPointF(11, 9.5));
    }
    return QIcon(pixmap);
}

// The character 新 on an orange tag, so a new item is told at a glance without a word
// added to its text.
QIcon NewItemIcon() {
    constexpr int kSize = 16;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE0, 0x5A, 0x12));
    painter.drawRoundedRect(QRectF(0.5, 0.5, kSize - 1, kSize - 1), 3, 3);
    QFont font;
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, QStringLiteral("新"));
    return QIcon(pixmap);
}

}  // namespace

// The model must outlive the adapter, because the destructor calls SetObserver(nullptr) on it.
TreeItemModel::TreeItemModel(TreeModel& model, QObject* parent) : QAbstractItemModel(parent), model_(model) {
    model_.SetObserver(this);
}

TreeItemModel::~TreeItemModel() { model_.SetObserver(nullptr); }

const TreeModel::Item* TreeItemModel::ItemOf(const QModelIndex& index) {
    // The pointer is only valid while the item exists in the model; a removal or clear is
    // announced before the item goes.
    return static_cast<const TreeModel::Item*>(index.internalPointer());
}

QModelIndex TreeItemModel::IndexOfItem(const TreeModel::Item* item) const {
    if (!item) return {};
    return createIndex(item->row, 0, item);
}

QModelIndex TreeItemModel::ToModelIndex(std::int32_t index) const { return IndexOfItem(model_.ItemAt(index)); }

std::int32_t TreeItemModel::ToItemIndex(const QModelIndex& index) const {
    // Indices from another model, such as a proxy over this one, give -1 rather than being read as
    // items.
    if (!index.isValid() || index.model() != this) return -1;
    return ItemOf(index)->index;
}

QModelIndex TreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const std::vector<TreeModel::Item*>& siblings =
        parent.isValid() ? ItemOf(parent)->children : model_.TopLevelItems();
    // The bound comes from rowCount, so a row held back during an addition gets no index. For
    // example, with a third child just added, rowCount reports 2 and row 2 returns an invalid
    // index.
    if (row >= rowCount(parent)) return {};
    return createIndex(row, 0, siblings[static_cast<std::size_t>(row)]);
}

QModelIndex TreeItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return IndexOfItem(ItemOf(child)->parent);
}

int TreeItemModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    const TreeModel::Item* parentItem = parent.isValid() ? ItemOf(parent) : nullptr;
    const std::size_t count = parentItem ? parentItem->children.size() : model_.TopLevelItems().size();
    // The added item is already in its parent's children when ItemAdded runs, so the announced
    // parent's count drops by one until endInsertRows. A null announcedParent_ matches the top
    // level, where parentItem is also null.
    const std::size_t held = (announcing_ && parentItem == announcedParent_) ? 1 : 0;
    return static_cast<int>(count - held);
}

int TreeItemModel::columnCount(const QModelIndex&) const { return 1; }

// Going through rowCount means a parent whose only child is still held back reports no children.
bool TreeItemModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TreeItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const TreeModel::Item* item = ItemOf(index);
    switch (role) {
    case Qt::ToolTipRole:
        // A non-empty provider tooltip replaces the item's text; an empty one falls back to the
        // text.
        if (toolTipProvider_) {
            QString tip = toolTipProvider_(item->index);
            if (!tip.isEmpty()) return tip;
        }
        return Platform::ToQString(item->text);
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return Platform::ToQString(item->text);
    case Qt::DecorationRole:
    case Qt::AccessibleDescriptionRole: {
        const Badge badge = badgeProvider_ ? badgeProvider_(item->index) : Badge::None;
        // The new-item tag shows only when no badge is set, so a badge always wins.
        if (badge == Badge::None) {
            // A download's state matters more while it lasts; the tag comes back after.
            if (!newItemProvider_ || !newItemProvider_(item->index)) return {};
            if (role == Qt::AccessibleDescriptionRole) return QStringLiteral("新");
            // The icons are painted once, on first use, and shared by every row.
            static const QIcon tag = NewItemIcon();
            return tag;
        }
        // The accessible description is a word, not an icon; Queued is the remaining case.
        if (role == Qt::AccessibleDescriptionRole) {
            if (badge == Badge::MaybeNewer) return QStringLiteral("可能有新版本");
            return badge == Badge::Downloading ? QStringLiteral("下载中") : QStringLiteral("排队中");
        }
        static const QIcon downloading = BadgeIcon(Badge::Downloading);
        static const QIcon queued = BadgeIcon(Badge::Queued);
        static const QIcon maybeNewer = BadgeIcon(Badge::MaybeNewer);
        if (badge == Badge::MaybeNewer) return maybeNewer;
        return badge == Badge::Downloading ? downloading : queued;
    }
    case Qt::FontRole:
        if (item->bold) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

void TreeItemModel::SetBadgeProvider(BadgeProvider provider) {
    // Nothing is emitted here, so rows already shown pick up the new provider only when a view
    // asks for their data again.
    badgeProvider_ = std::move(provider);
}

void TreeItemModel::SetToolTipProvider(ToolTipProvider provider) { toolTipProvider_ = std::move(provider); }

void TreeItemModel::BadgeChanged(std::int32_t index) {
    const QModelIndex modelIndex = ToModelIndex(index);
    // An index naming no item is ignored.
    if (modelIndex.isValid())
        emit dataChanged(modelIndex, modelIndex, {Qt::DecorationRole, Qt::AccessibleDescriptionRole, Qt::ToolTipRole});
}

void TreeItemModel::SetNewItemProvider(NewItemProvider provider) { newItemProvider_ = std::move(provider); }

// A row without children says so: the tree view then skips asking whether it has any and
// whether it is expanded, per row of every layout. A row that gains children loses it.
Qt::ItemFlags TreeItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const bool leaf = ItemOf(index)->children.empty();
    return leaf ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// The TreeModel reports an addition after it has made it. The new item is always the
// last child of its parent, so no existing row moves; until endInsertRows the new row is
// held back, because listeners read the model when the rows are about to come (a filter
// proxy maps the parent's rows then and would count the new one twice).
void TreeItemModel::ItemAdded(std::int32_t, std::int32_t index) {
    const TreeModel::Item* item = model_.ItemAt(index);
    if (!item) return;
    // announcing_ is set before beginInsertRows, so listeners of rowsAboutToBeInserted see the old
    // count. It is cleared before endInsertRows, so rowsInserted listeners see the new row.
    announcing_ = true;
    announcedParent_ = item->parent;
    beginInsertRows(IndexOfItem(item->parent), item->row, item->row);
    announcing_ = false;
    endInsertRows();
}

void TreeItemModel::ItemAboutToBeDeleted(std::int32_t index, std::int32_t) {
    const TreeModel::Item* item = model_.ItemAt(index);
    if (!item) return;
    // removing_ records that beginRemoveRows was called. If the item lookup fails here,
    // ItemDeleted then does nothing, keeping begin and end paired.
    removing_ = true;
    // updating_ is raised before the begin call, so views that move their selection in response
    // already see Updating() as true.
    ++updating_;
    beginRemoveRows(IndexOfItem(item->parent), item->row, item->row);
}

void TreeItemModel::ItemDeleted(std::int32_t, std::int32_t) {
    if (!removing_) return;
    removing_ = false;
    // The end call comes before the decrement, so selection changes caused by the removal still
    // see Updating() as true.
    endRemoveRows();
    --updating_;
}

void TreeItemModel::ItemTextChanged(std::int32_t index) {
    const QModelIndex modelIndex = ToModelIndex(index);
    // The tooltip role is included because the tooltip falls back to the item's text.
    if (modelIndex.isValid()) emit dataChanged(modelIndex, modelIndex, {Qt::DisplayRole, Qt::ToolTipRole});
}

void TreeItemModel::ItemExpanded(std::int32_t index) {
    const QModelIndex modelIndex = ToModelIndex(index);
    if (modelIndex.isValid()) emit ExpandRequested(modelIndex);
}

void TreeItemModel::ItemsAboutToBeCleared() {
    // Like removal, clearing_ pairs this reset with ItemsCleared, and updating_ stays raised
    // through endResetModel.
    clearing_ = true;
    ++updating_;
    beginResetModel();
}

void TreeItemModel::ItemsCleared() {
    // A clear that was never announced here is not ended.
    if (!clearing_) return;
    clearing_ = false;
    endResetModel();
    --updating_;
}

}  // namespace Ui
