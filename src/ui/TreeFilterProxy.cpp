#include "ui/TreeFilterProxy.h"

#include <QBrush>
#include <QColor>

#include "model/TreeModel.h"
#include "ui/TreeItemModel.h"

namespace Ui {
namespace {

// A pale yellow behind matching rows: readable under the selection colour and the skin.
const QColor kMatchBackground(255, 236, 150);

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

TreeFilterProxy::TreeFilterProxy(TreeItemModel& source, QObject* parent) : QSortFilterProxyModel(parent), source_(source) {
    // The kept forms must follow the source before the base class reacts to the same
    // change (it asks filterAcceptsRow about new rows), so connect first.
    connect(&source_, &QAbstractItemModel::rowsAboutToBeInserted, this, &TreeFilterProxy::OnRowsAboutToBeInserted);
    connect(&source_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TreeFilterProxy::OnRowsAboutToBeRemoved);
    connect(&source_, &QAbstractItemModel::rowsRemoved, this, &TreeFilterProxy::OnRowsRemoved);
    connect(&source_, &QAbstractItemModel::dataChanged, this, &TreeFilterProxy::OnDataChanged);
    connect(&source_, &QAbstractItemModel::modelReset, this, &TreeFilterProxy::OnReset);
    // Rows the filter takes away take the view's selection with them; flag that time.
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { ++updating_; });
    connect(this, &QAbstractItemModel::rowsRemoved, this, [this] { --updating_; });
    // Which rows are shown is known from one pass over the items (MarkShown), so the base
    // class need not search below each rejected row for a match itself.
    setRecursiveFilteringEnabled(false);
    // Without a query every row is shown whatever its text: changed rows need no second
    // look then, which keeps marking a whole catalogue cheap.
    setDynamicSortFilter(false);
    setSourceModel(&source_);
    OnReset();
}

TreeFilterProxy::~TreeFilterProxy() = default;

void TreeFilterProxy::Evaluate(std::size_t index) {
    Entry& entry = entries_[index];
    if (query_.IsEmpty()) {
        entry.match = true;
        entry.shown = true;
        return;
    }
    if (entry.start < 0) {
        const QString form = Model::SearchForm(source_.Model().ItemText(static_cast<std::int32_t>(index)));
        entry.start = forms_.size();
        entry.length = form.size();
        forms_ += form;
    }
    entry.match = query_.Matches(QStringView(forms_).mid(entry.start, entry.length));
}

void TreeFilterProxy::MarkShown() {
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
        if (entry.shown && item->index != static_cast<std::int32_t>(index)) return;
        entry.shown = true;
    }
}

// A change that shows or hides rows other than the changed one (an ancestor gaining its
// first match or losing its last) is applied by filtering again once control returns to
// the event loop, so a load of many rows during a search filters once.
void TreeFilterProxy::RefilterLater() {
    if (refilterPending_ || !Filtering()) return;
    refilterPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refilterPending_ = false;
            if (!Filtering()) return;
            MarkShown();
            UpdatingScope scope(updating_);
            invalidate();
        },
        Qt::QueuedConnection);
}

void TreeFilterProxy::Forget(Entry& entry) {
    if (entry.start >= 0) waste_ += entry.length;
    entry.start = -1;
    entry.length = 0;
}

void TreeFilterProxy::DecodeUnknownForms() {
    const Model::TreeModel& model = source_.Model();
    const bool compact = waste_ > 4096 && waste_ > forms_.size() / 2;
    std::vector<std::size_t> decode;
    std::vector<std::string_view> texts;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].start >= 0 && !compact) continue;
        decode.push_back(i);
        texts.push_back(model.ItemAt(static_cast<std::int32_t>(i))->text);
    }
    if (decode.empty()) return;
    Model::SearchFormList list = Model::SearchForms(texts);
    if (compact || forms_.isEmpty()) {
        forms_ = std::move(list.forms);
        waste_ = 0;
        for (std::size_t k = 0; k < decode.size(); ++k) {
        entries_[decode[k]].start = list.pieces[k].start;
        entries_[decode[k]].length = list.pieces[k].length;
    }
        return;
    }
    const qsizetype base = forms_.size();
    forms_ += list.forms;
    for (std::size_t k = 0; k < decode.size(); ++k) {
        entries_[decode[k]].start = base + list.pieces[k].start;
        entries_[decode[k]].length = list.pieces[k].length;
    }
}

void TreeFilterProxy::SetMatchCount(std::int32_t count) {
    if (count == matchCount_) return;
    matchCount_ = count;
    emit MatchCountChanged(count);
}

bool TreeFilterProxy::SetQuery(const QString& typed) {
    Model::TreeQuery query(typed);
    if (query == query_) return false;
    query_ = std::move(query);
    if (!query_.IsEmpty()) DecodeUnknownForms();
    std::int32_t count = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Evaluate(i);
        count += entries_[i].match ? 1 : 0;
    }
    MarkShown();
    {
        // One layout change instead of the filter's row-by-row removals and insertions:
        // a view handles each of those by walking all its shown rows.
        UpdatingScope scope(updating_);
        setDynamicSortFilter(Filtering());
        invalidate();
    }
    SetMatchCount(count);
    return true;
}

std::int32_t TreeFilterProxy::FirstMatch() const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].match) return static_cast<std::int32_t>(i);
    }
    return -1;
}

bool TreeFilterProxy::IsMatch(std::int32_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < entries_.size() && entries_[static_cast<std::size_t>(index)].match;
}

QModelIndex TreeFilterProxy::ViewIndex(std::int32_t index) const { return mapFromSource(source_.ToModelIndex(index)); }

