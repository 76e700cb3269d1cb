#include <gtest/gtest.h>

#include <filesystem>

#include "LibraryFixture.h"
#include "library/LibraryTexts.h"
#include "library/LocalFolder.h"
#include "model/PdfViewer.h"

using LibraryTest::LibraryFixture;
using TestSupport::Gbk;

namespace {

using LocalLibraryLoad = LibraryFixture;

TEST_F(LocalLibraryLoad, FirstEntryAddsNewFilesAndMarksThem) {
    PutPdf("a.pdf");
    PutPdf("b.pdf");
    std::vector<std::string> listed;
    for (const Text& name : Library::ListPdfFiles(Library::LocalFolderPath(dir.AsText()), "*.pdf"))
        listed.push_back(Platform::TextToUtf8(name) + ">-1");

    library.Load();
    EXPECT_EQ(Dump(), listed);  // listing order, top level
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"[√]a.pdf", "[√]b.pdf"}));
    ASSERT_TRUE(library.Save());
    std::vector<std::string> stored;
    for (const std::string& line : listed) stored.push_back(line.substr(0, line.size() - 3) + "@@-1");
    EXPECT_EQ(StoredValues(), stored);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(LocalLibraryLoad, StoredTreeComesFirstAndNewFilesFollowAtTheTop) {
    dir.Write("Data.ini", "[0]\r\ntest=A@@-1\r\n[1]\r\ntest=a.pdf@@0\r\n");
    PutPdf("[√]a.pdf");
    PutPdf("c.pdf");
    library.Load();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>0", "c.pdf>-1"}));
    EXPECT_TRUE(tree.IsExpanded(0));
    ASSERT_TRUE(library.Save());
    EXPECT_EQ(StoredValues(), (std::vector<std::string>{"A@@-1", "a.pdf@@0", "c.pdf@@-1"}));
}

TEST_F(LocalLibraryLoad, ReadsTheOriginalProgramsFile) {
    dir.Write("Data.ini", Gbk("[0]\r\ntest=结构@@-1\r\n[1]\r\ntest=钢筋@@0\r\n[2]\r\ntest=图集一.pdf@@1\r\n"));
    PutPdf("[√]图集一.pdf");
    library.Load();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"结构>-1", "钢筋>0", "图集一.pdf>1"}));
}

TEST_F(LocalLibraryLoad, NamesWithAMarkAnywhereAreNeitherAddedNorRenamed) {
    PutPdf("x[√]y.pdf");
    library.Load();
    EXPECT_TRUE(Dump().empty());
    EXPECT_TRUE(HasPdf("x[√]y.pdf"));
}

TEST_F(LocalLibraryLoad, UpperCaseExtensionIsFoundAndMarked) {
    PutPdf("A.PDF");
    library.Load();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A.PDF>-1"}));
    EXPECT_TRUE(HasPdf("[√]A.PDF"));
}

TEST_F(LocalLibraryLoad, MissingFolderAndFileGiveAnEmptyTreeSilently) {
    std::filesystem::remove(dir.Path() + "/" + LibraryTest::kFolder);
    library.Load();
    EXPECT_EQ(tree.ItemCount(), 0);
    EXPECT_TRUE(messages.Messages().empty());
}

// a.pdf cannot take the mark while [√]a.pdf exists: it shows once, not once more per entry.
TEST_F(LocalLibraryLoad, AFileWhoseRenameFailsDoesNotPileUp) {
    PutPdf("a.pdf", "new");
    PutPdf("[√]a.pdf", "old");
    library.Load();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"a.pdf>-1"}));
    EXPECT_EQ(dir.Read(LibraryTest::kFolder + "a.pdf"), "new");

    tree.ClearItems();
    library.Load();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"a.pdf>-1"}));
    library.Save();
    EXPECT_EQ(NextRunLoad(), (std::vector<std::string>{"a.pdf>-1"}));
    EXPECT_EQ(dir.Read(LibraryTest::kFolder + "[√]a.pdf"), "old");
}

