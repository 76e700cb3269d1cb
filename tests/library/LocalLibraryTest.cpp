#include <gtest/gtest.h>

#include <QString>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/resource.h>
#include <unistd.h>

#include "LibraryFixture.h"
#include "library/LibraryTexts.h"
#include "library/LocalFolder.h"
#include "model/PdfViewer.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "support/LogRecorder.h"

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

// A Data.ini in an encoding other than the program's.
using LibraryFileEncodingOnLoad = LibraryFixture;

TEST_F(LibraryFileEncodingOnLoad, AUtf8FileIsReadAsUtf8AndStoredBackInTheCodePage) {
    for (const std::string& bom : {std::string(), std::string("\xEF\xBB\xBF")}) {
        dir.Write("Data.ini", bom + "[0]\r\ntest=结构@@-1\r\n[1]\r\ntest=钢@@0\r\n[2]\r\ntest=图集一.pdf@@1\r\n");
        Model::TreeModel fresh;
        std::int32_t current = 0;
        Text purpose, text;
        Library::LocalLibrary run(fresh, current, purpose, text);
        run.Load();
        EXPECT_EQ(Dump(fresh), (std::vector<std::string>{"结构>-1", "钢>0", "图集一.pdf>1"})) << bom.size();
        ASSERT_TRUE(run.Save());
        EXPECT_EQ(dir.Read("Data.ini"),
                  Gbk("[0]\r\ntest=结构@@-1\r\n[1]\r\ntest=钢@@0\r\n[2]\r\ntest=图集一.pdf@@1\r\n"));
    }
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_FALSE(dir.Exists("Data.ini.bak"));
}

TEST_F(LibraryFileEncodingOnLoad, AFileOfNeitherEncodingIsKeptAndBackedUp) {
    const std::string original = "[0]\r\ntest=a\x80\xFF" "b@@-1\r\n[1]\r\ntest=c@@0\r\n";
    dir.Write("Data.ini", original);
    library.Load();
    EXPECT_EQ(Dump().size(), 2u);
    EXPECT_EQ(tree.ItemText(0), "a\x80\xFF" "b");
    EXPECT_EQ(messages.Messages(),
              (std::vector<std::string>{"Data.ini 的文字编码无法识别，已按原样读取，原文件备份为 Data.ini.bak"}));
    EXPECT_EQ(dir.Read("Data.ini.bak"), original);
    ASSERT_TRUE(library.Save());
    EXPECT_EQ(dir.Read("Data.ini"), original);  // the bytes go back as they came
}

// Items nested deeper than 256 levels: such a file is left alone, with a message.
struct DepthCase {
    int levels;
    bool loads;
};

class LibraryDepth : public LibraryFixture, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(LibraryDepth, FilesDeeperThanTheLimitAreNotLoadedNorReplaced) {
    std::string file;
    for (int k = 0; k < GetParam().levels; ++k)
        file += "[" + std::to_string(k) + "]\r\ntest=c" + std::to_string(k) + "@@" + std::to_string(k - 1) + "\r\n";
    file += "[" + std::to_string(GetParam().levels) + "]\r\ntest=top@@-1\r\n";
    dir.Write("Data.ini", file);
    PutPdf("new.pdf");
    library.Load();
    if (GetParam().loads) {
        EXPECT_EQ(tree.ItemCount(), GetParam().levels + 2);
        EXPECT_EQ(tree.ParentIndex(GetParam().levels - 1), GetParam().levels - 2);
        EXPECT_TRUE(messages.Messages().empty());
        EXPECT_TRUE(HasPdf("[√]new.pdf"));
    } else {
        EXPECT_EQ(Dump(), (std::vector<std::string>{"new.pdf>-1"}));
        EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"Data.ini 的分类层级超过256层，未载入，文件保持原样"}));
        ASSERT_TRUE(library.Save());
        EXPECT_EQ(dir.Read("Data.ini"), file);
        EXPECT_TRUE(HasPdf("new.pdf"));  // not marked: the file that would list it was not loaded
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, LibraryDepth,
                         ::testing::Values(DepthCase{256, true}, DepthCase{257, false}, DepthCase{60000, false}));