std::int32_t TreeFilterProxy::ItemIndex(const QModelIndex& viewIndex) const {
    if (!viewIndex.isValid() || viewIndex.model() != this) return -1;
    return source_.ToItemIndex(mapToSource(viewIndex));
}

bool TreeFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (query_.IsEmpty()) return true;
    // Straight to the item: this runs for every row on every keystroke.
    const Model::TreeModel& model = source_.Model();
    const Model::TreeModel::Item* parent = sourceParent.isValid() ? model.ItemAt(source_.ToItemIndex(sourceParent)) : nullptr;
    const std::vector<Model::TreeModel::Item*>& siblings = parent ? parent->children : model.TopLevelItems();
    if (sourceRow < 0 || static_cast<std::size_t>(sourceRow) >= siblings.size()) return false;
    const auto index = static_cast<std::size_t>(siblings[static_cast<std::size_t>(sourceRow)]->index);
    return index < entries_.size() && entries_[index].shown;
}

QVariant TreeFilterProxy::data(const QModelIndex& index, int role) const {
    if (role == Qt::BackgroundRole && Filtering() && IsMatch(ItemIndex(index))) return QBrush(kMatchBackground);
    return QSortFilterProxyModel::data(index, role);
}

// The adapter announces an addition once the tree model has made it (so its numbering
// already counts the new items) but holds the new rows back until the announcement ends.
// Keeping the forms in the model's numbering from here on lets the base class ask about
// the parent's rows in between.
void TreeFilterProxy::OnRowsAboutToBeInserted(const QModelIndex& parent, int first, int last) {
    const Model::TreeModel& model = source_.Model();
    const Model::TreeModel::Item* parentItem = parent.isValid() ? model.ItemAt(source_.ToItemIndex(parent)) : nullptr;
    const std::vector<Model::TreeModel::Item*>& siblings = parentItem ? parentItem->children : model.TopLevelItems();
    const bool parentShown = !parentItem || entries_[static_cast<std::size_t>(parentItem->index)].shown;
    bool newMatch = false;
    std::int32_t count = matchCount_;
    for (int row = first; row <= last && static_cast<std::size_t>(row) < siblings.size(); ++row) {
        const Model::TreeModel::Item* item = siblings[static_cast<std::size_t>(row)];
        const auto at = static_cast<std::size_t>(item->index);
        const auto end = at + static_cast<std::size_t>(item->subtreeSize);
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), end - at, Entry{});
        for (std::size_t i = at; i < end; ++i) {
            Evaluate(i);
            count += entries_[i].match ? 1 : 0;
            if (Filtering()) entries_[i].shown = false;
        }
        for (std::size_t i = at; i < end && Filtering(); ++i) {
            if (!entries_[i].match) continue;
            ShowWithAncestors(i);
            newMatch = true;
        }
    }
    // A match below a hidden row: that row has to be filtered again.
    if (newMatch && !parentShown) RefilterLater();
    SetMatchCount(count);
}

void TreeFilterProxy::OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    const std::int32_t index = source_.ToItemIndex(source_.index(first, 0, parent));
    removedFirst_ = index < 0 ? 0 : static_cast<std::size_t>(index);
    removedCount_ = 0;
    for (int row = first; row <= last; ++row) {
        const Model::TreeModel::Item* item = source_.Model().ItemAt(source_.ToItemIndex(source_.index(row, 0, parent)));
        if (item) removedCount_ += static_cast<std::size_t>(item->subtreeSize);
    }
}

void TreeFilterProxy::OnRowsRemoved() {
    const std::size_t end = std::min(entries_.size(), removedFirst_ + removedCount_);
    if (removedFirst_ >= end) return;
    std::int32_t count = matchCount_;
    for (std::size_t i = removedFirst_; i < end; ++i) {
        count -= entries_[i].match ? 1 : 0;
        Forget(entries_[i]);
    }
    // The ancestors may have lost their last match.
    if (count != matchCount_) RefilterLater();
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(removedFirst_), entries_.begin() + static_cast<std::ptrdiff_t>(end));
    removedCount_ = 0;
    SetMatchCount(count);
}

void TreeFilterProxy::OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole)) return;
    std::int32_t count = matchCount_;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const std::int32_t index = source_.ToItemIndex(source_.index(row, 0, topLeft.parent()));
        if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) continue;
        Entry& entry = entries_[static_cast<std::size_t>(index)];
        const bool matched = entry.match;
        count -= entry.match ? 1 : 0;
        Forget(entry);
        Evaluate(static_cast<std::size_t>(index));
        count += entry.match ? 1 : 0;
        if (!Filtering() || entry.match == matched) continue;
        // The row itself is filtered again by the base class right after this; its
        // ancestors are when they change.
        const Model::TreeModel::Item* item = source_.Model().ItemAt(index);
        const bool parentShown = !item->parent || entries_[static_cast<std::size_t>(item->parent->index)].shown;
        bool childShown = false;
        for (const Model::TreeModel::Item* child : item->children)
            childShown = childShown || entries_[static_cast<std::size_t>(child->index)].shown;
        entry.shown = entry.match || childShown;
        if (entry.match) ShowWithAncestors(static_cast<std::size_t>(index));
        if (!entry.match || !parentShown) RefilterLater();
    }
    SetMatchCount(count);
}

void TreeFilterProxy::OnReset() {
    entries_.assign(static_cast<std::size_t>(source_.Model().ItemCount()), Entry{});
    forms_.clear();
    waste_ = 0;
    std::int32_t count = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Evaluate(i);
        count += entries_[i].match ? 1 : 0;
    }
    MarkShown();
    SetMatchCount(count);
}

}  // namespace Ui
