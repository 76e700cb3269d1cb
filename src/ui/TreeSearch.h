#pragma once
#include <QObject>
#include <QPointer>

class QLabel;
class QLineEdit;

namespace Ui {

class TreeView;

// Binds the search field and its count label to the tree that is shown: typing filters
// that tree, Esc in the field (or in the tree during a search) clears it, Enter opens
// the first match (selected as the user selects with a key, so the tree's normal
// selection handler runs), and the label reads "共 N 项" (the matches, or all items
// without a query).
class TreeSearch : public QObject {
    Q_OBJECT
public:
    TreeSearch(QLineEdit& field, QLabel& countLabel, QObject* parent = nullptr);
    TreeSearch(const TreeSearch&) = delete;
    TreeSearch& operator=(const TreeSearch&) = delete;

    // The tree the field filters from now on; the current query is applied to it.
    void SetTree(TreeView* tree);
    TreeView* Tree() const { return tree_; }
    void OpenFirstMatch();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply();
    void ShowCount();

    QLineEdit& field_;
    QLabel& countLabel_;
    QPointer<TreeView> tree_;
    QMetaObject::Connection countConnection_;
    QMetaObject::Connection cancelConnection_;
};

}  // namespace Ui
