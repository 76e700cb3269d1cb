#include "model/TreeModel.h"

#include <algorithm>

namespace Model {

TreeModel::TreeModel() = default;
TreeModel::~TreeModel() = default;

std::int32_t TreeModel::ItemCount() const { return static_cast<std::int32_t>(storage_.size()); }

Text TreeModel::ItemText(std::int32_t index) const {
    return Valid(index) ? storage_[static_cast<std::size_t>(index)]->text : Text();
}

void TreeModel::SetItemText(std::int32_t index, const Text& text) {
    if (!Valid(index)) return;
    storage_[static_cast<std::size_t>(index)]->text = text;
    if (observer_) observer_->ItemTextChanged(index);
}

std::int32_t TreeModel::AddItem(std::optional<std::int32_t> parent, const Text& text, bool bold) {
    Item* parentItem = (parent && Valid(*parent)) ? storage_[static_cast<std::size_t>(*parent)].get() : nullptr;
    const std::int32_t position =
        parentItem ? parentItem->index + parentItem->subtreeSize : ItemCount();

    auto item = std::make_unique<Item>();
    Item* raw = item.get();
    raw->text = text;
    raw->bold = bold;
    raw->parent = parentItem;
    raw->index = position;
    std::vector<Item*>& siblings = parentItem ? parentItem->children : topLevel_;
    raw->row = static_cast<std::int32_t>(siblings.size());
    siblings.push_back(raw);
    for (Item* a = parentItem; a; a = a->parent) ++a->subtreeSize;

    storage_.insert(storage_.begin() + position, std::move(item));
    Renumber(static_cast<std::size_t>(position) + 1);
    if (observer_) observer_->ItemAdded(parentItem ? parentItem->index : -1, position);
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
    if (observer_) observer_->ItemExpanded(index);
}

void TreeModel::DeleteItem(std::int32_t index) {
    if (!Valid(index)) return;
    Item* item = storage_[static_cast<std::size_t>(index)].get();
    const std::int32_t count = item->subtreeSize;
    if (observer_) observer_->ItemAboutToBeDeleted(index, count);

    if (selected_ && selected_->index >= index && selected_->index < index + count) selected_ = nullptr;
    std::vector<Item*>& siblings = item->parent ? item->parent->children : topLevel_;
    siblings.erase(siblings.begin() + item->row);
    for (std::size_t r = static_cast<std::size_t>(item->row); r < siblings.size(); ++r)
        siblings[r]->row = static_cast<std::int32_t>(r);
    for (Item* a = item->parent; a; a = a->parent) a->subtreeSize -= count;

    storage_.erase(storage_.begin() + index, storage_.begin() + index + count);
    Renumber(static_cast<std::size_t>(index));
    if (observer_) observer_->ItemDeleted(index, count);
}

void TreeModel::ClearItems() {
    if (observer_) observer_->ItemsAboutToBeCleared();
    selected_ = nullptr;
    topLevel_.clear();
    storage_.clear();
    if (observer_) observer_->ItemsCleared();
}

std::int32_t TreeModel::SelectedIndex() const { return selected_ ? selected_->index : -1; }

void TreeModel::SetSelectedIndex(std::int32_t index) {
    Item* item = Valid(index) ? storage_[static_cast<std::size_t>(index)].get() : nullptr;
    if (item == selected_) return;
    selected_ = item;
    if (observer_) observer_->ItemSelected(SelectedIndex());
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

void TreeModel::Renumber(std::size_t from) {
    for (std::size_t i = from; i < storage_.size(); ++i) storage_[i]->index = static_cast<std::int32_t>(i);
}

}  // namespace Model
