/*
 * Specifies Script::JsonDocument, which keeps a document in its own QJSEngine under the name da
 * and reads and edits it by path. Parse accepts only JSON text, fails on script text without
 * running it, and a failed Parse empties the document. GetText and the other readers take dotted
 * and indexed paths, which ResolvePath prefixes with da. Copy shares the engine until the original
 * parses again, while GetObject gives a separate document. Further tests pin down text forms,
 * backslash handling, array and merge edits, 13-digit numbers, and the limits on depth, size and
 * runaway expressions.
 */
#include <gtest/gtest.h>

#include <QJSEngine>
#include <chrono>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "script/JsonDocument.h"
#include "support/TempDir.h"

namespace {

using Script::JsonDocument;
using TestSupport::Gbk;

// A reply as the file-sharing service writes it: escaped slashes, Chinese text as UTF-8
// (already turned into program text by the caller).
const char* const kShareReply =
    R"({"zt":1,"dom":"https:\/\/developer.example-share.com","url":"?BmBTPgk9AjFVXAI3ADNXbFxtVWxTM1A6AzhSYA==","inf":"标准图集 22G101-1.pdf"})";

// The reply goes through Gbk like all program text; the escaped slashes in dom come back plain,
// and the number zt reads as "1".
TEST(JsonDocumentShareReplyTest, ReadsTheMembersTheResolverNeeds) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(Gbk(kShareReply)));
    EXPECT_EQ(document.GetText("zt"), "1");
    EXPECT_EQ(document.GetText("dom"), "https://developer.example-share.com");
    EXPECT_EQ(document.GetText("url"), "?BmBTPgk9AjFVXAI3ADNXbFxtVWxTM1A6AzhSYA==");
    EXPECT_EQ(document.GetText("inf"), Gbk("标准图集 22G101-1.pdf"));
}

TEST(JsonDocumentShareReplyTest, DecodesUnicodeEscapesIntoProgramText) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"zt":1,"dom":"https:\/\/a","url":"?x","inf":"\u6807\u51c6\u56fe\u96c6"})"));
    EXPECT_EQ(document.GetText("dom"), "https://a");
    EXPECT_EQ(document.GetText("url"), "?x");
    EXPECT_EQ(document.GetText("inf"), Gbk("标准图集"));
}

TEST(JsonDocumentUpdateDocumentTest, ReadsEditionContentAndAddress) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(
        R"({"edition":"1.1","content":"first@second","address":"http:\/\/127.0.0.1\/Tavrin.zip"})"));
    EXPECT_EQ(document.GetText("edition"), "1.1");
    EXPECT_EQ(document.GetText("content"), "first@second");
    EXPECT_EQ(document.GetText("address"), "http://127.0.0.1/Tavrin.zip");
}

// Texts that must not parse; afterwards every member reads as empty.
class JsonDocumentRejectTest : public ::testing::TestWithParam<const char*> {};

// After a failed Parse, every read gives empty text and ArrayLength of the root gives 0.
TEST_P(JsonDocumentRejectTest, ParseFailsAndMembersReadEmpty) {
    JsonDocument document;
    EXPECT_FALSE(document.Parse(GetParam()));
    EXPECT_EQ(document.GetText("dom"), "");
    EXPECT_EQ(document.GetText("zt"), "");
    EXPECT_EQ(document.ArrayLength(""), 0);
}

// If evaluated, these texts would loop forever or build a huge string, so the suite finishing
// shows Parse rejects them instead of running them.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonDocumentRejectTest,
    ::testing::Values("", "null", " null ", "{\"dom\":", "{\"dom\":\"a\",}", "not json at all",
                      "<html><body>502 Bad Gateway</body></html>", "{'dom':'a'}",
                      // Script that would run if it were evaluated.
                      "(function(){while(true){}})()", "{\"dom\":(function(){return 'x'})()}",
                      "'x'.repeat(1 << 30)"));

