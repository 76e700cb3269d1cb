/*
 * Presents a TreeItemModel's tree in one column, either whole or, under a search query, cut down
 * to the matching items and their ancestors, with matches shaded. State is kept per item in
 * entries_, ordered like the tree model's item indices (pre-order): whether the item matches and
 * is shown, its cached search form as a slice of the shared forms_ string, its view row, and the
 * kids_ slot holding its shown children. SetQuery re-evaluates every item and rebuilds the lists
 * in one layout change. Source changes that touch one row are applied in place; the others wait
 * for a queued full refilter.
 */
#include "ui/TreeFilterProxy.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

#include "ui/TreeItemModel.h"

namespace Ui {
namespace {

// A pale yellow behind matching rows: readable under the selection colour and the skin.
const QColor kMatchBackground(255, 236, 150);

// Counts into updating_ for its lifetime; scopes add up, so the flag drops only when the outermost
// one ends.
class UpdatingScope {
public:
    explicit UpdatingScope(int& updating) : updating_(updating) { ++updating_; }
    ~UpdatingScope() { --updating_; }
    UpdatingScope(const UpdatingScope&) = delete;
    UpdatingScope& operator=(const UpdatingScope&) = delete;

private:
    int& updating_;
};

}  // namespace

TreeFilterProxy::TreeFilterProxy(TreeItemModel& source, QObject* parent)
    : QAbstractItemModel(parent), source_(source), model_(source.Model()) {
    connect(&source_, &QAbstractItemModel::rowsAboutToBeInserted, this, &TreeFilterProxy::OnRowsAboutToBeInserted);
    connect(&source_, &QAbstractItemModel::rowsInserted, this, &TreeFilterProxy::OnRowsInserted);
    connect(&source_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TreeFilterProxy::OnRowsAboutToBeRemoved);
    connect(&source_, &QAbstractItemModel::rowsRemoved, this, &TreeFilterProxy::OnRowsRemoved);
    connect(&source_, &QAbstractItemModel::dataChanged, this, &TreeFilterProxy::OnDataChanged);
    connect(&source_, &QAbstractItemModel::modelAboutToBeReset, this, &TreeFilterProxy::OnAboutToBeReset);
    connect(&source_, &QAbstractItemModel::modelReset, this, &TreeFilterProxy::OnReset);
    // Rows going away take the view's selection with them; flag that time.
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { ++updating_; });
    connect(this, &QAbstractItemModel::rowsRemoved, this, [this] { --updating_; });
    // Builds the entries and lists for the tree already present; resetting_ is false here, so no
    // endResetModel goes out without its begin.
    OnReset();
}

TreeFilterProxy::~TreeFilterProxy() = default;

// The internal pointer is the tree model's item, as set by every createIndex in this model.
const TreeFilterProxy::Item* TreeFilterProxy::ItemOf(const QModelIndex& index) {
    return static_cast<const Item*>(index.internalPointer());
}

QModelIndex TreeFilterProxy::IndexOf(const Item* item) const {
    if (!item) return {};
    // While filtering, the row is the item's position in its parent's shown list; otherwise it is
    // its position among all its siblings.
    return createIndex(Filtering() ? EntryOf(item).viewRow : item->row, 0, item);
}

const TreeFilterProxy::ItemList* TreeFilterProxy::ShownKids(const Item* parent) const {
    // A null parent means the top level; null comes back for an item that has no shown-children
    // list assigned.
    if (!parent) return &top_;
    const std::int32_t slot = EntryOf(parent).slot;
    return slot < 0 ? nullptr : &kids_[static_cast<std::size_t>(slot)];
}

TreeFilterProxy::ItemList& TreeFilterProxy::MakeShownKids(const Item* parent) {
    if (!parent) return top_;
    Entry& entry = EntryOf(parent);
    // Slots are handed out in order and reused once BuildLists resets kidsUsed_, so the lists'
    // storage survives between searches; kidsOwners_ records whose list each slot is.
    if (entry.slot < 0) {
        if (kidsUsed_ == kids_.size()) {
            kids_.emplace_back();
            kidsOwners_.push_back(nullptr);
        }
        kids_[kidsUsed_].clear();
        kidsOwners_[kidsUsed_] = parent;
        entry.slot = static_cast<std::int32_t>(kidsUsed_++);
    }
    return kids_[static_cast<std::size_t>(entry.slot)];
}

