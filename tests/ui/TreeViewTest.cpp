/*
 * Tests how Ui::TreeView turns mouse and keyboard input into selection and open events and how it
 * mirrors a Model::TreeModel. The fixture logs SelectionChanged with its how argument and the
 * model's selected index at emission, and also logs RightButtonReleased. In these tests how=1
 * comes from the mouse and how=0 from the keyboard. Tests check the order of these events and that
 * changes the program makes to the model raise none. They also check that texts, bold fonts,
 * expansion, accessibility rows and a large batch of changes all reach the view.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QTest>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "ui/TreeItemModel.h"
#include "model/TreeModel.h"
#include "ui/TreeView.h"

using TestSupport::Gbk;

namespace {

// A shown view over A (A1, A2) and B, with A expanded; the events the view raises are
// logged together with the model's selection at the moment each one is raised.
class TreeViewFixture : public ::testing::Test {
protected:
    // Parent -1 adds B at top level just as std::nullopt does for A, giving A 0, A1 1, A2 2 and B
    // 3.
    void SetUp() override {
        model.AddItem(std::nullopt, "A");
        model.AddItem(0, "A1");
        model.AddItem(0, "A2");
        model.AddItem(-1, "B");
        model.ExpandItem(0);
        view.resize(240, 300);
        view.show();
        QApplication::processEvents();
        QObject::connect(&view, &Ui::TreeView::SelectionChanged, [this](int how) {
            log.push_back("select how=" + std::to_string(how) + " index=" + std::to_string(model.SelectedIndex()));
        });
        QObject::connect(&view, &Ui::TreeView::RightButtonReleased, [this] { log.push_back("right released"); });
    }
    QPoint Centre(int index) const { return view.ItemRect(index).center(); }
    // A point near the bottom of the viewport, below the four rows, where a press hits no item.
    QPoint EmptySpace() const { return QPoint(20, view.viewport()->height() - 5); }

    Model::TreeModel model;
    Ui::TreeView view{model};
    std::vector<std::string> log;
};

// The selection is reported on the press, before the release, so a RightButtonReleased handler
// finds the item already selected in the model.
TEST_F(TreeViewFixture, RightPressOnAnItemSelectsItBeforeTheReleaseIsReported) {
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, Centre(2));
    EXPECT_EQ(log, (std::vector<std::string>{"select how=1 index=2"}));
    QTest::mouseRelease(view.viewport(), Qt::RightButton, {}, Centre(2));
    EXPECT_EQ(log, (std::vector<std::string>{"select how=1 index=2", "right released"}));
    EXPECT_EQ(model.SelectedIndex(), 2);
}

TEST_F(TreeViewFixture, RightPressOnEmptySpaceOnlyReportsTheRelease) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(1));
    log.clear();
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, EmptySpace());
    QTest::mouseRelease(view.viewport(), Qt::RightButton, {}, EmptySpace());
    // A right press on empty space leaves A1 selected and reports only the release.
    EXPECT_EQ(log, (std::vector<std::string>{"right released"}));
    EXPECT_EQ(model.SelectedIndex(), 1);
}

TEST_F(TreeViewFixture, RightPressOnTheSelectedItemReportsOnlyTheRelease) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(3));
    log.clear();
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, Centre(3));
    // Selecting the already selected item again raises no selection event.
    EXPECT_EQ(log, (std::vector<std::string>{"right released"}));
}

// Deleting the selected A1 makes the view move its highlight to A2 on its own, while the
// model has nothing selected.
int HighlightedItem(const Ui::TreeView& view) {
    // Model index of the view's first selected row, or -1; unlike model.SelectedIndex() this
    // reflects what the view highlights.
    const QModelIndexList rows = view.selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : view.ItemIndex(rows.first());
}

TEST_F(TreeViewFixture, RightPressOnTheHighlightedRowActsOnIt) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(1));
    model.DeleteItem(1);
    ASSERT_EQ(model.SelectedIndex(), -1);
    ASSERT_EQ(HighlightedItem(view), 1);  // A2
    log.clear();
    // A2 is highlighted but the model has nothing selected, so the press still selects it and
    // reports it before the release.
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, Centre(1));
    EXPECT_EQ(log, (std::vector<std::string>{"select how=1 index=1", "right released"}));
    EXPECT_EQ(model.SelectedIndex(), 1);
}

TEST_F(TreeViewFixture, ShowModelSelectionHighlightsTheModelsItemWithoutReportingIt) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(1));
    model.DeleteItem(1);
    log.clear();
    // With no model selection, ShowModelSelection clears both the highlight and the current index.
    // After SetSelectedIndex it highlights B, and neither call logs anything.
    view.ShowModelSelection();
    EXPECT_EQ(HighlightedItem(view), -1);
    EXPECT_FALSE(view.selectionModel()->currentIndex().isValid());
    model.SetSelectedIndex(2);  // B
    view.ShowModelSelection();
    EXPECT_EQ(HighlightedItem(view), 2);
    EXPECT_TRUE(log.empty());
}

TEST_F(TreeViewFixture, MouseAndKeyboardSelectionsTellHowTheyCame) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(1));
    view.setFocus();
    // Each arrow key moves one row and reports how=0, against how=1 for the click.
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(log, (std::vector<std::string>{"select how=1 index=1", "select how=0 index=2", "select how=0 index=3"}));
}

// A click or Enter asks to open at once; a keyboard selection only once it rests (the
// rest's length is driven here through the delay), so selections passed over ask nothing.
TEST_F(TreeViewFixture, OpeningIsAskedForByAClickEnterOrAKeyboardSelectionThatRests) {
    EXPECT_EQ(view.OpenDelay(), 600);
    QObject::connect(&view, &Ui::TreeView::OpenRequested,
                     [this] { log.push_back("open index=" + std::to_string(model.SelectedIndex())); });
    // One hour in milliseconds, so no keyboard selection rests long enough to open during the
    // test.
    constexpr int kNoRest = 3600 * 1000;
    view.SetOpenDelay(kNoRest);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(1));
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_Down);
    // With the long delay, running events here opens neither 2 nor 3.
    QApplication::processEvents();
    // Clicked while resting on it: opened now.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(3));
    // Of the two clicks on the already selected 3, only a single open is logged and no selection.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(3));
    QTest::keyClick(&view, Qt::Key_Up);
    // Return opens 2, which Up just selected, at once. Down then selects 3, which opens only once
    // the delay is cut to 0 and events run.
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Down);
    view.SetOpenDelay(0);
    QApplication::processEvents();
    // A right press selects A with how=1 and, as a mouse selection, asks to open it at once.
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, Centre(0));
    EXPECT_EQ(log, (std::vector<std::string>{"select how=1 index=1", "open index=1", "select how=0 index=2",
                                             "select how=0 index=3", "open index=3", "select how=0 index=2",
                                             "open index=2", "select how=0 index=3", "open index=3",
                                             "select how=1 index=0", "open index=0"}));
}

TEST_F(TreeViewFixture, ClickingTheSelectedItemAgainKeepsItSelected) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(2));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, Centre(2));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, EmptySpace());
    // Neither the ctrl-click on the selected item nor the click on empty space changes or reports
    // anything, so A2 stays selected.
    EXPECT_EQ(log, (std::vector<std::string>{"select how=1 index=2"}));
    EXPECT_EQ(model.SelectedIndex(), 2);
}

TEST_F(TreeViewFixture, ProgramChangesToTheTreeRaiseNoSelectionEvent) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(3));
    log.clear();
    model.DeleteItem(1);  // an item before the selected one: B moves to index 2
    EXPECT_EQ(model.SelectedIndex(), 2);
    // After the shift the view still has exactly one selected row.
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
    model.DeleteItem(2);  // the selected item itself
    EXPECT_EQ(model.SelectedIndex(), -1);
    model.ClearItems();
    QApplication::processEvents();
    EXPECT_TRUE(log.empty());
}

TEST_F(TreeViewFixture, ShowsTextsBoldItemsAndExpansionOfTheModel) {
    // The third argument marks the item bold. Appended after B, it takes index 4 and its child
    // index 5.
    const std::int32_t bold = model.AddItem(std::nullopt, Gbk("标准图集"), true);
    model.AddItem(bold, Gbk("甲图集"));
    const QModelIndex index = view.ViewIndex(bold);
    EXPECT_EQ(index.data().toString(), QString::fromUtf8("标准图集"));
    EXPECT_TRUE(index.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(view.ViewIndex(0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(view.isExpanded(index));
    model.ExpandItem(bold);
    // Expanding in the model expands the view at once, without events being processed.
    EXPECT_TRUE(view.isExpanded(index));
    model.SetItemText(bold + 1, Gbk("[√]甲图集"));
    // A text change reaches the view's display data at once.
    EXPECT_EQ(view.ViewIndex(bold + 1).data().toString(), QString::fromUtf8("[√]甲图集"));
}

TEST_F(TreeViewFixture, ItemsAreAccessibleRowsWithTheirText) {
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    std::vector<std::string> texts;
    // Only TreeItem children are collected, since the tree's accessible children may include other
    // roles; the names come out in display order.
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* child = tree->child(i);
        if (child->role() == QAccessible::TreeItem) texts.push_back(child->text(QAccessible::Name).toStdString());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "A1", "A2", "B"}));
}

// A load of many items arrives in one go; the view must end up showing exactly the
// model: every item, the expansion and the selection, without raising selection events.
TEST_F(TreeViewFixture, ALargeLoadEndsWithTheViewShowingTheWholeModel) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(3));
    log.clear();
    // Each group adds a parent and one child, so 1000 items join the first four.
    const int groups = 500;
    for (int g = 0; g < groups; ++g) {
        const std::int32_t parent = model.AddItem(std::nullopt, "group " + std::to_string(g));
        model.AddItem(parent, "child");
    }
    for (std::int32_t i = 0; i < model.ItemCount(); ++i) model.ExpandItem(i);
    // Items alternate group, child from index 4, so odd indices from 5 on are children, while 1
    // and 3 are A1 and B.
    for (std::int32_t i = 1; i < model.ItemCount(); i += 2) model.SetItemText(i, "[x]" + model.ItemText(i));
    QApplication::processEvents();

    // Top level holds A, B and the 500 groups; the last group sits two below the item count and
    // its child is the last item.
    EXPECT_EQ(view.model()->rowCount(), 2 + groups);
    const QModelIndex lastGroup = view.ViewIndex(model.ItemCount() - 2);
    EXPECT_TRUE(view.isExpanded(lastGroup));
    EXPECT_EQ(view.model()->rowCount(lastGroup), 1);
    EXPECT_EQ(view.ViewIndex(model.ItemCount() - 1).data().toString(), QStringLiteral("[x]child"));
    const QModelIndexList selected = view.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // B stays selected at index 3 through the whole load, and no event is logged.
    EXPECT_EQ(view.ItemIndex(selected.first()), 3);
    EXPECT_TRUE(log.empty());
}

}  // namespace
