/*
 * Tests the search filter of the trees. A query typed in UTF-8 is split into words at half- and
 * full-width blanks and folded for case and width, and an item matches when its search form holds
 * every word. SearchForm turns an item's code-page text into that folded form after dropping one
 * leading presence mark. SearchForms does the same for many texts in one pass, and the last test
 * holds it to agree with SearchForm text by text. The table cases run TreeQuery::Matches on a
 * SearchForm, so a failing row can come from either side.
 */
#include <gtest/gtest.h>

#include <QString>

#include "model/TreeFilter.h"
#include "platform/CodePage.h"

namespace {

// Item texts as the trees hold them: code page 936, with or without a presence mark.
Text Gbk(const char* utf8) { return Platform::Utf8ToTextLossless(utf8); }

// One row: whether the folded item name, without its leading mark, contains every folded word of
// the query.
struct QueryCase {
    const char* what;
    const char* item;   // UTF-8; converted to the tree's code page
    const char* query;  // UTF-8, as typed
    bool matches;
};

// "[√]" and "[×]" in front of an item are presence marks, not part of the atlas's name.
const QueryCase kQueryCases[] = {
    {"code, exact", "[×]16G101-1 混凝土结构施工图平面整体表示方法制图规则和构造详图", "16G101", true},
    {"code, lower case typed", "[√]16G101-1 混凝土结构施工图", "16g101", true},
    {"code, upper case typed for lower case text", "[×]12j201 平屋面建筑构造", "12J201", true},
    {"code in the middle", "[×]西南11J516 室内装修", "J516", true},
    {"Chinese word", "[×]15J401 钢梯", "钢梯", true},
    {"Chinese word of a title", "[√]西南04J412 楼梯", "楼梯", true},
    {"region", "[×]西南11J312 楼地面", "西南", true},
    {"several words, any order", "[×]16G101-2 现浇混凝土板式楼梯", "楼梯 16G", true},
    {"several words, one missing", "[×]16G101-2 现浇混凝土板式楼梯", "楼梯 18G", false},
    {"words split by a full-width blank", "[×]16G101-3 独立基础", "基础\xE3\x80\x80" "16G", true},
    {"blanks around and between words", "[×]16G101-3 独立基础", "  16G   基础 ", true},
    {"full-width digits typed", "[×]16G101-1 平法", "１６Ｇ１０１", true},
    {"full-width digits in the item", "[×]１６Ｇ１０１－１ 平法", "16g101-1", true},
    {"full-width lower case typed", "[×]22G101 平法", "ｇ１０１", true},
    {"check mark ignored", "[√]22G101-1 平法", "[√]", false},
    {"cross mark ignored", "[×]22G101-1 平法", "×", false},
    {"bracket of a mark ignored", "[×]22G101-1 平法", "]22G", false},
    {"a mark inside the name is kept", "附录[×]说明", "[×]", true},
    {"item without a mark", "标准图集", "标准", true},
    {"no match", "[×]16G101-1 混凝土结构", "楼梯", false},
    {"no match on a word longer than the text", "[×]16G", "16G101", false},
    {"empty query matches everything", "[×]16G101-1", "", true},
    {"blank query matches everything", "[×]16G101-1", " \xE3\x80\x80 ", true},
};

// Parameterised over kQueryCases, so each row runs as its own test.
class QueryRules : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryRules, ItemMatchesWhenItsNameHoldsEveryWord) {
    const QueryCase& c = GetParam();
    const Model::TreeQuery query(QString::fromUtf8(c.query));
    // Matches gets the item's search form, not its raw bytes, so mark dropping and folding of the
    // item come first; the streamed text names the failing row.
    EXPECT_EQ(query.Matches(Model::SearchForm(Gbk(c.item))), c.matches)
        << c.what << ": item \"" << c.item << "\", query \"" << c.query << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, QueryRules, ::testing::ValuesIn(kQueryCases));

TEST(TreeQuery, SplitsAtHalfAndFullWidthBlanks) {
    const Model::TreeQuery query(QString::fromUtf8(" 16G\xE3\x80\x80楼梯  西南 "));
    // The words come back folded, with "16G" as "16g". The empty pieces from the leading, trailing
    // and doubled blanks are gone, and the full-width blank splits like a half-width one.
    EXPECT_EQ(query.Words(), (QStringList{QStringLiteral("16g"), QString::fromUtf8("楼梯"), QString::fromUtf8("西南")}));
    // A query of blanks only is empty, like a default-built one; the table shows that an empty
    // query matches every item.
    EXPECT_TRUE(Model::TreeQuery(QStringLiteral("   ")).IsEmpty());
    EXPECT_TRUE(Model::TreeQuery().IsEmpty());
}

TEST(TreeQuery, QueriesThatFoldAlikeAreEqual) {
    // Width, case and surrounding blanks do not count for equality, but an extra word does.
    EXPECT_EQ(Model::TreeQuery(QString::fromUtf8("１６Ｇ")), Model::TreeQuery(QStringLiteral(" 16g ")));
    EXPECT_NE(Model::TreeQuery(QStringLiteral("16G")), Model::TreeQuery(QStringLiteral("16G 1")));
}

TEST(SearchForm, DropsOnlyALeadingMark) {
    // Only a mark at the very start is dropped, and only one: in "[×][√]Ab" the second mark stays.
    // "[x]" with a Latin x is no mark at all, and an empty text gives a null QString.
    EXPECT_EQ(Model::SearchForm(Gbk("[√]Ab")), QStringLiteral("ab"));
    EXPECT_EQ(Model::SearchForm(Gbk("[×][√]Ab")), QString::fromUtf8("[√]ab"));
    EXPECT_EQ(Model::SearchForm(Gbk("[x]Ab")), QStringLiteral("[x]ab"));
    EXPECT_EQ(Model::SearchForm(""), QString());
}

}  // namespace

namespace {

// Decoding many texts at once must give what decoding each alone gives, also for texts
// that end in the middle of a character or hold bytes the code page does not know.
TEST(SearchForms, EqualSearchFormOfEachText) {
    // Texts that end part-way through a character or hold bytes the code page lacks sit next to
    // ordinary ones. A batch decoder that carried leftover bytes from one text into the next would
    // give forms that differ from SearchForm's.
    const std::vector<Text> texts = {
        Gbk("[×]16G101-1 混凝土结构"), "", Gbk("[√]"), "\x81", Gbk("[√]") + "\x81", "abc\x81\x30",
        "\x81\x30\x81\x30" "A", "\xFF\xFFZ", Gbk("１６Ｇ１０１"), Gbk("[×]") + "\xA1", "x",
    };
    // The list keeps one piece per text; Form(i) returns a view, hence toString before comparing.
    const Model::SearchFormList list = Model::SearchForms(std::vector<std::string_view>(texts.begin(), texts.end()));
    ASSERT_EQ(list.pieces.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(list.Form(i).toString(), Model::SearchForm(texts[i])) << "text " << i;
    // No texts give no pieces.
    EXPECT_TRUE(Model::SearchForms({}).pieces.empty());
    // A NUL inside a text cannot split it.
    const Text withNul("a\0b", 3);
    // withNul is built with an explicit length of 3, so its NUL is kept; the list must still hold
    // exactly two pieces.
    const Model::SearchFormList nul = Model::SearchForms({std::string_view(withNul), std::string_view("C")});
    ASSERT_EQ(nul.pieces.size(), 2u);
    EXPECT_EQ(nul.Form(0).toString(), Model::SearchForm(withNul));
    EXPECT_EQ(nul.Form(1).toString(), QStringLiteral("c"));
}

}  // namespace