void TreeFilterProxy::Renumber(ItemList& list, std::size_t from) {
    // After an insertion or erasure at position from, only the items from there on move, so only
    // their view rows are rewritten.
    for (std::size_t k = from; k < list.size(); ++k) EntryOf(list[k]).viewRow = static_cast<std::int32_t>(k);
}

void TreeFilterProxy::Evaluate(std::size_t index) {
    Entry& entry = entries_[index];
    // With no query every item matches and is shown, and no search form is computed.
    if (query_.IsEmpty()) {
        entry.match = true;
        entry.shown = true;
        return;
    }
    // A form is computed once per item and appended to forms_; it stays cached until Forget, which
    // a removal or a text change calls.
    if (entry.start < 0) {
        const QString form = Model::SearchForm(source_.Model().ItemText(static_cast<std::int32_t>(index)));
        entry.start = forms_.size();
        entry.length = form.size();
        forms_ += form;
    }
    entry.match = query_.Matches(QStringView(forms_).mid(entry.start, entry.length));
}

void TreeFilterProxy::MarkShown() {
    // Every flag is reset first; with a query, each match then shows itself and its ancestors.
    for (Entry& entry : entries_) entry.shown = query_.IsEmpty();
    if (query_.IsEmpty()) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].match) ShowWithAncestors(i);
    }
}

void TreeFilterProxy::ShowWithAncestors(std::size_t index) {
    for (const Model::TreeModel::Item* item = source_.Model().ItemAt(static_cast<std::int32_t>(index)); item;
         item = item->parent) {
        Entry& entry = entries_[static_cast<std::size_t>(item->index)];
        // An ancestor that is already shown has its own ancestors shown too, so the walk stops
        // there; the start item is exempt. Ancestors shared by many matches are therefore not
        // walked again for each of them.
        if (entry.shown && item->index != static_cast<std::int32_t>(index)) return;
        entry.shown = true;
    }
}


// The shown items in pre-order: each one goes after its shown elder siblings, so every
// list comes out in tree order.
void TreeFilterProxy::BuildLists() {
    // Only the slots in use are cleared; kids_ keeps its vectors for reuse.
    for (std::size_t s = 0; s < kidsUsed_; ++s) kids_[s].clear();
    kidsUsed_ = 0;
    top_.clear();
    for (Entry& entry : entries_) {
        entry.slot = -1;
        entry.viewRow = -1;
    }
    // Without filtering the lists stay empty, because rows are read from the tree itself.
    if (!Filtering()) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].shown) continue;
        const Item* item = model_.ItemAt(static_cast<std::int32_t>(i));
        // Items are visited in index order, so a parent gets its slot before its children.
        ItemList& list = MakeShownKids(item->parent);
        entries_[i].viewRow = static_cast<std::int32_t>(list.size());
        list.push_back(item);
    }
}

// Shows the filter's new result as one layout change: the view lays its rows out once,
// and indices kept across it (expanded rows, the selection) move to their items' new rows
// or become invalid when their items are no longer shown.
void TreeFilterProxy::Relayout() {
    UpdatingScope scope(updating_);
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indices are turned into items before the lists change: the item pointers survive
    // the rebuild, the rows do not.
    const QModelIndexList from = persistentIndexList();
    std::vector<const Item*> items;
    items.reserve(static_cast<std::size_t>(from.size()));
    for (const QModelIndex& index : from) items.push_back(ItemOf(index));
    MarkShown();
    BuildLists();
    QModelIndexList to;
    to.reserve(from.size());
    for (const Item* item : items) to.append(Presented(item) ? IndexOf(item) : QModelIndex());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// A change that shows or hides rows other than the changed one (an ancestor gaining its
// first match or losing its last) is applied by filtering again once control returns to
// the event loop, so a load of many rows during a search filters once.
void TreeFilterProxy::RefilterLater() {
    // At most one refilter is queued; if the query is cleared before it runs, it does nothing.
    if (refilterPending_ || !Filtering()) return;
    refilterPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refilterPending_ = false;
            if (Filtering()) Relayout();
        },
        Qt::QueuedConnection);
}

void TreeFilterProxy::Forget(Entry& entry) {
    // The slice stays in forms_; its length is counted as waste for DecodeUnknownForms to reclaim.
    if (entry.start >= 0) waste_ += entry.length;
    entry.start = -1;
    entry.length = 0;
}

