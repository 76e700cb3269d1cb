/*
 * Exercises RegexMatcher, which runs a pattern over a subject in one Search call and then answers
 * queries about that call's matches. Search takes SearchOptions whose defaults, as the cases show,
 * are case-insensitive, global and multi-line; a failed Search clears the previous results. After
 * a Search, MatchCount, MatchText, SubmatchCount, SubmatchText, GetPattern and Replace all read
 * the stored result. Indices count from one, and an index out of range yields empty text.
 * Positions are byte offsets into the subject as given, with Chinese text encoded through Gbk at
 * two bytes per character, and are -1 when there is none; Copy takes a snapshot that later
 * searches on the original leave alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"
#include "script/RegexMatcher.h"
#include "support/TempDir.h"

namespace {

using Script::RegexMatcher;
using Script::SearchOptions;
using TestSupport::Gbk;

// The sign pattern of the share-link resolver.
const Text kSignPattern = "[A-Z a-z 0-9]{32,128}";

// Every run of class characters in this subject is shorter than 32, so Search succeeds yet
// collects nothing, and index 1 already lies out of range.
TEST(RegexMatcherSignTest, NoRunMeansAnEmptyCollection) {
    RegexMatcher matcher;
    EXPECT_TRUE(matcher.Search(kSignPattern, "var a = 'short', b = 'also_short';"));
    EXPECT_EQ(matcher.MatchCount(), 0);
    EXPECT_EQ(matcher.MatchText(1), "");
    EXPECT_EQ(matcher.SubmatchCount(), 0);
}

// The quotes and the comma fall outside the class. The 40 a's and the 35 characters of B's and 7's
// therefore form separate runs, each within 32 to 128.
TEST(RegexMatcherSignTest, TwoRunsAreTwoMatchesInOrder) {
    const std::string first(40, 'a');
    const std::string second = std::string(20, 'B') + std::string(15, '7');
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search(kSignPattern, "'" + first + "," + second + "'"));
    EXPECT_EQ(matcher.MatchCount(), 2);
    EXPECT_EQ(matcher.MatchText(1), first);
    EXPECT_EQ(matcher.MatchText(2), second);
    EXPECT_EQ(matcher.MatchText(3), "");
    EXPECT_EQ(matcher.MatchText(0), "");
    EXPECT_EQ(matcher.MatchText(-1), "");
}

// The quantifier takes up to 128, so the 200-character run yields 128 characters and then the
// remaining 72, which still reach the minimum of 32.
TEST(RegexMatcherSignTest, ALongRunIsCutAt128) {
    const std::string run(200, 'x');
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search(kSignPattern, "'" + run + "'"));
    ASSERT_EQ(matcher.MatchCount(), 2);
    EXPECT_EQ(matcher.MatchText(1), run.substr(0, 128));
    EXPECT_EQ(matcher.MatchText(2), run.substr(128));
}

// Options and the dialect, case by case.
struct OptionCase {
    const char* name;
    Text pattern;
    Text subject;
    SearchOptions options;
    // Expected MatchCount, and expected MatchText(1), which is empty when nothing matches.
    int count;
    Text first;
};

class RegexMatcherOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(RegexMatcherOptionTest, MatchesAsTheDialectSays) {
    const OptionCase& c = GetParam();
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search(c.pattern, c.subject, c.options));
    EXPECT_EQ(matcher.MatchCount(), c.count);
    EXPECT_EQ(matcher.MatchText(1), c.first);
}

// Worked cases: dot refuses a line feed but takes a carriage return. An empty-capable pattern
// matches once per position including the end, so x* over abc gives 4 empty matches at 0, 1, 2 and
// 3. The quote placeholder becomes a double quote only when quotePlaceholder is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexMatcherOptionTest,
    ::testing::Values(
        OptionCase{"CaseIgnoredByDefault", "abc", "ABC", {}, 1, "ABC"},
        OptionCase{"CaseSensitive", "abc", "ABC", {.caseSensitive = true}, 0, ""},
        OptionCase{"GlobalByDefault", "a", "aXaXa", {}, 3, "a"},
        OptionCase{"NotGlobal", "a", "aXaXa", {.global = false}, 1, "a"},
        OptionCase{"MultiLineByDefault", "^b$", "a\nb\nc", {}, 1, "b"},
        OptionCase{"SingleLine", "^b$", "a\nb\nc", {.multiLine = false}, 0, ""},
        OptionCase{"DotRefusesLineFeed", "a.b", "a\nb", {}, 0, ""},
        OptionCase{"DotTakesCarriageReturn", "a.b", "a\rb", {}, 1, "a\rb"},
        OptionCase{"EscapedDotIsLiteral", "a\\.b", "axb a.b", {}, 1, "a.b"},
        OptionCase{"DotInClassIsLiteral", "a[.]b", "axb a.b", {}, 1, "a.b"},
        OptionCase{"Greedy", "<.+>", "<a><b>", {}, 1, "<a><b>"},
        OptionCase{"Lazy", "<.+?>", "<a><b>", {}, 2, "<a>"},
        OptionCase{"EmptyMatchesEnd", "x*", "abc", {}, 4, ""},
        OptionCase{"Backreference", "(\\w)\\1", "abccd", {}, 1, "cc"},
        OptionCase{"UnicodeEscape", "\\u0041", "zA", {.caseSensitive = true}, 1, "A"},
        OptionCase{"Chinese", Gbk("图集"), Gbk("标准图集，图集"), {}, 2, Gbk("图集")},
        OptionCase{"ChineseClass", Gbk("[图表]集"), Gbk("表集"), {}, 1, Gbk("表集")},
        OptionCase{"QuotePlaceholder", Gbk("sign=#引号(\\w+)#引号"), "sign=\"abc\"", {.quotePlaceholder = true},
                   1, "sign=\"abc\""},
        OptionCase{"PlaceholderOnlyWhenAsked", Gbk("sign=#引号(\\w+)#引号"), "sign=\"abc\"", {}, 0, ""}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// GetPattern reports the pattern after placeholder substitution. It is empty before the first
// Search and is replaced by each later Search.
TEST(RegexMatcherPatternTest, GetPatternGivesThePatternAsSet) {
    RegexMatcher matcher;
    EXPECT_EQ(matcher.GetPattern(), "");
    ASSERT_TRUE(matcher.Search(Gbk("a#引号b"), "", {.quotePlaceholder = true}));
    EXPECT_EQ(matcher.GetPattern(), "a\"b");
    ASSERT_TRUE(matcher.Search("x.y", ""));
    EXPECT_EQ(matcher.GetPattern(), "x.y");
}

// The failed Search wipes the results of the earlier good one instead of keeping them. a{2,1}
// fails as well because its minimum exceeds its maximum.
TEST(RegexMatcherPatternTest, ABadPatternFailsAndLeavesNothing) {
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search("a", "a"));
    EXPECT_FALSE(matcher.Search("(unclosed", "unclosed"));
    EXPECT_EQ(matcher.MatchCount(), 0);
    EXPECT_EQ(matcher.MatchText(1), "");
    EXPECT_EQ(matcher.GetPattern(), "");
    EXPECT_EQ(matcher.Replace("x"), "");
    EXPECT_FALSE(matcher.Search("a{2,1}", "aa"));
    // The matcher recovers with the next good pattern.
    EXPECT_TRUE(matcher.Search("a", "a"));
    EXPECT_EQ(matcher.MatchCount(), 1);
}

TEST(RegexMatcherPatternTest, NothingBeforeTheFirstSearch) {
    RegexMatcher matcher;
    // Calling Reserved before any Search must leave nothing for the queries to report.
    matcher.Reserved();
    EXPECT_EQ(matcher.MatchCount(), 0);
    EXPECT_EQ(matcher.MatchText(1), "");
    EXPECT_EQ(matcher.SubmatchText(1, 1), "");
    EXPECT_EQ(matcher.SubmatchCount(), 0);
    EXPECT_EQ(matcher.Replace("x"), "");
}

TEST(RegexMatcherGroupTest, GroupsCountFromOne) {
    RegexMatcher matcher;
    // Three matches with two groups each; in b=; the optional second group takes no part.
    ASSERT_TRUE(matcher.Search("(\\w+)=(\\d+)?;", "a=1;b=;c=3;"));
    ASSERT_EQ(matcher.MatchCount(), 3);
    EXPECT_EQ(matcher.SubmatchCount(), 2);
    EXPECT_EQ(matcher.SubmatchText(1, 1), "a");
    EXPECT_EQ(matcher.SubmatchText(1, 2), "1");
    EXPECT_EQ(matcher.SubmatchText(2, 1), "b");
    EXPECT_EQ(matcher.SubmatchText(2, 2), "");  // took no part in the match
    EXPECT_EQ(matcher.SubmatchText(3, 2), "3");
    // Group 3 does not exist and group 0 is not a valid index, so both give empty text; so does
    // match 4 on the next lines.
    EXPECT_EQ(matcher.SubmatchText(1, 3), "");
    EXPECT_EQ(matcher.SubmatchText(1, 0), "");
    EXPECT_EQ(matcher.SubmatchText(4, 1), "");
}

TEST(RegexMatcherGroupTest, AlternativeThatDidNotTakePartIsEmpty) {
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search("(a)|(b)", "b"));
    EXPECT_EQ(matcher.SubmatchText(1, 1), "");
    EXPECT_EQ(matcher.SubmatchText(1, 2), "b");
    // Seeded with 7 to show that SubmatchText overwrites it with -1 when the group took no part.
    std::int32_t position = 7;
    EXPECT_EQ(matcher.SubmatchText(1, 1, position), "");
    EXPECT_EQ(position, -1);
}

struct ReplaceCase {
    Text pattern;
    Text subject;
    SearchOptions options;
    Text replacement;
    Text expected;
};

class RegexMatcherReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(RegexMatcherReplaceTest, Replace) {
    const ReplaceCase& c = GetParam();
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search(c.pattern, c.subject, c.options));
    EXPECT_EQ(matcher.Replace(c.replacement), c.expected);
}

// $1 and $2 insert groups, $& the whole match, $` and $' the text before and after it, and $$ a
// single dollar. With global off only the first match is replaced. With no match the subject comes
// back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexMatcherReplaceTest,
    ::testing::Values(ReplaceCase{"(\\w+)@(\\w+)", "a@b c@d", {}, "$2@$1", "b@a d@c"},
                      ReplaceCase{"(\\w+)@(\\w+)", "a@b c@d", {.global = false}, "$2@$1", "b@a c@d"},
                      ReplaceCase{"b", "abc", {}, "[$&]", "a[b]c"},
                      ReplaceCase{"b", "abc", {}, "$`$'", "aacc"},
                      ReplaceCase{"b", "abc", {}, "$$", "a$c"},
                      ReplaceCase{"B", "abc", {.caseSensitive = true}, "x", "abc"},
                      ReplaceCase{Gbk("图"), Gbk("图集图"), {}, Gbk("表"), Gbk("表集表")},
                      ReplaceCase{"_", "a_b_c", {}, "ZXQ", "aZXQbZXQc"}));

struct PositionCase {
    const char* name;
    Text pattern;
    Text subject;
    int match;
    int position;
};

class RegexMatcherPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(RegexMatcherPositionTest, MatchPositionIsInBytes) {
    const PositionCase& c = GetParam();
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search(c.pattern, c.subject));
    // Seeded with -2 so that a position left unwritten would show.
    std::int32_t position = -2;
    EXPECT_FALSE(matcher.MatchText(c.match, position).empty());
    EXPECT_EQ(position, c.position);
}

// Worked numbers: abc after two Chinese characters starts at byte 4, and so does abc after a
// four-byte character. In a标准图 the last character starts at 1 + 4 = 5. In the third case the
// second ab is at character 5 but byte 8, with the first ab at byte 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexMatcherPositionTest,
    ::testing::Values(PositionCase{"Ascii", "c", "abc", 1, 2},
                      PositionCase{"AfterChinese", "abc", Gbk("中文abc"), 1, 4},
                      // The earlier "ab" lies between the character index and the byte
                      // position of the second match.
                      PositionCase{"SameTextEarlier", "ab", Gbk("中中中ab") + "ab", 2, 8},
                      PositionCase{"AfterFourByteCharacter", "abc", Gbk("\xF0\x9F\x98\x80") + "abc", 1, 4},
                      PositionCase{"ChineseMatch", Gbk("图"), Gbk("a标准图"), 1, 5}),
    [](const ::testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

TEST(RegexMatcherPositionTest, SubmatchPositionIsInBytes) {
    RegexMatcher matcher;
    // 中 takes bytes 0 and 1, so x is at 2 and 12 at 3; the space is at 5, the second x at 6 and 34
    // at 7.
    ASSERT_TRUE(matcher.Search("x(\\d+)", Gbk("中x12 x34")));
    std::int32_t position = -2;
    EXPECT_EQ(matcher.SubmatchText(1, 1, position), "12");
    EXPECT_EQ(position, 3);
    EXPECT_EQ(matcher.SubmatchText(2, 1, position), "34");
    EXPECT_EQ(position, 7);
    // There is no third match, so MatchText gives empty text and sets the position to -1.
    EXPECT_EQ(matcher.MatchText(3, position), "");
    EXPECT_EQ(position, -1);
}

// Found by fuzzing: a lone lead byte at the end of the subject and a lone 0xFF in the
// pattern both decode to U+FFFD, so they match, but the match text comes back as the
// encoding of U+FFFD, which the subject does not hold. Its position must not point into
// the subject as if it did.
TEST(RegexMatcherPositionTest, UndecodableMatchHasNoPosition) {
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search("\xFF", "[\xA1\xCC]\xCD\xBC\xBC", {.caseSensitive = true}));
    ASSERT_EQ(matcher.MatchCount(), 1);
    std::int32_t position = -2;
    const Text text = matcher.MatchText(1, position);
    EXPECT_EQ(position, -1) << text.size() << " bytes";
}

TEST(RegexMatcherCopyTest, ACopyKeepsTheLastSearch) {
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search("\\d+", "a1b22"));
    // Copy returns a separate matcher, and searching the original afterwards must not change it.
    RegexMatcher copy = matcher.Copy();
    ASSERT_TRUE(matcher.Search("z", "zzz"));
    EXPECT_EQ(copy.MatchCount(), 2);
    EXPECT_EQ(copy.MatchText(2), "22");
    EXPECT_EQ(copy.GetPattern(), "\\d+");
    // Replace on the copy still works on the copy's own subject a1b22.
    EXPECT_EQ(copy.Replace("#"), "a#b#");
    EXPECT_EQ(matcher.MatchCount(), 3);
}

TEST(RegexMatcherLargeTest, ManyMatchesOverALargeSubject) {
    std::string subject;
    for (int i = 0; i < 20'000; ++i) subject += "k" + std::to_string(i) + ";";
    RegexMatcher matcher;
    ASSERT_TRUE(matcher.Search("k(\\d+);", subject));
    EXPECT_EQ(matcher.MatchCount(), 20'000);
    // Match 20,000 is the last one, and its group holds 19999 because numbering starts at k0.
    EXPECT_EQ(matcher.SubmatchText(20'000, 1), "19999");
}

}  // namespace