// A failed Parse does not keep the previous content: dom read "a" before and reads empty after.
TEST(JsonDocumentRejectTest, AFailedParseForgetsTheEarlierDocument) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"dom":"a"})"));
    EXPECT_FALSE(document.Parse("{broken"));
    EXPECT_EQ(document.GetText("dom"), "");
}

// The script's own text forms.
struct TextCase {
    const char* path;
    bool asJson;
    const char* expected;
};

class JsonDocumentTextFormTest : public ::testing::TestWithParam<TextCase> {
protected:
    // Holds each kind of value once, plus a member named data whose name starts with da.
    void SetUp() override {
        ASSERT_TRUE(document_.Parse(
            R"({"n":1.50,"i":2,"t":true,"f":false,"s":"x","arr":[1,"b",2.5],"o":{"k":1,"deep":{"z":"zz"}},)"
            R"("nul":null,"e":"","data":7})"));
    }
    JsonDocument document_;
};

TEST_P(JsonDocumentTextFormTest, GetText) {
    EXPECT_EQ(document_.GetText(GetParam().path, GetParam().asJson), GetParam().expected) << GetParam().path;
}

// A number reads in shortest form (1.50 as "1.5"), an array as its elements joined by commas, and
// an object as "[object Object]". Null, empty and missing members read as empty text. With asJson
// true, a member comes back as JSON text and a missing one as empty text.
INSTANTIATE_TEST_SUITE_P(
    Paths, JsonDocumentTextFormTest,
    ::testing::Values(TextCase{"n", false, "1.5"}, TextCase{"i", false, "2"}, TextCase{"t", false, "true"},
                      TextCase{"f", false, "false"}, TextCase{"s", false, "x"},
                      TextCase{"arr", false, "1,b,2.5"}, TextCase{"o", false, "[object Object]"},
                      TextCase{"", false, "[object Object]"}, TextCase{"missing", false, ""},
                      TextCase{"nul", false, ""}, TextCase{"e", false, ""}, TextCase{"o.k", false, "1"},
                      TextCase{"o.deep.z", false, "zz"}, TextCase{"arr[1]", false, "b"},
                      TextCase{"missing.deeper", false, ""}, TextCase{"da.o.k", false, "1"},
                      // "data" starts like the variable but is a member of it.
                      TextCase{"data", false, "7"}, TextCase{"o", true, R"({"k":1,"deep":{"z":"zz"}})"},
                      TextCase{"s", true, R"("x")"}, TextCase{"arr", true, R"([1,"b",2.5])"},
                      TextCase{"missing", true, ""}));

struct ResolveCase {
    const char* path;
    const char* resolved;
    bool exists;
};

class JsonDocumentResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(JsonDocumentResolveTest, ResolvePath) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"dom":"a","data":{"x":1},"list":[3]})"));
    Text path = GetParam().path;
    EXPECT_EQ(document.ResolvePath(path), GetParam().exists);
    EXPECT_EQ(path, GetParam().resolved);
}

// ResolvePath puts "da." before a name, or "da" alone before an index or for the root, and returns
// whether the result exists. A path that already starts with "da." is kept only if it exists, so
// "da.dom" stays as it is while "da.nothing" becomes "da.da.nothing" and reports false.
INSTANTIATE_TEST_SUITE_P(Paths, JsonDocumentResolveTest,
                         ::testing::Values(ResolveCase{"dom", "da.dom", true}, ResolveCase{"", "da", true},
                                           ResolveCase{"[0]", "da[0]", false},
                                           ResolveCase{"list[0]", "da.list[0]", true},
                                           ResolveCase{"da.dom", "da.dom", true},
                                           ResolveCase{"da.nothing", "da.da.nothing", false},
                                           ResolveCase{"data.x", "da.data.x", true},
                                           ResolveCase{"nothing", "da.nothing", false}));

