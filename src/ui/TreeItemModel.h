#pragma once
#include <QAbstractItemModel>
#include <cstdint>
#include <functional>

#include "model/TreeModel.h"

namespace Ui {

using Model::TreeModel;
using Model::TreeModelObserver;

// Shows a TreeModel to Qt's item views. It reads the TreeModel live (an item's
// QModelIndex points at the item itself, so every lookup is O(1)) and forwards each of
// the model's changes as the usual row signal. Loading a catalogue or a local library
// changes tens of thousands of items in one go without returning to the event loop; the
// tree view only marks its layout stale on each change and lays out once afterwards, so
// such a load stays linear (bench/ui measures it, also with an accessibility client).
class TreeItemModel : public QAbstractItemModel, private TreeModelObserver {
    Q_OBJECT
public:
    // A state an item shows as its icon, beside a text that stays as it is: the download
    // state of an online atlas. Its accessible description names it ("下载中", "排队中").
    // MaybeNewer: an atlas on disk that the catalogue now links elsewhere ("可能有新版本").
    enum class Badge { None, Downloading, Queued, MaybeNewer };
    using BadgeProvider = std::function<Badge(std::int32_t index)>;
    // A tooltip in place of the item's text (a download being retried); empty: the text.
    using ToolTipProvider = std::function<QString(std::int32_t index)>;

    explicit TreeItemModel(TreeModel& model, QObject* parent = nullptr);
    ~TreeItemModel() override;
    TreeItemModel(const TreeItemModel&) = delete;
    TreeItemModel& operator=(const TreeItemModel&) = delete;

    TreeModel& Model() const { return model_; }
    // The view's index of an item, or an invalid one when the index names no item.
    QModelIndex ToModelIndex(std::int32_t index) const;
    // The item's pre-order index; -1 for an invalid QModelIndex.
    std::int32_t ToItemIndex(const QModelIndex& index) const;
    // True while the adapter passes a structural change on (rows removed, reset), so the
    // view can tell selection changes it makes itself from those the user makes.
    bool Updating() const { return updating_ > 0; }
    // Where the badges come from (none without a provider; set it before items are
    // shown), and the call that makes the views show an item's new badge.
    void SetBadgeProvider(BadgeProvider provider);
    void BadgeChanged(std::int32_t index);
    // Items new in the catalogue since the refresh before carry a "新" badge (accessible
    // description "新") while no download badge is shown. Asked live, like the badges; the
    // catalogue's items are rebuilt whenever the answers change.
    using NewItemProvider = std::function<bool(std::int32_t index)>;
    void SetNewItemProvider(NewItemProvider provider);
    void SetToolTipProvider(ToolTipProvider provider);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The TreeModel expanded an item; the view shows its children.
    void ExpandRequested(const QModelIndex& index);

private:
    void ItemAdded(std::int32_t parent, std::int32_t index) override;
    void ItemAboutToBeDeleted(std::int32_t index, std::int32_t count) override;
    void ItemDeleted(std::int32_t index, std::int32_t count) override;
    void ItemTextChanged(std::int32_t index) override;
    void ItemExpanded(std::int32_t index) override;
    void ItemsAboutToBeCleared() override;
    void ItemsCleared() override;

    QModelIndex IndexOfItem(const TreeModel::Item* item) const;
    static const TreeModel::Item* ItemOf(const QModelIndex& index);

    TreeModel& model_;
    BadgeProvider badgeProvider_;
    NewItemProvider newItemProvider_;
    ToolTipProvider toolTipProvider_;
    bool removing_ = false;
    bool clearing_ = false;
    // Between beginInsertRows and endInsertRows of an addition: the parent whose last row
    // is not shown yet.
    bool announcing_ = false;
    const TreeModel::Item* announcedParent_ = nullptr;
    int updating_ = 0;
};

}  // namespace Ui
