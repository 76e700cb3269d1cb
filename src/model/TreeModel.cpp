/*
 * Keeps the tree as a flat vector in pre-order: each item's index is its position, and an item's
 * whole subtree follows it without a gap, so a subtree is one range of indices that AddItem and
 * DeleteItem insert or erase at once and Renumber then re-indexes. Items also link to their parent
 * and children, and hold a row among their siblings. Items on the right edge (the last item and
 * its ancestors) keep no stored subtree size; the others cache it in closedSize. The selection is
 * an item pointer, so it follows renumbering. Changes are reported to the observer, and BulkChange
 * blocks can nest.
 */
#include "model/TreeModel.h"

#include <algorithm>
#include <utility>

namespace Model {

TreeModel::TreeModel() = default;
TreeModel::~TreeModel() = default;

TreeModel::BulkChange::BulkChange(TreeModel& model) : model_(model) {
    // Only the outermost of nested BulkChange blocks announces the clearing.
    if (model_.bulk_++ == 0 && model_.observer_) model_.observer_->ItemsAboutToBeCleared();
}

TreeModel::BulkChange::~BulkChange() { model_.EndBulkChange(); }

// When the outermost block ends, the view is told the tree was cleared and is then told each
// expansion again. An item whose children have all been deleted since it was expanded is skipped.
void TreeModel::EndBulkChange() {
    if (--bulk_ > 0 || !observer_) return;
    observer_->ItemsCleared();
    for (const std::unique_ptr<Item>& item : storage_) {
        if (item->expanded && !item->children.empty()) observer_->ItemExpanded(item->index);
    }
}

std::int32_t TreeModel::ItemCount() const { return static_cast<std::int32_t>(storage_.size()); }

Text TreeModel::ItemText(std::int32_t index) const {
    return Valid(index) ? storage_[static_cast<std::size_t>(index)]->text : Text();
}

void TreeModel::SetItemText(std::int32_t index, Text text) {
    if (!Valid(index)) return;
    storage_[static_cast<std::size_t>(index)]->text = std::move(text);
    if (TreeModelObserver* observer = Reporting()) observer->ItemTextChanged(index);
}

// A parent index that is not valid adds a top-level item at the end. Example: a parent at 2 whose
// subtree is 3 items (2 to 4) gets its new child at 5; the old items from 5 on move up by one.
std::int32_t TreeModel::AddItem(std::optional<std::int32_t> parent, Text text, bool bold) {
    Item* parentItem = (parent && Valid(*parent)) ? storage_[static_cast<std::size_t>(*parent)].get() : nullptr;
    const std::int32_t count = ItemCount();
    const std::int32_t position = parentItem ? parentItem->index + SubtreeSize(parentItem) : count;

    auto item = std::make_unique<Item>();
    Item* raw = item.get();
    raw->text = std::move(text);
    raw->bold = bold;
    raw->parent = parentItem;
    raw->index = position;
    raw->level = parentItem ? parentItem->level + 1 : 0;
    std::vector<Item*>& siblings = parentItem ? parentItem->children : topLevel_;
    raw->row = static_cast<std::int32_t>(siblings.size());
    siblings.push_back(raw);
    // The new item is appended to the whole tree.
    if (position == count) {
        // Appended, so the parent (if any) is on the right edge. The edge below the parent
        // ends here: those items keep their sizes from now on. Each item leaves the edge
        // once, so a load in pre-order costs O(1) per item at any depth.
        if (count > 0) {
            // Walks from the old last item up to the new item's parent. With count 5, an ancestor
            // at 3 closes with closedSize 5 - 3 = 2.
            for (Item* a = storage_.back().get(); a && a != parentItem; a = a->parent) {
                a->closedSize = count - a->index;
                a->onRightEdge = false;
            }
        }
        raw->onRightEdge = true;
    } else {
        // A middle insertion enlarges each ancestor's cached size. Right-edge ancestors keep no
        // cached size.
        for (Item* a = parentItem; a; a = a->parent) {
            if (!a->onRightEdge) ++a->closedSize;
        }
    }

    // The new item already carries its index, so renumbering starts just after it.
    storage_.insert(storage_.begin() + position, std::move(item));
    Renumber(static_cast<std::size_t>(position) + 1);
    if (TreeModelObserver* observer = Reporting()) observer->ItemAdded(parentItem ? parentItem->index : -1, position);
    return position;
}

std::int32_t TreeModel::ParentIndex(std::int32_t index) const {
    if (!Valid(index)) return -1;
    const Item* parent = storage_[static_cast<std::size_t>(index)]->parent;
    return parent ? parent->index : -1;
}

void TreeModel::ExpandItem(std::int32_t index) {
    if (!Valid(index)) return;
    Item* item = storage_[static_cast<std::size_t>(index)].get();
    if (item->children.empty()) return;
    item->expanded = true;
    if (TreeModelObserver* observer = Reporting()) observer->ItemExpanded(index);
}

void TreeModel::DeleteItem(std::int32_t index) {
    if (!Valid(index)) return;
    Item* item = storage_[static_cast<std::size_t>(index)].get();
    const std::int32_t count = SubtreeSize(item);
    const bool onRightEdge = item->onRightEdge;
    TreeModelObserver* observer = Reporting();
    if (observer) observer->ItemAboutToBeDeleted(index, count);

    // The deleted range is taken from the indices before renumbering. A selection inside it is
    // dropped.
    if (selected_ && selected_->index >= index && selected_->index < index + count) selected_ = nullptr;
    std::vector<Item*>& siblings = item->parent ? item->parent->children : topLevel_;
    // Later siblings move back one row.
    siblings.erase(siblings.begin() + item->row);
    for (std::size_t r = static_cast<std::size_t>(item->row); r < siblings.size(); ++r)
        siblings[r]->row = static_cast<std::int32_t>(r);
    for (Item* a = item->parent; a; a = a->parent) {
        if (!a->onRightEdge) a->closedSize -= count;
    }

    storage_.erase(storage_.begin() + index, storage_.begin() + index + count);
    Renumber(static_cast<std::size_t>(index));
    // When the right edge was removed, the new last item and its ancestors, up to the part of the
    // edge that remains, become the edge. Their closedSize is no longer read.
    if (onRightEdge && !storage_.empty()) {
        // The new last item and its ancestors up to the remaining edge join it.
        for (Item* a = storage_.back().get(); a && !a->onRightEdge; a = a->parent) a->onRightEdge = true;
    }
    if (observer) observer->ItemDeleted(index, count);
}

// Reports on its own, outside any BulkChange count.
void TreeModel::ClearItems() {
    TreeModelObserver* observer = Reporting();
    if (observer) observer->ItemsAboutToBeCleared();
    selected_ = nullptr;
    topLevel_.clear();
    storage_.clear();
    if (observer) observer->ItemsCleared();
}

std::int32_t TreeModel::SelectedIndex() const { return selected_ ? selected_->index : -1; }

void TreeModel::SetSelectedIndex(std::int32_t index) {
    Item* item = Valid(index) ? storage_[static_cast<std::size_t>(index)].get() : nullptr;
    // Selecting the selected item again, or an invalid index while nothing is selected, reports
    // nothing.
    if (item == selected_) return;
    selected_ = item;
    if (TreeModelObserver* observer = Reporting()) observer->ItemSelected(SelectedIndex());
}

bool TreeModel::IsBold(std::int32_t index) const {
    return Valid(index) && storage_[static_cast<std::size_t>(index)]->bold;
}

bool TreeModel::IsExpanded(std::int32_t index) const {
    return Valid(index) && storage_[static_cast<std::size_t>(index)]->expanded;
}

const TreeModel::Item* TreeModel::ItemAt(std::int32_t index) const {
    return Valid(index) ? storage_[static_cast<std::size_t>(index)].get() : nullptr;
}

// Sets each item from `from` onward to its position.
void TreeModel::Renumber(std::size_t from) {
    for (std::size_t i = from; i < storage_.size(); ++i) storage_[i]->index = static_cast<std::int32_t>(i);
}

}  // namespace Model