// When the root is an array, indexes apply to da directly, and ArrayLength and GetArrayText take
// "" as the root.
TEST(JsonDocumentArrayTest, TopLevelArrayIsIndexed) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"([{"a":"first"},"second"])"));
    Text path = "[0]";
    EXPECT_TRUE(document.ResolvePath(path));
    EXPECT_EQ(path, "da[0]");
    EXPECT_EQ(document.GetText("[0].a"), "first");
    EXPECT_EQ(document.ArrayLength(""), 2);
    EXPECT_EQ(document.GetArrayText(1, ""), "second");
}

// Texts stored with SetValue come back exactly, whatever they hold.
class JsonDocumentSetValueTest : public ::testing::TestWithParam<std::string> {};

// Each text goes through Gbk, is stored with SetValue and must read back exactly.
TEST_P(JsonDocumentSetValueTest, RoundTrips) {
    const Text value = Gbk(GetParam());
    JsonDocument document;
    ASSERT_TRUE(document.SetValue("v", value));
    EXPECT_EQ(document.GetText("v"), value);
}

// The cases cover empty text, drive and network paths, both kinds of quote, line breaks, texts
// that look like escapes, a tab, a trailing backslash and a raw U+2028.
INSTANTIATE_TEST_SUITE_P(Values, JsonDocumentSetValueTest,
                         ::testing::Values("", "plain", "C:\\dir\\file.pdf", "\\\\server\\share\\", "it's",
                                           "say \"hi\"", "a\r\nb\nc\r", "\\'\\\"\\n", "标准图集",
                                           // 誠 ends in the byte of a backslash in 936.
                                           "誠實", "tab\there", "end\\", "\xE2\x80\xA8separator"));

// A stored backslash appears as a single backslash in both the whole-document and the member JSON,
// as in {"p":"C:\dir"}.
TEST(JsonDocumentBackslashTest, ToJsonWritesStoredBackslashesUnescaped) {
    JsonDocument document;
    ASSERT_TRUE(document.SetValue("p", "C:\\dir"));
    EXPECT_EQ(document.ToJson(), "{\"p\":\"C:\\dir\"}");
    EXPECT_EQ(document.MemberToJson("p"), "\"C:\\dir\"");
}

TEST(JsonDocumentBackslashTest, ParsedBackslashesAreReadUnchanged) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"p":"C:\\dir"})"));
    EXPECT_EQ(document.GetText("p"), "C:\\dir");
}

// U+2400 in parsed text reads back as a backslash.
TEST(JsonDocumentBackslashTest, TheProtectionCharacterReadsAsABackslash) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"a":"x\u2400y"})"));
    EXPECT_EQ(document.GetText("a"), "x\\y");
}

// Each document gets its own engine, so reading one never shows the other's members.
TEST(JsonDocumentSideBySideTest, TwoDocumentsKeepTheirOwnContent) {
    JsonDocument first;
    JsonDocument second;
    ASSERT_TRUE(first.Parse(R"({"dom":"https:\/\/one","url":"?1"})"));
    ASSERT_TRUE(second.Parse(R"({"dom":"https:\/\/two"})"));
    EXPECT_EQ(first.GetText("dom"), "https://one");
    EXPECT_EQ(second.GetText("dom"), "https://two");
    EXPECT_EQ(first.GetText("url"), "?1");
    EXPECT_EQ(second.GetText("url"), "");
    EXPECT_NE(first.Engine(), second.Engine());
}

// While the two share an engine, a write through the copy is seen by the original. Once the
// original parses again, the two hold different content, and the copy keeps "b".
TEST(JsonDocumentCopyTest, ACopySharesTheEngineUntilTheOriginalParsesAgain) {
    JsonDocument original;
    ASSERT_TRUE(original.Parse(R"({"dom":"a"})"));
    JsonDocument copy = original.Copy();
    EXPECT_EQ(copy.Engine(), original.Engine());
    ASSERT_TRUE(copy.SetValue("dom", "b"));
    EXPECT_EQ(original.GetText("dom"), "b");

    ASSERT_TRUE(original.Parse(R"({"dom":"c"})"));
    EXPECT_EQ(original.GetText("dom"), "c");
    EXPECT_EQ(copy.GetText("dom"), "b");
}

