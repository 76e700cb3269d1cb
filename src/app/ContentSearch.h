#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "index/ContentQuery.h"

class QLabel;
class QLineEdit;
class QListView;
class QStandardItemModel;
class QWidget;

namespace Index {
class ContentIndex;
}

namespace App {

class MainWindow;

// The search in the atlases' contents, a second mode of the search above the trees:
// 内容搜索框 takes the place of 搜索框 (and its count), and the list 内容搜索结果 that of the
// tree, with a line on the index's progress above it and one on scanned sheets below.
// Ctrl+Shift+F enters the mode, Esc in an empty field or Ctrl+F leaves it. Each keystroke
// starts a query off the window thread that replaces the one before; Enter or a double
// click on a row opens its atlas, online or local, at its page with the hit marked.
class ContentSearch : public QObject {
    Q_OBJECT
public:
    // `treeField` and `treeCount` are the tree search's field and count label; `treePane`
    // holds the trees, which the list covers.
    ContentSearch(MainWindow& window, QLineEdit& treeField, QWidget& treeCount, QWidget& treePane);
    ~ContentSearch() override;

    // Opens the index of the data folder and starts following the atlas folders.
    void StartIndex();
    void Enter();
    void Leave();
    bool Active() const { return active_; }
    // A mode switch shows its tree again: keep it under the list while the mode is on.
    void KeepTreesCovered();
    // Opens the hit in `row` of the list.
    void OpenRow(int row);

    Index::ContentIndex* ContentIndexOrNull() { return index_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Query(const QString& text);
    void TakeAnswer(int query, const std::vector<Index::ContentHit>& hits, bool finished);
    void ShowStatus();

    MainWindow& window_;
    QLineEdit& treeField_;
    QWidget& treeCount_;
    QLineEdit* field_;
    QWidget* panel_;
    QLabel* status_;
    QListView* list_;
    QStandardItemModel* results_;
    QLabel* scanned_;
    Index::ContentIndex* index_ = nullptr;
    bool active_ = false;
    int shownQuery_ = 0;     // whose hits the list holds
    bool queryDone_ = true;  // the query the list shows has given all it has
    int hitCount_ = 0;
    int failedQuery_ = 0;  // the query that failed last, and why
    QString failure_;
    // While the index grows, the query shown is asked again now and then, so the list
    // takes in what was read since.
    QTimer requery_;
    int doneAtQuery_ = -1;
};

}  // namespace App
