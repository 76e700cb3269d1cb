#pragma once
#include <QAbstractItemModel>
#include <cstdint>
#include <vector>

#include "model/TreeFilter.h"
#include "model/TreeModel.h"

namespace Ui {

class TreeItemModel;

// Sits between a TreeItemModel and its view and shows only the items that match the
// search, with their ancestors. It is a view over the tree model: items, their indices,
// texts and marks stay as they are, and what the program stores does not change.
//
// Each item's search form is decoded once and kept by pre-order index, in step with the
// tree model's additions, removals and text changes; a new query is then one pass over
// the kept forms. Matching rows are highlighted.
//
// Every index this model hands out points at the tree model's item, as the adapter's do.
// Without a query it passes the adapter's rows through unchanged. With one, each shown
// item keeps its row among its shown siblings and each shown parent the list of its shown
// children, all rebuilt in one pass per query and announced as one layout change: a
// general-purpose filter proxy builds a mapping per parent as the view asks for it, which
// cost more than the match pass itself at 100,000 items.
class TreeFilterProxy : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TreeFilterProxy(TreeItemModel& source, QObject* parent = nullptr);
    ~TreeFilterProxy() override;
    TreeFilterProxy(const TreeFilterProxy&) = delete;
    TreeFilterProxy& operator=(const TreeFilterProxy&) = delete;

    // Filters by the typed text; false when it makes the same query as before (nothing
    // changes then).
    bool SetQuery(const QString& typed);
    const Model::TreeQuery& Query() const { return query_; }
    bool Filtering() const { return !query_.IsEmpty(); }
    // Items that match (all items when there is no query), and the first of them in tree
    // order (-1 for none). Indices are the tree model's.
    std::int32_t MatchCount() const { return matchCount_; }
    std::int32_t FirstMatch() const;
    bool IsMatch(std::int32_t index) const;
    // While filtering: the items with shown children (the ancestors of the matches), in no
    // particular order.
    std::vector<std::int32_t> ShownParents() const;

    // Between the tree model's indices and this model's (invalid/-1 when not shown).
    QModelIndex ViewIndex(std::int32_t index) const;
    std::int32_t ItemIndex(const QModelIndex& viewIndex) const;

    // True while rows go away or the filter changes: the view's selection then moves
    // without the user.
    bool Updating() const { return updating_ > 0; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void MatchCountChanged(int count);

private:
    using Item = Model::TreeModel::Item;
    using ItemList = std::vector<const Item*>;

    // An item's search form lies in forms_ (start -1: not decoded yet). While filtering,
    // a shown item is at `viewRow` among its shown siblings, and a shown parent's shown
    // children are in kids_[slot].
    struct Entry {
        qsizetype start = -1;
        qsizetype length = 0;
        bool match = true;
        bool shown = true;
        std::int32_t viewRow = -1;
        std::int32_t slot = -1;
    };

    static const Item* ItemOf(const QModelIndex& index);
    Entry& EntryOf(const Item* item) { return entries_[static_cast<std::size_t>(item->index)]; }
    const Entry& EntryOf(const Item* item) const { return entries_[static_cast<std::size_t>(item->index)]; }
    QModelIndex IndexOf(const Item* item) const;
    bool Presented(const Item* item) const { return !item || !Filtering() || EntryOf(item).shown; }
    // The shown children of a shown parent (nullptr: the top level); null when it has none.
    const ItemList* ShownKids(const Item* parent) const;
    ItemList& MakeShownKids(const Item* parent);
    void Renumber(ItemList& list, std::size_t from);

    void Evaluate(std::size_t index);
    void DecodeUnknownForms();
    void MarkShown();
    void ShowWithAncestors(std::size_t index);
    void BuildLists();
    void Relayout();
    void RefilterLater();
    void Forget(Entry& entry);
    void SetMatchCount(std::int32_t count);
    void ShowRow(const Item* item);
    void HideRow(const Item* item);
    void OnRowsAboutToBeInserted(const QModelIndex& parent, int first, int last);
    void OnRowsInserted();
    void OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void OnRowsRemoved();
    void OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    void OnAboutToBeReset();
    void OnReset();

    TreeItemModel& source_;
    const Model::TreeModel& model_;
    Model::TreeQuery query_;
    std::vector<Entry> entries_;  // by the tree model's pre-order index
    // The decoded forms one after another, in one string, so a large tree's forms are not
    // a string each. Forms of changed and removed items stay behind as waste until it
    // outgrows the rest.
    QString forms_;
    qsizetype waste_ = 0;
    std::int32_t matchCount_ = 0;
    // The shown top-level items, and the shown children of shown parents (slots are
    // handed out afresh by each rebuild; their vectors keep their capacity).
    ItemList top_;
    std::vector<ItemList> kids_;
    std::vector<const Item*> kidsOwners_;  // by slot
    std::size_t kidsUsed_ = 0;
    // An insertion being announced: its rows are held back until the adapter shows them.
    bool inserting_ = false;
    const Item* insertParent_ = nullptr;
    int insertHeld_ = 0;
    ItemList appended_;
    // A removal being announced.
    bool removing_ = false;
    std::size_t removedFirst_ = 0;
    std::size_t removedCount_ = 0;
    ItemList* removedList_ = nullptr;
    std::size_t removedViewFirst_ = 0;
    std::size_t removedViewCount_ = 0;
    int updating_ = 0;
    bool refilterPending_ = false;
    bool countPending_ = false;
    bool resetting_ = false;
};

}  // namespace Ui