void TreeFilterProxy::DecodeUnknownForms() {
    const Model::TreeModel& model = source_.Model();
    // Compacts when the waste exceeds 4096 characters and half of forms_. With a forms_ of 10000
    // and 6000 wasted, every item is decoded afresh into a new string; with 3000 wasted, only
    // items without a form are decoded and appended.
    const bool compact = waste_ > 4096 && waste_ > forms_.size() / 2;
    std::vector<std::size_t> decode;
    std::vector<std::string_view> texts;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].start >= 0 && !compact) continue;
        decode.push_back(i);
        texts.push_back(model.ItemAt(static_cast<std::int32_t>(i))->text);
    }
    if (decode.empty()) return;
    // All missing forms are decoded in one batch instead of one by one in Evaluate.
    Model::SearchFormList list = Model::SearchForms(texts);
    // An empty forms_ is replaced as well, so the offsets need no shift.
    if (compact || forms_.isEmpty()) {
        forms_ = std::move(list.forms);
        waste_ = 0;
        for (std::size_t k = 0; k < decode.size(); ++k) {
            entries_[decode[k]].start = list.pieces[k].start;
            entries_[decode[k]].length = list.pieces[k].length;
        }
        return;
    }
    // The new pieces are numbered from the start of their own list, so each is shifted by the old
    // length.
    const qsizetype base = forms_.size();
    forms_ += list.forms;
    for (std::size_t k = 0; k < decode.size(); ++k) {
        entries_[decode[k]].start = base + list.pieces[k].start;
        entries_[decode[k]].length = list.pieces[k].length;
    }
}

void TreeFilterProxy::SetMatchCount(std::int32_t count) {
    // An unchanged count is not reported.
    if (count == matchCount_) return;
    matchCount_ = count;
    if (Filtering()) {
        emit MatchCountChanged(count);
        return;
    }
    // Without a query the count is the item count, which a load changes row by row: it is
    // reported once, when control returns to the event loop.
    if (countPending_) return;
    countPending_ = true;
    // Changes made before the queued call only update matchCount_; the call reports the latest
    // value.
    QMetaObject::invokeMethod(
        this,
        [this] {
            countPending_ = false;
            emit MatchCountChanged(matchCount_);
        },
        Qt::QueuedConnection);
}

std::int32_t TreeFilterProxy::FirstMatch() const {
    // The lowest item index is the first in tree order. With an empty query every item matches, so
    // this is 0 for any non-empty tree; it is -1 when nothing matches.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].match) return static_cast<std::int32_t>(i);
    }
    return -1;
}

bool TreeFilterProxy::IsMatch(std::int32_t index) const {
    // Out-of-range indices, negative ones included, are not matches.
    return index >= 0 && static_cast<std::size_t>(index) < entries_.size() && entries_[static_cast<std::size_t>(index)].match;
}


bool TreeFilterProxy::SetQuery(const QString& typed) {
    Model::TreeQuery query(typed);
    // An equal query leaves the view and the count untouched and returns false.
    if (query == query_) return false;
    query_ = std::move(query);
    // Decoding first lets Evaluate find every form already cached.
    if (!query_.IsEmpty()) DecodeUnknownForms();
    std::int32_t count = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Evaluate(i);
        count += entries_[i].match ? 1 : 0;
    }
    Relayout();
    // Emitted here directly, not through SetMatchCount, so a query change is reported at once even
    // without a filter.
    if (count != matchCount_) {
        matchCount_ = count;
        emit MatchCountChanged(count);
    }
    return true;
}

std::vector<std::int32_t> TreeFilterProxy::ShownParents() const {
    std::vector<std::int32_t> parents;
    if (!Filtering()) return parents;
    // The owners of non-empty shown lists, in slot order; the result is empty without filtering.
    for (std::size_t s = 0; s < kidsUsed_; ++s) {
        if (!kids_[s].empty()) parents.push_back(kidsOwners_[s]->index);
    }
    return parents;
}

QModelIndex TreeFilterProxy::ViewIndex(std::int32_t index) const {
    const Item* item = model_.ItemAt(index);
    // Invalid for an unknown index or for an item not presented in the view.
    return item && Presented(item) ? IndexOf(item) : QModelIndex();
}

std::int32_t TreeFilterProxy::ItemIndex(const QModelIndex& viewIndex) const {
    // -1 for an invalid index or one from another model.
    if (!viewIndex.isValid() || viewIndex.model() != this) return -1;
    return ItemOf(viewIndex)->index;
}