// A run directory given relatively makes every new path invalid: the files stay new.
TEST_F(LocalLibraryLoad, RefusedRenamesLeaveFilesNewWithoutDuplicates) {
    PutPdf("a.pdf");
    const std::filesystem::path relative = std::filesystem::relative(dir.Path());
    Platform::SetRunDirectory(Platform::Utf8ToTextLossless(relative.string()));
    library.Load();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"a.pdf>-1"}));
    EXPECT_TRUE(HasPdf("a.pdf"));
    library.Save();
    EXPECT_EQ(NextRunLoad(), (std::vector<std::string>{"a.pdf>-1"}));
}

TEST_F(LocalLibraryLoad, NewFilesAreStoredBeforeTheyAreMarked) {
    PutPdf("a.pdf");
    library.Load();
    // No close yet: a crash now must not leave a marked file that no stored item names.
    EXPECT_EQ(StoredValues(), (std::vector<std::string>{"a.pdf@@-1"}));
}

TEST_F(LocalLibraryLoad, AnUnreadableLibraryFileIsNeitherReplacedNorOutrun) {
    std::filesystem::create_directory(dir.Path() + "/Data.ini");  // exists, cannot be read as a file
    PutPdf("a.pdf");
    library.Load();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"a.pdf>-1"}));
    EXPECT_TRUE(HasPdf("a.pdf"));
    EXPECT_TRUE(library.Save());
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/Data.ini"));
}

using LocalLibrarySave = LibraryFixture;

TEST_F(LocalLibrarySave, NeverEnteringLocalModeLeavesTheFileAsItWas) {
    const std::string original = "; the user's library\r\n[0]\r\ntest=A@@-1\r\n";
    dir.Write("Data.ini", original);
    EXPECT_TRUE(library.Save());
    EXPECT_EQ(dir.Read("Data.ini"), original);
}

TEST_F(LocalLibrarySave, SecondEntryKeepsTheEditsAndTheFilesFoundFirst) {
    dir.Write("Data.ini", "[0]\r\ntest=A@@-1\r\n");
    PutPdf("a.pdf");
    library.Load();
    library.AddTopCategory(Answer("新分类"));
    const std::vector<std::string> before = Dump();
    ASSERT_EQ(before, (std::vector<std::string>{"A>-1", "a.pdf>-1", "新分类>-1"}));

    tree.ClearItems();
    PutPdf("b.pdf");
    library.Load();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"A>-1", "a.pdf>-1", "新分类>-1", "b.pdf>-1"}));
    EXPECT_TRUE(tree.IsBold(2));  // kept in memory, not only in the file
    EXPECT_TRUE(HasPdf("[√]b.pdf"));
    library.Save();
    EXPECT_EQ(NextRunLoad(), (std::vector<std::string>{"A>-1", "a.pdf>-1", "新分类>-1", "b.pdf>-1"}));
}

TEST_F(LocalLibrarySave, NamesHoldingTheSeparatorReadBack) {
    library.Load();
    library.AddTopCategory(Answer("规范@@-1"));
    library.AddTopCategory(Answer(" 前有空格"));
    Select(0);
    library.AddChildCategory(Answer("子@@0@@"));
    ASSERT_TRUE(library.Save());
    EXPECT_EQ(NextRunLoad(), (std::vector<std::string>{"规范@@-1>-1", "子@@0@@>0", " 前有空格>-1"}));
}

TEST_F(LocalLibrarySave, EmptiedTreeDeletesTheFile) {
    dir.Write("Data.ini", "[0]\r\ntest=A@@-1\r\n");
    library.Load();
    Select(0);
    library.DeleteCategory();
    ASSERT_TRUE(library.Save());
    EXPECT_FALSE(dir.Exists("Data.ini"));
}

using LocalLibraryReset = LibraryFixture;