// The same holds when the original was empty when copied: its later Parse leaves the copy's x in
// place and does not see it.
TEST(JsonDocumentCopyTest, ParsingAfterAnEmptyCopyStillLeavesTheCopyAlone) {
    JsonDocument original;
    JsonDocument copy = original.Copy();
    ASSERT_TRUE(copy.SetValue("x", "kept"));
    ASSERT_TRUE(original.Parse(R"({"y":1})"));
    EXPECT_EQ(copy.GetText("x"), "kept");
    EXPECT_EQ(original.GetText("x"), "");
}

// A JSON string whose text is an endless loop reads back as that text; finishing within a second
// shows it was not evaluated.
TEST(JsonDocumentTopLevelStringTest, AStringDocumentIsNotRunAsCode) {
    JsonDocument document;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(document.Parse(R"j("(function(){while(true){}})()")j"));
    EXPECT_EQ(document.GetText(""), "(function(){while(true){}})()");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A bare number or boolean is a whole document and reads back through the root path.
TEST(JsonDocumentScalarTest, ScalarDocuments) {
    JsonDocument document;
    EXPECT_TRUE(document.Parse("1.25"));
    EXPECT_EQ(document.GetText(""), "1.25");
    EXPECT_TRUE(document.Parse("false"));
    EXPECT_EQ(document.GetText(""), "false");
}

// A raw U+2028 inside a string value parses and reads back unchanged.
TEST(JsonDocumentLineSeparatorTest, RawSeparatorsInsideStringsParse) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(Platform::Utf8ToTextLossless("{\"a\":\"x\xE2\x80\xA8y\"}")));
    EXPECT_EQ(document.GetText("a"), Platform::Utf8ToTextLossless("x\xE2\x80\xA8y"));
}

// The type codes checked here are 6 for a string, 5 for an array, 4 for an object (the root
// included), 2 for a number and 1 for a boolean. Null and missing paths give 0, and a function set
// through SetExpression gives -1.
TEST(JsonDocumentTypeTest, TypeOf) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"s":"x","a":[],"o":{},"n":1,"b":true,"z":null})"));
    EXPECT_EQ(document.TypeOf("s"), 6);
    EXPECT_EQ(document.TypeOf("a"), 5);
    EXPECT_EQ(document.TypeOf("o"), 4);
    EXPECT_EQ(document.TypeOf(""), 4);
    EXPECT_EQ(document.TypeOf("n"), 2);
    EXPECT_EQ(document.TypeOf("b"), 1);
    EXPECT_EQ(document.TypeOf("z"), 0);
    EXPECT_EQ(document.TypeOf("missing"), 0);
    EXPECT_EQ(document.TypeOf("missing.deeper"), 0);
    ASSERT_TRUE(document.SetExpression("f", "function () {}"));
    EXPECT_EQ(document.TypeOf("f"), -1);
}

// MemberNames first clears the vector, so "stale" goes. It lists own members in insertion order,
// leaving out the function f, and returns their count. A string member gives 0 and an empty list;
// a missing path gives 0.
TEST(JsonDocumentMembersTest, MemberNamesListPlainMembersInOrder) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"zt":1,"dom":"a","o":{"k":1},"url":"b"})"));
    ASSERT_TRUE(document.SetExpression("f", "function () {}"));
    std::vector<Text> names{"stale"};
    EXPECT_EQ(document.MemberNames(names, ""), 4);
    EXPECT_EQ(names, (std::vector<Text>{"zt", "dom", "o", "url"}));
    EXPECT_EQ(document.MemberNames(names, "o"), 1);
    EXPECT_EQ(names, std::vector<Text>{"k"});
    EXPECT_EQ(document.MemberNames(names, "dom"), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(document.MemberNames(names, "missing"), 0);
}

