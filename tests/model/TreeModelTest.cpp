/*
 * Tests TreeModel, which numbers its items in pre-order: each item's whole subtree follows it
 * directly, so adding or deleting shifts the numbers of everything after. Additions go after the
 * last descendant of their parent, and a parent that names no item means the top level. The tests
 * check parent indices, levels, subtree sizes, selection and expansion through such changes, and
 * the notifications an observer hears. ExpectConsistent recomputes sizes and levels from parent
 * indices alone and compares them with ItemAt and SubtreeSize after every step of each TreeShapes
 * case. BulkChange folds the edits made inside it into one clearing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/TreeModel.h"

namespace {

// Top-level A and B; A has the children A1 and A2: A 0, A1 1, A2 2, B 3.
class TreeModelExample : public ::testing::Test {
protected:
    // AddItem returns the new index; nullopt and -1 both put an item at the top level.
    void SetUp() override {
        model.AddItem(std::nullopt, "A");
        model.AddItem(0, "A1");
        model.AddItem(0, "A2");
        model.AddItem(-1, "B");
    }
    std::vector<Text> Texts() const {
        std::vector<Text> out;
        for (int i = 0; i < model.ItemCount(); ++i) out.push_back(model.ItemText(i));
        return out;
    }
    Model::TreeModel model;
};

TEST_F(TreeModelExample, NumbersItemsInPreOrder) {
    EXPECT_EQ(Texts(), (std::vector<Text>{"A", "A1", "A2", "B"}));
    EXPECT_EQ(model.ParentIndex(2), 0);
    EXPECT_EQ(model.ParentIndex(3), -1);
    EXPECT_EQ(model.ItemCount(), 4);
}

TEST_F(TreeModelExample, AddingAChildRenumbersWhatFollows) {
    // A3 goes after A's last child A2, taking index 3, and B moves from 3 to 4.
    EXPECT_EQ(model.AddItem(0, "A3"), 3);
    EXPECT_EQ(model.ItemText(4), "B");
    EXPECT_EQ(model.ParentIndex(3), 0);
}

TEST_F(TreeModelExample, ParentThatNamesNoItemMeansTopLevel) {
    // -1, an index past the end and nullopt each append a top-level item at the end.
    for (std::optional<std::int32_t> parent : {std::optional<std::int32_t>(-1), std::optional<std::int32_t>(99),
                                               std::optional<std::int32_t>()}) {
        const std::int32_t index = model.AddItem(parent, "C");
        EXPECT_EQ(index, model.ItemCount() - 1);
        EXPECT_EQ(model.ParentIndex(index), -1);
    }
}

// Out-of-range indices read as empty text and parent -1, and setters, deletion and expansion
// ignore them.
TEST_F(TreeModelExample, IndicesNamingNoItemChangeNothing) {
    EXPECT_EQ(model.ItemText(4), "");
    EXPECT_EQ(model.ItemText(-1), "");
    model.SetItemText(4, "X");
    model.DeleteItem(4);
    model.ExpandItem(-1);
    model.DeleteItem(-1);
    EXPECT_EQ(Texts(), (std::vector<Text>{"A", "A1", "A2", "B"}));
    EXPECT_EQ(model.ParentIndex(-5), -1);
}

TEST_F(TreeModelExample, DeletingRemovesTheWholeSubtree) {
    // Deleting A also removes A1 and A2, so B becomes item 0, and a child added under it gets
    // index 1.
    model.DeleteItem(0);
    EXPECT_EQ(Texts(), (std::vector<Text>{"B"}));
    EXPECT_EQ(model.ParentIndex(0), -1);
    EXPECT_EQ(model.AddItem(0, "B1"), 1);
}

// Parents always come before their children, so replaying (parent, text) in index order appends
// each item at the end of its parent's subtree and gives back the same numbering.
TEST_F(TreeModelExample, RecordsInIndexOrderRebuildTheSameTree) {
    Model::TreeModel copy;
    for (int i = 0; i < model.ItemCount(); ++i) copy.AddItem(model.ParentIndex(i), model.ItemText(i));
    ASSERT_EQ(copy.ItemCount(), model.ItemCount());
    for (int i = 0; i < model.ItemCount(); ++i) {
        EXPECT_EQ(copy.ItemText(i), model.ItemText(i));
        EXPECT_EQ(copy.ParentIndex(i), model.ParentIndex(i));
    }
}

TEST_F(TreeModelExample, SelectionFollowsItsItem) {
    // B is at 3. A3 is inserted at 3 and pushes B to 4, deleting A1 brings B back to 3, and
    // deleting B itself leaves no selection; ClearItems also resets it.
    model.SetSelectedIndex(3);  // B
    model.AddItem(0, "A3");
    EXPECT_EQ(model.SelectedIndex(), 4);
    model.DeleteItem(1);
    EXPECT_EQ(model.SelectedIndex(), 3);
    EXPECT_EQ(model.ItemText(model.SelectedIndex()), "B");
    model.DeleteItem(3);
    EXPECT_EQ(model.SelectedIndex(), -1);
    model.SetSelectedIndex(0);
    model.ClearItems();
    EXPECT_EQ(model.SelectedIndex(), -1);
    EXPECT_EQ(model.ItemCount(), 0);
}

TEST_F(TreeModelExample, ExpandOnlyItemsWithChildren) {
    // B has no children, so expanding it is ignored; A1 was never expanded.
    model.ExpandItem(0);
    model.ExpandItem(3);
    EXPECT_TRUE(model.IsExpanded(0));
    EXPECT_FALSE(model.IsExpanded(3));
    EXPECT_FALSE(model.IsExpanded(1));
}

TEST(TreeModel, DeepAndWideTreesKeepConsistentNumbers) {
    Model::TreeModel model;
    // A chain ten deep, then siblings added under the middle of it.
    std::int32_t last = -1;
    // Each item goes under the one before, so d_i gets index i and level i.
    for (int i = 0; i < 10; ++i) last = model.AddItem(last, "d" + std::to_string(i));
    const std::int32_t added = model.AddItem(4, "x");
    EXPECT_EQ(added, 10);  // after item 4's descendants 5..9
    EXPECT_EQ(model.ParentIndex(added), 4);
    model.DeleteItem(7);  // removes 7, 8, 9
    EXPECT_EQ(model.ItemCount(), 8);
    // x moves from 10 to 7 after three items go, and item 6 is still d6 under d5.
    EXPECT_EQ(model.ItemText(7), "x");
    EXPECT_EQ(model.ParentIndex(7), 4);
    EXPECT_EQ(model.ParentIndex(6), 5);
}

// Every item's parent, level and subtree size, worked out from the parent indices alone:
// what the model keeps for them must agree after any sequence of additions and deletions.
void ExpectConsistent(const Model::TreeModel& model, const std::string& shape) {
    // Walking from the last item to the first completes each subtree size before it is added to
    // the parent. The assertion that a parent's index is lower is the pre-order rule, and it makes
    // sure the parent's slot is visited later.
    const std::int32_t count = model.ItemCount();
    std::vector<std::int32_t> size(static_cast<std::size_t>(count), 1);
    for (std::int32_t i = count - 1; i >= 0; --i) {
        const std::int32_t parent = model.ParentIndex(i);
        ASSERT_LT(parent, i) << shape << " item " << i;
        if (parent >= 0) size[static_cast<std::size_t>(parent)] += size[static_cast<std::size_t>(i)];
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const Model::TreeModel::Item* item = model.ItemAt(i);
        std::int32_t level = 0;
        // The level is the number of ancestors, found by following parents up to -1.
        for (std::int32_t up = model.ParentIndex(i); up >= 0; up = model.ParentIndex(up)) ++level;
        EXPECT_EQ(item->index, i) << shape;
        EXPECT_EQ(item->level, level) << shape << " item " << i;
        EXPECT_EQ(model.SubtreeSize(item), size[static_cast<std::size_t>(i)]) << shape << " item " << i;
    }
}

// A step: add an item under `parent` (nullopt: top level), or delete item `deleted`.
struct Step {
    // A step with deleted >= 0 is a deletion; otherwise it adds under parent.
    std::optional<std::int32_t> parent;
    std::int32_t deleted = -1;
};
Step Add(std::optional<std::int32_t> parent) { return Step{parent, -1}; }
Step Delete(std::int32_t index) { return Step{std::nullopt, index}; }

struct Shape {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::int32_t> parents;  // ParentIndex of every item at the end
};

std::vector<Step> Chain(int length, std::int32_t from = -1) {
    std::vector<Step> steps;
    // With from < 0, the first item is top level and each later one goes under the one before.
    // Chain(3) adds under nullopt, 0 and 1, giving items 0, 1 and 2 in a line.
    for (int i = 0; i < length; ++i) steps.push_back(Add(from < 0 && i == 0 ? std::nullopt : std::optional(from + i)));
    return steps;
}

// Steps are taken by value and returned with more appended.
std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

class TreeShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(TreeShapes, KeepParentsLevelsAndSubtreeSizes) {
    const Shape& shape = GetParam();
    Model::TreeModel model;
    for (const Step& step : shape.steps) {
        if (step.deleted >= 0)
            model.DeleteItem(step.deleted);
        else
            model.AddItem(step.parent, "x");
        // Checked after every step, so a broken number shows at the step that caused it.
        ExpectConsistent(model, shape.name);
    }
    std::vector<std::int32_t> parents;
    for (std::int32_t i = 0; i < model.ItemCount(); ++i) parents.push_back(model.ParentIndex(i));
    EXPECT_EQ(parents, shape.parents);
}

// Traced for ParentNamingNoItem: Add(7) with one item appends a top-level item at 1. Add(0) puts a
// child at 1 and pushes that item to 2, Add(-3) appends a top-level item at 3, and Add(2) puts a
// child of 2 at 3, giving {-1, 0, -1, 2, -1}.
INSTANTIATE_TEST_SUITE_P(
    Model, TreeShapes,
    ::testing::Values(
        Shape{"Example", {Add({}), Add(0), Add(0), Add(-1)}, {-1, 0, 0, -1}},
        Shape{"ChainThenBackUpTwoLevels", Then(Chain(5), {Add(2), Add(5)}), {-1, 0, 1, 2, 3, 2, 5}},
        Shape{"ChildUnderAClosedItemMovesTheRest", Then(Chain(4), {Add({}), Add(1), Add(5)}),
              {-1, 0, 1, 2, 1, -1, 5}},
        Shape{"DeletingTheLastSubtreeReopensTheEdge", Then(Chain(4), {Add(1), Delete(4), Add(3), Add(1)}),
              {-1, 0, 1, 2, 3, 1}},
        Shape{"DeletingTheWholeEdge", Then(Chain(3), {Add({}), Add(3), Delete(3), Add(2), Add({})}),
              {-1, 0, 1, 2, -1}},
        Shape{"DeletingAMiddleSubtree", Then(Chain(3), {Add(0), Add(3), Add({}), Delete(1), Add(1), Add(0)}),
              {-1, 0, 1, 1, 0, -1}},
        Shape{"DeletingEverythingThenAddingAgain", {Add({}), Add(0), Delete(0), Add({}), Add(0), Add(1)},
              {-1, 0, 1}},
        Shape{"ParentNamingNoItem", {Add({}), Add(7), Add(0), Add(-3), Add(2)}, {-1, 0, -1, 2, -1}}),
    [](const auto& info) { return info.param.name; });

TEST(TreeModel, AChainDeeperThanTheViewsLimitKeepsItsLevels) {
    Model::TreeModel model;
    std::int32_t last = -1;
    for (int i = 0; i < 1000; ++i) last = model.AddItem(last < 0 ? std::nullopt : std::optional(last), "d");
    // Item 499's descendants are 500 to 999, so its new child lands at 1000 with level 500. The
    // root's subtree then holds 1001 items and item 500's holds 500.
    const std::int32_t side = model.AddItem(499, "side");
    EXPECT_EQ(side, 1000);
    EXPECT_EQ(model.ItemAt(999)->level, 999);
    EXPECT_EQ(model.ItemAt(side)->level, 500);
    EXPECT_EQ(model.SubtreeSize(model.ItemAt(0)), 1001);
    EXPECT_EQ(model.SubtreeSize(model.ItemAt(500)), 500);
    ExpectConsistent(model, "chain");
}

// Records what an observer hears.
class Recorder : public Model::TreeModelObserver {
public:
    // Each notification becomes a string, so the whole order can be compared at once.
    std::vector<std::string> heard;
    void ItemAdded(std::int32_t parent, std::int32_t index) override {
        heard.push_back("added " + std::to_string(parent) + " " + std::to_string(index));
    }
    void ItemAboutToBeDeleted(std::int32_t index, std::int32_t count) override {
        heard.push_back("deleting " + std::to_string(index) + " " + std::to_string(count));
    }
    void ItemDeleted(std::int32_t index, std::int32_t count) override {
        heard.push_back("deleted " + std::to_string(index) + " " + std::to_string(count));
    }
    void ItemTextChanged(std::int32_t index) override { heard.push_back("text " + std::to_string(index)); }
    void ItemExpanded(std::int32_t index) override { heard.push_back("expanded " + std::to_string(index)); }
    void ItemsAboutToBeCleared() override { heard.push_back("clearing"); }
    void ItemsCleared() override { heard.push_back("cleared"); }
};

// The first expansion is heard at once. Inside the bulk change nothing is heard until the outer
// one ends; then come one clearing and cleared pair and a replay of every expanded item, A at 0
// and B at 3. Delete(5) removes C, which was added after B1 at 4. The text change after the bulk
// is heard alone.
TEST_F(TreeModelExample, ABulkChangeIsHeardAsOneClearingWithItsExpansionsAfter) {
    Recorder recorder;
    model.SetObserver(&recorder);
    model.ExpandItem(0);
    {
        Model::TreeModel::BulkChange bulk(model);
        {
            // The nested change ending reports nothing; only the outermost one ending does.
            Model::TreeModel::BulkChange inner(model);
            model.AddItem(3, "B1");
            model.SetItemText(1, "[x]A1");
        }
        model.ExpandItem(3);
        model.AddItem(std::nullopt, "C");
        model.DeleteItem(5);
        model.SetSelectedIndex(2);
    }
    model.SetItemText(0, "A");
    model.SetObserver(nullptr);
    // Every item the model has expanded is expanded again (A before the change as well).
    EXPECT_EQ(recorder.heard,
              (std::vector<std::string>{"expanded 0", "clearing", "cleared", "expanded 0", "expanded 3", "text 0"}));
    EXPECT_EQ(Texts(), (std::vector<Text>{"A", "[x]A1", "A2", "B", "B1"}));
    EXPECT_EQ(model.SelectedIndex(), 2);
}

}  // namespace