QModelIndex TreeFilterProxy::index(int row, int column, const QModelIndex& parent) const {
    // rowCount bounds the row, so new rows that are held back cannot be reached.
    if (column != 0 || row < 0 || row >= rowCount(parent)) return {};
    const Item* parentItem = parent.isValid() ? ItemOf(parent) : nullptr;
    if (!Filtering()) {
        const std::vector<Item*>& siblings = parentItem ? parentItem->children : model_.TopLevelItems();
        return createIndex(row, 0, siblings[static_cast<std::size_t>(row)]);
    }
    return createIndex(row, 0, (*ShownKids(parentItem))[static_cast<std::size_t>(row)]);
}

QModelIndex TreeFilterProxy::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return IndexOf(ItemOf(child)->parent);
}

int TreeFilterProxy::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    const Item* parentItem = parent.isValid() ? ItemOf(parent) : nullptr;
    if (!Filtering()) {
        const std::size_t count = parentItem ? parentItem->children.size() : model_.TopLevelItems().size();
        // During an announced insertion the tree already holds the new children, so they are
        // subtracted until endInsertRows: 3 children plus 2 announced reads 5 - 2 = 3.
        const std::size_t held = inserting_ && insertParent_ == parentItem ? static_cast<std::size_t>(insertHeld_) : 0;
        return static_cast<int>(count - held);
    }
    const ItemList* list = ShownKids(parentItem);
    // An item without a slot shows no children.
    return list ? static_cast<int>(list->size()) : 0;
}

int TreeFilterProxy::columnCount(const QModelIndex&) const { return 1; }

bool TreeFilterProxy::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TreeFilterProxy::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Item* item = ItemOf(index);
    // Only matches get the shaded brush, and only while filtering; every other role comes from the
    // source at the item's tree index.
    if (role == Qt::BackgroundRole) return Filtering() && EntryOf(item).match ? QVariant(QBrush(kMatchBackground)) : QVariant();
    return source_.data(source_.ToModelIndex(item->index), role);
}

// A row without children says so: the tree view then skips asking whether it has any and
// whether it is expanded, per row of every layout. The flag follows the rows as they are
// now; a row that gains children loses it.
Qt::ItemFlags TreeFilterProxy::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Item* item = ItemOf(index);
    // While filtering, an item is a leaf when it has no list or an empty one, whatever children it
    // has in the tree.
    const bool leaf = Filtering() ? EntryOf(item).slot < 0 || ShownKids(item)->empty() : item->children.empty();
    return leaf ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// A row that starts to match under a shown parent, in its place among the shown siblings.
void TreeFilterProxy::ShowRow(const Item* item) {
    ItemList& list = MakeShownKids(item->parent);
    const std::vector<Item*>& siblings = item->parent ? item->parent->children : model_.TopLevelItems();
    std::size_t at = 0;
    // The position counts the shown elder siblings: with rows 0 and 3 of its elders shown, the
    // item at row 4 goes to position 2. Callers show a row only under a presented parent.
    for (std::int32_t k = 0; k < item->row; ++k) at += EntryOf(siblings[static_cast<std::size_t>(k)]).shown ? 1 : 0;
    beginInsertRows(IndexOf(item->parent), static_cast<int>(at), static_cast<int>(at));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), item);
    EntryOf(item).shown = true;
    Renumber(list, at);
    endInsertRows();
}

// A shown row that no longer matches and shows nothing below it.
void TreeFilterProxy::HideRow(const Item* item) {
    ItemList& list = MakeShownKids(item->parent);
    Entry& entry = EntryOf(item);
    // viewRow is the position in the parent's list, and it is valid because the row is shown.
    const auto at = static_cast<std::size_t>(entry.viewRow);
    beginRemoveRows(IndexOf(item->parent), static_cast<int>(at), static_cast<int>(at));
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    entry.shown = false;
    entry.viewRow = -1;
    Renumber(list, at);
    endRemoveRows();
}

