#pragma once
#include <QPersistentModelIndex>
#include <QTimer>
#include <QTreeView>
#include <cstdint>

namespace Model {
class TreeModel;
}

namespace Ui {

using Model::TreeModel;
class TreeItemModel;
class TreeFilterProxy;

// A tree view bound to a TreeModel. The program drives the tree only through the
// TreeModel; the view follows it and reports what the user does:
// - SelectionChanged(how) when the user selects another item: how is 0 by keyboard, 1 by
//   mouse, 2 otherwise. The TreeModel's SelectedIndex already names the new item.
// - RightButtonReleased() when the right button is released over the control. A right
//   press on an item selects it first (raising SelectionChanged); a right press on empty
//   space leaves the selection alone.
// - OpenRequested() when the user asks to open the selected item: a selection by mouse,
//   Enter, a click on the selected item while a keyboard selection has not yet rested, or a
//   keyboard selection that rests for OpenDelay() (selections passed over on the way, as
//   when a key is held down, open nothing).
// Changes the program makes to the model (deleting the selected item, clearing) never
// raise SelectionChanged.
// A search (SetSearch) shows only the matching items and their ancestors; it is a view
// over the model, so indices, texts and the model's selection stay as they are.
class TreeView : public QTreeView {
    Q_OBJECT
public:
    enum How : int { kByKeyboard = 0, kByMouse = 1, kOtherwise = 2 };

    static constexpr int kDefaultOpenDelayMs = 600;

    explicit TreeView(TreeModel& model, QWidget* parent = nullptr);
    ~TreeView() override;

    TreeModel& Model() const;
    TreeItemModel& Adapter() const { return *adapter_; }
    // The rectangle of an item in viewport coordinates (empty when it is not shown).
    QRect ItemRect(std::int32_t index) const;
    // Between the model's indices and the view's (invalid/-1 when the item is not shown).
    QModelIndex ViewIndex(std::int32_t index) const;
    std::int32_t ItemIndex(const QModelIndex& viewIndex) const;

    // Shows only the items whose names hold every word of `typed`, with their ancestors
    // expanded. An empty text shows the whole tree again, expanded as before the search,
    // with the selected item scrolled into view. Never raises SelectionChanged.
    void SetSearch(const QString& typed);
    TreeFilterProxy& Filter() const { return *filter_; }
    // Selects the item as the user does with a key: SelectionChanged(kByKeyboard) follows
    // when the selection changes.
    void SelectByKeyboard(std::int32_t index);
    // Highlights the model's selected item (nothing when none is selected), after the
    // program has changed the tree. Never raises SelectionChanged.
    void ShowModelSelection();
    // Keeps `pixels` free above the items, for a line shown over the tree's top edge that
    // must not hide the first rows (0: none).
    void SetTopMargin(int pixels);
    // Asks to open the selected item now, as Enter does (OpenRequested when one is selected).
    void OpenSelection() { OpenNow(); }
    // How long a keyboard selection must rest before it asks to be opened (milliseconds).
    void SetOpenDelay(int milliseconds);
    int OpenDelay() const;

signals:
    void SelectionChanged(int how);
    void RightButtonReleased();
    void OpenRequested();
    // Esc was pressed in the tree during a search; the search is cleared right after.
    void SearchCancelled();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

public:
    // Scrolls to the row; for a row nested below the expansion limit, to its deepest
    // ancestor that may be expanded.
    void scrollTo(const QModelIndex& viewIndex, ScrollHint hint = EnsureVisible) override;

protected:
    // Qt's tree view sets the viewport's margins for its header each time it lays out;
    // the top margin is put back after it.
    void updateGeometries() override;

private:
    void OnViewSelectionChanged();
    void FollowSelectionModel();
    // Shows `shown` (the adapter, or the filter during a search) in the view.
    void ShowModel(QAbstractItemModel* shown);
    // Expands the item's row unless that would show rows below the expansion limit.
    void ExpandWithinLimit(std::int32_t index);
    // After the user selected another item `how`: at once, or once a keyboard one rests.
    void AskToOpen(int how);
    void OpenNow();

    TreeItemModel* adapter_;
    TreeFilterProxy* filter_;
    // The items that were expanded when the search began, restored when it ends.
    QList<QPersistentModelIndex> expandedBeforeSearch_;
    int how_ = kOtherwise;
    bool showingModelSelection_ = false;
    int topMargin_ = 0;
    QTimer* openTimer_;  // the rest of a keyboard selection
};

}  // namespace Ui