// Only a real array has a length: a string, an object with a length member of 5 and a number all
// give 0.
TEST(JsonDocumentArrayTest, ArrayLengthIsZeroForAnythingButAnArray) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"a":[1,2,3],"s":"abc","o":{"length":5},"n":4})"));
    EXPECT_EQ(document.ArrayLength("a"), 3);
    EXPECT_EQ(document.ArrayLength("s"), 0);
    EXPECT_EQ(document.ArrayLength("o"), 0);
    EXPECT_EQ(document.ArrayLength("n"), 0);
    EXPECT_EQ(document.ArrayLength("missing"), 0);
}

TEST(JsonDocumentArrayTest, PushSetRemoveAndRead) {
    JsonDocument document;
    ASSERT_TRUE(document.Push("first", "list"));  // not an array yet: becomes one
    // With true, the text is taken as JSON, so an object and then the number 3 are pushed rather
    // than strings.
    ASSERT_TRUE(document.Push("{\"k\":\"v\"}", "list", true));
    ASSERT_TRUE(document.Push("3", "list", true));
    EXPECT_EQ(document.ArrayLength("list"), 3);
    EXPECT_EQ(document.GetArrayText(0, "list"), "first");
    EXPECT_EQ(document.GetArrayText(1, "list"), "");  // only text elements read as text
    EXPECT_EQ(document.GetArrayText(1, "list", true), R"({"k":"v"})");
    EXPECT_EQ(document.GetArrayText(2, "list", true), "3");
    // Index 9 lies past the end of three elements, so it reads as empty text.
    EXPECT_EQ(document.GetArrayText(9, "list"), "");

    ASSERT_TRUE(document.SetArrayMember(0, "list", "changed"));
    ASSERT_TRUE(document.SetArrayMember(2, "list", "[1,2]", true));
    // SetArrayMember with true also takes JSON, turning element 2 from 3 into [1,2].
    EXPECT_EQ(document.MemberToJson("list"), R"(["changed",{"k":"v"},[1,2]])");

    JsonDocument element = document.GetArrayObject(1, "list");
    EXPECT_EQ(element.GetText("k"), "v");
    // An index past the end gives a document whose root reads as empty text.
    JsonDocument missing = document.GetArrayObject(7, "list");
    EXPECT_EQ(missing.GetText(""), "");

    // Removing index 0 shifts the rest down; removing from a missing member returns false.
    ASSERT_TRUE(document.RemoveArrayMember(0, "list"));
    EXPECT_EQ(document.MemberToJson("list"), R"([{"k":"v"},[1,2]])");
    EXPECT_FALSE(document.RemoveArrayMember(0, "missing"));
}

TEST(JsonDocumentArrayTest, PushedTextsAreStoredAsTheyAre) {
    JsonDocument document;
    // The third value is shaped to close a quoted script string; since no injected member appears,
    // pushed texts are stored as data and not run as code.
    const Text values[] = {"it's", "C:\\dir\\file", "'); da.injected = 1; ('", "a\r\nb"};
    for (const Text& value : values) ASSERT_TRUE(document.Push(value, "list")) << value;
    ASSERT_TRUE(document.SetArrayMember(0, "list", "say \"hi\""));
    EXPECT_EQ(document.GetArrayText(0, "list"), "say \"hi\"");
    for (int i = 1; i < 4; ++i) EXPECT_EQ(document.GetArrayText(i, "list"), values[i]);
    EXPECT_EQ(document.TypeOf("injected"), 0);
}

// GetObject gives a separate document with its own engine, so changing k there leaves o.k in the
// source as "v".
TEST(JsonDocumentObjectTest, GetObjectIsAnIndependentDocument) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"o":{"k":"v","n":[1,2]}})"));
    JsonDocument member = document.GetObject("o");
    EXPECT_EQ(member.GetText("k"), "v");
    EXPECT_EQ(member.ArrayLength("n"), 2);
    ASSERT_TRUE(member.SetValue("k", "changed"));
    EXPECT_EQ(document.GetText("o.k"), "v");
    EXPECT_NE(member.Engine(), document.Engine());
}

