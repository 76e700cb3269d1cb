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
    // The items are replaced as a whole: cleared, or changed in bulk (TreeModel::BulkChange);
    // a view reads the tree anew afterwards.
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
// file load does) is O(1) amortised per item, however deep the tree.
class TreeModel {
public:
    struct Item {
        Text text;
        bool bold = false;
        bool expanded = false;
        // On the right edge: the last item in pre-order or one of its ancestors, whose
        // descendants reach to the end of the array.
        bool onRightEdge = false;
        Item* parent = nullptr;
        std::vector<Item*> children;
        std::int32_t index = 0;  // position in pre-order
        std::int32_t row = 0;    // position among its parent's children
        std::int32_t level = 0;  // number of ancestors
        // Itself and its descendants; kept only off the right edge (read SubtreeSize), so
        // appending below a deep item does not touch every ancestor.
        std::int32_t closedSize = 1;
    };

    // Changes made while a BulkChange lives reach the observer as one: the items are
    // cleared for it at the start and shown anew at the end, each item the model has
    // expanded expanded again, instead of a report per change. Loading a catalogue of
    // 100,000 entries is then one report, not 300,000. Scopes may nest.
    class BulkChange {
    public:
        explicit BulkChange(TreeModel& model);
        ~BulkChange();
        BulkChange(const BulkChange&) = delete;
        BulkChange& operator=(const BulkChange&) = delete;

    private:
        TreeModel& model_;
    };

    TreeModel();
    ~TreeModel();
    TreeModel(const TreeModel&) = delete;
    TreeModel& operator=(const TreeModel&) = delete;

    std::int32_t ItemCount() const;
    Text ItemText(std::int32_t index) const;
    // The texts are taken by value: a caller that builds one hands it over without a copy.
    void SetItemText(std::int32_t index, Text text);
    // Appends a new item as the last child of `parent`; with no parent, or one that names
    // no item (-1 included), as the last top-level item. Returns the new item's index.
    std::int32_t AddItem(std::optional<std::int32_t> parent, Text text, bool bold = false);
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
    // The item and its descendants: they take the indices item->index up to
    // item->index + SubtreeSize(item) - 1.
    std::int32_t SubtreeSize(const Item* item) const {
        return item->onRightEdge ? ItemCount() - item->index : item->closedSize;
    }

    // Structure access for view bindings.
    const Item* ItemAt(std::int32_t index) const;
    const std::vector<Item*>& TopLevelItems() const { return topLevel_; }

    void SetObserver(TreeModelObserver* observer) { observer_ = observer; }

private:
    bool Valid(std::int32_t index) const { return index >= 0 && index < ItemCount(); }
    void Renumber(std::size_t from);
    // The observer, or none while a bulk change runs.
    TreeModelObserver* Reporting() const { return bulk_ == 0 ? observer_ : nullptr; }
    void EndBulkChange();

    std::vector<std::unique_ptr<Item>> storage_;  // owns the items, in pre-order
    std::vector<Item*> topLevel_;
    Item* selected_ = nullptr;
    TreeModelObserver* observer_ = nullptr;
    int bulk_ = 0;
};

}  // namespace Model
