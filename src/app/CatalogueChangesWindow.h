#pragma once
#include <QDialog>
#include <cstdint>

#include "catalogue/CatalogueChanges.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace App {

// 目录变化窗口: the added, removed and re-linked items of the last refresh, each with its
// categories and link, under one heading per kind. It is a window beside the main window
// (not modal), so the user can look at the tree while it is open; a double click on an
// added or re-linked item raises ItemChosen with the item's index in the online tree.
class CatalogueChangesWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 760;
    static constexpr int kHeight = 420;
    // Rows of items carry their online-tree index under this role (-1: none to select).
    static constexpr int kIndexRole = Qt::UserRole + 1;

    explicit CatalogueChangesWindow(QWidget* owner);
    CatalogueChangesWindow(const CatalogueChangesWindow&) = delete;
    CatalogueChangesWindow& operator=(const CatalogueChangesWindow&) = delete;

    // Fills the window with `changes` and shows it in front.
    void Show(const Catalogue::CatalogueChanges& changes);
    // Fills it without showing it (a refresh while it is open).
    void Fill(const Catalogue::CatalogueChanges& changes);
    QTreeWidget* List() const { return list_; }
    QLabel* Summary() const { return summary_; }

signals:
    void ItemChosen(std::int32_t index);

private:
    void OnActivated(QTreeWidgetItem* row);

    QLabel* summary_ = nullptr;
    QTreeWidget* list_ = nullptr;
};

// The changes window of the main window `owner`, or null when it was never opened.
CatalogueChangesWindow* FindCatalogueChangesWindow(QWidget& owner);

}  // namespace App
