/*
 * Checks CheckJsonText, which sorts UTF-16 text into three kinds: JSON whose top-level value is a
 * string, any other JSON text, or Invalid. A parameterized table pairs each text with its expected
 * kind. The rows cover whitespace, a leading byte-order mark, number and escape syntax, control
 * characters, separators, unbalanced brackets, and script expressions that are not JSON. A second
 * test feeds an array nested two million levels deep, once balanced and once with the last bracket
 * dropped.
 */
#include <gtest/gtest.h>

#include "script/JsonGrammar.h"

namespace {

using Script::CheckJsonText;
using Script::JsonTextKind;

// One table row: the UTF-16 text to check and the kind CheckJsonText must give it.
struct GrammarCase {
    const char16_t* text;
    JsonTextKind kind;
};

class JsonGrammarTest : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(JsonGrammarTest, ClassifiesText) {
    // On failure the message adds the text's length in UTF-16 units, which tells rows apart.
    EXPECT_EQ(CheckJsonText(GetParam().text), GetParam().kind) << std::u16string(GetParam().text).size();
}

// The valid rows show several rules. Whitespace, a leading U+FEFF and scalars such as -0 are
// accepted. Only a top-level string gives String. U+2028 is allowed inside a string but not as
// whitespace between tokens.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonGrammarTest,
    ::testing::Values(
        GrammarCase{u"{}", JsonTextKind::Other}, GrammarCase{u"[]", JsonTextKind::Other},
        GrammarCase{u" \t\r\n[ 1 , -0.5e+3 , true , false , null ]\n", JsonTextKind::Other},
        GrammarCase{u"{\"a\":[1,{\"b\":null}],\"c\":{}}", JsonTextKind::Other},
        GrammarCase{u"\uFEFF{\"a\":1}", JsonTextKind::Other}, GrammarCase{u"-0", JsonTextKind::Other},
        GrammarCase{u"\"a\\u00e9\\n\\/\"", JsonTextKind::String}, GrammarCase{u"  \"x\" ", JsonTextKind::String},
        GrammarCase{u"[\"\u2028\"]", JsonTextKind::Other},
        // Not JSON, though several are script expressions.
        GrammarCase{u"", JsonTextKind::Invalid}, GrammarCase{u"   ", JsonTextKind::Invalid},
        GrammarCase{u"01", JsonTextKind::Invalid}, GrammarCase{u"1.", JsonTextKind::Invalid},
        GrammarCase{u".5", JsonTextKind::Invalid}, GrammarCase{u"1e", JsonTextKind::Invalid},
        GrammarCase{u"+1", JsonTextKind::Invalid}, GrammarCase{u"\"\\x\"", JsonTextKind::Invalid},
        GrammarCase{u"\"\\u12\"", JsonTextKind::Invalid}, GrammarCase{u"\"a\u0001\"", JsonTextKind::Invalid},
        GrammarCase{u"\"open", JsonTextKind::Invalid}, GrammarCase{u"[1,]", JsonTextKind::Invalid},
        GrammarCase{u"[1 2]", JsonTextKind::Invalid}, GrammarCase{u"{\"a\" 1}", JsonTextKind::Invalid},
        GrammarCase{u"{,}", JsonTextKind::Invalid}, GrammarCase{u"{a:1}", JsonTextKind::Invalid},
        GrammarCase{u"{'a':1}", JsonTextKind::Invalid}, GrammarCase{u"[1]]", JsonTextKind::Invalid},
        GrammarCase{u"[[1]", JsonTextKind::Invalid}, GrammarCase{u"{\"a\":1}x", JsonTextKind::Invalid},
        GrammarCase{u"nul", JsonTextKind::Invalid}, GrammarCase{u"truex", JsonTextKind::Invalid},
        GrammarCase{u"{\"a\":1]", JsonTextKind::Invalid}, GrammarCase{u"[\u2028]", JsonTextKind::Invalid},
        GrammarCase{u"(function(){while(1){}})()", JsonTextKind::Invalid},
        GrammarCase{u"[1,2].map(function(){return 1})", JsonTextKind::Invalid}));

TEST(JsonGrammarDepthTest, DeepNestingIsCheckedWithoutRecursion) {
    // Each level is one '[' and one ']', so the balanced text is 4,000,000 units long.
    const std::size_t depth = 2'000'000;
    std::u16string text(depth, u'[');
    text.append(depth, u']');
    EXPECT_EQ(CheckJsonText(text), JsonTextKind::Other);
    // Dropping the final ']' leaves the outermost array open, so the result must be Invalid rather
    // than Other.
    text.pop_back();
    EXPECT_EQ(CheckJsonText(text), JsonTextKind::Invalid);
}

}  // namespace
