#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "support/TempDir.h"

namespace {

using Platform::ProfileFile;
using TestSupport::Gbk;
using TestSupport::TempDir;
using namespace std::string_literals;

ProfileFile Parsed(const std::string& content) {
    ProfileFile file;
    file.Parse(content);
    return file;
}

struct LookupCase {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::optional<std::string> expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class ProfileLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ProfileLookup, ReadsValueAsThePlatformDoes) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(Parsed(c.content).Value(c.section, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileLookup,
    ::testing::Values(
        LookupCase{"CrLfLines", "[0]\r\ntest=a@@-1\r\n[1]\r\ntest=b@@0\r\n", "1", "test", "b@@0"},
        LookupCase{"LfLines", "[0]\ntest=a@@-1\n[1]\ntest=b@@0\n", "1", "test", "b@@0"},
        LookupCase{"NoFinalLineEnd", "[0]\r\ntest=last", "0", "test", "last"},
        LookupCase{"SectionCaseIgnored", "[Data]\r\nkey=v\r\n", "dATA", "key", "v"},
        LookupCase{"KeyCaseIgnored", "[0]\r\nTeSt=v\r\n", "0", "TEST", "v"},
        LookupCase{"BlanksAroundKeyAndValueDropped", "[0]\r\n \t test \t=  a b \t\r\n", "0", "test", "a b"},
        LookupCase{"BlanksBeforeHeader", "  [0]  \r\ntest=v\r\n", "0", "test", "v"},
        LookupCase{"EmptyValue", "[0]\r\ntest=\r\n", "0", "test", ""},
        LookupCase{"ValueKeepsLaterEquals", "[0]\r\ntest=a=b\r\n", "0", "test", "a=b"},
        LookupCase{"DoubleQuotesStripped", "[0]\r\ntest=\"a b\"\r\n", "0", "test", "a b"},
        LookupCase{"SingleQuotesStripped", "[0]\r\ntest='x'\r\n", "0", "test", "x"},
        LookupCase{"UnmatchedQuotesKept", "[0]\r\ntest=\"x'\r\n", "0", "test", "\"x'"},
        LookupCase{"LoneQuoteKept", "[0]\r\ntest=\"\r\n", "0", "test", "\""},
        LookupCase{"LinesBeforeFirstSectionIgnored", "test=early\r\n[0]\r\nother=1\r\n", "0", "test", std::nullopt},
        LookupCase{"AbsentSection", "[0]\r\ntest=v\r\n", "1", "test", std::nullopt},
        LookupCase{"AbsentKey", "[0]\r\nother=v\r\n", "0", "test", std::nullopt},
        LookupCase{"LineWithoutEqualsHoldsNoValue", "[0]\r\ntest\r\n", "0", "test", std::nullopt},
        LookupCase{"FirstKeyWins", "[0]\r\ntest=one\r\ntest=two\r\n", "0", "test", "one"},
        LookupCase{"FirstSectionWins", "[0]\r\ntest=one\r\n[0]\r\ntest=two\r\n", "0", "test", "one"},
        LookupCase{"LaterDuplicateSectionNotSearched", "[0]\r\nx=1\r\n[0]\r\ntest=two\r\n", "0", "test", std::nullopt},
        LookupCase{"HeaderNameRunsToLastBracket", "[a]b] tail\r\nk=v\r\n", "a]b", "k", "v"},
        // Blanks around a section name inside the brackets are not part of the name.
        LookupCase{"BlanksAroundSectionNameDropped", "[ 0 ]\r\ntest=v\r\n", "0", "test", "v"},
        LookupCase{"BlankAfterSectionNameDropped", "[1 ]\r\ntest=v\r\n", "1", "test", "v"},
        LookupCase{"TabsAroundSectionNameDropped", "[\t2\t]\r\ntest=v\r\n", "2", "test", "v"},
        LookupCase{"BlanksInsideSectionNameKept", "[ a b ]\r\nk=v\r\n", "a b", "k", "v"},
        LookupCase{"GbkSectionNameTrimmed", Gbk("[ 目录 ]\r\nk=v\r\n"), Gbk("目录"), "k", "v"},
        // A lead byte pairs with the blank after it: that blank is the character's trail
        // byte, not a blank around the name.
        LookupCase{"BlankAfterALeadByteIsItsTrail", "[ \xB0 ]\r\nk=v\r\n", "\xB0 ", "k", "v"},
        LookupCase{"KeyEndingInALeadByteKeepsItsTrail", "[0]\r\n\xB0 =v\r\n", "0", "\xB0 ", "v"},
        // ...but the CR of a line end is never a trail byte.
        LookupCase{"ValueEndingInALeadByteBeforeCrLf", "[0]\r\nk=ab\x87\r\n", "0", "k", "ab\x87"},
        LookupCase{"HeaderWithoutBracketIsAnOrdinaryLine", "[0]\r\n[1=v\r\n", "0", "[1", "v"},
        LookupCase{"LineAfterBrokenHeaderStaysInSection", "[0]\r\n[1\r\ntest=v\r\n", "0", "test", "v"},
        LookupCase{"NulEndsTheText", "[0]\r\ntest=ab\0cd\r\n"s, "0", "test", "ab"},
        // Code page 936 bytes are kept as they are.
        LookupCase{"GbkValue", Gbk("[0]\r\ntest=标准图集@@-1\r\n"), "0", "test", Gbk("标准图集@@-1")},
        LookupCase{"GbkSectionAndKey", Gbk("[目录]\r\n名称=值\r\n"), Gbk("目录"), Gbk("名称"), Gbk("值")},
        // 0x81 0x5D is a double-byte character whose trail byte is "]": no header end.
        LookupCase{"TrailByteIsNoBracket", "[0]\r\n[\x81\x5D=v\r\n", "0", "[\x81\x5D", "v"},
        // A trail byte that looks like an ASCII letter is not folded: 0x81 0x41 != 0x81 0x61.
        LookupCase{"TrailByteIsNotFolded", "[0]\r\n\x81\x41=v\r\n", "0", "\x81\x61", std::nullopt},
        // Files saved with a byte-order mark read as that encoding.
        LookupCase{"Utf8WithBom", "\xEF\xBB\xBF[0]\r\ntest=甲\r\n", "0", "test", Gbk("甲")},
        LookupCase{"Utf16LeWithBom", "\xFF\xFE[\0" "0\0]\0\n\0k\0=\0\x32\x75"s, "0", "k", Gbk("甲")}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(ProfileFile, StringFallsBackOnlyWhenThereIsNoValue) {
    const ProfileFile file = Parsed("[0]\r\nempty=\r\n");
    EXPECT_EQ(file.String("0", "empty", "d"), "");
    EXPECT_EQ(file.String("0", "missing", "d"), "d");
    EXPECT_EQ(file.String("9", "empty"), "");
}

struct ValueCutCase {
    const char* name;
    std::string value;     // as written in the file
    std::string expected;  // as read back
};

void PrintTo(const ValueCutCase& c, std::ostream* os) { *os << c.name; }

class ProfileValueCut : public ::testing::TestWithParam<ValueCutCase> {};

// The platform reads a value into a 10240-byte buffer: at most 10239 bytes and the NUL.
TEST_P(ProfileValueCut, LongValueIsCutAt10239BytesWithoutSplittingACharacter) {
    const ValueCutCase& c = GetParam();
    const std::optional<Text> value = Parsed("[0]\r\nk=" + c.value + "\r\n").Value("0", "k");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), c.expected.size());
    EXPECT_EQ(*value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ProfileValueCut,
    ::testing::Values(ValueCutCase{"Exactly10239Kept", std::string(10239, 'y'), std::string(10239, 'y')},
                      ValueCutCase{"Of10240LosesTheLastByte", std::string(10240, 'x'), std::string(10239, 'x')},
                      ValueCutCase{"FarLongerCutTo10239", std::string(10289, 'x'), std::string(10239, 'x')},
                      // 10238 single bytes, then a double-byte character straddling the limit.
                      ValueCutCase{"StraddlingCharacterDropped", std::string(10238, 'x') + Gbk("甲") + "tail",
                                   std::string(10238, 'x')},
                      // 10237 single bytes, then a double-byte character that ends at byte 10239.
                      ValueCutCase{"CharacterEndingAtTheLimitKept", std::string(10237, 'x') + Gbk("甲") + "tail",
                                   std::string(10237, 'x') + Gbk("甲")}),
    [](const ::testing::TestParamInfo<ValueCutCase>& info) { return std::string(info.param.name); });

TEST(ProfileFile, SectionNamesInFileOrderWithDuplicatesAndWithoutEmptyNames) {
    const ProfileFile file = Parsed("x=1\r\n[b]\r\n[a]\r\n[]\r\n[B]\r\n[a]\r\n");
    EXPECT_EQ(file.SectionNames(), (std::vector<Text>{"b", "a", "B", "a"}));
    EXPECT_EQ(file.SectionNameCount(), 4);
    EXPECT_EQ(file.SectionCount(), 5);
}

TEST(ProfileFile, SectionNamesAreListedAndWrittenBackWithoutSurroundingBlanks) {
    // A hand-edited file: blanks inside the brackets, and one header of blanks only.
    ProfileFile file = Parsed("[ 0 ]\r\ntest=a@@-1\r\n[1 ]\r\ntest=b@@0\r\n[ \t]\r\nx=1\r\n[\t2]\r\ntest=c@@1\r\n");
    EXPECT_EQ(file.SectionNames(), (std::vector<Text>{"0", "1", "2"}));
    EXPECT_EQ(file.SectionNameCount(), 3);
    EXPECT_EQ(file.NamedSectionCount(), 3);
    file.SetValue(" 3 ", "test", "d@@-1");
    EXPECT_EQ(file.Serialize(),
              "[0]\r\ntest=a@@-1\r\n[1]\r\ntest=b@@0\r\n[]\r\nx=1\r\n[2]\r\ntest=c@@1\r\n[3]\r\ntest=d@@-1\r\n");
}

// Whatever a hand-edited file held, the program writes it back as it will read it again:
// a header whose name ends in a lead byte must not lose the blank that pairs with it, or the
// written "[\xB0]" hides its own closing bracket and the section is gone on the next read.
TEST(ProfileFile, NamesEndingInALeadByteReadBackAfterASave) {
    const ProfileFile file = Parsed("junk\n[ \xB0 ]\xFF~k\nTEST = []\n=dup\n[\xB0 \t]\n\xC1 =x\n");
    const std::vector<Text> names = file.SectionNames();
    ASSERT_EQ(names, (std::vector<Text>{"\xB0 ", "\xB0 "}));
    const ProfileFile reread = Parsed(file.Serialize());
    EXPECT_EQ(reread.SectionNames(), names);
    EXPECT_EQ(reread.Value("\xB0 ", "test"), "[]");
    EXPECT_EQ(reread.Serialize(), file.Serialize());
}

struct CapCase {
    std::size_t bufferSize;
    std::vector<Text> expected;
};

class ProfileSectionNameCap : public ::testing::TestWithParam<CapCase> {};

// Names "abc", "de", "fgh" need 4 + 3 + 4 bytes plus the final NUL: 12 bytes.
TEST_P(ProfileSectionNameCap, NameThatDoesNotFitIsCutAndEndsTheList) {
    const ProfileFile file = Parsed("[abc]\r\n[de]\r\n[fgh]\r\n");
    EXPECT_EQ(file.SectionNames(GetParam().bufferSize), GetParam().expected);
    EXPECT_EQ(file.SectionNameCount(GetParam().bufferSize), static_cast<std::int32_t>(GetParam().expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, ProfileSectionNameCap,
    ::testing::Values(CapCase{13, {"abc", "de", "fgh"}},
                      // Exactly full: the platform reports a cut, but every name is whole.
                      CapCase{12, {"abc", "de", "fgh"}}, CapCase{11, {"abc", "de", "fg"}},
                      CapCase{10, {"abc", "de", "f"}}, CapCase{9, {"abc", "de"}}, CapCase{8, {"abc", "de"}},
                      CapCase{7, {"abc", "d"}}, CapCase{6, {"abc"}}, CapCase{5, {"abc"}}, CapCase{4, {"ab"}},
                      CapCase{3, {"a"}}, CapCase{2, {}}, CapCase{0, {}}));

TEST(ProfileFile, CatalogueOfOneHundredThousandSectionsListsWhatFitsTheNameBuffer) {
    std::string content;
    for (int k = 0; k < 100000; ++k) content += "[" + std::to_string(k) + "]\r\ntest=x@@-1\r\n";
    const ProfileFile file = Parsed(content);
    EXPECT_EQ(file.SectionCount(), 100000);
    // "0".."9999" take 48890 bytes; 25984 five-digit names fill 155904 more of the 204799
    // that hold names; the 5 bytes left take "3598" of "35984".
    const std::vector<Text> names = file.SectionNames();
    ASSERT_EQ(names.size(), 35985u);
    EXPECT_EQ(names[35983], "35983");
    EXPECT_EQ(names.back(), "3598");
    EXPECT_EQ(file.SectionNameCount(), 35985);
    EXPECT_EQ(file.SectionNames(204800), names);
    // Neither the count of every named section nor lookups are limited by the list.
    EXPECT_EQ(file.NamedSectionCount(), 100000);
    EXPECT_EQ(file.Value("99999", "test"), "x@@-1");
}

TEST(ProfileFile, ManyKeysAndSectionsAreFoundByTheirOwnSectionOnly) {
    std::string content;
    for (int s = 0; s < 3; ++s) {
        content += "[S" + std::to_string(s) + "]\n";
        for (int k = 0; k < 5000; ++k) content += "Key" + std::to_string(k * 3 + s) + "=" + std::to_string(s) + "\n";
    }
    const ProfileFile file = Parsed(content);
    for (int k = 0; k < 15000; ++k) {
        const std::string key = "kEY" + std::to_string(k);
        ASSERT_EQ(file.Value("s" + std::to_string(k % 3), key), std::to_string(k % 3)) << key;
        ASSERT_EQ(file.Value("s" + std::to_string((k + 1) % 3), key), std::nullopt) << key;
    }
}

TEST(ProfileFile, LoadOfMissingFileGivesNoSections) {
    TempDir dir;
    ProfileFile file;
    file.Parse("[0]\r\nk=v\r\n");
    EXPECT_FALSE(file.Load(dir.AsText() + "/none.ini"));
    EXPECT_EQ(file.SectionCount(), 0);
    EXPECT_TRUE(file.SectionNames().empty());
}

TEST(ProfileFile, LoadsAFileWrittenByTheWindowsProgram) {
    TempDir dir;
    const std::string bytes = Gbk("[0]\r\ntest=标准图集@@-1\r\n\r\n[1]\r\ntest=建筑@@0\r\n");
    dir.Write(Platform::TextToUtf8(Gbk("数据.ini")), bytes);
    ProfileFile file;
    ASSERT_TRUE(file.Load(dir.AsText() + "/" + Gbk("数据.ini")));
    EXPECT_EQ(file.SectionNames(), (std::vector<Text>{"0", "1"}));
    EXPECT_EQ(file.Value("1", "test"), Gbk("建筑@@0"));
}

TEST(ProfileFile, SetValueReplacesTheFirstMatchAndAppendsNewSectionsAtTheEnd) {
    ProfileFile file = Parsed("[A]\nk=1\nK=dup\n[b]\nx=2\n");
    file.SetValue("a", "K", "one");
    file.SetValue("b", "y", "3");
    file.SetValue("c", "test", Gbk("甲@@-1"));
    EXPECT_EQ(file.Serialize(), "[A]\r\nk=one\r\nK=dup\r\n[b]\r\nx=2\r\ny=3\r\n[c]\r\ntest=" + Gbk("甲@@-1") + "\r\n");
    EXPECT_EQ(file.Value("A", "k"), "one");
    EXPECT_EQ(file.Value("C", "TEST"), Gbk("甲@@-1"));
}

TEST(ProfileFile, LineBreaksInWrittenTextsCannotStartNewLines) {
    ProfileFile file;
    file.SetValue("0", "test", "a\r\n[1]\r\nb");
    const ProfileFile reread = Parsed(file.Serialize());
    EXPECT_EQ(reread.SectionNames(), (std::vector<Text>{"0"}));
    EXPECT_EQ(reread.Value("0", "test"), "a  [1]  b");
}

TEST(ProfileFile, SaveWritesAtomicallyAndReadsBackTheSame) {
    TempDir dir;
    const Text path = dir.AsText() + "/Data.ini";
    dir.Write("Data.ini", "old");
    ProfileFile file;
    for (int k = 0; k < 3; ++k) file.SetValue(std::to_string(k), "test", Gbk("标准.pdf@@") + std::to_string(k - 1));
    ASSERT_TRUE(file.Save(path));
    EXPECT_FALSE(dir.Exists("Data.ini.tmp"));
    EXPECT_EQ(dir.Read("Data.ini"), file.Serialize());

    ProfileFile reread;
    ASSERT_TRUE(reread.Load(path));
    EXPECT_EQ(reread.SectionNames(), (std::vector<Text>{"0", "1", "2"}));
    EXPECT_EQ(reread.Value("2", "test"), Gbk("标准.pdf@@1"));

    EXPECT_FALSE(file.Save(dir.AsText() + "/missing-folder/Data.ini"));
}

}  // namespace
