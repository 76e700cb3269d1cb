#include <gtest/gtest.h>

#include "model/TreeModel.h"

namespace {

// Top-level A and B; A has the children A1 and A2: A 0, A1 1, A2 2, B 3.
class TreeModelExample : public ::testing::Test {
protected:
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
    EXPECT_EQ(model.AddItem(0, "A3"), 3);
    EXPECT_EQ(model.ItemText(4), "B");
    EXPECT_EQ(model.ParentIndex(3), 0);
}

TEST_F(TreeModelExample, ParentThatNamesNoItemMeansTopLevel) {
    for (std::optional<std::int32_t> parent : {std::optional<std::int32_t>(-1), std::optional<std::int32_t>(99),
                                               std::optional<std::int32_t>()}) {
        const std::int32_t index = model.AddItem(parent, "C");
        EXPECT_EQ(index, model.ItemCount() - 1);
        EXPECT_EQ(model.ParentIndex(index), -1);
    }
}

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
    model.DeleteItem(0);
    EXPECT_EQ(Texts(), (std::vector<Text>{"B"}));
    EXPECT_EQ(model.ParentIndex(0), -1);
    EXPECT_EQ(model.AddItem(0, "B1"), 1);
}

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
    for (int i = 0; i < 10; ++i) last = model.AddItem(last, "d" + std::to_string(i));
    const std::int32_t added = model.AddItem(4, "x");
    EXPECT_EQ(added, 10);  // after item 4's descendants 5..9
    EXPECT_EQ(model.ParentIndex(added), 4);
    model.DeleteItem(7);  // removes 7, 8, 9
    EXPECT_EQ(model.ItemCount(), 8);
    EXPECT_EQ(model.ItemText(7), "x");
    EXPECT_EQ(model.ParentIndex(7), 4);
    EXPECT_EQ(model.ParentIndex(6), 5);
}

}  // namespace
