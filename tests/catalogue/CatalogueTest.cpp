#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BuildConfig.h"
#include "catalogue/Catalogue.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "model/TreeModel.h"

namespace {

using TestSupport::Gbk;
using Section = std::pair<std::string, std::string>;  // name, value of "test" (UTF-8)

// The catalogue as the server's author writes it: GBK, CR LF by default.
std::string CatalogueBytes(const std::vector<Section>& sections, const std::string& eol = "\r\n") {
    std::string out;
    for (const auto& [name, value] : sections) out += "[" + name + "]" + eol + "test=" + value + eol;
    return Gbk(out);
}

const std::vector<Section> kExample = {{"0", "标准图集@@-1"},
                                       {"1", "建筑@@0"},
                                       {"2", "甲图集@@1%%L1"},
                                       {"3", "乙图集@@-1%%L2"},
                                       {"4", "丙图集@@9%%L3"}};

class CatalogueTest : public ::testing::Test {
protected:
    Text RunDir() const { return dir_.AsText(); }
    Text Path() const { return Catalogue::CataloguePath(RunDir()); }
    void Write(const std::vector<Section>& sections, const std::string& eol = "\r\n") {
        dir_.Write("ZXData.ini", CatalogueBytes(sections, eol));
    }
    // The start-up and refresh path: read the file, fill the tree, mark the items.
    void Load() {
        Platform::ProfileFile file;
        file.Load(Path());  // a file that cannot be read has no sections
        Catalogue::LoadCatalogue(tree_, links_, RunDir(), file);
    }
    // The tree and links alone, without marks.
    void Fill() {
        Platform::ProfileFile file;
        file.Load(Path());
        Model::TreeModel::BulkChange bulk(tree_);
        Catalogue::FillFromProfile(file, tree_, links_);
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (std::int32_t i = 0; i < tree_.ItemCount(); ++i) texts.push_back(Platform::TextToUtf8(tree_.ItemText(i)));
        return texts;
    }
    std::vector<std::int32_t> Parents() const {
        std::vector<std::int32_t> parents;
        for (std::int32_t i = 0; i < tree_.ItemCount(); ++i) parents.push_back(tree_.ParentIndex(i));
        return parents;
    }
    std::vector<std::string> Links() const {
        std::vector<std::string> links;
        for (const Text& link : links_) links.push_back(Platform::TextToUtf8(link));
        return links;
    }

    TestSupport::TempDir dir_;
    TestSupport::MessageRecorder messages_;
    Model::TreeModel tree_;
    Catalogue::ShareLinkList links_;
};

class CatalogueLineEnds : public CatalogueTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CatalogueLineEnds, ExampleBuildsTreeAndLinksInEntryOrder) {
    Write(kExample, GetParam());
    Fill();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"标准图集", "建筑", "甲图集", "乙图集", "丙图集"}));
    // "-1%%L2" is not exactly "-1" but leads with -1; 9 names no item yet: both top level.
    EXPECT_EQ(Parents(), (std::vector<std::int32_t>{-1, 0, 1, -1, -1}));
    // Item i takes link number i - 1: the first link belongs to item 2.
    EXPECT_EQ(Links(), (std::vector<std::string>{"L1", "L2", "L3"}));
}

INSTANTIATE_TEST_SUITE_P(WindowsAndUnixFiles, CatalogueLineEnds, ::testing::Values("\r\n", "\n"),
                         [](const auto& info) { return info.param == "\n" ? "Lf" : "CrLf"; });

// Odd values of the last entry, after a root (0) and a category (1): the name is what
// stands before the first "@@", the parent field what follows it up to the next "@@", the
// link what follows the first "%%" up to the next "%%".
struct FieldCase {
    std::string value;
    std::string name;
    std::int32_t parent;
    std::vector<std::string> links;
};

class CatalogueFields : public CatalogueTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(CatalogueFields, AreThePiecesBetweenTheSeparators) {
    const FieldCase& c = GetParam();
    Write({{"0", "根@@-1"}, {"1", "类@@0"}, {"2", c.value}});
    Fill();
    ASSERT_EQ(tree_.ItemCount(), 3);
    EXPECT_EQ(Platform::TextToUtf8(tree_.ItemText(2)), c.name);
    EXPECT_EQ(tree_.ParentIndex(2), c.parent);
    EXPECT_EQ(Links(), c.links);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CatalogueFields,
    ::testing::Values(FieldCase{"甲@@1%%L1", "甲", 1, {"L1"}}, FieldCase{"甲@@", "甲", 0, {}},
                      FieldCase{"甲@@1@@0%%L", "甲", 1, {"L"}}, FieldCase{"甲@@@@1", "甲", 0, {}},
                      FieldCase{"甲@@@1", "甲", 0, {}}, FieldCase{"@@1", "", 1, {}},
                      FieldCase{"甲@@1%%", "甲", 1, {""}}, FieldCase{"甲@@1%%%%L", "甲", 1, {""}},
                      FieldCase{"甲@@1%%L1%%L2", "甲", 1, {"L1"}}, FieldCase{"甲%%L@@1", "甲%%L", 1, {"L@@1"}},
                      FieldCase{"甲@@-1", "甲", -1, {}}, FieldCase{"甲@@-1%%L", "甲", -1, {"L"}}));

