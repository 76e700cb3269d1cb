#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "catalogue/RecordText.h"
#include "support/TempDir.h"

namespace {

using TestSupport::Gbk;

struct CutCase {
    std::string text;  // UTF-8, or raw code page bytes when `raw`
    std::string separator;
    std::vector<std::string> pieces;
    bool raw = false;
};

class CutTextTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTextTest, CutsAtEverySeparatorOutsideDoubleByteCharacters) {
    const CutCase& c = GetParam();
    auto conv = [&](const std::string& s) { return c.raw ? s : Gbk(s); };
    std::vector<Text> expected;
    for (const std::string& p : c.pieces) expected.push_back(conv(p));
    EXPECT_EQ(Catalogue::CutText(conv(c.text), c.separator), expected);
}

// The catalogue reader takes its fields between finds instead of cutting: the same pieces.
TEST_P(CutTextTest, PiecesBetweenFindsAreThePiecesOfTheCut) {
    const CutCase& c = GetParam();
    auto conv = [&](const std::string& s) { return c.raw ? s : Gbk(s); };
    const Text text = conv(c.text);
    std::vector<Text> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = Catalogue::FindSeparator(text, c.separator, start);
        if (at == std::string_view::npos) {
            if (start < text.size()) pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + c.separator.size();
    }
    EXPECT_EQ(pieces, Catalogue::CutText(text, c.separator));
}

INSTANTIATE_TEST_SUITE_P(
    Rule, CutTextTest,
    ::testing::Values(CutCase{"", "@@", {}}, CutCase{"标准图集", "@@", {"标准图集"}},
                      CutCase{"甲图集@@1%%L1", "@@", {"甲图集", "1%%L1"}},
                      CutCase{"甲图集@@1%%L1", "%%", {"甲图集@@1", "L1"}},
                      CutCase{"a@@@@b", "@@", {"a", "", "b"}}, CutCase{"a@@", "@@", {"a"}},
                      CutCase{"a@@b@@", "@@", {"a", "b"}}, CutCase{"@@a", "@@", {"", "a"}},
                      CutCase{"@@", "@@", {""}}, CutCase{"a@@@b", "@@", {"a", "@b"}},
                      CutCase{"x%%", "%%", {"x"}},
                      // 0x81 0x40 is one character whose trail byte is "@": the first "@@"
                      // starts after it, not inside it.
                      CutCase{"\x81\x40@@-1", "@@", {"\x81\x40", "-1"}, true},
                      CutCase{"\x81\x40@", "@@", {"\x81\x40@"}, true}));

TEST(ContainsSeparator, StepsOverDoubleByteCharacters) {
    EXPECT_TRUE(Catalogue::ContainsSeparator(Gbk("甲@@1"), "@@"));
    EXPECT_TRUE(Catalogue::ContainsSeparator("a%%", "%%"));
    EXPECT_FALSE(Catalogue::ContainsSeparator("\x81\x40@", "@@"));
    EXPECT_FALSE(Catalogue::ContainsSeparator("", "@@"));
    EXPECT_FALSE(Catalogue::ContainsSeparator("a", ""));
}

struct IntegerCase {
    std::string text;  // UTF-8
    std::int32_t value;
};

class LeadingIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(LeadingIntegerTest, ReadsBlanksSignAndDigits) {
    EXPECT_EQ(Catalogue::LeadingInteger(Gbk(GetParam().text)), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Rule, LeadingIntegerTest,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"12", 12}, IntegerCase{"-1", -1},
                      IntegerCase{"-1%%http://x/1", -1}, IntegerCase{"3%%L", 3}, IntegerCase{"  \t7", 7},
                      IntegerCase{"+5", 5}, IntegerCase{"-0", 0}, IntegerCase{"12abc", 12},
                      IntegerCase{"", 0}, IntegerCase{"abc", 0}, IntegerCase{"%%L", 0}, IntegerCase{"- 3", 0},
                      IntegerCase{"--3", 0}, IntegerCase{"１２", 12}, IntegerCase{"1２3", 123},
                      IntegerCase{"　4", 4}, IntegerCase{"－２", -2}, IntegerCase{"＋9", 9},
                      IntegerCase{"2147483647", INT_MAX}, IntegerCase{"2147483648", INT_MAX},
                      IntegerCase{"-2147483648", INT_MIN}, IntegerCase{"-99999999999999999999", INT_MIN}));

TEST(ParentOfField, OnlyExactlyMinusOneMeansTopLevel) {
    EXPECT_EQ(Catalogue::ParentOfField("-1"), std::nullopt);
    EXPECT_EQ(Catalogue::ParentOfField("-1%%L2"), std::optional<std::int32_t>(-1));
    EXPECT_EQ(Catalogue::ParentOfField(" -1"), std::optional<std::int32_t>(-1));
    EXPECT_EQ(Catalogue::ParentOfField("0"), std::optional<std::int32_t>(0));
    EXPECT_EQ(Catalogue::ParentOfField(""), std::optional<std::int32_t>(0));
}

}  // namespace