// The adapter announces an addition once the tree model has made it (so its numbering
// already counts the new items) but holds the new rows back until the announcement ends;
// so does this model.
void TreeFilterProxy::OnRowsAboutToBeInserted(const QModelIndex& parent, int first, int last) {
    const Item* parentItem = parent.isValid() ? ItemOf(parent) : nullptr;
    const std::vector<Item*>& siblings = parentItem ? parentItem->children : model_.TopLevelItems();
    std::int32_t count = matchCount_;
    bool hiddenMatch = false;
    appended_.clear();
    for (int row = first; row <= last && static_cast<std::size_t>(row) < siblings.size(); ++row) {
        const Item* item = siblings[static_cast<std::size_t>(row)];
        // The tree model already counts every new item, so each subtree's entries go in at its own
        // index; taking the rows in order keeps the later indices aligned.
        const auto at = static_cast<std::size_t>(item->index);
        const auto end = at + static_cast<std::size_t>(model_.SubtreeSize(item));
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), end - at, Entry{});
        bool subtreeMatch = false;
        for (std::size_t i = at; i < end; ++i) {
            Evaluate(i);
            count += entries_[i].match ? 1 : 0;
            subtreeMatch = subtreeMatch || entries_[i].match;
            // While filtering, new entries start hidden and are shown further on or by the
            // refilter.
            if (Filtering()) entries_[i].shown = false;
        }
        if (!Filtering() || !subtreeMatch) continue;
        // A new match without descendants under a shown parent is shown at once; one that
        // also needs its ancestors shown waits for the next filter pass.
        if (Presented(parentItem) && end - at == 1)
            appended_.push_back(item);
        else
            hiddenMatch = true;
    }
    // One queued refilter covers every new match whose ancestors need showing.
    if (hiddenMatch) RefilterLater();
    inserting_ = true;
    insertParent_ = parentItem;
    // Without filtering, all new rows are announced and held back by rowCount. While filtering,
    // only the appended single rows are announced, at the end of the shown list, and nothing is
    // announced when there are none.
    if (!Filtering()) {
        insertHeld_ = last - first + 1;
        beginInsertRows(IndexOf(parentItem), first, last);
    } else if (!appended_.empty()) {
        insertHeld_ = 0;
        const auto shown = static_cast<int>(MakeShownKids(parentItem).size());
        beginInsertRows(IndexOf(parentItem), shown, shown + static_cast<int>(appended_.size()) - 1);
    }
    SetMatchCount(count);
}

void TreeFilterProxy::OnRowsInserted() {
    // Only an insertion that this model saw announced is finished here.
    if (!inserting_) return;
    inserting_ = false;
    insertHeld_ = 0;
    if (!Filtering()) {
        endInsertRows();
        return;
    }
    if (appended_.empty()) return;
    ItemList& list = MakeShownKids(insertParent_);
    for (const Item* item : appended_) {
        // Shown flags and view rows are set only now, so the lists grow exactly when endInsertRows
        // tells the view.
        EntryOf(item).shown = true;
        EntryOf(item).viewRow = static_cast<std::int32_t>(list.size());
        list.push_back(item);
    }
    appended_.clear();
    endInsertRows();
}

void TreeFilterProxy::OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    const Item* parentItem = parent.isValid() ? ItemOf(parent) : nullptr;
    const std::vector<Item*>& siblings = parentItem ? parentItem->children : model_.TopLevelItems();
    // The removed items' entries form one run in index order: it starts at the first row's item
    // and is as long as the removed subtrees together. It is recorded now because the items are
    // gone by rowsRemoved.
    removedFirst_ = static_cast<std::size_t>(siblings[static_cast<std::size_t>(first)]->index);
    removedCount_ = 0;
    for (int row = first; row <= last; ++row) removedCount_ += static_cast<std::size_t>(model_.SubtreeSize(siblings[static_cast<std::size_t>(row)]));
    removing_ = false;
    removedList_ = nullptr;
    // Without filtering, the source's rows are announced as they are.
    if (!Filtering()) {
        removing_ = true;
        beginRemoveRows(IndexOf(parentItem), first, last);
        return;
    }
    // Under a hidden parent nothing is on view, so nothing is announced; the entries are still
    // removed in OnRowsRemoved.
    if (!Presented(parentItem)) return;
    // The shown rows among the removed ones follow each other in the shown list.
    std::size_t viewFirst = 0;
    std::size_t viewCount = 0;
    for (int row = first; row <= last; ++row) {
        const Entry& entry = EntryOf(siblings[static_cast<std::size_t>(row)]);
        if (!entry.shown) continue;
        if (viewCount++ == 0) viewFirst = static_cast<std::size_t>(entry.viewRow);
    }
    // When none of the removed rows is shown, nothing is announced and removing_ stays false.
    if (viewCount == 0) return;
    removing_ = true;
    removedList_ = &MakeShownKids(parentItem);
    removedViewFirst_ = viewFirst;
    removedViewCount_ = viewCount;
    beginRemoveRows(IndexOf(parentItem), static_cast<int>(viewFirst), static_cast<int>(viewFirst + viewCount - 1));
}

