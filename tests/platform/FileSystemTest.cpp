/*
 * Exercises the platform's file calls on paths given as code page text: moves that refuse an
 * existing target, reads of a file's tail, case-blind wildcard listing that skips folders, atomic
 * replacement, and names on disk that are UTF-8, code page bytes or bytes of no encoding. Each
 * test builds its files in a TempDir under UTF-8 names and passes names through Gbk before calling
 * the platform. The last tests check which file a name reaches when it exists in both encodings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace {

using TestSupport::Gbk;
using TestSupport::TempDir;

// The order FindFiles returns is not relied on; both sides are sorted before they are compared.
std::vector<Text> Sorted(std::vector<Text> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileSystem, MoveFileRefusesAnExistingTargetAndKeepsBothFiles) {
    TempDir dir;
    dir.Write("a.pdf", "A");
    dir.Write("b.pdf", "B");
    const Text root = dir.AsText() + "/";
    // A move onto an existing name fails and changes neither file.
    EXPECT_FALSE(Platform::MoveFile(root + "a.pdf", root + "b.pdf"));
    EXPECT_EQ(dir.Read("a.pdf"), "A");
    EXPECT_EQ(dir.Read("b.pdf"), "B");

    const Text checked = root + Gbk("[√]a.pdf");
    // The target is given as code page bytes, yet the test reads it back under its UTF-8 name, so
    // the moved file is stored in UTF-8.
    EXPECT_TRUE(Platform::MoveFile(root + "a.pdf", checked));
    EXPECT_FALSE(dir.Exists("a.pdf"));
    EXPECT_EQ(dir.Read("[√]a.pdf"), "A");
    EXPECT_FALSE(Platform::MoveFile(root + "a.pdf", root + "c.pdf"));  // source gone
}

// The end of a file, as the checks of a download's end read it: the last bytes only, all of
// a short file, nothing through a link or of a file that is not there.
TEST(FileSystem, ReadFileTailGivesTheLastBytesOfAPlainFileOnly) {
    TempDir dir;
    dir.Write("long.pdf", "%PDF-1.4 body %%EOF\n");
    dir.Write("short.txt", "ab");
    std::filesystem::create_symlink(dir.Path() + "/long.pdf", dir.Path() + "/link.pdf");
    const Text root = dir.AsText() + "/";
    struct Case {
        const char* name;
        std::size_t maxBytes;
        bool read;
        const char* tail;
    };
    const Case cases[] = {
        {"long.pdf", 6, true, "%%EOF\n"}, {"short.txt", 1024, true, "ab"}, {"short.txt", 0, true, ""},
        {"link.pdf", 6, false, ""},       {"missing", 6, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from "stale" shows that a failed read also empties the output, as the link and
        // missing cases expect "".
        Bytes tail = "stale";
        EXPECT_EQ(Platform::ReadFileTail(root + c.name, c.maxBytes, tail), c.read);
        EXPECT_EQ(tail, c.tail);
    }
}

class FindFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The names mix case in the extension, hold double-byte characters, and include ".pdf"
        // with nothing before the dot; the folder made next must never be listed.
        for (const char* name : {"a.pdf", "B.PDF", "ab.Pdf", "c.txt", "x[√]y.pdf", "甲图集.pdf", ".pdf"})
            dir_.Write(name, "x");
        std::filesystem::create_directories(dir_.Path() + "/folder.pdf");
    }
    std::vector<Text> Find(const std::string& pattern) const {
        return Sorted(Platform::FindFiles(dir_.AsText(), Gbk(pattern)));
    }
    std::vector<Text> Names(std::vector<std::string> utf8) const {
        std::vector<Text> names;
        for (const std::string& n : utf8) names.push_back(Gbk(n));
        return Sorted(names);
    }
    TempDir dir_;
};

TEST_F(FindFilesTest, WildcardsMatchAnyCaseAndSkipFolders) {
    EXPECT_EQ(Find("*.pdf"), Names({"a.pdf", "B.PDF", "ab.Pdf", "x[√]y.pdf", "甲图集.pdf", ".pdf"}));
    EXPECT_EQ(Find("?.pdf"), Names({"a.pdf", "B.PDF"}));
    EXPECT_EQ(Find("a*"), Names({"a.pdf", "ab.Pdf"}));
    // Each of the three double-byte characters matches one "?", so only that name has three
    // characters before ".pdf".
    EXPECT_EQ(Find("???.pdf"), Names({"甲图集.pdf"}));  // a double-byte character is one "?"
    // The brackets are matched as plain characters here.
    EXPECT_EQ(Find("*[√]*"), Names({"x[√]y.pdf"}));
    EXPECT_EQ(Find("C.TXT"), Names({"c.txt"}));
    EXPECT_EQ(Find("*.doc"), Names({}));
    // Seven files were written; the folder "folder.pdf" is not counted.
    EXPECT_EQ(Find("*").size(), 7u);
}

TEST(FileSystem, WriteFileAtomicallyReplacesTheWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    const Text path = dir.AsText() + "/" + Gbk("数据.ini");
    dir.Write("数据.ini", "a much longer old content");
    // The length 9 is given so the embedded NUL and the bytes after it are written, and the longer
    // old content must not survive past them.
    ASSERT_TRUE(Platform::WriteFileAtomically(path, std::string("new\0bytes", 9)));
    EXPECT_EQ(dir.Read("数据.ini"), std::string("new\0bytes", 9));
    EXPECT_FALSE(dir.Exists("数据.ini.tmp"));

    Bytes back;
    ASSERT_TRUE(Platform::ReadWholeFile(path, back));
    EXPECT_EQ(back, std::string("new\0bytes", 9));

    // A missing parent folder makes the write fail without creating any folder.
    EXPECT_FALSE(Platform::WriteFileAtomically(dir.AsText() + "/no/such/file", "x"));
    EXPECT_FALSE(dir.Exists("no"));
}

// Names on the disk that are not UTF-8: listed as their bytes (code page text, or bytes of
// no encoding), and found, renamed and opened again by those bytes.
struct RawName {
    const char* label;
    std::string bytes;
};

class RawNames : public ::testing::TestWithParam<RawName> {};

TEST_P(RawNames, KeepTheirBytesThroughListingRenamingAndOpening) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path() + "/本地");
    dir.Write("本地/" + GetParam().bytes, "content");
    const Text folder = dir.AsText() + "/" + Gbk("本地");
    const std::vector<Text> names = Platform::FindFiles(folder, "*.pdf");
    ASSERT_EQ(names, std::vector<Text>{GetParam().bytes});  // the bytes are the program text
    const Text old = folder + "/" + names[0];
    EXPECT_TRUE(Platform::FileExists(old));

    // The mark is added as code page bytes, and the rename then stores it in the same encoding as
    // the raw name it joins.
    const Text marked = folder + "/" + Gbk("[√]") + names[0];
    ASSERT_TRUE(Platform::MoveFile(old, marked));
    EXPECT_TRUE(dir.Exists("本地/[\xA1\xCC]" + GetParam().bytes));  // the mark in the name's encoding
    EXPECT_FALSE(dir.Exists("本地/" + GetParam().bytes));

    // ReachableFile gives a path that a standard stream can open once it is turned into UTF-8.
    const Platform::ReachableFile reachable(marked);
    std::ifstream in(Platform::TextToUtf8(reachable.Path()), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "content");

    Bytes read;
    ASSERT_TRUE(Platform::ReadWholeFile(marked, read));
    EXPECT_EQ(read, "content");
    EXPECT_TRUE(Platform::DeleteFile(marked));
    // Deleting by the marked code page path leaves the folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "/本地"));
}

INSTANTIATE_TEST_SUITE_P(Names, RawNames,
                         ::testing::Values(RawName{"Gbk", "\xCD\xBC\xBC\xAF.pdf"},  // 图集.pdf in GBK
                                           RawName{"NeitherEncoding", "\x80\xFF.pdf"}),
                         [](const ::testing::TestParamInfo<RawName>& info) { return std::string(info.param.label); });

TEST(FileSystem, ARenameRefusesATargetThatExistsInTheOtherEncoding) {
    TempDir dir;
    dir.Write("\xCD\xBC.pdf", "gbk");  // 图.pdf in GBK bytes
    dir.Write("[√]图.pdf", "utf8");
    const Text root = dir.AsText() + "/";
    // The target exists only under its UTF-8 name, but the move still refuses it and both files
    // keep their content.
    EXPECT_FALSE(Platform::MoveFile(root + Gbk("图.pdf"), root + Gbk("[√]图.pdf")));
    EXPECT_EQ(dir.Read("\xCD\xBC.pdf"), "gbk");
    EXPECT_EQ(dir.Read("[√]图.pdf"), "utf8");
}

TEST(FileSystem, AUtf8NameIsPreferredAndAReachablePathIsThePathItself) {
    TempDir dir;
    dir.Write("图.pdf", "utf8");
    dir.Write("\xCD\xBC.pdf", "gbk");
    const Text path = dir.AsText() + "/" + Gbk("图.pdf");
    Bytes read;
    ASSERT_TRUE(Platform::ReadWholeFile(path, read));
    // When a name exists in both encodings, the read takes the UTF-8 file, and the reachable path
    // is the given path unchanged.
    EXPECT_EQ(read, "utf8");
    EXPECT_EQ(Platform::ReachableFile(path).Path(), path);
}

}  // namespace
