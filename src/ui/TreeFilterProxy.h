#pragma once
#include <QSortFilterProxyModel>
#include <cstdint>
#include <vector>

#include "model/TreeFilter.h"

namespace Ui {

class TreeItemModel;

// Sits between a TreeItemModel and its view and shows only the items that match the
// search, with their ancestors. It is a view over the tree model: items, their indices,
// texts and marks stay as they are, and what the program stores does not change.
//
// Each item's search form is decoded once and kept by pre-order index, in step with the
// tree model's additions, removals and text changes; a new query is then one pass over
// the kept forms. Matching rows are highlighted.
class TreeFilterProxy : public QSortFilterProxyModel {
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

    // Between the tree model's indices and this model's (invalid/-1 when not shown).
    QModelIndex ViewIndex(std::int32_t index) const;
    std::int32_t ItemIndex(const QModelIndex& viewIndex) const;

    // True while rows go away or the filter changes: the view's selection then moves
    // without the user.
    bool Updating() const { return updating_ > 0; }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void MatchCountChanged(int count);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // An item's search form lies in forms_ (start -1: not decoded yet). An item is shown
    // when it matches or has a match below it.
    struct Entry {
        qsizetype start = -1;
        qsizetype length = 0;
        bool match = true;
        bool shown = true;
    };

    void Evaluate(std::size_t index);
    void DecodeUnknownForms();
    void MarkShown();
    void ShowWithAncestors(std::size_t index);
    void RefilterLater();
    void Forget(Entry& entry);
    void SetMatchCount(std::int32_t count);
    void OnRowsAboutToBeInserted(const QModelIndex& parent, int first, int last);
    void OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void OnRowsRemoved();
    void OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    void OnReset();

    TreeItemModel& source_;
    Model::TreeQuery query_;
    std::vector<Entry> entries_;  // by the tree model's pre-order index
    // The decoded forms one after another, in one string, so a large tree's forms are not
    // a string each. Forms of changed and removed items stay behind as waste until it
    // outgrows the rest.
    QString forms_;
    qsizetype waste_ = 0;
    std::int32_t matchCount_ = 0;
    std::size_t removedFirst_ = 0;
    std::size_t removedCount_ = 0;
    int updating_ = 0;
    bool refilterPending_ = false;
};

}  // namespace Ui
