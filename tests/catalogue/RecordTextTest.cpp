/*
 * Tests the byte-level helpers that split a catalogue value into its parts. CutText cuts a text at
 * a separator. FindRecordSeparators finds the first two "@@" and the first two "%%" in one scan,
 * and RecordLink takes the link from those positions. ContainsSeparator tests whether a separator
 * is present, and LeadingInteger and ParentOfField read the parent field. Each rule is checked
 * against code-page bytes, so a trail byte equal to "@" or "%" inside a double-byte character must
 * never start a separator. Most checks are table-driven: each row holds an input and its expected
 * result, converted from UTF-8 through Gbk unless the row is marked raw.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "catalogue/RecordText.h"
#include "support/TempDir.h"

namespace {

using TestSupport::Gbk;

// One CutText case: the input, the separator to cut at, and the pieces expected in order.
struct CutCase {
    std::string text;  // UTF-8, or raw code page bytes when `raw`
    std::string separator;
    std::vector<std::string> pieces;
    // When set, text and pieces are used as given, so a chosen lead and trail byte reach CutText
    // unchanged.
    bool raw = false;
};

class CutTextTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTextTest, CutsAtEverySeparatorOutsideDoubleByteCharacters) {
    const CutCase& c = GetParam();
    // The same conversion is applied to the input and to every expected piece, so both sides are
    // compared as code-page bytes.
    auto conv = [&](const std::string& s) { return c.raw ? s : Gbk(s); };
    std::vector<Text> expected;
    for (const std::string& p : c.pieces) expected.push_back(conv(p));
    EXPECT_EQ(Catalogue::CutText(conv(c.text), c.separator), expected);
}

// The rows show that a trailing empty piece is dropped ("a@@" gives {"a"}, "@@" gives {""}) and
// that empty input gives no piece at all. An empty piece between two separators is kept ("a@@@@b"
// gives three pieces). Matching runs left to right, so "a@@@b" cuts at byte 1 and leaves "@b".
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

// Where the first two "@@" and "%%" start, as CutText would cut there (npos: kNone).
constexpr std::size_t kNone = std::string_view::npos;
// Byte offsets of the first and second "@@" (field) and the first and second "%%" (link), with
// kNone where there are fewer.
struct SeparatorCase {
    std::string value;  // raw code page bytes
    std::size_t field[2];
    std::size_t link[2];
};

class RecordSeparatorsTest : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(RecordSeparatorsTest, FindsTheFirstTwoOfEachInOnePass) {
    const SeparatorCase& c = GetParam();
    const Catalogue::RecordSeparators found = Catalogue::FindRecordSeparators(c.value);
    EXPECT_EQ(found.field[0], c.field[0]) << c.value;
    EXPECT_EQ(found.field[1], c.field[1]) << c.value;
    EXPECT_EQ(found.link[0], c.link[0]) << c.value;
    EXPECT_EQ(found.link[1], c.link[1]) << c.value;
}

// Worked row: in "a@@1@@2@@3%%x%%y%%z" the "@@" start at 1, 4 and 7, but only 1 and 4 are kept;
// the "%%" start at 10 and 13. In "a@@@@b" the scan resumes after each match, giving 1 and 3. In
// "\x81@@@1" byte 1 is the trail of the character at 0, so the first "@@" starts at 2. A lead byte
// alone at the end ("a@@\xB0") leaves the earlier match standing.
INSTANTIATE_TEST_SUITE_P(
    Rule, RecordSeparatorsTest,
    ::testing::Values(SeparatorCase{"", {kNone, kNone}, {kNone, kNone}},
                      SeparatorCase{"a@@1%%L", {1, kNone}, {4, kNone}},
                      SeparatorCase{"a@@1@@2@@3%%x%%y%%z", {1, 4}, {10, 13}},
                      SeparatorCase{"a%%L@@1", {4, kNone}, {1, kNone}},
                      SeparatorCase{"a@@@@b", {1, 3}, {kNone, kNone}},
                      SeparatorCase{"a@@@b", {1, kNone}, {kNone, kNone}},
                      SeparatorCase{"@%%@", {kNone, kNone}, {1, kNone}},
                      SeparatorCase{"%%%", {kNone, kNone}, {0, kNone}},
                      // A trail byte "@" or "%" starts no separator.
                      SeparatorCase{"\x81@@@1", {2, kNone}, {kNone, kNone}},
                      SeparatorCase{"\x81%%%1%%", {kNone, kNone}, {2, 5}},
                      SeparatorCase{"a@@\xB0", {1, kNone}, {kNone, kNone}}));

// The link runs from just after the first "%%" to the second "%%" or the end. For "%%%" the
// separator is at 0, so the link is the single "%" at byte 2. Without any "%%" the link is empty.
TEST(RecordLink, IsThePieceAfterTheFirstLinkSeparator) {
    const auto link = [](const std::string& value) {
        return std::string(Catalogue::RecordLink(value, Catalogue::FindRecordSeparators(value)));
    };
    EXPECT_EQ(link("a@@1%%L"), "L");
    EXPECT_EQ(link("a@@1%%x%%y"), "x");
    EXPECT_EQ(link("a@@1%%"), "");
    EXPECT_EQ(link("a@@1"), "");
    EXPECT_EQ(link("%%%"), "%");
    EXPECT_EQ(link("\x81%%%1%%"), "1");
}

// An empty separator is reported as absent rather than matching everywhere.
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

// The rows fix the LeadingInteger rule. Leading blanks are skipped, including tab and the
// full-width space. One optional sign, ASCII or full-width, may follow. Digits are read, ASCII and
// full-width mixed freely, up to the first non-digit. No digits, a blank after the sign, or a
// second sign gives 0. Values past the 32-bit range clamp to INT_MAX or INT_MIN.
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

// Only the exact text "-1" yields no parent (top level). Every other field yields the
// LeadingInteger of the field as a parent index. So "-1%%L2" and " -1" give -1, and an empty field
// gives parent 0.
TEST(ParentOfField, OnlyExactlyMinusOneMeansTopLevel) {
    EXPECT_EQ(Catalogue::ParentOfField("-1"), std::nullopt);
    EXPECT_EQ(Catalogue::ParentOfField("-1%%L2"), std::optional<std::int32_t>(-1));
    EXPECT_EQ(Catalogue::ParentOfField(" -1"), std::optional<std::int32_t>(-1));
    EXPECT_EQ(Catalogue::ParentOfField("0"), std::optional<std::int32_t>(0));
    EXPECT_EQ(Catalogue::ParentOfField(""), std::optional<std::int32_t>(0));
}

}  // namespace
