#include "ui/TreeView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <vector>

#include "ui/MatchHighlightDelegate.h"
#include "ui/TreeFilterProxy.h"
#include "ui/TreeItemModel.h"
#include "model/TreeModel.h"

namespace Ui {
namespace {

// Sets the origin of selection changes for the duration of one input event.
class HowScope {
public:
    HowScope(int& how, int value) : how_(how), saved_(how) { how_ = value; }
    ~HowScope() { how_ = saved_; }
    HowScope(const HowScope&) = delete;
    HowScope& operator=(const HowScope&) = delete;

private:
    int& how_;
    int saved_;
};

// Qt's tree view lays out expanded rows recursively, one call per level, so a tree
// expanded tens of thousands of levels deep runs it out of stack. Rows below this many
// levels are never expanded by the program or the keyboard; their items are all there,
// found by the search and selectable through it.
constexpr int kMaxExpandedLevels = 256;

// Whether the item has fewer than kMaxExpandedLevels - 1 ancestors (so its children stay
// within the limit when it is expanded).
bool MayExpand(const Model::TreeModel::Item* item) { return !item || item->level + 1 < kMaxExpandedLevels; }

}  // namespace

TreeView::TreeView(TreeModel& model, QWidget* parent)
    : QTreeView(parent),
      adapter_(new TreeItemModel(model, this)),
      filter_(new TreeFilterProxy(*adapter_, this)),
      openTimer_(new QTimer(this)) {
    openTimer_->setSingleShot(true);
    openTimer_->setInterval(kDefaultOpenDelayMs);
    connect(openTimer_, &QTimer::timeout, this, &TreeView::OpenNow);
    // The filter is shown only while a query filters: without one every row change would
    // take a second hop through it for nothing.
    setModel(adapter_);
    setHeaderHidden(true);
    // The trees are narrow and catalogue names long: keep the indent small.
    setIndentation(14);
    // Lets the view compute scrolling from one row height instead of measuring every row:
    // catalogues reach tens of thousands of items.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::NoContextMenu);
    setItemDelegate(new MatchHighlightDelegate(this));
    FollowSelectionModel();
    connect(adapter_, &TreeItemModel::ExpandRequested, this, [this](const QModelIndex& index) {
        // During a search the item may be hidden; it is expanded when the search ends.
        if (filter_->Filtering()) expandedBeforeSearch_.append(QPersistentModelIndex(index));
        ExpandWithinLimit(adapter_->ToItemIndex(index));
    });
    // Expanding by the keyboard or the mouse keeps the same limit; the layout that would
    // recurse runs later, after the row is collapsed again.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& viewIndex) {
        if (!MayExpand(Model().ItemAt(ItemIndex(viewIndex)))) collapse(viewIndex);
    });
}

void TreeView::FollowSelectionModel() {
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TreeView::OnViewSelectionChanged);
}

void TreeView::ShowModel(QAbstractItemModel* shown) {
    if (model() == shown) return;
    // The view makes a selection model per model and leaves the old one behind.
    QItemSelectionModel* previous = selectionModel();
    setModel(shown);
    delete previous;
    FollowSelectionModel();
}

void TreeView::ExpandWithinLimit(std::int32_t index) {
    if (MayExpand(Model().ItemAt(index))) expand(ViewIndex(index));
}

void TreeView::scrollTo(const QModelIndex& viewIndex, ScrollHint hint) {
    // Qt expands every ancestor of the row it scrolls to; for a row below the expansion
    // limit, scroll to its deepest ancestor that may be shown instead.
    QModelIndex target = viewIndex;
    const Model::TreeModel::Item* item = Model().ItemAt(ItemIndex(viewIndex));
    if (item && item->level >= kMaxExpandedLevels) {
        const Model::TreeModel::Item* shown = item;
        while (shown->level >= kMaxExpandedLevels) shown = shown->parent;
        target = ViewIndex(shown->index);
        if (!target.isValid()) return;
    }
    QTreeView::scrollTo(target, hint);
}

TreeView::~TreeView() = default;

void TreeView::SetTopMargin(int pixels) {
    topMargin_ = pixels;
    updateGeometries();
}

void TreeView::updateGeometries() {
    QTreeView::updateGeometries();
    const int top = (header()->isHidden() ? 0 : header()->sizeHint().height()) + topMargin_;
    if (viewportMargins().top() != top) setViewportMargins(0, top, 0, 0);
}

TreeModel& TreeView::Model() const { return adapter_->Model(); }

void TreeView::SetOpenDelay(int milliseconds) { openTimer_->setInterval(std::max(milliseconds, 0)); }

int TreeView::OpenDelay() const { return openTimer_->interval(); }

void TreeView::AskToOpen(int how) {
    if (how == kByKeyboard) {
        // Each move starts the rest again: only where the keys stop is opened.
        openTimer_->start();
    } else {
        OpenNow();
    }
}

void TreeView::OpenNow() {
    openTimer_->stop();
    if (Model().SelectedIndex() >= 0) emit OpenRequested();
}

QRect TreeView::ItemRect(std::int32_t index) const { return visualRect(ViewIndex(index)); }

QModelIndex TreeView::ViewIndex(std::int32_t index) const {
    return model() == filter_ ? filter_->ViewIndex(index) : adapter_->ToModelIndex(index);
}

std::int32_t TreeView::ItemIndex(const QModelIndex& viewIndex) const {
    return viewIndex.model() == filter_ ? filter_->ItemIndex(viewIndex) : adapter_->ToItemIndex(viewIndex);
}