TEST_F(CatalogueTest, LoadMarksEveryItemButTheFirst) {
    Write(kExample);
    dir_.Write("网络下载PDF/甲图集.pdf", "%PDF");
    Load();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"标准图集", "[×]建筑", "[√]甲图集", "[×]乙图集", "[×]丙图集"}));
    EXPECT_EQ(Links(), (std::vector<std::string>{"L1", "L2", "L3"}));
    EXPECT_TRUE(messages_.Messages().empty());
}

// Loaded after items already there, the catalogue's first entry is not the tree's first
// item: every item but the tree's first is marked.
TEST_F(CatalogueTest, LoadBehindItemsAlreadyThereMarksAllButTheTreesFirst) {
    Write({{"0", "根@@-1"}, {"1", "甲图集@@-1%%L1"}});
    dir_.Write("网络下载PDF/甲图集.pdf", "%PDF");
    dir_.Write("网络下载PDF/旧的.pdf", "%PDF");
    tree_.AddItem(std::nullopt, Gbk("旧的"));
    tree_.AddItem(std::nullopt, Gbk("旧的"));
    Load();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"旧的", "[√]旧的", "[×]根", "[√]甲图集"}));
}

TEST_F(CatalogueTest, PresenceCountsFoldersAndCategoriesToo) {
    Write(kExample);
    std::filesystem::create_directories(dir_.Path() + "/网络下载PDF/建筑.pdf");
    Load();
    EXPECT_EQ(Texts()[1], "[√]建筑");
    EXPECT_EQ(Platform::TextToUtf8(Catalogue::PresencePath(RunDir(), Gbk("甲图集"))),
              dir_.Path() + "/网络下载PDF/甲图集.pdf");
}

// The mark follows the path rule exactly: something exists at download folder + "/" +
// item text + ".pdf", whatever it is and however the folder is made up.
enum class Download { None, File, Folder, BrokenLink, OtherCase, OtherFileOnly, EmptyFolder, FolderIsAFile,
                      InSubFolder, UnlistableFolder, NameWithoutPdf };

struct PresenceCase {
    const char* name;
    std::string itemName;  // entry 1's name (UTF-8)
    Download download;
    std::string expected;  // item 1's text after the marks
};

void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.name; }