// The removed items are gone by now: the shown lists drop them by position.
void TreeFilterProxy::OnRowsRemoved() {
    // The end is clamped to the entries held, so the recorded range cannot reach past them.
    const std::size_t end = std::min(entries_.size(), removedFirst_ + removedCount_);
    std::int32_t count = matchCount_;
    for (std::size_t i = removedFirst_; i < end; ++i) {
        count -= entries_[i].match ? 1 : 0;
        Forget(entries_[i]);
    }
    if (removedFirst_ < end)
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(removedFirst_), entries_.begin() + static_cast<std::ptrdiff_t>(end));
    removedCount_ = 0;
    // endRemoveRows pairs only with a beginRemoveRows sent in OnRowsAboutToBeRemoved.
    if (removing_) {
        removing_ = false;
        if (removedList_) {
            const auto from = removedList_->begin() + static_cast<std::ptrdiff_t>(removedViewFirst_);
            removedList_->erase(from, from + static_cast<std::ptrdiff_t>(removedViewCount_));
            Renumber(*removedList_, removedViewFirst_);
            removedList_ = nullptr;
        }
        endRemoveRows();
    }
    // The ancestors may have lost their last match.
    if (count != matchCount_) RefilterLater();
    SetMatchCount(count);
}

void TreeFilterProxy::OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    if (!topLeft.isValid() || !bottomRight.isValid()) return;
    // The changed rows share topLeft's parent, and the range is clamped to that parent's children.
    const Item* parentItem = ItemOf(topLeft.parent());
    const std::vector<Item*>& siblings = parentItem ? parentItem->children : model_.TopLevelItems();
    const int last = std::min(bottomRight.row(), static_cast<int>(siblings.size()) - 1);
    // An empty role list may cover the text.
    const bool textChanged = roles.isEmpty() || roles.contains(Qt::DisplayRole);
    if (!Filtering()) {
        if (textChanged) {
            for (int row = topLeft.row(); row <= last; ++row) {
                Entry& entry = EntryOf(siblings[static_cast<std::size_t>(row)]);
                // Without filtering, only the cached form is dropped; it is decoded again when a
                // query is set.
                Forget(entry);
            }
        }
        if (topLeft.row() <= last)
            emit dataChanged(IndexOf(siblings[static_cast<std::size_t>(topLeft.row())]),
                             IndexOf(siblings[static_cast<std::size_t>(last)]), roles);
        return;
    }
    std::int32_t count = matchCount_;
    for (int row = topLeft.row(); row <= last; ++row) {
        const Item* item = siblings[static_cast<std::size_t>(row)];
        Entry& entry = EntryOf(item);
        const bool matched = entry.match;
        if (textChanged) {
            count -= entry.match ? 1 : 0;
            Forget(entry);
            Evaluate(static_cast<std::size_t>(item->index));
            count += entry.match ? 1 : 0;
        }
        // A match that appears or disappears can change what is shown; a row that stops matching
        // but still shows children stays, as their ancestor.
        if (entry.match != matched) {
            const ItemList* kids = ShownKids(item);
            if (entry.match && !entry.shown) {
                // It is shown in place when its parent is on view; otherwise its ancestors need
                // showing, which the refilter does.
                if (Presented(item->parent))
                    ShowRow(item);
                else
                    RefilterLater();
            } else if (!entry.match && entry.shown && (!kids || kids->empty())) {
                HideRow(item);
                // The ancestors may have been shown for this row alone, so a refilter follows.
                RefilterLater();
            }
        }
        if (entry.shown) {
            const QModelIndex shown = IndexOf(item);
            // A flipped match sends all roles, so the view asks for the background brush again.
            emit dataChanged(shown, shown, entry.match != matched ? QList<int>() : roles);
        }
    }
    SetMatchCount(count);
}

void TreeFilterProxy::OnAboutToBeReset() {
    // resetting_ tells OnReset that the reset was announced.
    resetting_ = true;
    beginResetModel();
}

void TreeFilterProxy::OnReset() {
    // Every entry starts afresh and the form cache is dropped, so no old offset can reach the new
    // tree.
    entries_.assign(static_cast<std::size_t>(model_.ItemCount()), Entry{});
    forms_.clear();
    waste_ = 0;
    // A tree replaced during a search is decoded in one pass, not item by item.
    if (Filtering()) DecodeUnknownForms();
    std::int32_t count = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Evaluate(i);
        count += entries_[i].match ? 1 : 0;
    }
    MarkShown();
    BuildLists();
    if (resetting_) {
        resetting_ = false;
        endResetModel();
    }
    SetMatchCount(count);
}

}  // namespace Ui