// Delete removes one member; Clear leaves an empty object.
TEST(JsonDocumentEditTest, DeleteClearAndToJson) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"a":1,"b":"x"})"));
    EXPECT_TRUE(document.Delete("a"));
    EXPECT_EQ(document.ToJson(), R"({"b":"x"})");
    EXPECT_TRUE(document.Clear());
    EXPECT_EQ(document.ToJson(), "{}");
}

struct NumberCase {
    double number;
    const char* text;
};

class JsonDocumentNumberTest : public ::testing::TestWithParam<NumberCase> {};

// EvalNumber must give the same value as converting the text that GetText returns.
TEST_P(JsonDocumentNumberTest, SetNumberWritesThirteenSignificantDigits) {
    JsonDocument document;
    ASSERT_TRUE(document.SetNumber("n", GetParam().number));
    EXPECT_EQ(document.GetText("n"), GetParam().text);
    EXPECT_DOUBLE_EQ(document.EvalNumber("n"), std::stod(GetParam().text));
}

// Numbers are written with 13 significant digits. 0.1 + 0.2, held as 0.30000000000000004, reads
// "0.3", and 1234567890123456 keeps 1234567890123 and pads with zeros. 1e20 is written out in
// full, while 2.5e-7 stays in exponent form.
INSTANTIATE_TEST_SUITE_P(Numbers, JsonDocumentNumberTest,
                         ::testing::Values(NumberCase{1.5, "1.5"}, NumberCase{-2, "-2"}, NumberCase{0, "0"},
                                           NumberCase{0.1 + 0.2, "0.3"}, NumberCase{1e20, "100000000000000000000"},
                                           NumberCase{1234567890123456.0, "1234567890123000"},
                                           NumberCase{2.5e-7, "2.5e-7"}));

// EvalNumber gives 0 for a non-numeric string and for a missing path, but converts a numeric
// string such as "12.5".
TEST(JsonDocumentNumberTest, EvalNumberOfSomethingElseIsZero) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"s":"abc","n":"12.5"})"));
    EXPECT_EQ(document.EvalNumber("s"), 0);
    EXPECT_EQ(document.EvalNumber("missing.deeper"), 0);
    EXPECT_EQ(document.EvalNumber("n"), 12.5);
}

// With asJson true, SetValue merges into an existing member. Objects merge member by member and
// recursively, with new members added at the end. Arrays merge by appending, so [1] plus [2,3]
// gives [1,2,3], and a null member is replaced by the new object.
TEST(JsonDocumentMergeTest, SetValueAsJson) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"o":{"s":"old","b":false,"inner":{"x":"1"}},"list":[1],"n":{"v":1},"z":{"q":null}})"));
    // Existing member: merged.
    EXPECT_TRUE(document.SetValue("o", R"({"s":"new","b":true,"added":"yes","inner":{"y":"2"}})", true));
    EXPECT_EQ(document.MemberToJson("o"), R"({"s":"new","b":true,"inner":{"x":"1","y":"2"},"added":"yes"})");
    EXPECT_TRUE(document.SetValue("list", "[2,3]", true));
    EXPECT_EQ(document.MemberToJson("list"), "[1,2,3]");
    EXPECT_TRUE(document.SetValue("z", R"({"q":{"deep":1}})", true));
    EXPECT_EQ(document.MemberToJson("z"), R"({"q":{"deep":1}})");
    // A number member cannot be merged.
    EXPECT_FALSE(document.SetValue("n", R"({"v":2})", true));
    // Missing member: evaluated as given.
    EXPECT_TRUE(document.SetValue("fresh", R"({"k":[1]})", true));
    EXPECT_EQ(document.MemberToJson("fresh"), R"({"k":[1]})");
    // Empty text with asJson true stores a value for which TypeOf reports 0.
    EXPECT_TRUE(document.SetValue("empty", "", true));
    EXPECT_EQ(document.TypeOf("empty"), 0);
    // The text '1 + 2', quotes included, stores 3 rather than the text itself.
    EXPECT_TRUE(document.SetExpression("sum", "'1 + 2'"));
    EXPECT_EQ(document.GetText("sum"), "3");
}

