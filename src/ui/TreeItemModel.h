#pragma once
#include <QAbstractItemModel>
#include <cstdint>

#include "ui/TreeModel.h"

namespace Ui {

// Shows a TreeModel to Qt's item views. It reads the TreeModel live (an item's
// QModelIndex points at the item itself) and forwards the model's changes as the usual
// row signals.
//
// Loading a catalogue or a local library changes tens of thousands of items in one go.
// Forwarding each change one by one costs the view a search over its rows for every
// text change and every expansion, which adds up to quadratic time. So once a burst of
// changes passes kBurstLimit within one turn of the event loop, the adapter shows the
// view an empty model until the turn ends and then presents the whole tree again with
// one reset; the view then restores expansion and selection from the TreeModel.
class TreeItemModel : public QAbstractItemModel, private TreeModelObserver {
    Q_OBJECT
public:
    static constexpr int kBurstLimit = 256;

    explicit TreeItemModel(TreeModel& model, QObject* parent = nullptr);
    ~TreeItemModel() override;
    TreeItemModel(const TreeItemModel&) = delete;
    TreeItemModel& operator=(const TreeItemModel&) = delete;

    TreeModel& Model() const { return model_; }
    // The view's index of an item, or an invalid one when the index names no item or the
    // view is between the two resets of a burst.
    QModelIndex ToModelIndex(std::int32_t index) const;
    // The item's pre-order index; -1 for an invalid QModelIndex.
    std::int32_t ToItemIndex(const QModelIndex& index) const;
    // True while the adapter passes a structural change on (rows removed, reset), so the
    // view can tell selection changes it makes itself from those the user makes.
    bool Updating() const { return updating_ > 0; }
    // True between the two resets of a burst.
    bool Deferred() const { return deferred_; }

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
    // A burst has ended and the view has been given the whole tree again.
    void Rebuilt();

private:
    void ItemAdded(std::int32_t parent, std::int32_t index) override;
    void ItemAboutToBeDeleted(std::int32_t index, std::int32_t count) override;
    void ItemDeleted(std::int32_t index, std::int32_t count) override;
    void ItemTextChanged(std::int32_t index) override;
    void ItemExpanded(std::int32_t index) override;
    void ItemsAboutToBeCleared() override;
    void ItemsCleared() override;

    // Counts a change; returns true when the view is not to hear of it (burst mode).
    bool Defer();
    void EndOfTurn();
    QModelIndex IndexOfItem(const TreeModel::Item* item) const;
    static const TreeModel::Item* ItemOf(const QModelIndex& index);

    TreeModel& model_;
    bool deferred_ = false;
    bool turnTimerArmed_ = false;
    bool removing_ = false;
    bool clearing_ = false;
    int changesThisTurn_ = 0;
    int updating_ = 0;
};

}  // namespace Ui
