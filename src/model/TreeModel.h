#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace Model {

// Receives the changes of a TreeModel, so a tree view can follow it. Indices are the
// model's pre-order indices at the moment of the call.
class TreeModelObserver {
public:
    virtual ~TreeModelObserver() = default;
    // `index` is the new item's index; it is the last child of `parent` (-1: top level).
    virtual void ItemAdded(std::int32_t parent, std::int32_t index) = 0;
    // Called before the item at `index` and its `count - 1` descendants go.
    virtual void ItemAboutToBeDeleted(std::int32_t index, std::int32_t count) = 0;
    virtual void ItemDeleted(std::int32_t index, std::int32_t count) = 0;
    virtual void ItemTextChanged(std::int32_t index) = 0;
    virtual void ItemExpanded(std::int32_t index) = 0;
    virtual void ItemsAboutToBeCleared() = 0;
    virtual void ItemsCleared() = 0;
    // The selection was set through SetSelectedIndex (-1: none); a view shows it without
    // reporting it as the user's choice.
    virtual void ItemSelected(std::int32_t index) { (void)index; }
};

// An ordered forest of items named by their index: 0, 1, 2, ... in depth-first pre-order
// over the whole forest, collapsed items counting like expanded ones. Every operation
// that is given an index naming no item does nothing (or returns empty text or -1).
//
// The catalogue and the local library store trees as (text, parent index) records in
// index order, so this numbering is part of those file formats. Items are kept in a
// pre-order array, so an index lookup is O(1) and appending in pre-order (what every
// file load does) is O(depth) per item.
class TreeModel {
public:
    struct Item {
        Text text;
        bool bold = false;
        bool expanded = false;
        Item* parent = nullptr;
        std::vector<Item*> children;
        std::int32_t index = 0;        // position in pre-order
        std::int32_t row = 0;          // position among its parent's children
        std::int32_t subtreeSize = 1;  // itself and all its descendants
    };

    TreeModel();
    ~TreeModel();
    TreeModel(const TreeModel&) = delete;
    TreeModel& operator=(const TreeModel&) = delete;

    std::int32_t ItemCount() const;
    Text ItemText(std::int32_t index) const;
    void SetItemText(std::int32_t index, const Text& text);
    // Appends a new item as the last child of `parent`; with no parent, or one that names
    // no item (-1 included), as the last top-level item. Returns the new item's index.
    std::int32_t AddItem(std::optional<std::int32_t> parent, const Text& text, bool bold = false);
    std::int32_t ParentIndex(std::int32_t index) const;
    void ExpandItem(std::int32_t index);
    void DeleteItem(std::int32_t index);
    void ClearItems();

    // The selection belongs to the item: it follows the item's index as items before it
    // come and go. -1 when nothing is selected.
    std::int32_t SelectedIndex() const;
    // Used by the view binding when the user selects, and by the program to move the
    // selection itself; an index naming no item clears it. Observers hear of a change.
    void SetSelectedIndex(std::int32_t index);

    bool IsBold(std::int32_t index) const;
    bool IsExpanded(std::int32_t index) const;

    // Structure access for view bindings.
    const Item* ItemAt(std::int32_t index) const;
    const std::vector<Item*>& TopLevelItems() const { return topLevel_; }

    void SetObserver(TreeModelObserver* observer) { observer_ = observer; }

private:
    bool Valid(std::int32_t index) const { return index >= 0 && index < ItemCount(); }
    void Renumber(std::size_t from);

    std::vector<std::unique_ptr<Item>> storage_;  // owns the items, in pre-order
    std::vector<Item*> topLevel_;
    Item* selected_ = nullptr;
    TreeModelObserver* observer_ = nullptr;
};

}  // namespace Model