TEST(JsonDocumentEngineTest, EngineHandsOutTheDocumentsEngine) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"dom":"a"})"));
    std::shared_ptr<QJSEngine> engine = document.Engine();
    ASSERT_NE(engine, nullptr);
    // The engine holds the document under the name da, so script run on it can read members
    // directly.
    EXPECT_EQ(engine->evaluate("da.dom").toString(), "a");
}

// After a move the source has no engine: reads give empty text, SetValue fails and Engine returns
// null.
TEST(JsonDocumentMovedFromTest, AMovedFromDocumentGivesEmptyResults) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"dom":"a"})"));
    JsonDocument taken = std::move(document);
    EXPECT_EQ(taken.GetText("dom"), "a");
    EXPECT_EQ(document.GetText("dom"), "");  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(document.SetValue("x", "y"));
    EXPECT_EQ(document.Engine(), nullptr);
}

// Hostile or oversized input must neither crash nor hang the window thread.
TEST(JsonDocumentRobustnessTest, DeepNestingFailsCleanly) {
    JsonDocument document;
    // 100,000 levels of arrays, and then of objects, must fail, while 200 levels of arrays still
    // parse.
    const std::size_t depth = 100'000;
    Text deep(depth, '[');
    deep.append(depth, ']');
    EXPECT_FALSE(document.Parse(deep));
    Text objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1";
    objects.append(depth, '}');
    EXPECT_FALSE(document.Parse(objects));
    // A depth that real documents have still works.
    Text modest(200, '[');
    modest.append(200, ']');
    EXPECT_TRUE(document.Parse(modest));
}

// 40,000 items make the text larger than 3u << 20, that is 3,145,728 bytes, and the last item,
// index 39999, must still be reachable by path.
TEST(JsonDocumentRobustnessTest, SeveralMegabytesParse) {
    Text big = "{\"items\":[";
    const int count = 40'000;
    for (int i = 0; i < count; ++i) {
        if (i) big += ",";
        big += "{\"id\":" + std::to_string(i) + ",\"name\":\"" + Gbk("图集") + " " + std::to_string(i) +
               "\",\"dom\":\"https:\\/\\/example\\/" + std::to_string(i) + "\",\"v\":[1,2.5,true,null]}";
    }
    big += "]}";
    ASSERT_GT(big.size(), 3u << 20);
    JsonDocument document;
    ASSERT_TRUE(document.Parse(big));
    EXPECT_EQ(document.ArrayLength("items"), count);
    EXPECT_EQ(document.GetText("items[39999].dom"), "https://example/39999");
    EXPECT_EQ(document.GetText("items[5].name"), Gbk("图集") + " 5");
}

TEST(JsonDocumentRobustnessTest, OversizedTextIsRefused) {
    Text huge = "[\"";
    // 9u << 20 adds 9,437,184 characters inside one string, which Parse must refuse, while the
    // larger-than-3 MiB document above parses.
    huge.append(9u << 20, 'a');
    huge += "\"]";
    JsonDocument document;
    EXPECT_FALSE(document.Parse(huge));
}

TEST(JsonDocumentRobustnessTest, ARunawayExpressionIsInterrupted) {
    JsonDocument document;
    ASSERT_TRUE(document.Parse(R"({"dom":"a"})"));
    // The quoted loop would never end, so SetExpression returns false once the engine is
    // interrupted.
    EXPECT_FALSE(document.SetExpression("x", "'(function(){ for (;;) {} })()'"));
    // The engine is still usable after the interruption.
    EXPECT_EQ(document.GetText("dom"), "a");
    EXPECT_TRUE(document.SetValue("y", "b"));
    EXPECT_EQ(document.GetText("y"), "b");
}

}  // namespace
