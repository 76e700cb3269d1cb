/*
 * Tests the local-folder helpers that list PDF files, check a new path, rename a file without
 * overwriting, and find or strip the "[√]" mark. Names are passed as Text in their Gbk form, so
 * the mark and the Chinese names are checked as code-page bytes. The last checks run on raw bytes,
 * so a "[" or "]" that is the trail byte of a two-byte character is not taken as part of a mark.
 * Each test builds its files in its own TempDir.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "library/LocalFolder.h"
#include "support/TempDir.h"

using TestSupport::Gbk;
using TestSupport::TempDir;

namespace {

// Sorts a copy so the comparison does not depend on the order in which the listing returns names.
std::vector<Text> Sorted(std::vector<Text> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ListPdfFiles, KeepsFilesEndingInPdfInAnyCase) {
    TempDir dir;
    // Matches in any letter case, hidden names and a Chinese name sit beside names that only
    // contain ".pdf" or end in something else.
    for (const char* name : {"a.pdf", "B.PDF", "c.Pdf", ".hidden.pdf", "d.txt", "e.pdf.txt", "图集.pdf"})
        dir.Write(name, "x");
    // A folder named like a PDF and a PDF one level down must both be left out: only files
    // directly in the folder are listed.
    std::filesystem::create_directory(dir.Path() + "/folder.pdf");
    dir.Write("sub/inner.pdf", "x");
    const std::vector<Text> expected = Sorted({"a.pdf", "B.PDF", "c.Pdf", ".hidden.pdf", Gbk("图集.pdf")});
    EXPECT_EQ(Sorted(Library::ListPdfFiles(dir.AsText(), "*.pdf")), expected);
    // The same folder given with a trailing slash must yield the same names.
    EXPECT_EQ(Sorted(Library::ListPdfFiles(dir.AsText() + "/", "*.pdf")), expected);
}

TEST(ListPdfFiles, MissingFolderGivesNoNames) {
    TempDir dir;
    // A folder that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(Library::ListPdfFiles(dir.AsText() + "/absent", "*.pdf").empty());
}

// One row of the path table; label becomes the generated test's name and valid is the expected
// result.
struct PathCase {
    const char* label;
    Text path;
    bool valid;
};

class NewPathValidity : public ::testing::TestWithParam<PathCase> {};

TEST_P(NewPathValidity, FollowsTheRule) { EXPECT_EQ(Library::IsValidNewPath(GetParam().path), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Paths, NewPathValidity,
    ::testing::Values(PathCase{"absolute", "/run/x/[\xA1\xCC]a.pdf", true},
                      PathCase{"chinese", Gbk("/运行/本地储存PDF/[√]图集.pdf"), true},
                      // Characters a Windows name may not hold are ordinary here.
                      PathCase{"windowsReserved", "/run/a?b*c:d|e<f>g\"h\\i.pdf", true},
                      PathCase{"relative", "run/a.pdf", false}, PathCase{"empty", "", false},
                      PathCase{"driveLetter", "C:\\run\\a.pdf", false}, PathCase{"noFileName", "/run/", false},
                      PathCase{"dot", "/run/.", false}, PathCase{"dotDot", "/run/..", false},
                      PathCase{"root", "/", false}, PathCase{"nul", Text("/run/a\0b.pdf", 12), false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RenameChecked, RenamesOnlyToAFreeValidName) {
    TempDir dir;
    const Text folder = dir.AsText() + "/";
    dir.Write("a.pdf", "new");
    dir.Write("b.pdf", "b");
    dir.Write("[√]b.pdf", "old");

    // On success the file exists only under the new name.
    EXPECT_TRUE(Library::RenameChecked(folder + "a.pdf", folder + Gbk("[√]a.pdf")));
    EXPECT_TRUE(dir.Exists("[√]a.pdf"));
    EXPECT_FALSE(dir.Exists("a.pdf"));

    // The target already exists, so the rename is refused and both files keep their contents.
    EXPECT_FALSE(Library::RenameChecked(folder + "b.pdf", folder + Gbk("[√]b.pdf")));
    EXPECT_EQ(dir.Read("b.pdf"), "b");
    EXPECT_EQ(dir.Read("[√]b.pdf"), "old");

    // A relative target is refused before anything on disk changes.
    EXPECT_FALSE(Library::RenameChecked(folder + "b.pdf", "relative.pdf"));
    EXPECT_TRUE(dir.Exists("b.pdf"));
    EXPECT_FALSE(Library::RenameChecked(folder + "missing.pdf", folder + "x.pdf"));
}

TEST(CheckMark, IsFoundOnlyOnCharacterBoundaries) {
    EXPECT_TRUE(Library::HasCheckMark(Gbk("[√]a.pdf")));
    EXPECT_TRUE(Library::HasCheckMark(Gbk("x[√]y.pdf")));
    EXPECT_FALSE(Library::HasCheckMark("a.pdf"));
    // 0x81 0x5B is one character whose trail byte is "[": the bytes after it are "√]" only.
    EXPECT_FALSE(Library::HasCheckMark("\x81[\xA1\xCC].pdf"));
}

// unmarked is the expected stripped name, or nullopt when only an extension would remain.
struct ResetCase {
    const char* label;
    Text name;
    std::optional<Text> unmarked;
};

class ResetNames : public ::testing::TestWithParam<ResetCase> {};

// Comparing the optionals checks both the returned name and the case where no name comes back.
TEST_P(ResetNames, TakesTheMarkOff) { EXPECT_EQ(Library::UnmarkedName(GetParam().name), GetParam().unmarked); }

INSTANTIATE_TEST_SUITE_P(
    Names, ResetNames,
    ::testing::Values(ResetCase{"plain", Gbk("[√]a.pdf"), Text("a.pdf")},
                      ResetCase{"doubleExtension", Gbk("[√]a.pdf.pdf"), Text("a.pdf")},
                      ResetCase{"textBeforeMarkDropped", Gbk("x[√]y.pdf"), Text("y.pdf")},
                      ResetCase{"markInside", Gbk("[√]图集[√]x.pdf"), Gbk("图集[√]x.pdf")},
                      // No "]" followed by a lower-case ".pdf": the extension in any case is kept.
                      ResetCase{"upperCase", Gbk("[√]D.PDF"), Text("D.PDF")},
                      ResetCase{"mixedCase", Gbk("[√]图.PdF"), Gbk("图.PdF")},
                      ResetCase{"lowerCaseWinsOverEarlierUpper", Gbk("[√]a.PDF.pdf"), Text("a.PDF.pdf")},
                      ResetCase{"bareExtension", Gbk("[√].pdf"), std::nullopt},
                      ResetCase{"bareUpperExtension", Gbk("[√].PDF"), std::nullopt},
                      // 0x81 0x5D is one character whose trail byte is "]".
                      ResetCase{"trailByteBracket", Text("\x81]") + Gbk("[√]a.pdf"), Text("a.pdf")}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