TEST_F(LocalLibraryLoad, NoSubCategoryBelowTheDeepestLevel) {
    std::string file;
    for (int k = 0; k < 256; ++k)
        file += "[" + std::to_string(k) + "]\r\ntest=c" + std::to_string(k) + "@@" + std::to_string(k - 1) + "\r\n";
    dir.Write("Data.ini", file);
    library.Load();
    Select(254);
    library.AddChildCategory(Answer("ok"));  // level 256
    EXPECT_EQ(tree.ParentIndex(256), 254);
    Select(255);
    library.AddChildCategory(Answer("deeper"));
    EXPECT_EQ(tree.ItemCount(), 257);
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"分类层级不能超过256层"}));
}

// Files whose names are GBK bytes (unpacked from an archive made on Windows), or bytes of
// no encoding at all: shown decoded where they can be, marked and opened by their bytes.
struct RawNameCase {
    const char* label;
    std::string bytes;  // the name on the disk
    std::string shown;  // the item's text (code page)
};

class RawFileNames : public LibraryFixture, public ::testing::WithParamInterface<RawNameCase> {};

TEST_P(RawFileNames, AreShownMarkedAndOpenedByTheirOwnBytes) {
    const RawNameCase& c = GetParam();
    PutPdf(c.bytes, "%PDF raw");
    library.Load();
    EXPECT_EQ(Dump(tree).size(), 1u);
    EXPECT_EQ(tree.ItemText(0), c.shown);
    EXPECT_EQ(Platform::ToQString(tree.ItemText(0)).contains(QStringLiteral("??")), false);
    // The mark is added in the name's own encoding, 936: "[" A1 CC "]".
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"[\xA1\xCC]" + c.bytes}));

    // The viewer finds the file by the bytes the file system knows the path by.
    class ReadingViewer : public Model::PdfViewer {
    public:
        QWidget* Widget() override { return nullptr; }
        void SetWorkFolder(const Text&) override {}
        std::int32_t OpenDocument(const Text& path) override {
            std::ifstream in(Platform::DiskPath(path), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return content.empty() ? -1 : 1;
        }
        void FinishOpenFirst() override {}
        void FinishOpenSecond() override {}
        std::string content;
    } viewer;
    Select(0);
    library.OpenLocalAtlas(viewer, nullptr);
    EXPECT_EQ(viewer.content, "%PDF raw");

    ASSERT_TRUE(library.Save());
    EXPECT_EQ(NextRunLoad(), (std::vector<std::string>{Platform::TextToUtf8(c.shown) + ">-1"}));
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"[\xA1\xCC]" + c.bytes}));  // still one file

    library.Reset();
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{c.bytes}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RawFileNames,
    ::testing::Values(RawNameCase{"Gbk", "\xCD\xBC\xBC\xAF.pdf", Gbk("图集.pdf")},  // 图集.pdf in GBK
                      RawNameCase{"NeitherEncoding", "a\x80\xFF.pdf", "a\x80\xFF.pdf"}),
    [](const ::testing::TestParamInfo<RawNameCase>& info) { return std::string(info.param.label); });

// ---- Saves that fail ----

// The message a failed store of Data.ini gives, with the system's words for `error`.
std::string SaveFailedMessage(int error) { return "本地图集目录保存失败：" + std::string(std::strerror(error)); }

