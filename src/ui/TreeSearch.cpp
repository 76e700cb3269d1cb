/*
 * Keeps a search field and count label in step with whichever TreeView is set: edits re-filter
 * that tree, Enter opens its first match, and a key filter on the field handles Esc and Down.
 * SetTree moves the count and cancel connections to the new tree, so only the current tree can
 * rewrite the label or clear the field.
 */
#include "ui/TreeSearch.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "ui/TreeFilterProxy.h"
#include "ui/TreeView.h"

namespace Ui {

TreeSearch::TreeSearch(QLineEdit& field, QLabel& countLabel, QObject* parent)
    : QObject(parent), field_(field), countLabel_(countLabel) {
    connect(&field_, &QLineEdit::textChanged, this, &TreeSearch::Apply);
    connect(&field_, &QLineEdit::returnPressed, this, &TreeSearch::OpenFirstMatch);
    field_.installEventFilter(this);
}

void TreeSearch::SetTree(TreeView* tree) {
    // The same tree again only re-applies the query, so its connections are not made twice.
    if (tree == tree_) {
        Apply();
        return;
    }
    // Without these, the old tree's match count would keep rewriting the label.
    disconnect(countConnection_);
    disconnect(cancelConnection_);
    tree_ = tree;
    if (tree_) {
        countConnection_ = connect(&tree_->Filter(), &TreeFilterProxy::MatchCountChanged, this, &TreeSearch::ShowCount);
        // Clearing the field emits textChanged, so Apply runs with empty text and field and tree
        // agree.
        cancelConnection_ = connect(tree_, &TreeView::SearchCancelled, &field_, &QLineEdit::clear);
    }
    Apply();
}

void TreeSearch::Apply() {
    if (tree_) tree_->SetSearch(field_.text());
    ShowCount();
}

void TreeSearch::ShowCount() {
    // With no tree, or a destroyed one (tree_ is a QPointer), the label shows 0.
    const int count = tree_ ? tree_->Filter().MatchCount() : 0;
    countLabel_.setText(QStringLiteral("共 %1 项").arg(count));
}

void TreeSearch::OpenFirstMatch() {
    // Without a query, Enter in the field does nothing.
    if (!tree_ || !tree_->Filter().Filtering()) return;
    const std::int32_t first = tree_->Filter().FirstMatch();
    if (first < 0) return;
    tree_->SelectByKeyboard(first);
    // Enter asks for the item, as Enter in the tree does: it opens without waiting for a rest.
    tree_->OpenSelection();
}

bool TreeSearch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Esc on an empty field is not consumed and falls through to the default handling.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !field_.text().isEmpty()) {
            field_.clear();
            return true;
        }
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier && tree_) {
            // From the field straight into the list it filters.
            tree_->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace Ui
