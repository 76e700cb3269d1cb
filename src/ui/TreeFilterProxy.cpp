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
    setRecursiveFilteringEnabled(true);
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
        for (std::size_t k = 0; k < decode.size(); ++k) entries_[decode[k]] = {list.pieces[k].start, list.pieces[k].length, true};
        return;
    }
    const qsizetype base = forms_.size();
    forms_ += list.forms;
    for (std::size_t k = 0; k < decode.size(); ++k)
        entries_[decode[k]] = {base + list.pieces[k].start, list.pieces[k].length, true};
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
    return IsMatch(siblings[static_cast<std::size_t>(sourceRow)]->index);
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
    std::int32_t count = matchCount_;
    for (int row = first; row <= last && static_cast<std::size_t>(row) < siblings.size(); ++row) {
        const Model::TreeModel::Item* item = siblings[static_cast<std::size_t>(row)];
        const auto at = static_cast<std::size_t>(item->index);
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::size_t>(item->subtreeSize), Entry{});
        for (std::size_t i = at; i < at + static_cast<std::size_t>(item->subtreeSize); ++i) {
            Evaluate(i);
            count += entries_[i].match ? 1 : 0;
        }
    }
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
        count -= entry.match ? 1 : 0;
        Forget(entry);
        Evaluate(static_cast<std::size_t>(index));
        count += entry.match ? 1 : 0;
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
    SetMatchCount(count);
}

}  // namespace Ui
