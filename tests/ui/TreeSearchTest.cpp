/*
 * Exercises the search filter of a Ui::TreeView over a seven-item catalogue model. A fixture shows
 * the view and logs each SelectionChanged together with the model's selected index at that moment.
 * Parameterised cases send queries through SetSearch and compare three things with expected model
 * indices: the rows reachable by indexBelow, the filter's MatchCount and FirstMatch, and the
 * background highlight. They also check that the model's texts are left unchanged. Further tests
 * change the model during a search, press Esc, and drive the view through a QLineEdit and QLabel
 * bound by Ui::TreeSearch, whose label shows the match count.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBrush>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "model/TreeModel.h"
#include "support/TempDir.h"
#include "ui/TreeFilterProxy.h"
#include "ui/TreeSearch.h"
#include "ui/TreeView.h"

using TestSupport::Gbk;

namespace {

// A shown view over a small catalogue; 建筑 (4) is collapsed, the rest expanded:
//   0 标准图集
//   1   [×]混凝土结构
//   2     [×]16G101-1 平法制图规则
//   3     [√]16G101-2 现浇混凝土板式楼梯
//   4   [×]建筑
//   5     [×]西南11J412 楼梯
//   6     [×]05J909 工程做法
class TreeSearchFixture : public ::testing::Test {
protected:
    // Items are added parent-first, so each parent argument is an index an earlier AddItem
    // returned. 建筑 is left unexpanded so the tests can see a search open it.
    void SetUp() override {
        model.AddItem(std::nullopt, Gbk("标准图集"));
        model.AddItem(0, Gbk("[×]混凝土结构"));
        model.AddItem(1, Gbk("[×]16G101-1 平法制图规则"));
        model.AddItem(1, Gbk("[√]16G101-2 现浇混凝土板式楼梯"));
        model.AddItem(0, Gbk("[×]建筑"));
        model.AddItem(4, Gbk("[×]西南11J412 楼梯"));
        model.AddItem(4, Gbk("[×]05J909 工程做法"));
        model.ExpandItem(0);
        model.ExpandItem(1);
        view.resize(240, 300);
        view.show();
        QApplication::processEvents();
        // The connection is made only after events are processed, so nothing the view emits while
        // being shown reaches the log.
        QObject::connect(&view, &Ui::TreeView::SelectionChanged, [this](int how) {
            // The model's index is read when the signal fires, so the log shows whether the model
            // was already updated when the view announced the change.
            log.push_back("select how=" + std::to_string(how) + " index=" + std::to_string(model.SelectedIndex()));
        });
    }
    // The model indices of the rows the view shows, top to bottom (expanded rows only).
    std::vector<int> ShownRows() const {
        std::vector<int> rows;
        // indexBelow skips children of collapsed rows and rows the filter drops, and the loop ends
        // at the invalid index past the last row. Unfiltered, this gives 0,1,2,3,4, since 5 and 6
        // sit under the collapsed 建筑.
        for (QModelIndex index = view.model()->index(0, 0); index.isValid(); index = view.indexBelow(index))
            rows.push_back(view.ItemIndex(index));
        return rows;
    }
    std::vector<Text> Texts() const {
        std::vector<Text> texts;
        // Snapshot of every item's text by model index, used to prove that a search never rewrites
        // items.
        for (int i = 0; i < model.ItemCount(); ++i) texts.push_back(model.ItemText(i));
        return texts;
    }
    // A row counts as highlighted when its BackgroundRole data converts to a QBrush; non-matching
    // shown rows are expected to give none.
    bool Highlighted(int index) const { return view.ViewIndex(index).data(Qt::BackgroundRole).canConvert<QBrush>(); }
    int SelectedRow() const {
        // Reads the view's selection rather than the model's, so it can differ from
        // model.SelectedIndex() when the selected item is filtered out; -1 means no row is
        // selected.
        const QModelIndexList rows = view.selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : view.ItemIndex(rows.first());
    }
    void Click(int index) {
        // Clicks the centre of the item's rectangle in viewport coordinates, so the item has to be
        // shown for the click to land on it.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.ItemRect(index).center());
        QApplication::processEvents();
    }

    Model::TreeModel model;
    // Declared after model, so it is constructed after, and destroyed before, the model it shows.
    Ui::TreeView view{model};
    std::vector<std::string> log;
};

// One query with the model indices expected to show, top to bottom, and the matches among them, in
// order; the first match is the expected FirstMatch.
struct ShownCase {
    const char* query;  // UTF-8
    std::vector<int> shown;
    std::vector<int> matches;
};

class SearchShows : public TreeSearchFixture, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(SearchShows, TheMatchesWithTheirAncestorsExpandedAndLeavesTheModelAlone) {
    const ShownCase& c = GetParam();
    const std::vector<Text> before = Texts();
    view.SetSearch(QString::fromUtf8(c.query));
    QApplication::processEvents();
    EXPECT_EQ(ShownRows(), c.shown) << c.query;
    // MatchCount counts only matches, not the ancestors shown to reach them: for 16G it is 2
    // although 4 rows show.
    EXPECT_EQ(view.Filter().MatchCount(), static_cast<int>(c.matches.size()));
    EXPECT_EQ(view.Filter().FirstMatch(), c.matches.empty() ? -1 : c.matches.front());
    // Only shown rows are checked, because a hidden row has no view index to ask for a background.
    for (int i : c.shown) {
        const bool match = std::find(c.matches.begin(), c.matches.end(), i) != c.matches.end();
        EXPECT_EQ(Highlighted(i), match) << "item " << i;
    }
    EXPECT_EQ(Texts(), before);
    EXPECT_EQ(model.ItemCount(), 7);
}

// Cases 2–4 show the matching rules. '楼梯 16g' needs both words and ignores case, so only item 3
// qualifies. The full-width '１６Ｇ１０１－２' still finds item 3. '√' finds nothing although item 3
// carries [√], so the bracketed mark is not searched. Case 6 shows that a match does not reveal
// its children: '混凝土' matches category 1 and item 3 but leaves item 2 hidden.
INSTANTIATE_TEST_SUITE_P(
    Queries, SearchShows,
    ::testing::Values(ShownCase{"16G", {0, 1, 2, 3}, {2, 3}},
                      // 建筑 was collapsed; it opens to show its match.
                      ShownCase{"楼梯", {0, 1, 3, 4, 5}, {3, 5}},
                      ShownCase{"楼梯 16g", {0, 1, 3}, {3}},
                      ShownCase{"１６Ｇ１０１－２", {0, 1, 3}, {3}},
                      ShownCase{"j", {0, 4, 5, 6}, {5, 6}},
                      ShownCase{"√", {}, {}},
                      ShownCase{"混凝土", {0, 1, 3}, {1, 3}},
                      ShownCase{"没有这个图集", {}, {}}),
    [](const auto& info) { return "query" + std::to_string(info.index); });

TEST_F(TreeSearchFixture, EveryItemShowsItsWholeTextAsATooltip) {
    view.SetSearch(QStringLiteral("楼梯"));
    // Items 0, 3 and 5 give their full model text, mark included, through ToolTipRole while the 楼梯
    // search is active.
    for (int i : {0, 3, 5}) EXPECT_EQ(Gbk(view.ViewIndex(i).data(Qt::ToolTipRole).toString().toStdString()), model.ItemText(i));
}

TEST_F(TreeSearchFixture, EmptyQueryShowsTheWholeTreeAsBefore) {
    const std::vector<int> whole = ShownRows();
    EXPECT_EQ(whole, (std::vector<int>{0, 1, 2, 3, 4}));
    view.SetSearch(QStringLiteral("楼梯"));
    // A query of blanks counts as no query, so MatchCount returns to all 7 items and no row keeps
    // a highlight.
    view.SetSearch(QStringLiteral("  "));
    QApplication::processEvents();
    EXPECT_EQ(ShownRows(), whole);  // 建筑 collapsed again, as it was
    EXPECT_EQ(view.Filter().MatchCount(), 7);
    EXPECT_FALSE(Highlighted(2));
}

TEST_F(TreeSearchFixture, SelectingAFilteredItemSelectsThatItemOfTheModel) {
    view.SetSearch(QStringLiteral("楼梯"));
    QApplication::processEvents();
    Click(5);
    // The click lands on a filtered row yet reports model index 5 with how=1, so the view maps its
    // filtered rows back to model indices.
    EXPECT_EQ(log, (std::vector<std::string>{"select how=1 index=5"}));
    EXPECT_EQ(model.SelectedIndex(), 5);

    log.clear();
    // Ending the search keeps item 5 selected in the model and the view, raises no event, and
    // scrolls the item into the viewport.
    view.SetSearch(QString());
    QApplication::processEvents();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(model.SelectedIndex(), 5);
    EXPECT_EQ(SelectedRow(), 5);
    EXPECT_TRUE(view.viewport()->rect().contains(view.ItemRect(5)));
}

TEST_F(TreeSearchFixture, ASearchThatHidesTheSelectedItemKeepsItSelectedWithoutEvents) {
    Click(2);
    log.clear();
    // The 楼梯 search hides item 2, so the view loses its selected row while the model keeps index
    // 2. Clearing the search restores the row, still without any event.
    view.SetSearch(QStringLiteral("楼梯"));
    QApplication::processEvents();
    EXPECT_EQ(model.SelectedIndex(), 2);
    EXPECT_EQ(SelectedRow(), -1);
    view.SetSearch(QString());
    QApplication::processEvents();
    EXPECT_EQ(SelectedRow(), 2);
    EXPECT_TRUE(log.empty());
}

TEST_F(TreeSearchFixture, ChangesToTheModelDuringASearchAreFilteredToo) {
    view.SetSearch(QStringLiteral("楼梯"));
    const std::int32_t added = model.AddItem(1, Gbk("[×]22G101-2 楼梯"));
    model.AddItem(1, Gbk("[×]22G101-3 基础"));
    QApplication::processEvents();
    // Three matches: the two 楼梯 items already there plus the added one; the added 基础 item is a
    // non-match and gets no view index.
    EXPECT_EQ(view.Filter().MatchCount(), 3);
    EXPECT_EQ(view.model()->rowCount(view.ViewIndex(1)), 2);  // 16G101-2 and the new one, each once
    EXPECT_TRUE(view.ViewIndex(added).isValid());
    EXPECT_FALSE(view.ViewIndex(added + 1).isValid());

    model.SetItemText(2, Gbk("[√]16G101-1 平法楼梯"));  // a new name that now matches
    EXPECT_EQ(view.Filter().MatchCount(), 4);
    EXPECT_TRUE(view.ViewIndex(2).isValid());
    model.SetItemText(3, Gbk("[×]16G101-2 现浇混凝土板式楼梯"));  // only the mark changes
    // The count stays at 4 because the bracketed mark is not searched, as the √ query case also
    // shows.
    EXPECT_EQ(view.Filter().MatchCount(), 4);

    model.DeleteItem(4);  // 建筑 and its 楼梯
    EXPECT_EQ(view.Filter().MatchCount(), 3);
    EXPECT_EQ(view.Filter().FirstMatch(), 2);
    // ClearItems leaves nothing to match, and an item added afterwards is filtered at once as a
    // single top-level row.
    model.ClearItems();
    EXPECT_EQ(view.Filter().MatchCount(), 0);
    model.AddItem(std::nullopt, Gbk("楼梯"));
    EXPECT_EQ(view.Filter().MatchCount(), 1);
    EXPECT_EQ(view.model()->rowCount(), 1);
}

// Changes that show or hide a hidden category (its first match comes, its last goes) take
// effect once events are processed.
TEST_F(TreeSearchFixture, CategoriesFollowTheirMatchesDuringASearch) {
    view.SetSearch(QStringLiteral("16G"));
    QApplication::processEvents();
    ASSERT_EQ(ShownRows(), (std::vector<int>{0, 1, 2, 3}));

    const std::int32_t added = model.AddItem(4, Gbk("[×]16G908-1 建筑物抗震构造详图"));  // under the hidden 建筑
    QApplication::processEvents();
    // 建筑 shows as the ancestor of the new match, while its non-matching child at index 5 stays
    // hidden.
    EXPECT_TRUE(view.ViewIndex(4).isValid());
    EXPECT_TRUE(view.ViewIndex(added).isValid());
    EXPECT_FALSE(view.ViewIndex(5).isValid());

    model.DeleteItem(added);  // 建筑's only match goes
    QApplication::processEvents();
    EXPECT_FALSE(view.ViewIndex(4).isValid());

    model.SetItemText(6, Gbk("[×]16G909 工程做法"));  // renamed into a match under the hidden 建筑
    QApplication::processEvents();
    EXPECT_TRUE(view.ViewIndex(4).isValid());
    EXPECT_TRUE(view.ViewIndex(6).isValid());

    model.SetItemText(6, Gbk("[×]05J909 工程做法"));  // and out again
    QApplication::processEvents();
    EXPECT_FALSE(view.ViewIndex(6).isValid());
    EXPECT_FALSE(view.ViewIndex(4).isValid());
    // Only the two 16G items under 混凝土结构 still match.
    EXPECT_EQ(view.Filter().MatchCount(), 2);
}

// Rows are told apart as leaves or parents as they are now: a row that gains its first
// child, with or without a search, opens to show it.
TEST_F(TreeSearchFixture, ALeafThatGainsAChildOpensToShowIt) {
    // A child added under the leaf 16G101-1 is inserted right after it at index 3, shifting later
    // items by one, so 建筑 becomes 5.
    const std::int32_t child = model.AddItem(2, Gbk("[×]16G101-1 附录"));
    model.ExpandItem(2);
    QApplication::processEvents();
    ASSERT_EQ(child, 3);
    EXPECT_EQ(ShownRows(), (std::vector<int>{0, 1, 2, 3, 4, 5}));  // 建筑 (5) stays collapsed

    view.SetSearch(QStringLiteral("16G"));
    QApplication::processEvents();
    // Item 4 is now 16G101-2. Its new child matches 16G and takes index 5, so item 4 must open to
    // show it, while 建筑 (now 6) holds no match and stays hidden.
    const std::int32_t grandchild = model.AddItem(4, Gbk("[×]16G101-2 附录"));
    model.ExpandItem(4);
    QApplication::processEvents();
    ASSERT_EQ(grandchild, 5);
    EXPECT_EQ(ShownRows(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// Esc in the tree ends the search as Esc in the field does; the tree then shows everything
// also when no field holds the query.
TEST_F(TreeSearchFixture, EscInTheTreeEndsTheSearch) {
    view.SetSearch(QStringLiteral("楼梯"));
    QApplication::processEvents();
    Click(5);
    log.clear();
    // Esc has to reach the view itself, so focus is moved there first. The search then ends with
    // item 5 still selected in the model and the view.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(view.Filter().Filtering());
    EXPECT_EQ(view.Filter().MatchCount(), 7);
    EXPECT_EQ(model.SelectedIndex(), 5);
    EXPECT_EQ(SelectedRow(), 5);
    EXPECT_TRUE(view.viewport()->rect().contains(view.ItemRect(5)));
    QTest::keyClick(&view, Qt::Key_Escape);  // nothing left to clear
    EXPECT_EQ(model.SelectedIndex(), 5);
    // Neither Esc press raises a selection event.
    EXPECT_TRUE(log.empty());
}

// The field and its label drive the view like the user does.
class SearchFieldFixture : public TreeSearchFixture {
protected:
    void SetUp() override {
        TreeSearchFixture::SetUp();
        // Bound only after the base SetUp has built and shown the view; from then on, edits to the
        // field filter the view and update the label.
        search.SetTree(&view);
    }
    QLineEdit field;
    QLabel label;
    // Declared after field and label, so both exist when it is constructed.
    Ui::TreeSearch search{field, label};
};

TEST_F(SearchFieldFixture, CountsEnterOpensTheFirstMatchAndEscClears) {
    // The label reads 共 N 项 with N the MatchCount, which is all 7 items when there is no query.
    EXPECT_EQ(label.text().toStdString(), "共 7 项");
    field.setText(QStringLiteral("楼梯"));
    EXPECT_EQ(label.text().toStdString(), "共 2 项");
    QTest::keyClick(&field, Qt::Key_Return);
    // Return selects the first match, 3, with how=0, the same value keyboard selection gives in
    // the view.
    EXPECT_EQ(log, (std::vector<std::string>{"select how=0 index=3"}));
    QTest::keyClick(&field, Qt::Key_Escape);
    // Esc empties the field and the count returns to 7, while the selection made through Return
    // stays and no further event is logged.
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_EQ(label.text().toStdString(), "共 7 项");
    EXPECT_EQ(model.SelectedIndex(), 3);
    EXPECT_EQ(SelectedRow(), 3);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(SearchFieldFixture, EscInTheTreeClearsTheField) {
    field.setText(QStringLiteral("楼梯"));
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_EQ(label.text().toStdString(), "共 7 项");
    EXPECT_FALSE(view.Filter().Filtering());
}

TEST_F(SearchFieldFixture, EnterWithoutAMatchOrAQueryOpensNothing) {
    // Return with an empty field, and again with a query that matches nothing, must neither select
    // nor log; the model keeps its starting -1.
    QTest::keyClick(&field, Qt::Key_Return);
    field.setText(QString::fromUtf8("没有"));
    EXPECT_EQ(label.text().toStdString(), "共 0 项");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(model.SelectedIndex(), -1);
}

TEST_F(SearchFieldFixture, AnotherTreeTakesTheQueryAndTheCount) {
    field.setText(QStringLiteral("16G"));
    Model::TreeModel other;
    other.AddItem(std::nullopt, Gbk("16G101-1.pdf"));
    other.AddItem(std::nullopt, Gbk("b.pdf"));
    Ui::TreeView otherView(other);
    // Switching trees applies the current query to the new view, so the label counts its one 16G
    // item and one row shows. Switching back gives the count of 2 again.
    search.SetTree(&otherView);
    EXPECT_EQ(label.text().toStdString(), "共 1 项");
    EXPECT_EQ(otherView.model()->rowCount(), 1);
    search.SetTree(&view);
    EXPECT_EQ(label.text().toStdString(), "共 2 项");
}

}  // namespace
