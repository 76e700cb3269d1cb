/*
 * A dialog listing the catalogue changes of the last refresh under three expanded headings (added,
 * removed, relinked), one row per change with its name, categories and link. Show refills the list
 * and brings the window forward. Closing only hides it, so one instance is reused, and
 * FindCatalogueChangesWindow finds it by object name among the owner's direct children. Each row
 * keeps the change's index under kIndexRole. Headings and removed rows keep -1, so activating them
 * emits nothing, while other rows emit ItemChosen with their index.
 */
#include "app/CatalogueChangesWindow.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/CodePage.h"

namespace App {
namespace {

// Both setObjectName and FindCatalogueChangesWindow use this name, so the two must stay the same.
constexpr char kWindowName[] = "目录变化窗口";

// Joins the category path, e.g. {"A", "B"} gives "A / B"; no categories give an empty text.
QString CategoriesText(const std::vector<Text>& categories) {
    QStringList names;
    for (const Text& category : categories) names << Platform::ToQString(category);
    return names.join(QStringLiteral(" / "));
}

// A relinked entry shows "old → new". A kind outside the three cases gives empty text.
QString LinkText(const Catalogue::CatalogueChange& change) {
    switch (change.kind) {
    case Catalogue::ChangeKind::Added:
        return Platform::ToQString(change.newLink);
    case Catalogue::ChangeKind::Removed:
        return Platform::ToQString(change.oldLink);
    case Catalogue::ChangeKind::Relinked:
        return Platform::ToQString(change.oldLink) + QStringLiteral(" → ") + Platform::ToQString(change.newLink);
    }
    return {};
}

// The heading's %1 takes the count, e.g. three changes give "新增（3）". A heading is added even with
// no changes, so all three groups always appear.
void AddGroup(QTreeWidget& list, const QString& heading, const std::vector<Catalogue::CatalogueChange>& changes,
              bool selectable) {
    auto* group = new QTreeWidgetItem(&list, QStringList{heading.arg(changes.size())});
    group->setData(0, CatalogueChangesWindow::kIndexRole, -1);
    group->setFirstColumnSpanned(true);
    for (const Catalogue::CatalogueChange& change : changes) {
        auto* row = new QTreeWidgetItem(
            group, QStringList{Platform::ToQString(change.name), CategoriesText(change.categories), LinkText(change)});
        row->setData(0, CatalogueChangesWindow::kIndexRole, selectable ? change.index : -1);
        // Tooltips show the full text of cells that a narrow column cuts off.
        for (int column = 0; column < 3; ++column) row->setToolTip(column, row->text(column));
    }
    group->setExpanded(true);
}

}  // namespace

CatalogueChangesWindow::CatalogueChangesWindow(QWidget* owner) : QDialog(owner) {
    setObjectName(QString::fromUtf8(kWindowName));
    setWindowTitle(QStringLiteral("目录变化"));
    // The dialog survives closing so that later calls can find and reuse it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(kWidth, kHeight);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("目录变化摘要"));
    summary_->setWordWrap(true);
    auto* hint = new QLabel(QStringLiteral("双击新增或链接变更的项目，可在目录中选中它"), this);
    hint->setObjectName(QStringLiteral("目录变化提示"));
    hint->setWordWrap(true);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("目录变化列表"));
    list_->setAccessibleName(QStringLiteral("上次刷新的目录变化"));
    list_->setColumnCount(3);
    list_->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("分类"), QStringLiteral("链接")});
    list_->setRootIsDecorated(true);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setStretchLastSection(true);
    list_->header()->resizeSection(0, 220);
    list_->header()->resizeSection(1, 200);
    hint->setBuddy(list_);
    // Enter on a row does what a double click does, for keyboard users.
    connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* row, int) { OnActivated(row); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    // Close hides rather than destroys, keeping the window for the next Show.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_);
    layout->addWidget(hint);
    layout->addWidget(list_, 1);
    layout->addWidget(buttons);
}

void CatalogueChangesWindow::Show(const Catalogue::CatalogueChanges& changes) {
    // The list is filled before showing so the old content is never displayed. raise and
    // activateWindow bring forward a window that is already open.
    Fill(changes);
    show();
    raise();
    activateWindow();
}

void CatalogueChangesWindow::Fill(const Catalogue::CatalogueChanges& changes) {
    const QString summary =
        changes.Empty() ? QStringLiteral("没有目录变化") : Platform::ToQString(Catalogue::ChangeSummary(changes));
    summary_->setText(summary);
    summary_->setAccessibleName(summary);
    // Without clearing, each refill would add another set of three headings.
    list_->clear();
    AddGroup(*list_, QStringLiteral("新增（%1）"), changes.added, true);
    AddGroup(*list_, QStringLiteral("移除（%1）"), changes.removed, false);
    AddGroup(*list_, QStringLiteral("链接变更（%1）"), changes.relinked, true);
}

void CatalogueChangesWindow::OnActivated(QTreeWidgetItem* row) {
    if (!row) return;
    const std::int32_t index = row->data(0, kIndexRole).toInt();
    // Headings and removed rows carry -1 and emit nothing.
    if (index >= 0) emit ItemChosen(index);
}

CatalogueChangesWindow* FindCatalogueChangesWindow(QWidget& owner) {
    // Returns null when the owner has no such direct child.
    return owner.findChild<CatalogueChangesWindow*>(QString::fromUtf8(kWindowName), Qt::FindDirectChildrenOnly);
}

}  // namespace App
