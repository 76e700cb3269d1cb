/*
 * Tests how two catalogues are compared into added, removed and re-linked items, how the counts
 * are summarised, and how a fetched catalogue is installed. Items builds catalogue bytes from
 * value strings of the form "name@@parent section%%link". It parses them with ProfileFile, as the
 * program reads its catalogue file. Describe renders each change as one string, so that expected
 * and actual lists compare directly and print readably on failure. InstallCatalogueTest works in a
 * temporary folder, where ZXData.ini.new replaces ZXData.ini, the replaced file is kept as
 * ZXData.ini.prev, and LastRefreshChanges compares those two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogueChanges.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "support/TempDir.h"

namespace {

using TestSupport::Gbk;

// A catalogue from its values of "test" (UTF-8), section k holding value k.
std::vector<Catalogue::CatalogueItem> Items(const std::vector<std::string>& values) {
    std::string bytes;
    // Each value becomes section "[k]" with key "test" and CRLF line ends; the whole text is
    // converted with Gbk before parsing.
    for (std::size_t k = 0; k < values.size(); ++k) bytes += "[" + std::to_string(k) + "]\r\ntest=" + values[k] + "\r\n";
    Platform::ProfileFile file;
    file.Parse(Gbk(bytes));
    return Catalogue::CatalogueItemsOf(file);
}

// A change as "分类/…/名称 旧链接>新链接 @新序号", readable in a failure message.
std::string Describe(const Catalogue::CatalogueChange& change) {
    std::string out;
    // Every category is followed by "/". A change with no old link shows as "标准图集/建筑/丁图集 >L4 @4",
    // and a removed one shows as "…乙图集 L2> @-1".
    for (const Text& category : change.categories) out += Platform::TextToUtf8(category) + "/";
    out += Platform::TextToUtf8(change.name) + " " + change.oldLink + ">" + change.newLink + " @" +
           std::to_string(change.index);
    return out;
}

std::vector<std::string> Describe(const std::vector<Catalogue::CatalogueChange>& changes) {
    std::vector<std::string> out;
    for (const auto& change : changes) out.push_back(Describe(change));
    return out;
}

// Section 0 is top level (-1), the categories 建筑 and 结构 sit under it, and each atlas names the
// section of its category.
const std::vector<std::string> kBefore = {
    "标准图集@@-1",        // 0
    "建筑@@0%%C1",          // 1
    "甲图集@@1%%L1",        // 2
    "乙图集@@1%%L2",        // 3
    "结构@@0%%C2",          // 4
    "丙图集@@4%%L3",        // 5
};

// The strings are expected Describe outputs per kind, and newItems holds the expected NewItems()
// indices in the new tree.
struct ChangeCase {
    const char* name;
    std::vector<std::string> after;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<std::string> relinked;
    std::vector<std::int32_t> newItems;
};

class CompareTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CompareTest, FindsWhatChanged) {
    const ChangeCase& c = GetParam();
    // Both sides pass through the same Items, so only the values differ between them.
    const Catalogue::CatalogueChanges changes = Catalogue::CompareCatalogues(Items(kBefore), Items(c.after));
    EXPECT_EQ(Describe(changes.added), c.added);
    EXPECT_EQ(Describe(changes.removed), c.removed);
    EXPECT_EQ(Describe(changes.relinked), c.relinked);
    // In these cases, NewItems holds the indices of added and re-linked items, never of removed
    // ones, whose index is -1.
    EXPECT_EQ(changes.NewItems(), c.newItems);
    EXPECT_EQ(changes.Empty(), c.added.empty() && c.removed.empty() && c.relinked.empty());
}

// Inserting 丁图集 shifts 结构 to section 5, so 丙's parent becomes 5 and it is still unchanged.
// ReorderedOnly shows that items match by category path, name and link, not by section number or
// order.
INSTANTIATE_TEST_SUITE_P(
    Catalogues, CompareTest,
    ::testing::Values(
        ChangeCase{"Unchanged", kBefore, {}, {}, {}, {}},
        ChangeCase{"Added",
                   {"标准图集@@-1", "建筑@@0%%C1", "甲图集@@1%%L1", "乙图集@@1%%L2", "丁图集@@1%%L4", "结构@@0%%C2",
                    "丙图集@@5%%L3"},
                   {"标准图集/建筑/丁图集 >L4 @4"},
                   {},
                   {},
                   {4}},
        ChangeCase{"Removed",
                   {"标准图集@@-1", "建筑@@0%%C1", "甲图集@@1%%L1", "结构@@0%%C2", "丙图集@@3%%L3"},
                   {},
                   {"标准图集/建筑/乙图集 L2> @-1"},
                   {},
                   {}},
        ChangeCase{"Relinked",
                   {"标准图集@@-1", "建筑@@0%%C1", "甲图集@@1%%L1", "乙图集@@1%%L9", "结构@@0%%C2", "丙图集@@4%%L3"},
                   {},
                   {},
                   {"标准图集/建筑/乙图集 L2>L9 @3"},
                   {3}},
        // Same link, other name: the old name is gone and a new one came.
        ChangeCase{"Renamed",
                   {"标准图集@@-1", "建筑@@0%%C1", "甲图集（新版）@@1%%L1", "乙图集@@1%%L2", "结构@@0%%C2",
                    "丙图集@@4%%L3"},
                   {"标准图集/建筑/甲图集（新版） >L1 @2"},
                   {"标准图集/建筑/甲图集 L1> @-1"},
                   {},
                   {2}},
        // Other section numbers and sibling order, the same items in the same categories.
        ChangeCase{"ReorderedOnly",
                   {"标准图集@@-1", "结构@@0%%C2", "丙图集@@1%%L3", "建筑@@0%%C1", "乙图集@@3%%L2", "甲图集@@3%%L1"},
                   {},
                   {},
                   {},
                   {}},
        // The same name and link under another category is another item. Its entry comes
        // last, but under 建筑 it is tree item 4, before 结构.
        ChangeCase{"MovedToAnotherCategory",
                   {"标准图集@@-1", "建筑@@0%%C1", "甲图集@@1%%L1", "乙图集@@1%%L2", "结构@@0%%C2", "丙图集@@1%%L3"},
                   {"标准图集/建筑/丙图集 >L3 @4"},
                   {"标准图集/结构/丙图集 L3> @-1"},
                   {},
                   {4}},
        // A renamed category renames the place of everything below it.
        ChangeCase{"CategoryRenamed",
                   {"标准图集@@-1", "建筑@@0%%C1", "甲图集@@1%%L1", "乙图集@@1%%L2", "结构专业@@0%%C2",
                    "丙图集@@4%%L3"},
                   {"标准图集/结构专业 >C2 @4", "标准图集/结构专业/丙图集 >L3 @5"},
                   {"标准图集/结构 C2> @-1", "标准图集/结构/丙图集 L3> @-1"},
                   {},
                   {4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompareCataloguesTest, DuplicateNamesPairUpOneToOne) {
    // Before holds links A and B; after holds B, C and D. B matches B, the unmatched A pairs with
    // C as a re-link, and D is left over as added.
    const auto before = Items({"根@@-1", "图集@@0%%A", "图集@@0%%B"});
    // One of the two kept, the other re-linked, one more added.
    const auto after = Items({"根@@-1", "图集@@0%%B", "图集@@0%%C", "图集@@0%%D"});
    const Catalogue::CatalogueChanges changes = Catalogue::CompareCatalogues(before, after);
    // Here @2 is C's index in the new tree, after 根 and the B item.
    EXPECT_EQ(Describe(changes.relinked), std::vector<std::string>{"根/图集 A>C @2"});
    EXPECT_EQ(Describe(changes.added), std::vector<std::string>{"根/图集 >D @3"});
    EXPECT_TRUE(changes.removed.empty());
}

TEST(CompareCataloguesTest, FromNothingEverythingIsAddedAndToNothingEverythingRemoved) {
    const auto items = Items({"根@@-1", "图集@@0%%A"});
    // Categories count too: the root and the atlas make 2 added and, the other way, 2 removed.
    EXPECT_EQ(Catalogue::CompareCatalogues({}, items).added.size(), 2u);
    EXPECT_EQ(Catalogue::CompareCatalogues(items, {}).removed.size(), 2u);
}

TEST(CompareCataloguesTest, ItemsFollowTheTreeFillingRules) {
    // Section 3 names a parent that does not exist yet and lands at the top level; the
    // damaged section 4 (no "@@") still takes its item under the last one.
    const auto items = Items({"根@@-1", "建筑@@0", "甲图集@@1%%L1", "乙图集@@9%%L2", "坏条目%%L3"});
    ASSERT_EQ(items.size(), 5u);
    // A hand-made Added change reuses Describe to show item 2's full category path and index.
    EXPECT_EQ(Describe(Catalogue::CatalogueChange{Catalogue::ChangeKind::Added, items[2].categories,
                                                  items[2].name, "", items[2].link, items[2].index}),
              "根/建筑/甲图集 >L1 @2");
    EXPECT_TRUE(items[3].categories.empty());
    EXPECT_EQ(items[3].link, "L2");
    EXPECT_EQ(items[4].name, Gbk("坏条目"));
    EXPECT_EQ(items[4].link, "L3");
    // 乙图集 is itself top level, so the damaged item's path holds only that one name.
    EXPECT_EQ(items[4].categories, (std::vector<Text>{Gbk("乙图集")}));
}

TEST(ChangeSummaryTest, CountsEachKind) {
    // 甲 changes its link from A to A2, 乙 and 丙 go, and 丁, 戊 and 己 come: 3 added, 2 removed, 1
    // re-linked.
    const auto before = Items({"根@@-1", "甲@@0%%A", "乙@@0%%B", "丙@@0%%C"});
    const auto after = Items({"根@@-1", "甲@@0%%A2", "丁@@0%%D", "戊@@0%%E", "己@@0%%F"});
    EXPECT_EQ(Platform::TextToUtf8(Catalogue::ChangeSummary(Catalogue::CompareCatalogues(before, after))),
              "新增 3 项，移除 2 项，链接变更 1 项");
}

// ZXData.ini.prev: what a refresh replaced, written whole before the new file goes in.
class InstallCatalogueTest : public ::testing::Test {
protected:
    Text RunDir() const { return dir.AsText(); }
    TestSupport::TempDir dir;
};

TEST_F(InstallCatalogueTest, KeepsTheReplacedCatalogueAsPrevAndReportsTheChanges) {
    dir.Write("ZXData.ini", Gbk("[0]\r\ntest=根@@-1\r\n[1]\r\ntest=甲@@0%%A\r\n"));
    // An older prev must be overwritten by the catalogue being replaced, not kept.
    dir.Write("ZXData.ini.prev", "older");
    dir.Write("ZXData.ini.new", Gbk("[0]\r\ntest=根@@-1\r\n[1]\r\ntest=甲@@0%%A\r\n[2]\r\ntest=乙@@0%%B\r\n"));
    ASSERT_TRUE(Catalogue::InstallCatalogue(RunDir() + "/ZXData.ini.new", RunDir()));
    EXPECT_EQ(dir.Read("ZXData.ini.prev"), Gbk("[0]\r\ntest=根@@-1\r\n[1]\r\ntest=甲@@0%%A\r\n"));
    EXPECT_EQ(dir.Read("ZXData.ini"), Gbk("[0]\r\ntest=根@@-1\r\n[1]\r\ntest=甲@@0%%A\r\n[2]\r\ntest=乙@@0%%B\r\n"));
    EXPECT_FALSE(dir.Exists("ZXData.ini.new"));
    // No intermediate file from writing the prev may stay behind.
    EXPECT_FALSE(dir.Exists("ZXData.ini.prev.tmp"));
    // Compares the prev with the installed file: only 乙 is new, at tree index 2.
    const Catalogue::CatalogueChanges changes = Catalogue::LastRefreshChanges(RunDir());
    EXPECT_EQ(Describe(changes.added), std::vector<std::string>{"根/乙 >B @2"});
    EXPECT_TRUE(changes.removed.empty());
}

TEST_F(InstallCatalogueTest, FirstCatalogueLeavesNoPrevSoNothingCountsAsChanged) {
    // A prev left from before the catalogue was deleted would compare with a stranger.
    dir.Write("ZXData.ini.prev", Gbk("[0]\r\ntest=旧@@-1\r\n"));
    dir.Write("ZXData.ini.new", Gbk("[0]\r\ntest=根@@-1\r\n"));
    ASSERT_TRUE(Catalogue::InstallCatalogue(RunDir() + "/ZXData.ini.new", RunDir()));
    // There was no ZXData.ini to replace, so the stale prev is deleted rather than kept.
    EXPECT_FALSE(dir.Exists("ZXData.ini.prev"));
    EXPECT_TRUE(Catalogue::LastRefreshChanges(RunDir()).Empty());
}

TEST_F(InstallCatalogueTest, WithoutPrevThereAreNoChanges) {
    // A current catalogue alone gives nothing to compare against, so no changes are reported.
    dir.Write("ZXData.ini", Gbk("[0]\r\ntest=根@@-1\r\n"));
    EXPECT_TRUE(Catalogue::LastRefreshChanges(RunDir()).Empty());
}

}  // namespace
