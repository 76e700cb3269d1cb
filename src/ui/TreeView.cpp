#include "ui/TreeView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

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

}  // namespace

TreeView::TreeView(TreeModel& model, QWidget* parent)
    : QTreeView(parent), adapter_(new TreeItemModel(model, this)) {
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
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TreeView::OnViewSelectionChanged);
    connect(adapter_, &TreeItemModel::ExpandRequested, this, [this](const QModelIndex& index) { expand(index); });
}

TreeView::~TreeView() = default;

TreeModel& TreeView::Model() const { return adapter_->Model(); }

QRect TreeView::ItemRect(std::int32_t index) const { return visualRect(adapter_->ToModelIndex(index)); }

void TreeView::OnViewSelectionChanged() {
    const QModelIndexList selected = selectionModel()->selectedRows();
    const std::int32_t index = selected.isEmpty() ? -1 : adapter_->ToItemIndex(selected.first());
    TreeModel& model = Model();
    const std::int32_t previous = model.SelectedIndex();
    if (adapter_->Updating()) {
        // The selection moved because rows went away; the TreeModel keeps its own
        // selection through such changes.
        return;
    }
    model.SetSelectedIndex(index);
    if (index != previous) emit SelectionChanged(how_);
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
        if (index.isValid())
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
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
    HowScope scope(how_, kByKeyboard);
    QTreeView::keyPressEvent(event);
}

}  // namespace Ui
