#include <gtest/gtest.h>

#include <filesystem>

#include "library/LibraryFile.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"
#include "model/TreeModel.h"

using TestSupport::Gbk;
using TestSupport::TempDir;

namespace {

struct RoundTripCase {
    const char* label;
    Text text;
    std::int32_t parent;
};

class RecordRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// What we write must read back unchanged through the profile reader, whatever the text.
TEST_P(RecordRoundTrip, ReadsBackAsWritten) {
    const RoundTripCase& c = GetParam();
    Platform::ProfileFile file;
    file.SetValue("0", "test", Library::RecordValue(c.text, c.parent));
    Platform::ProfileFile reread;
    reread.Parse(file.Serialize());
    const Library::ParsedRecord record = Library::ParseRecordValue(reread.String("0", "test"));
    EXPECT_EQ(record.text, c.text);
    if (c.parent == -1)
        EXPECT_FALSE(record.parent.has_value());
    else
        EXPECT_EQ(record.parent, c.parent);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RecordRoundTrip,
    ::testing::Values(RoundTripCase{"plain", "a.pdf", -1}, RoundTripCase{"chinese", Gbk("标准图集.pdf"), 3},
                      RoundTripCase{"separatorInside", "A@@B", 2}, RoundTripCase{"separatorOnly", "@@", 0},
                      RoundTripCase{"trailingAt", "a@", -1}, RoundTripCase{"separatorThenNumber", "x@@-1", 5},
                      RoundTripCase{"empty", "", -1}, RoundTripCase{"leadingBlank", "  spaced", -1},
                      RoundTripCase{"leadingTab", "\tx", 1}, RoundTripCase{"quoted", "\"q\"", -1},
                      // 0x81 0x40 is one character whose trail byte is "@".
                      RoundTripCase{"trailByteAt", "\x81\x40@", -1}),
    [](const auto& info) { return std::string(info.param.label); });

struct ParseCase {
    const char* label;
    Text value;
    Text text;
    std::optional<std::int32_t> parent;
};

class RecordParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RecordParsing, SplitsTextAndParent) {
    const ParseCase& c = GetParam();
    const Library::ParsedRecord record = Library::ParseRecordValue(c.value);
    EXPECT_EQ(record.text, c.text);
    EXPECT_EQ(record.parent, c.parent);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RecordParsing,
    ::testing::Values(ParseCase{"topLevel", "a.pdf@@-1", "a.pdf", std::nullopt},
                      ParseCase{"child", Gbk("甲@@12"), Gbk("甲"), 12},
                      ParseCase{"leadingInteger", "b@@ 2x", "b", 2},
                      ParseCase{"noDigits", "c@@abc", "c", 0},
                      ParseCase{"minusOneWithTail", "d@@-1x", "d", -1},
                      ParseCase{"noSeparatorKeptAtTop", "lonely", "lonely", std::nullopt},
                      ParseCase{"absentValue", "", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LibraryFile, ReadsAFileOfTheOriginalProgram) {
    TempDir dir;
    dir.Write("Data.ini", Gbk("[0]\r\ntest=分类@@-1\r\n[1]\r\ntest=甲.pdf@@0\r\n\r\n[2]\r\ntest=乙.pdf@@-1\r\n"));
    const Library::LibraryFileContent content = Library::ReadLibraryFile(dir.AsText() + "/Data.ini");
    ASSERT_EQ(content.status, Library::ReadStatus::Read);
    ASSERT_EQ(content.records.size(), 3u);
    EXPECT_EQ(content.records[0].text, Gbk("分类"));
    EXPECT_FALSE(content.records[0].parent);
    EXPECT_EQ(content.records[1].text, Gbk("甲.pdf"));
    EXPECT_EQ(content.records[1].parent, 0);
    EXPECT_EQ(content.records[2].text, Gbk("乙.pdf"));
}

TEST(LibraryFile, HandEditedHeadersWithBlanksKeepTheirNamesThroughReadAndStore) {
    // Blanks inside the brackets, as a text editor leaves them: the sections are still
    // "0", "1" and "2", so no name comes back empty and none is stored empty.
    TempDir dir;
    const Text path = dir.AsText() + "/Data.ini";
    dir.Write("Data.ini", Gbk("[ 0 ]\r\ntest=分类@@-1\r\n[1 ]\r\ntest=甲.pdf@@0\r\n[\t2]\r\ntest=乙.pdf@@-1\r\n"));
    const Library::LibraryFileContent content = Library::ReadLibraryFile(path);
    ASSERT_EQ(content.status, Library::ReadStatus::Read);
    ASSERT_EQ(content.records.size(), 3u);
    EXPECT_EQ(content.records[0].text, Gbk("分类"));
    EXPECT_EQ(content.records[1].text, Gbk("甲.pdf"));
    EXPECT_EQ(content.records[1].parent, 0);
    EXPECT_EQ(content.records[2].text, Gbk("乙.pdf"));

    std::vector<Library::LibraryRecord> records;
    for (const Library::ParsedRecord& parsed : content.records)
        records.push_back(Library::LibraryRecord{parsed.text, parsed.parent.value_or(-1)});
    ASSERT_TRUE(Library::WriteLibraryFile(path, records));
    EXPECT_EQ(dir.Read("Data.ini"), Gbk("[0]\r\ntest=分类@@-1\r\n[1]\r\ntest=甲.pdf@@0\r\n[2]\r\ntest=乙.pdf@@-1\r\n"));
}

TEST(LibraryFile, WritesTheOriginalFormat) {
    TempDir dir;
    const Text path = dir.AsText() + "/Data.ini";
    ASSERT_TRUE(Library::WriteLibraryFile(path, {{Gbk("分类"), -1}, {"a.pdf", 0}, {"b.pdf", -1}}));
    EXPECT_EQ(dir.Read("Data.ini"), Gbk("[0]\r\ntest=分类@@-1\r\n[1]\r\ntest=a.pdf@@0\r\n[2]\r\ntest=b.pdf@@-1\r\n"));
    EXPECT_FALSE(dir.Exists("Data.ini.tmp"));
}

TEST(LibraryFile, NoRecordsDeletesTheFile) {
    TempDir dir;
    const Text path = dir.AsText() + "/Data.ini";
    dir.Write("Data.ini", "[0]\r\ntest=a.pdf@@-1\r\n");
    EXPECT_TRUE(Library::WriteLibraryFile(path, {}));
    EXPECT_FALSE(dir.Exists("Data.ini"));
    EXPECT_TRUE(Library::WriteLibraryFile(path, {}));  // already missing: no error
}

TEST(LibraryFile, AFailedWriteLeavesTheOldFile) {
    TempDir dir;
    const std::string old = "[0]\r\ntest=old.pdf@@-1\r\n";
    dir.Write("Data.ini", old);
    {
        // The disk is full: the new file cannot be written.
        const TestSupport::FileSizeLimit full(8);
        EXPECT_FALSE(Library::WriteLibraryFile(dir.AsText() + "/Data.ini", {{"new.pdf", -1}}));
    }
    EXPECT_EQ(dir.Read("Data.ini"), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1)
        << "the temporary file went with the failure";
}

TEST(LibraryFile, TreeSurvivesRecordsAndBack) {
    Model::TreeModel tree;
    tree.AddItem(std::nullopt, "A", true);
    tree.AddItem(0, "a.pdf");
    tree.AddItem(1, "inner", true);
    tree.AddItem(std::nullopt, "b.pdf");
    const auto records = Library::RecordsOfTree(tree);
    Model::TreeModel copy;
    Library::AddRecords(copy, records);
    ASSERT_EQ(copy.ItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(copy.ItemText(i), tree.ItemText(i));
        EXPECT_EQ(copy.ParentIndex(i), tree.ParentIndex(i));
        EXPECT_EQ(copy.IsBold(i), tree.IsBold(i));
    }
}

// How the bytes of a library file are read: the first record's text as UTF-8 after reading,
// and which encoding was taken. The UTF-8 texts are spelt out in bytes so the table shows
// what a text editor writes.
struct EncodingCase {
    const char* label;
    std::string bytes;  // the file's "test" value of section 0
    std::string text;   // UTF-8 of the text read
    Library::FileEncoding encoding;
};

class LibraryFileEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(LibraryFileEncoding, TellsTheEncodingAndKeepsTheSeparator) {
    const EncodingCase& c = GetParam();
    const std::string prefix = c.label == std::string("utf8 bom") ? "\xEF\xBB\xBF" : "";
    const Library::DecodedFile decoded =
        Library::DecodeLibraryBytes(prefix + "[0]\r\ntest=" + c.bytes + "@@-1\r\n[1]\r\ntest=x@@0\r\n");
    EXPECT_EQ(decoded.encoding, c.encoding);
    Platform::ProfileFile file;
    file.Parse(decoded.text);
    const Library::ParsedRecord first = Library::ParseRecordValue(file.String("0", "test"));
    if (c.encoding == Library::FileEncoding::Unknown)
        EXPECT_EQ(first.text, c.text);  // the bytes as they were
    else
        EXPECT_EQ(Platform::TextToUtf8(first.text), c.text);
    EXPECT_FALSE(first.parent.has_value());  // "-1" whole: no "@" went into the text
    EXPECT_EQ(Library::ParseRecordValue(file.String("1", "test")).parent, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LibraryFileEncoding,
    ::testing::Values(
        // 结构 in 936 is not valid UTF-8.
        EncodingCase{"gbk", "\xBD\xE1\xB9\xB9", "结构", Library::FileEncoding::CodePage},
        EncodingCase{"utf8 bom", "\xE4\xB8\xAD\xE6\x96\x87", "中文", Library::FileEncoding::Utf8},
        // One three-byte character: read as 936 its last byte would take the first "@".
        EncodingCase{"utf8 odd", "\xE4\xB8\xAD", "中", Library::FileEncoding::Utf8},
        EncodingCase{"utf8 even", "\xE7\xBB\x93\xE6\x9E\x84", "结构", Library::FileEncoding::Utf8},
        EncodingCase{"utf8 outside 936", "\xF0\xA0\x80\x80" "a", "𠀀a", Library::FileEncoding::Utf8},
        // 暖通 in 936 (C5 AF CD A8) is valid UTF-8 too ("ůͨ"): the code page wins.
        EncodingCase{"gbk valid as utf8", "\xC5\xAF\xCD\xA8", "暖通", Library::FileEncoding::CodePage},
        // So does "é" (C3 A9), which is also a GB2312 pair: the price of the rule.
        EncodingCase{"latin utf8 as gbk", "caf\xC3\xA9", "caf茅", Library::FileEncoding::CodePage},
        // Two-byte UTF-8 with a byte below A1 in it (Д: D0 94) is UTF-8.
        EncodingCase{"utf8 cyrillic", "\xD0\x94\xD0\xBE\xD0\xBC", "Дом", Library::FileEncoding::Utf8},
        EncodingCase{"ascii", "plain.pdf", "plain.pdf", Library::FileEncoding::CodePage},
        // 0x80 is neither UTF-8 nor GB18030.
        EncodingCase{"neither", "a\x80" "b", "a\x80" "b", Library::FileEncoding::Unknown}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) {
        std::string name = info.param.label;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

}  // namespace