// No file may be written while it lives: a disk that is full, as far as this process can
// tell (root too).
class NoRoomForFiles {
public:
    NoRoomForFiles() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoRoomForFiles() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    NoRoomForFiles(const NoRoomForFiles&) = delete;
    NoRoomForFiles& operator=(const NoRoomForFiles&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

struct SaveFailureCase {
    const char* label;
    int error;             // what the system says
    bool secondEntry;      // the failure comes when local mode is entered again in the run
    bool needsPermissions; // root writes into read-only folders
};

class LocalLibrarySaveFailure : public LibraryFixture, public ::testing::WithParamInterface<SaveFailureCase> {
protected:
    // Makes storing Data.ini fail as the case says while the returned object lives.
    std::shared_ptr<void> Break(const std::string& label) {
        const std::string run = dir.Path();
        if (label == "ReadOnlyDataFolder") {
            std::filesystem::permissions(run, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
            return std::shared_ptr<void>(nullptr, [run](void*) {
                std::filesystem::permissions(run, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
            });
        }
        if (label == "FullDisk") return std::make_shared<NoRoomForFiles>();
        // A folder stands where the file goes.
        std::filesystem::remove(run + "/Data.ini");
        std::filesystem::create_directory(run + "/Data.ini");
        return std::shared_ptr<void>(nullptr, [run](void*) { std::filesystem::remove(run + "/Data.ini"); });
    }
};

// A new file is neither marked nor lost from the tree when the tree cannot be stored: it
// stays shown, keeps its name, and is found again once Data.ini can be written.
TEST_P(LocalLibrarySaveFailure, MarksNothingAndTellsTheReasonOnce) {
    const SaveFailureCase& c = GetParam();
    if (c.needsPermissions && ::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    if (c.secondEntry) {
        PutPdf("[√]old.pdf");
        dir.Write("Data.ini", "[0]\r\ntest=old.pdf@@-1\r\n");
        library.Load();
        tree.ClearItems();
    }
    PutPdf("a.pdf");
    {
        const std::shared_ptr<void> broken = Break(c.label);
        library.Load();
        EXPECT_EQ(messages.Messages(), std::vector<std::string>{SaveFailedMessage(c.error)});
    }
    EXPECT_TRUE(HasPdf("a.pdf"));
    EXPECT_FALSE(HasPdf("[√]a.pdf"));
    std::vector<std::string> shown = c.secondEntry ? std::vector<std::string>{"old.pdf>-1"} : std::vector<std::string>{};
    shown.push_back("a.pdf>-1");
    EXPECT_EQ(Dump(), shown);

    // Once the file can be written the next entry stores the tree and marks the file.
    messages.Clear();
    tree.ClearItems();
    library.Load();
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_TRUE(HasPdf("[√]a.pdf"));
    EXPECT_EQ(NextRunLoad(), shown);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LocalLibrarySaveFailure,
    ::testing::Values(SaveFailureCase{"FullDisk", EFBIG, false, false},
                      SaveFailureCase{"ReadOnlyDataFolder", EACCES, false, true},
                      SaveFailureCase{"FolderAtTheFileName", EISDIR, false, false},
                      SaveFailureCase{"FolderAtTheFileNameOnSecondEntry", EISDIR, true, false}),
    [](const ::testing::TestParamInfo<SaveFailureCase>& info) { return std::string(info.param.label); });

// A close-time save that fails cannot be told while the window goes: it is logged, and
// the next start shows it once.
TEST_F(LocalLibrarySave, AFailureAtCloseIsLoggedAndShownAtTheNextStart) {
    PutPdf("a.pdf");
    library.Load();
    std::filesystem::remove(dir.Path() + "/Data.ini");
    std::filesystem::create_directory(dir.Path() + "/Data.ini");
    {
        TestSupport::LogRecorder log;
        EXPECT_FALSE(library.SaveOnClose());
        const std::vector<std::string> lines = TestSupport::LogRecorder::Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("tavrin.library: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(dir.Path() + "/Data.ini"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(std::strerror(EISDIR)), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_TRUE(dir.Exists("Data.ini.unsaved"));

    Library::ReportUnsavedLibrary();
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{SaveFailedMessage(EISDIR)});
    EXPECT_FALSE(dir.Exists("Data.ini.unsaved"));
    Library::ReportUnsavedLibrary();  // shown once
    EXPECT_EQ(messages.Messages().size(), 1u);
}

TEST_F(LocalLibrarySave, ASuccessfulCloseLeavesNothingToReport) {
    PutPdf("a.pdf");
    library.Load();
    EXPECT_TRUE(library.SaveOnClose());
    EXPECT_FALSE(dir.Exists("Data.ini.unsaved"));
    Library::ReportUnsavedLibrary();
    EXPECT_TRUE(messages.Messages().empty());
}

}  // namespace