TEST_F(LocalLibraryReset, TakesTheMarksOffAndEmptiesTheTree) {
    dir.Write("Data.ini", "[0]\r\ntest=A@@-1\r\n[1]\r\ntest=a.pdf@@0\r\n");
    for (const char* name : {"[√]a.pdf", "[√]a2.pdf.pdf", "x[√]y.pdf", "[√]图集[√]x.pdf", "b.pdf", "[√]c.pdf", "c.pdf",
                             "[√]D.PDF", "[√].pdf"})
        PutPdf(name);
    library.Load();  // marks b.pdf; c.pdf keeps its name, its twin exists
    messages.Clear();

    library.Reset();
    EXPECT_EQ(tree.ItemCount(), 0);
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"重置完成，关闭软件重开以重新搜索本地文件"}));
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"D.PDF", "[√].pdf", "[√]c.pdf", "a.pdf", "a2.pdf", "b.pdf",
                                                       "c.pdf", "y.pdf", "图集[√]x.pdf"}));
    EXPECT_TRUE(dir.Exists("Data.ini"));  // not touched by the reset itself

    // The next close leaves the library without items; the next run finds every file anew.
    ASSERT_TRUE(library.Save());
    EXPECT_FALSE(dir.Exists("Data.ini"));
    EXPECT_EQ(NextRunLoad().size(), 6u);  // D.PDF a.pdf a2.pdf b.pdf c.pdf y.pdf
}

TEST_F(LocalLibraryReset, EmptyFolderStillReports) {
    library.Load();
    library.Reset();
    EXPECT_EQ(messages.Messages().size(), 1u);
}

TEST_F(LocalLibraryReset, ReentryAfterResetFindsTheFilesAgain) {
    PutPdf("a.pdf");
    library.Load();
    library.Reset();
    tree.ClearItems();
    library.Load();
    EXPECT_EQ(Dump(), (std::vector<std::string>{"a.pdf>-1"}));
    EXPECT_TRUE(HasPdf("[√]a.pdf"));
}

// Records the calls the library makes on the viewer.
class RecordingViewer : public Model::PdfViewer {
public:
    QWidget* Widget() override { return nullptr; }
    void SetWorkFolder(const Text& folder) override { calls.push_back("folder " + Platform::TextToUtf8(folder)); }
    std::int32_t OpenDocument(const Text& path) override {
        calls.push_back("open " + Platform::TextToUtf8(path));
        return -1;
    }
    void FinishOpenFirst() override { calls.push_back("first"); }
    void FinishOpenSecond() override { calls.push_back("second"); }
    std::vector<std::string> calls;
};

using LocalAtlasOpening = LibraryFixture;

TEST_F(LocalAtlasOpening, OpensTheMarkedFileOfTheSelectedItem) {
    dir.Write("Data.ini", "[0]\r\ntest=A@@-1\r\n[1]\r\ntest=a.pdf@@0\r\n");
    library.Load();
    tree.SetSelectedIndex(1);
    RecordingViewer viewer;
    std::vector<bool> busy;
    library.OpenLocalAtlas(viewer, [&](bool shown) {
        busy.push_back(shown);
        viewer.calls.push_back(shown ? "busy" : "idle");
    });
    const std::string run = dir.Path();
    EXPECT_EQ(viewer.calls, (std::vector<std::string>{"busy", "folder " + run, "open " + run + "/本地储存PDF/[√]a.pdf",
                                                      "first", "second", "idle"}));
    EXPECT_EQ(currentLocalItem, 1);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(LocalAtlasOpening, NoSelectionNamesNoFileAndReportsNothing) {
    library.Load();
    RecordingViewer viewer;
    library.OpenLocalAtlas(viewer, nullptr);
    EXPECT_EQ(currentLocalItem, -1);
    EXPECT_EQ(viewer.calls.size(), 4u);
    EXPECT_TRUE(messages.Messages().empty());
}

}  // namespace