class Presence : public CatalogueTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(Presence, MarkFollowsWhatExistsAtTheItemsPath) {
    const PresenceCase& c = GetParam();
    namespace fs = std::filesystem;
    const fs::path downloads = fs::path(dir_.Path()) / "网络下载PDF";
    const fs::path target = downloads / (c.itemName + ".pdf");
    switch (c.download) {
        case Download::None: break;
        case Download::File: dir_.Write("网络下载PDF/" + c.itemName + ".pdf", "%PDF"); break;
        case Download::Folder: fs::create_directories(target); break;
        case Download::BrokenLink:
            fs::create_directories(downloads);
            fs::create_symlink(downloads / "gone.pdf", target);
            break;
        case Download::OtherCase: dir_.Write("网络下载PDF/" + c.itemName + ".PDF", "%PDF"); break;
        case Download::OtherFileOnly: dir_.Write("网络下载PDF/其他.pdf", "%PDF"); break;
        case Download::EmptyFolder: fs::create_directories(downloads); break;
        case Download::FolderIsAFile: dir_.Write("网络下载PDF", "not a folder"); break;
        case Download::InSubFolder: dir_.Write("网络下载PDF/" + c.itemName + ".pdf", "%PDF"); break;
        case Download::NameWithoutPdf: dir_.Write("网络下载PDF/" + c.itemName, "%PDF"); break;
        case Download::UnlistableFolder:
            dir_.Write("网络下载PDF/" + c.itemName + ".pdf", "%PDF");
            fs::permissions(downloads, fs::perms::owner_exec | fs::perms::owner_write);
            break;
    }
    Write({{"0", "根@@-1"}, {"1", c.itemName + "@@0"}, {"2", "别的@@0%%L2"}});
    Load();
    if (c.download == Download::UnlistableFolder) fs::permissions(downloads, fs::perms::owner_all);
    ASSERT_EQ(tree_.ItemCount(), 3);
    EXPECT_EQ(Texts()[1], c.expected);
    EXPECT_EQ(Texts()[2], "[×]别的");
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, Presence,
    ::testing::Values(PresenceCase{"NoFolder", "甲图集", Download::None, "[×]甲图集"},
                      PresenceCase{"File", "甲图集", Download::File, "[√]甲图集"},
                      PresenceCase{"FolderOfThatName", "甲图集", Download::Folder, "[√]甲图集"},
                      PresenceCase{"LinkToNothing", "甲图集", Download::BrokenLink, "[×]甲图集"},
                      PresenceCase{"OtherLetterCase", "Atlas", Download::OtherCase, "[×]Atlas"},
                      PresenceCase{"OnlyOtherFiles", "甲图集", Download::OtherFileOnly, "[×]甲图集"},
                      PresenceCase{"EmptyFolder", "甲图集", Download::EmptyFolder, "[×]甲图集"},
                      PresenceCase{"DownloadFolderIsAFile", "甲图集", Download::FolderIsAFile, "[×]甲图集"},
                      // A text with a separator is never made into a path, whatever is there.
                      PresenceCase{"PathThroughASubFolder", "分册/甲图集", Download::InSubFolder, "[×]分册/甲图集"},
                      PresenceCase{"PathOutOfTheFolder", "../甲图集", Download::File, "[×]../甲图集"},
                      PresenceCase{"FolderThatCannotBeListed", "甲图集", Download::UnlistableFolder, "[√]甲图集"},
                      // The listing holds the name itself, not the name + ".pdf" looked for.
                      PresenceCase{"FileWithoutTheExtension", "甲图集", Download::NameWithoutPdf, "[×]甲图集"},
                      // Four-byte characters (second byte below 0x40) are beyond what the
                      // listing answers for: the path itself is asked.
                      PresenceCase{"FourByteCharacter", "𠀀图集", Download::File, "[√]𠀀图集"},
                      PresenceCase{"FourByteCharacterAbsent", "𠀀图集", Download::OtherFileOnly, "[×]𠀀图集"}),
    [](const ::testing::TestParamInfo<PresenceCase>& info) { return std::string(info.param.name); });

// Only a text that names an entry of the download folder itself is made into a path.
TEST(CatalogueItemName, IsSafeOnlyWhenItStaysInTheDownloadFolder) {
    for (const std::string& bad :
         {std::string(), std::string("."), std::string(".."), Gbk("分册/甲图集"), Gbk("../甲图集"), std::string("/etc/x"),
          std::string("..\\x"), Gbk("甲\\乙"), std::string("C:x"), std::string("a:"), std::string("a\tb"),
          std::string("a\x7F"), std::string("a\x1F"), std::string("a\0b", 3), std::string("\x81/x")})
        EXPECT_FALSE(Catalogue::IsSafeItemName(bad)) << ::testing::PrintToString(bad);
    for (const std::string& good : {Gbk("甲图集"), Gbk("12J201 平屋面建筑构造"), std::string("..."), std::string("a..b"),
                                    Gbk("（一）：总说明"), Gbk("[√]甲"), std::string(".hidden")})
        EXPECT_TRUE(Catalogue::IsSafeItemName(good)) << ::testing::PrintToString(good);
    // 0x5C is also the second byte of some double-byte characters: "\x81\x5C" is one
    // character, not a backslash.
    EXPECT_TRUE(Catalogue::IsSafeItemName("\x81\x5C"));
}

// A missing or empty catalogue (the fetch is the shell's, in the background) leaves the
// tree empty and says nothing.
TEST_F(CatalogueTest, MissingOrEmptyCatalogueGivesEmptyTreeAndNoMessage) {
    Load();
    EXPECT_EQ(tree_.ItemCount(), 0);
    dir_.Write("ZXData.ini", "");
    Load();
    EXPECT_EQ(tree_.ItemCount(), 0);
    EXPECT_TRUE(links_.empty());
    EXPECT_TRUE(messages_.Messages().empty());
}

TEST_F(CatalogueTest, CatalogueUrlAndPath) {
    // The server is a value of the build; the rest of the address is fixed.
    EXPECT_EQ(Catalogue::CatalogueUrl(), std::string("http://") + Build::kServer + "/ZXData.ini");
    EXPECT_EQ(Path(), RunDir() + "/ZXData.ini");
}

