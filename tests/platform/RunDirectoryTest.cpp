/*
 * Checks how the program picks the folder for its run files, and the helpers that choice rests on.
 * A parameterized table feeds ChooseRunDirectory a fake environment lookup and a fake writability
 * probe. Each case therefore fixes the environment, the installed flag and the probe's answer
 * without touching the real system. Separate tests then run IsInstalledLayout, FolderIsWritable
 * and CreateFolderPath against real folders under a TempDir.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RunDirectory.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::TempDir;

// One row of the choice table: name becomes the test's name, writable is the probe's answer,
// installed is passed straight through, and environment stands in for the process environment.
struct ChoiceCase {
    const char* name;
    bool writable;
    bool installed;
    std::map<std::string, std::string> environment;
    std::string expected;
};

class RunDirectoryChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(RunDirectoryChoice, PicksTheFolderForTheFiles) {
    const ChoiceCase& c = GetParam();
    // Holds the last folder the probe was asked about, and stays empty if the probe is never
    // called.
    std::string probed;
    const std::string chosen = Platform::ChooseRunDirectory(
        "/opt/atlas/bin", c.installed,
        [&c](const char* name) -> std::optional<std::string> {
            const auto it = c.environment.find(name);
            // An unset variable gives nullopt, so an absent XDG_DATA_HOME and an empty one are
            // separate cases.
            if (it == c.environment.end()) return std::nullopt;
            return it->second;
        },
        [&c, &probed](const std::string& folder) {
            probed = folder;
            return c.writable;
        });
    EXPECT_EQ(chosen, c.expected);
    // The probe is not checked for an installed layout; otherwise the program's own folder must
    // have been the one probed.
    if (!c.installed) {
        EXPECT_EQ(probed, "/opt/atlas/bin");
    }
}

// Worked through the table: "/data/" becomes "/data/tavrin-atlas" with one slash. A relative
// "data" falls back to HOME, giving "/home/u/.local/share/tavrin-atlas". A relative or absent HOME
// falls back to "/opt/atlas/bin".
INSTANTIATE_TEST_SUITE_P(
    Cases, RunDirectoryChoice,
    ::testing::Values(
        ChoiceCase{"WritableOwnFolder", true, false, {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/opt/atlas/bin"},
        ChoiceCase{"ReadOnlyWithXdgDataHome", false, false, {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}},
                   "/data/tavrin-atlas"},
        ChoiceCase{"ReadOnlyXdgDataHomeTrailingSlash", false, false, {{"XDG_DATA_HOME", "/data/"}}, "/data/tavrin-atlas"},
        ChoiceCase{"ReadOnlyWithoutXdgDataHome", false, false, {{"HOME", "/home/u"}},
                   "/home/u/.local/share/tavrin-atlas"},
        ChoiceCase{"ReadOnlyEmptyXdgDataHome", false, false, {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}},
                   "/home/u/.local/share/tavrin-atlas"},
        ChoiceCase{"ReadOnlyRelativeXdgDataHomeIgnored", false, false, {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}},
                   "/home/u/.local/share/tavrin-atlas"},
        // An installed program never writes beside itself, even for a user (root) who may.
        ChoiceCase{"InstalledAndWritable", true, true, {{"HOME", "/root"}}, "/root/.local/share/tavrin-atlas"},
        ChoiceCase{"InstalledWithXdgDataHome", true, true, {{"HOME", "/root"}, {"XDG_DATA_HOME", "/x"}},
                   "/x/tavrin-atlas"},
        ChoiceCase{"HomeIsRoot", false, false, {{"HOME", "/"}}, "/.local/share/tavrin-atlas"},
        // Nowhere else to go: the own folder, where writing then fails with a message.
        ChoiceCase{"NoHomeAtAll", false, false, {}, "/opt/atlas/bin"},
        ChoiceCase{"RelativeHome", false, false, {{"HOME", "home"}}, "/opt/atlas/bin"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// The layout counts as installed only once the bin folder's sibling lib/tavrin-atlas holds the
// viewer library.
TEST(RunDirectoryLayout, InstalledWhenTheLibraryFolderLiesBesideTheProgramFolder) {
    TempDir dir;
    fs::create_directories(dir.Path() + "/bin");
    EXPECT_FALSE(Platform::IsInstalledLayout(dir.Path() + "/bin"));
    dir.Write("lib/tavrin-atlas/libtavrin-pdfviewer.so", "");
    EXPECT_TRUE(Platform::IsInstalledLayout(dir.Path() + "/bin"));
    // A plain file of that name is not the layout.
    TempDir other;
    fs::create_directories(other.Path() + "/bin");
    other.Write("lib/tavrin-atlas", "");
    EXPECT_FALSE(Platform::IsInstalledLayout(other.Path() + "/bin"));
}

// The probe must leave the folder as empty as it found it, and must answer false for a missing
// path and for a plain file.
TEST(RunDirectoryProbe, LeavesNothingBehindAndFailsForAMissingOrLockedFolder) {
    TempDir dir;
    EXPECT_TRUE(Platform::FolderIsWritable(dir.Path()));
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    EXPECT_FALSE(Platform::FolderIsWritable(dir.Path() + "/missing"));
    dir.Write("file", "x");
    EXPECT_FALSE(Platform::FolderIsWritable(dir.Path() + "/file"));
    if (geteuid() != 0) {  // root writes through any mode bits
        fs::create_directories(dir.Path() + "/locked");
        fs::permissions(dir.Path() + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(Platform::FolderIsWritable(dir.Path() + "/locked"));
        // Gives the owner full access again once the check is done.
        fs::permissions(dir.Path() + "/locked", fs::perms::owner_all);
    }
}

// The folder and its missing parents are created, the last one with mode 0700.
TEST(RunDirectoryCreation, CreatesMissingParentsPrivatelyAndAcceptsExistingOnes) {
    TempDir dir;
    const std::string folder = dir.Path() + "/data/share/tavrin-atlas";
    ASSERT_TRUE(Platform::CreateFolderPath(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(Platform::CreateFolderPath(folder));  // a second start
    dir.Write("blocked", "");
    // A plain file in the middle of the path makes creation fail instead of being replaced.
    EXPECT_FALSE(Platform::CreateFolderPath(dir.Path() + "/blocked/tavrin-atlas"));
}

}  // namespace