void TreeView::SetSearch(const QString& typed) {
    if (Model::TreeQuery(typed) == filter_->Query()) return;
    TreeModel& model = Model();
    if (!filter_->Filtering()) {
        expandedBeforeSearch_.clear();
        for (std::int32_t i = 0; i < model.ItemCount(); ++i) {
            if (!model.ItemAt(i)->children.empty() && isExpanded(ViewIndex(i)))
                expandedBeforeSearch_.append(QPersistentModelIndex(adapter_->ToModelIndex(i)));
        }
    }
    if (Model::TreeQuery(typed).IsEmpty()) {
        // Back to the tree itself, all collapsed, before the filter lets go of its rows.
        ShowModel(adapter_);
        filter_->SetQuery(typed);
    } else {
        if (!filter_->SetQuery(typed)) return;
        ShowModel(filter_);
    }
    if (filter_->Filtering()) {
        // Expand the ancestors of the matches, and only those: expandAll would keep every
        // shown row as an expanded (persistent) index, which the next filter change then
        // has to carry along.
        scheduleDelayedItemsLayout();
        for (const std::int32_t parent : filter_->ShownParents()) ExpandWithinLimit(parent);
    } else {
        // Lay out once after all the expansions instead of once per expansion.
        scheduleDelayedItemsLayout();
        for (const QPersistentModelIndex& index : std::as_const(expandedBeforeSearch_)) {
            if (index.isValid()) ExpandWithinLimit(adapter_->ToItemIndex(index));
        }
        expandedBeforeSearch_.clear();
    }
    // The model's selection stays through the search; show it again where it is shown.
    const QModelIndex selected = ViewIndex(model.SelectedIndex());
    if (selected.isValid()) {
        selectionModel()->setCurrentIndex(selected, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (!filter_->Filtering()) scrollTo(selected);
    }
}

void TreeView::SelectByKeyboard(std::int32_t index) {
    const QModelIndex viewIndex = ViewIndex(index);
    if (!viewIndex.isValid()) return;
    HowScope scope(how_, kByKeyboard);
    selectionModel()->setCurrentIndex(viewIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(viewIndex);
}

void TreeView::ShowModelSelection() {
    const std::int32_t selected = Model().SelectedIndex();
    const QModelIndex viewIndex = ViewIndex(selected);
    showingModelSelection_ = true;
    if (viewIndex.isValid()) {
        selectionModel()->setCurrentIndex(viewIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        // Also when a search hides the selected item: no other row may look chosen.
        selectionModel()->clearSelection();
        selectionModel()->clearCurrentIndex();
    }
    showingModelSelection_ = false;
}

void TreeView::OnViewSelectionChanged() {
    if (showingModelSelection_) return;
    const QModelIndexList selected = selectionModel()->selectedRows();
    const std::int32_t index = selected.isEmpty() ? -1 : ItemIndex(selected.first());
    TreeModel& model = Model();
    const std::int32_t previous = model.SelectedIndex();
    if (adapter_->Updating() || filter_->Updating()) {
        // The selection moved because rows went away or a search hid them; the TreeModel
        // keeps its own selection through such changes.
        return;
    }
    model.SetSelectedIndex(index);
    if (index != previous) {
        const int how = how_;
        emit SelectionChanged(how);
        AskToOpen(how);
    }
}

QItemSelectionModel::SelectionFlags TreeView::selectionCommand(const QModelIndex& index, const QEvent* event) const {
    // Like the platform's tree control: one item is selected, and clicking it again (also
    // with Ctrl) or clicking empty space does not take the selection away.
    if (!index.isValid()) return QItemSelectionModel::NoUpdate;
    return QTreeView::selectionCommand(index, event) == QItemSelectionModel::NoUpdate
               ? QItemSelectionModel::NoUpdate
               : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void TreeView::mousePressEvent(QMouseEvent* event) {
    HowScope scope(how_, kByMouse);
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // A press on the row already highlighted selects nothing new in the view, but
            // the item it shows is the one the next command acts on.
            const std::int32_t item = ItemIndex(index);
            if (item >= 0 && item != Model().SelectedIndex()) {
                Model().SetSelectedIndex(item);
                emit SelectionChanged(how_);
                AskToOpen(how_);
            }
        }
        event->accept();
        return;
    }
    // A click on the item that a keyboard selection is resting on opens it now.
    const bool resting = openTimer_->isActive();
    const std::int32_t before = Model().SelectedIndex();
    const std::int32_t pressed = ItemIndex(indexAt(event->position().toPoint()));
    QTreeView::mousePressEvent(event);
    if (resting && openTimer_->isActive() && pressed >= 0 && pressed == before && Model().SelectedIndex() == before)
        OpenNow();
}

void TreeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        if (viewport()->rect().contains(event->position().toPoint())) emit RightButtonReleased();
        return;
    }
    HowScope scope(how_, kByMouse);
    QTreeView::mouseReleaseEvent(event);
}

void TreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A quick second right click is one more right press, not an expand or collapse.
    if (event->button() == Qt::RightButton) {
        mousePressEvent(event);
        return;
    }
    HowScope scope(how_, kByMouse);
    QTreeView::mouseDoubleClickEvent(event);
}

void TreeView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && filter_->Filtering()) {
        // Esc ends the search from the tree as from the field; whoever holds the query
        // clears it, and the tree shows everything even when nobody does.
        emit SearchCancelled();
        SetSearch(QString());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Asterisk) {
        // "*" expands every row below the current one at once, past any limit.
        event->ignore();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        OpenNow();
        event->accept();
        return;
    }
    HowScope scope(how_, kByKeyboard);
    QTreeView::keyPressEvent(event);
}

}  // namespace Ui