TEST_F(CatalogueTest, RereadAfterEmptyingHoldsExactlyTheNewFile) {
    Write(kExample);
    Load();
    Write({{"0", "根@@-1"}, {"1", "类@@0"}, {"2", "新图集@@1%%N1"}});
    tree_.ClearItems();
    links_.clear();
    Fill();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"根", "类", "新图集"}));
    EXPECT_EQ(Links(), (std::vector<std::string>{"N1"}));
}

TEST_F(CatalogueTest, WindowsStyleFileWithBlankLinesAndOtherCaseReadsTheSame) {
    dir_.Write("ZXData.ini", Gbk("[0]\r\nTest = 标准图集@@-1 \r\n\r\n[1]\r\n  TEST=建筑@@0\r\n\r\n"));
    Fill();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"标准图集", "建筑"}));
    EXPECT_EQ(Parents(), (std::vector<std::int32_t>{-1, 0}));
}

TEST_F(CatalogueTest, SeparatorIsNotMatchedInsideADoubleByteCharacter) {
    // 0x81 0x40 ends in "@": only the "@@" after the character separates.
    dir_.Write("ZXData.ini", "[0]\r\ntest=\x81\x40@@-1\r\n[1]\r\ntest=\x81\x40@@0\r\n");
    Fill();
    ASSERT_EQ(tree_.ItemCount(), 2);
    EXPECT_EQ(tree_.ItemText(0), "\x81\x40");
    EXPECT_EQ(tree_.ParentIndex(1), 0);
}

TEST_F(CatalogueTest, EntriesAreReadByNumberUpToTheSectionCount) {
    // Four sections, so entries 0 to 3; section "3" is absent and "7" is never read.
    Write({{"0", "根@@-1"}, {"1", "类@@0"}, {"2", "甲@@1%%L2"}, {"7", "远@@-1%%L7"}});
    Fill();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"根", "类", "甲", ""}));
    EXPECT_EQ(Links(), (std::vector<std::string>{"L2", ""}));
}

TEST_F(CatalogueTest, CatalogueLongerThanThePlatformNameListLoadsWhole) {
    // 100,000 sections: their names take far more than the 204,800 bytes the platform's
    // name list holds (which ends within section 35984). Categories every 1,000 entries
    // under the root; every entry from section 2 on carries its own link.
    constexpr int kEntries = 100000;
    std::string content = Gbk("[0]\r\ntest=根@@-1\r\n[1]\r\ntest=类1@@0\r\n");
    for (int k = 2; k < kEntries; ++k) {
        const std::string n = std::to_string(k);
        if (k % 1000 == 0)
            content += "[" + n + "]\r\ntest=C" + n + "@@0%%L" + n + "\r\n";
        else
            content += "[" + n + "]\r\ntest=A" + n + "@@" + std::to_string(k < 1000 ? 1 : k / 1000 * 1000) + "%%L" + n + "\r\n";
    }
    dir_.Write("ZXData.ini", content);
    Load();

    ASSERT_EQ(tree_.ItemCount(), kEntries);
    ASSERT_EQ(links_.size(), static_cast<std::size_t>(kEntries - 2));
    for (int k = 2; k < kEntries; ++k) {
        const std::string n = std::to_string(k);
        const bool category = k % 1000 == 0;
        // Marks are on every item but the first; no PDF is present.
        ASSERT_EQ(tree_.ItemText(k), Gbk("[×]") + (category ? "C" : "A") + n) << "item " << k;
        ASSERT_EQ(tree_.ParentIndex(k), category ? 0 : (k < 1000 ? 1 : k / 1000 * 1000)) << "item " << k;
        // Item k takes link number k - 1, counted from 1.
        ASSERT_EQ(links_[static_cast<std::size_t>(k - 2)], "L" + n) << "item " << k;
    }
    EXPECT_TRUE(messages_.Messages().empty());
}

TEST_F(CatalogueTest, HandEditedHeadersWithBlanksInsideTheBracketsReadAsTheirNumbers) {
    dir_.Write("ZXData.ini", Gbk("[ 0 ]\r\ntest=标准图集@@-1\r\n[1 ]\r\ntest=建筑@@0\r\n"
                                 "[ 2]\r\ntest=甲图集@@1%%L1\r\n[\t3\t]\r\ntest=乙图集@@-1%%L2\r\n"));
    Fill();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"标准图集", "建筑", "甲图集", "乙图集"}));
    EXPECT_EQ(Parents(), (std::vector<std::int32_t>{-1, 0, 1, -1}));
    EXPECT_EQ(Links(), (std::vector<std::string>{"L1", "L2"}));
}

