#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace {

using TestSupport::Gbk;
using TestSupport::TempDir;

std::vector<Text> Sorted(std::vector<Text> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileSystem, MoveFileRefusesAnExistingTargetAndKeepsBothFiles) {
    TempDir dir;
    dir.Write("a.pdf", "A");
    dir.Write("b.pdf", "B");
    const Text root = dir.AsText() + "/";
    EXPECT_FALSE(Platform::MoveFile(root + "a.pdf", root + "b.pdf"));
    EXPECT_EQ(dir.Read("a.pdf"), "A");
    EXPECT_EQ(dir.Read("b.pdf"), "B");

    const Text checked = root + Gbk("[√]a.pdf");
    EXPECT_TRUE(Platform::MoveFile(root + "a.pdf", checked));
    EXPECT_FALSE(dir.Exists("a.pdf"));
    EXPECT_EQ(dir.Read("[√]a.pdf"), "A");
    EXPECT_FALSE(Platform::MoveFile(root + "a.pdf", root + "c.pdf"));  // source gone
}

class FindFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_EQ(Find("???.pdf"), Names({"甲图集.pdf"}));  // a double-byte character is one "?"
    EXPECT_EQ(Find("*[√]*"), Names({"x[√]y.pdf"}));
    EXPECT_EQ(Find("C.TXT"), Names({"c.txt"}));
    EXPECT_EQ(Find("*.doc"), Names({}));
    EXPECT_EQ(Find("*").size(), 7u);
}

TEST_F(FindFilesTest, PdfListHoldsFilesEndingInPdfInAnyCase) {
    EXPECT_EQ(Sorted(Platform::ListPdfNames(dir_.AsText())),
              Names({"a.pdf", "B.PDF", "ab.Pdf", "x[√]y.pdf", "甲图集.pdf", ".pdf"}));
    EXPECT_TRUE(Platform::ListPdfNames(dir_.AsText() + "/missing").empty());
}

TEST(FileSystem, WriteFileAtomicallyReplacesTheWholeFileAndLeavesNoTemporary) {
    TempDir dir;
    const Text path = dir.AsText() + "/" + Gbk("数据.ini");
    dir.Write("数据.ini", "a much longer old content");
    ASSERT_TRUE(Platform::WriteFileAtomically(path, std::string("new\0bytes", 9)));
    EXPECT_EQ(dir.Read("数据.ini"), std::string("new\0bytes", 9));
    EXPECT_FALSE(dir.Exists("数据.ini.tmp"));

    Bytes back;
    ASSERT_TRUE(Platform::ReadWholeFile(path, back));
    EXPECT_EQ(back, std::string("new\0bytes", 9));

    EXPECT_FALSE(Platform::WriteFileAtomically(dir.AsText() + "/no/such/file", "x"));
    EXPECT_FALSE(dir.Exists("no"));
}

}  // namespace
