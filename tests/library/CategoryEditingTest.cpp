/*
 * Drives Library::LocalLibrary through LibraryFixture. Each fixture writes Data.ini, with one
 * section per index holding "text@@parent", and loads it. Select sets the tree's selection and
 * reports it to the library. Commands take a prompt from Answer, which records each purpose it is
 * opened with, and Dump shows the tree as "text>parent" lines. The tests cover moving atlases,
 * adding and deleting categories, blank answers, how the acted-on item follows index shifts, input
 * window titles and the 256-level nesting limit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "LibraryFixture.h"
#include "library/LibraryTexts.h"

using LibraryTest::LibraryFixture;
using TestSupport::Gbk;

namespace {

// The texts the recorder should see: a category selected for a move, a target name no item has, a
// target that is the item itself or below it, and a command with nothing selected.
const std::string kOnlyPdf = "暂只能移动PDF文件，不可移动目录";
const std::string kNoSuchCategory = "您输入的分类名可能有误，请重新输入";
const std::string kIntoItself = "不能移动到此项目自身或其下级项目，请重新输入";
const std::string kSelectFirst = "请先选中一个项目";

// A (category, 0) with the child a.pdf (1), and b.pdf (2) at the top level.
class CategoryEditing : public LibraryFixture {
protected:
    void SetUp() override {
        // Parent -1 is top level, so the tree is A (0) > a.pdf (1), plus b.pdf (2).
        dir.Write("Data.ini", "[0]\r\ntest=A@@-1\r\n[1]\r\ntest=a.pdf@@0\r\n[2]\r\ntest=b.pdf@@-1\r\n");
        library.Load();
    }
};

TEST_F(CategoryEditing, MoveAtlasUnderACategory) {
    Select(2);
    // b.pdf keeps index 2, because it already follows A's sub-tree (A at 0, a.pdf at 1). The
    // prompt's purpose is recorded and the answer is kept in inputText.
    library.MoveAtlas(Answer("A"));
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "b.pdf>0"}));
    EXPECT_EQ(purposes, (std::vector<std::string>{"移动"}));
    EXPECT_EQ(Platform::TextToUtf8(inputText), "A");
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(CategoryEditing, MoveToAnUnknownNameReportsOnceAndChangesNothing) {
    Select(2);
    library.MoveAtlas(Answer("a"));  // exact comparison: "A" does not match
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "b.pdf>-1"}));
    // Exactly one message, and the tree is untouched.
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{kNoSuchCategory}));
}

TEST_F(CategoryEditing, MovingACategoryIsRefusedBeforeAsking) {
    // A category is refused before any prompt opens, so purposes stays empty.
    Select(0);
    library.MoveAtlas(Answer("b.pdf"));
    EXPECT_TRUE(purposes.empty());
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{kOnlyPdf}));
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "b.pdf>-1"}));
}

TEST_F(CategoryEditing, MoveGoesToTheFirstOfTwoEqualNames) {
    library.AddTopCategory(Answer("A"));  // a second "A" at index 3
    Select(2);
    // Both A at 0 and A at 3 match; the lower index wins, as Dump's b.pdf>0 shows.
    library.MoveAtlas(Answer("A"));
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "b.pdf>0", "A>-1"}));
}

TEST_F(CategoryEditing, MoveOntoItselfOrBelowItIsRefused) {
    // Adding inner under a.pdf puts it at index 2 and pushes b.pdf to 3.
    Select(1);
    library.AddChildCategory(Answer("inner"));  // a.pdf > inner
    ASSERT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "inner>1", "b.pdf>-1"}));
    for (const char* target : {"a.pdf", "inner"}) {
        // Cleared each round, so each target's check sees only its own message.
        messages.Clear();
        library.MoveAtlas(Answer(target));
        EXPECT_EQ(messages.Messages(), (std::vector<std::string>{kIntoItself})) << target;
        EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "inner>1", "b.pdf>-1"}));
    }
}

TEST_F(CategoryEditing, MoveSkipsItsOwnNameForAnotherItemOfThatName) {
    // The first item named "b.pdf" is the moving atlas itself (2). It is passed over, and the
    // category at 3 is taken. Once the atlas is taken out, the category drops to index 2, and the
    // atlas goes back in after it at 3 with parent 2.
    library.AddTopCategory(Answer("b.pdf"));  // a category named like the atlas, index 3
    Select(2);
    library.MoveAtlas(Answer("b.pdf"));
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "b.pdf>-1", "b.pdf>2"}));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(CategoryEditing, MoveTakesWhatIsBelowTheAtlasAlong) {
    // notes becomes index 3 under b.pdf; after Select(3), deeper becomes 4 under notes.
    Select(2);
    library.AddChildCategory(Answer("notes"));  // b.pdf > notes
    Select(3);
    library.AddChildCategory(Answer("deeper"));  // b.pdf > notes > deeper
    Select(2);
    // The three-item sub-tree goes in after a.pdf at indexes 2 to 4, keeping its inner parents.
    // notes stays bold as a category, and b.pdf, an atlas, does not.
    library.MoveAtlas(Answer("a.pdf"));
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "b.pdf>1", "notes>2", "deeper>3"}));
    EXPECT_TRUE(tree.IsBold(3));
    EXPECT_FALSE(tree.IsBold(2));
}

TEST_F(CategoryEditing, MoveToALaterCategory) {
    library.AddTopCategory(Answer("Z"));  // index 3
    Select(1);
    // a.pdf (1) is taken out, so b.pdf moves to 1 and Z to 2. a.pdf then lands at 3 under Z's new
    // index.
    library.MoveAtlas(Answer("Z"));
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "b.pdf>-1", "Z>-1", "a.pdf>2"}));
}

TEST_F(CategoryEditing, MoveRecognisesUpperCasePdf) {
    library.AddTopCategory(Answer("X.PDF"));  // text holds ".PDF": counts as an atlas
    Select(3);
    library.MoveAtlas(Answer("A"));
    // X.PDF goes in after A's sub-tree at index 2, and b.pdf shifts to 3.
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "X.PDF>0", "b.pdf>-1"}));
}

TEST_F(CategoryEditing, AddChildGoesLastUnderTheCurrentItemCollapsed) {
    // Added straight to the model, without the library; A is already expanded.
    tree.AddItem(1, "existing");
    ASSERT_TRUE(tree.IsExpanded(0));
    Select(1);
    // The new child goes after existing at index 3 and is bold, while its parent a.pdf is left
    // collapsed.
    library.AddChildCategory(Answer("新子类"));
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "existing>1", "新子类>1", "b.pdf>-1"}));
    EXPECT_TRUE(tree.IsBold(3));
    EXPECT_FALSE(tree.IsExpanded(1));
    EXPECT_EQ(purposes, (std::vector<std::string>{"添加子分类"}));
}

TEST_F(CategoryEditing, AddTopAppendsABoldItem) {
    library.AddTopCategory(Answer("新"));
    // Appended at the end, index 3, and the purpose is also stored in inputPurpose.
    EXPECT_EQ(Dump().back(), "新>-1");
    EXPECT_TRUE(tree.IsBold(3));
    EXPECT_EQ(purposes, (std::vector<std::string>{"添加父分类"}));
    EXPECT_EQ(Platform::TextToUtf8(inputPurpose), "添加父分类");
}

// A closed input window cancels; an empty or blank name is refused. Neither changes the
// tree, and the previous input stays what it was.
struct NoNameCase {
    // Becomes the suffix of the test name.
    const char* label;
    std::optional<std::string> answer;  // nothing: the window was closed
    bool refused;                       // a message asks for a name
};

class NoName : public CategoryEditing, public ::testing::WithParamInterface<NoNameCase> {};

TEST_P(NoName, ChangesNothingInAnyCommand) {
    // This sets inputText to "first", which each failed answer below must leave alone. It appends
    // "first" at index 3 and leaves b.pdf at 2.
    library.AddTopCategory(Answer("first"));
    messages.Clear();
    Select(2);  // b.pdf
    const std::vector<std::string> before = Dump();
    const std::vector<std::function<void()>> commands = {
        [&] { library.AddTopCategory(Answer(GetParam().answer)); },
        [&] { library.AddChildCategory(Answer(GetParam().answer)); },
        [&] { library.MoveAtlas(Answer(GetParam().answer)); },
    };
    // Each command is checked alone: no change to the tree, a message only for the refused
    // answers.
    for (const auto& command : commands) {
        messages.Clear();
        command();
        EXPECT_EQ(Dump(), before);
        EXPECT_EQ(messages.Messages(), GetParam().refused ? std::vector<std::string>{"请输入内容后提交"}
                                                          : std::vector<std::string>{});
        EXPECT_EQ(Platform::TextToUtf8(inputText), "first");
    }
    // One ask for "first" plus one for each of the three commands.
    EXPECT_EQ(purposes.size(), 4u);  // every command asked
    EXPECT_EQ(tree.SelectedIndex(), 2);
    EXPECT_EQ(currentLocalItem, 2);
}

// The blank cases mix ASCII spaces, tabs and the full-width blank; only the closed window goes
// without a message.
INSTANTIATE_TEST_SUITE_P(Answers, NoName,
                         ::testing::Values(NoNameCase{"closed", std::nullopt, false}, NoNameCase{"empty", "", true},
                                           NoNameCase{"blanks", "  \t", true}, NoNameCase{"fullwidth", "　", true},
                                           NoNameCase{"mixed", " 　\t　 ", true}),
                         [](const ::testing::TestParamInfo<NoNameCase>& info) { return std::string(info.param.label); });

TEST(BlankNames, AreOnlyBlanks) {
    EXPECT_TRUE(Library::IsBlankName(""));
    // IsBlankName takes code-page text, so the UTF-8 literals go through Gbk.
    EXPECT_TRUE(Library::IsBlankName(Gbk(" 　 ")));
    EXPECT_FALSE(Library::IsBlankName(Gbk(" 规范 ")));
    EXPECT_FALSE(Library::IsBlankName("\xA1\xA2"));  // 、 shares the lead byte with the full-width blank
    // A lone lead byte, with no trail byte, does not count as a blank.
    EXPECT_FALSE(Library::IsBlankName("\xA1"));
}

// The item a command acts on is the selected one, through every change the commands make:
// A (0) > a.pdf (1); b.pdf (2); c.pdf (3).
class ActedOnItem : public LibraryFixture {
protected:
    void SetUp() override {
        dir.Write("Data.ini", "[0]\r\ntest=A@@-1\r\n[1]\r\ntest=a.pdf@@0\r\n[2]\r\ntest=b.pdf@@-1\r\n[3]\r\ntest=c.pdf@@-1\r\n");
        library.Load();
    }
    // The text at the tree's selected index, in UTF-8.
    std::string Selected() const { return Platform::TextToUtf8(tree.ItemText(tree.SelectedIndex())); }
};

TEST_F(ActedOnItem, AMovedAtlasStaysSelectedAtItsNewPlace) {
    Select(2);
    library.MoveAtlas(Answer("A"));
    ASSERT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "b.pdf>0", "c.pdf>-1"}));
    EXPECT_EQ(tree.SelectedIndex(), 2);
    // The global follows the tree's selection.
    EXPECT_EQ(currentLocalItem, 2);
    EXPECT_EQ(Selected(), "b.pdf");

    // Moving it on to a later category: it is still the one acted on.
    library.AddTopCategory(Answer("Z"));
    // Appending Z at 4 does not shift b.pdf.
    EXPECT_EQ(currentLocalItem, 2);
    library.MoveAtlas(Answer("Z"));
    // b.pdf (2) is taken out, so c.pdf moves to 2 and Z to 3. b.pdf goes back in at 4 under Z, and
    // the selection follows it there.
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "c.pdf>-1", "Z>-1", "b.pdf>3"}));
    EXPECT_EQ(currentLocalItem, 4);
    EXPECT_EQ(Selected(), "b.pdf");
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ActedOnItem, AfterTheSelectedItemIsGoneCommandsAskForOne) {
    Select(2);
    library.MoveAtlas(Answer("A"));
    library.DeleteCategory();  // the moved b.pdf, the item the user picked
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "c.pdf>-1"}));
    // Deleting the acted-on item clears the selection in both the tree and the global.
    EXPECT_EQ(tree.SelectedIndex(), -1);
    EXPECT_EQ(currentLocalItem, -1);

    purposes.clear();
    // All three refuse before prompting, so purposes stays empty and the same message comes three
    // times.
    library.DeleteCategory();
    library.AddChildCategory(Answer("x"));
    library.MoveAtlas(Answer("A"));
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "c.pdf>-1"}));
    EXPECT_TRUE(purposes.empty());
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>(3, "请先选中一个项目")));
}

TEST_F(ActedOnItem, ASecondEntrySelectsTheSameItemAgainAndAResetSelectsNothing) {
    Select(3);
    library.AddTopCategory(Answer("Z"));
    // The selection is lost with the items; Load restores it from currentLocalItem (3).
    tree.ClearItems();  // what the shell does on entering local mode again
    library.Load();
    EXPECT_EQ(Selected(), "c.pdf");
    EXPECT_EQ(currentLocalItem, 3);

    // Reset sets both the tree's selection and the global to -1.
    library.Reset();
    EXPECT_EQ(tree.SelectedIndex(), -1);
    EXPECT_EQ(currentLocalItem, -1);
}

TEST_F(ActedOnItem, AFirstEntrySelectsNothing) {
    Model::TreeModel nextTree;
    std::int32_t current = 1;  // whatever the global held
    Text purpose, text;
    // A new library whose global holds a leftover 1: the first Load clears it to -1 rather than
    // selecting item 1.
    Library::LocalLibrary next(nextTree, current, purpose, text);
    next.Load();
    EXPECT_EQ(nextTree.SelectedIndex(), -1);
    EXPECT_EQ(current, -1);
}

TEST_F(CategoryEditing, DeleteRemovesTheItemWithEverythingBelow) {
    Select(0);
    // A and its child a.pdf both go; b.pdf becomes index 0, still at the top level.
    library.DeleteCategory();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"b.pdf>-1"}));
}

TEST_F(CategoryEditing, DeleteAndAddChildRequireASelection) {
    // No Select has happened, so nothing is selected; both commands refuse without prompting.
    library.DeleteCategory();
    library.AddChildCategory(Answer("x"));
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "b.pdf>-1"}));
    EXPECT_TRUE(purposes.empty());
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{kSelectFirst, kSelectFirst}));

    // An explicit change to no selection sets the global to -1, and Delete is still refused with
    // all three items kept.
    Select(-1);  // a change to no selection
    messages.Clear();
    library.DeleteCategory();
    EXPECT_EQ(currentLocalItem, -1);
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{kSelectFirst}));
    EXPECT_EQ(tree.ItemCount(), 3);
}

struct TitleCase {
    const char* purpose;
    const char* title;
};

class InputTitles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(InputTitles, FollowThePurpose) {
    // The purpose is turned into code-page text before the lookup; an unknown purpose gives an
    // empty title.
    EXPECT_EQ(Platform::TextToUtf8(Library::InputWindowTitle(Gbk(GetParam().purpose))), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(Purposes, InputTitles,
                         ::testing::Values(TitleCase{"移动", "请输入需要移动到项目的完整项目名"},
                                           TitleCase{"添加父分类", "请输入需要创建的父窗口名"},
                                           TitleCase{"添加子分类", "请输入需要创建的子窗口名"},
                                           TitleCase{"其他", ""}));

// A chain of 256 categories c0 > c1 > ... > c255 (levels 1 to 256, indexes 0 to 255), then
// at the top level b.pdf (256) with notes (257) > deeper (258) below it, and x.pdf (259).
class DeepMove : public LibraryFixture {
protected:
    void SetUp() override {
        std::string file;
        // Record k has parent k-1, so c0 is at level 1 and c255 at level 256.
        for (int k = 0; k < 256; ++k) file += Record(k, "c" + std::to_string(k), k - 1);
        file += Record(256, "b.pdf", -1) + Record(257, "notes", 256) + Record(258, "deeper", 257) +
                Record(259, "x.pdf", -1);
        dir.Write("Data.ini", file);
        library.Load();
        ASSERT_EQ(tree.ItemCount(), 260);
        // A file already 256 levels deep loads whole, with no message.
        ASSERT_TRUE(messages.Messages().empty());
    }
    static std::string Record(int index, const std::string& text, int parent) {
        // One section per index, in the same "text@@parent" form the library file uses.
        return "[" + std::to_string(index) + "]\r\ntest=" + text + "@@" + std::to_string(parent) + "\r\n";
    }
    int Level(int index) const {
        int level = 0;
        // Counts the item and each ancestor, walking ParentIndex until -1: c0 gives 1, c255 gives
        // 256.
        for (int i = index; i >= 0; i = tree.ParentIndex(i)) ++level;
        return level;
    }
};

struct DeepMoveCase {
    const char* label;
    int atlas;           // index of the atlas moved
    const char* target;  // the category it is moved onto
    int deepest;         // level its deepest item would reach there
};

class DeepMoveLimit : public DeepMove, public ::testing::WithParamInterface<DeepMoveCase> {};

TEST_P(DeepMoveLimit, AMoveThatWouldNestBelowLevel256IsRefusedAndChangesNothing) {
    const DeepMoveCase& c = GetParam();
    Select(c.atlas);
    const std::string atlasText = Platform::TextToUtf8(tree.ItemText(c.atlas));
    // Saved first, so Data.ini holds the state before the move for the comparisons below.
    ASSERT_TRUE(library.Save());
    const std::string stored = dir.Read("Data.ini");
    const std::vector<std::string> before = Dump();

    library.MoveAtlas(Answer(c.target));

    // Moves up to 256 levels are allowed. For example, b.pdf under c252 (level 253) sits at 254,
    // notes at 255 and deeper at 256.
    if (c.deepest <= 256) {
        EXPECT_TRUE(messages.Messages().empty());
        // The moved atlas is found through the selection, which follows it to its new index.
        const int moved = tree.SelectedIndex();
        ASSERT_GE(moved, 0);
        EXPECT_EQ(Platform::TextToUtf8(tree.ItemText(moved)), atlasText);
        EXPECT_EQ(Platform::TextToUtf8(tree.ItemText(tree.ParentIndex(moved))), c.target);
        int deepest = 0;
        // The sub-tree is contiguous, SubtreeSize items from the moved index on, so the deepest
        // level is the largest Level among them.
        for (int i = moved; i < moved + tree.SubtreeSize(tree.ItemAt(moved)); ++i) deepest = std::max(deepest, Level(i));
        EXPECT_EQ(deepest, c.deepest);
        // What is stored is read back whole by the next run.
        ASSERT_TRUE(library.Save());
        EXPECT_EQ(NextRunLoad(), Dump());
        return;
    }
    // Refused: the tree, the selection and the file stay as they were, both before and after a
    // Save, and the next run loads the old tree.
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"分类层级不能超过256层"}));
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(tree.SelectedIndex(), c.atlas);
    EXPECT_EQ(dir.Read("Data.ini"), stored);
    ASSERT_TRUE(library.Save());
    EXPECT_EQ(dir.Read("Data.ini"), stored);
    EXPECT_EQ(NextRunLoad(), before);
}

// The sub-tree below the atlas counts: b.pdf brings two more levels along.
INSTANTIATE_TEST_SUITE_P(Levels, DeepMoveLimit,
                         ::testing::Values(DeepMoveCase{"SubtreeReaching256", 256, "c252", 256},
                                           DeepMoveCase{"SubtreeReaching257", 256, "c253", 257},
                                           DeepMoveCase{"AtlasAloneReaching256", 259, "c254", 256},
                                           DeepMoveCase{"AtlasAloneReaching257", 259, "c255", 257}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