TEST_F(CatalogueTest, ExpandAllExpandsEveryItemWithChildren) {
    Write(kExample);
    Load();
    Catalogue::ExpandAll(tree_);
    EXPECT_TRUE(tree_.IsExpanded(0));
    EXPECT_TRUE(tree_.IsExpanded(1));
    EXPECT_FALSE(tree_.IsExpanded(2));  // no children: nothing to show
}

// Damaged entries keep their place, so every other entry k still becomes item k under its
// own parent and keeps link number k - 1.
enum class Damage { NoFieldSeparator, NoFieldSeparatorWithLink, AbsentKey, AbsentSection, EmptyLink };

struct DamageCase {
    int entry;
    Damage damage;
    std::string itemText;  // what the damaged entry shows
    std::string link;      // the link it takes ("-" for none)
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << "entry " << c.entry << " damage " << static_cast<int>(c.damage);
}

class DamagedEntry : public CatalogueTest, public ::testing::WithParamInterface<DamageCase> {
protected:
    // A pre-order catalogue where every entry from section 2 on carries its link "Lk".
    struct Entry {
        std::string name;
        int parent;
    };
    const std::vector<Entry> entries_ = {{"根", -1},  {"类A", 0}, {"图1", 1}, {"类B", 1},
                                         {"图2", 3},  {"图3", 3}, {"图4", 1}, {"图5", -1}};

    std::vector<Section> Sections(const DamageCase& c) const {
        std::vector<Section> sections;
        for (int k = 0; k < static_cast<int>(entries_.size()); ++k) {
            std::string value = entries_[k].name + "@@" + std::to_string(entries_[k].parent);
            if (k >= 2) value += "%%L" + std::to_string(k);
            std::string name = std::to_string(k);
            if (k == c.entry) {
                switch (c.damage) {
                    case Damage::NoFieldSeparator: value = "坏条目"; break;
                    case Damage::NoFieldSeparatorWithLink: value = "坏条目%%X"; break;
                    case Damage::AbsentKey: value = ""; break;
                    case Damage::AbsentSection: name = "x"; break;
                    case Damage::EmptyLink: value = entries_[k].name + "@@" + std::to_string(entries_[k].parent) + "%%"; break;
                }
            }
            sections.emplace_back(name, value);
        }
        return sections;
    }
};

TEST_P(DamagedEntry, KeepsNumberingAndLinkAlignmentOfTheRest) {
    const DamageCase& c = GetParam();
    std::string content = CatalogueBytes(Sections(c));
    if (c.damage == Damage::AbsentKey) {
        // The section is there, but without "test".
        const std::string header = "[" + std::to_string(c.entry) + "]\r\n";
        const auto at = content.find(header) + header.size();
        content.replace(at, std::string("test=\r\n").size(), "other=1\r\n");
    }
    dir_.Write("ZXData.ini", content);
    Fill();

    ASSERT_EQ(tree_.ItemCount(), static_cast<std::int32_t>(entries_.size()));
    ASSERT_EQ(links_.size(), entries_.size() - 2);
    for (int k = 0; k < static_cast<int>(entries_.size()); ++k) {
        const std::string text = Platform::TextToUtf8(tree_.ItemText(k));
        if (k == c.entry) {
            EXPECT_EQ(text, c.itemText);
            if (c.link != "-") {
                EXPECT_EQ(Platform::TextToUtf8(links_[k - 2]), c.link);
            }
            continue;
        }
        EXPECT_EQ(text, entries_[k].name) << "item " << k;
        EXPECT_EQ(tree_.ParentIndex(k), entries_[k].parent) << "item " << k;
        if (k >= 2) {
            EXPECT_EQ(Platform::TextToUtf8(links_[k - 2]), "L" + std::to_string(k)) << "item " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedEntry,
    ::testing::Values(DamageCase{0, Damage::NoFieldSeparator, "坏条目", "-"},
                      DamageCase{1, Damage::AbsentKey, "", "-"},
                      DamageCase{2, Damage::NoFieldSeparator, "坏条目", ""},
                      DamageCase{3, Damage::NoFieldSeparator, "坏条目", ""},  // a category with children
                      DamageCase{3, Damage::AbsentSection, "", ""},
                      DamageCase{5, Damage::NoFieldSeparatorWithLink, "坏条目", "X"},
                      DamageCase{4, Damage::AbsentKey, "", ""}, DamageCase{7, Damage::AbsentSection, "", ""},
                      DamageCase{2, Damage::EmptyLink, "图1", ""}, DamageCase{7, Damage::EmptyLink, "图5", ""}));

}  // namespace
