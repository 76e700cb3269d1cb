// Files the program owns are replaced through a temporary of their own: never one that
// something planted beside the file, never one that a second writer shares, and never one
// left behind by a failed save.
#include <gtest/gtest.h>

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

namespace {

// Bytes the random source hands out before the kernel's own, so that a test can know the
// name a write's temporary will be given and put something there first.
std::deque<unsigned char> scriptedRandom;

}  // namespace

// Stands in for the C library's call in this program, so the writes above run their real
// path; without a script it is the kernel's source.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (scriptedRandom.size() < length) return ::syscall(SYS_getrandom, buffer, length, flags);
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = scriptedRandom.front();
        scriptedRandom.pop_front();
    }
    return static_cast<ssize_t>(length);
}

namespace {

using TestSupport::TempDir;

const std::string kOld = "[0]\r\ntest=old.pdf@@-1\r\n";
const std::string kNew = "[0]\r\ntest=new.pdf@@-1\r\n";
const std::string kVictim = "a file of the user's";

// The two ways the program replaces a file of its own.
struct Writer {
    const char* name;
    std::function<bool(const Text& path, const std::string& content)> write;
};

const Writer kWriters[] = {
    {"WriteFileAtomically", [](const Text& path, const std::string& content) {
         return Platform::WriteFileAtomically(path, content);
     }},
    {"ProfileFileSave", [](const Text& path, const std::string& content) {
         Platform::ProfileFile file;
         file.Parse(content);
         return file.Save(path);
     }},
};

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    Bytes bytes;
    Platform::ReadWholeFile(path, bytes);
    return bytes;
}

enum class Plant { LinkToAFile, DanglingLink, SecondName };

struct PlantCase {
    const char* name;
    Plant plant;
};

// Where the plant stands: at the old fixed temporary name ("Data.ini.tmp"), or at the very
// name the write draws first (six bytes of 0 make "AAAAAA"; the next draw makes "BBBBBB").
struct PlaceCase {
    const char* name;
    const char* planted;
    std::vector<unsigned char> random;
};

class PlantedTemporaryTest : public ::testing::TestWithParam<std::tuple<Writer, PlantCase, PlaceCase>> {
protected:
    void TearDown() override { scriptedRandom.clear(); }
};

// What stands at a temporary's name is neither written through nor taken for the temporary.
TEST_P(PlantedTemporaryTest, IsNeitherFollowedNorUsed) {
    const auto& [writer, c, place] = GetParam();
    TempDir dir, elsewhere;
    dir.Write("Data.ini", kOld);
    const std::string victim =
        (c.plant == Plant::SecondName ? dir.Path() : elsewhere.Path()) + "/victim.txt";
    if (c.plant != Plant::DanglingLink) {
        if (c.plant == Plant::SecondName) {
            dir.Write("victim.txt", kVictim);
        } else {
            elsewhere.Write("victim.txt", kVictim);
        }
    }
    const std::string planted = dir.Path() + "/" + place.planted;
    ASSERT_EQ(c.plant == Plant::SecondName ? ::link(victim.c_str(), planted.c_str())
                                           : ::symlink(victim.c_str(), planted.c_str()),
              0);
    scriptedRandom.assign(place.random.begin(), place.random.end());

    ASSERT_TRUE(writer.write(dir.AsText() + "/Data.ini", kNew));
    EXPECT_EQ(dir.Read("Data.ini"), kNew);
    if (c.plant == Plant::DanglingLink) {
        EXPECT_FALSE(std::filesystem::exists(victim));
    } else {
        EXPECT_EQ(ReadFile(victim), kVictim);
    }
    struct stat info {};
    ASSERT_EQ(::lstat((dir.Path() + "/Data.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_nlink, 1u);
    // Nothing of ours was left beside it.
    std::vector<std::string> expected = {"Data.ini", place.planted};
    if (c.plant == Plant::SecondName) expected.push_back("victim.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir.Path()), expected);
}

const std::vector<unsigned char> kFirstAThenB = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};

INSTANTIATE_TEST_SUITE_P(Cases, PlantedTemporaryTest,
                         ::testing::Combine(::testing::ValuesIn(kWriters),
                                            ::testing::Values(PlantCase{"LinkToAFile", Plant::LinkToAFile},
                                                              PlantCase{"DanglingLink", Plant::DanglingLink},
                                                              PlantCase{"SecondName", Plant::SecondName}),
                                            ::testing::Values(PlaceCase{"OldFixedName", "Data.ini.tmp", {}},
                                                              PlaceCase{"FirstDrawnName", "Data.ini.tmp.AAAAAA",
                                                                        kFirstAThenB})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                    "_" + std::get<2>(info.param).name;
                         });

class WriterTest : public ::testing::TestWithParam<Writer> {};

// Two writers of one file at once (two copies of the program on one data folder): every
// save succeeds, and the file is always one of them whole, never a mix.
TEST_P(WriterTest, TwoWritersAtOnceNeverMixTheirBytes) {
    TempDir dir;
    const Text path = dir.AsText() + "/Data.ini";
    // Long enough that two writes of one temporary would overlap.
    std::string a, b;
    for (int i = 0; i < 20000; ++i) {
        a += "[" + std::to_string(i) + "]\r\ntest=a.pdf@@-1\r\n";
        b += "[" + std::to_string(i) + "]\r\ntest=bbbbbb.pdf@@-1\r\n";
    }
    std::atomic<int> failures{0};
    std::atomic<int> mixed{0};
    auto run = [&](const std::string& content) {
        for (int round = 0; round < 15; ++round) {
            if (!GetParam().write(path, content)) ++failures;
            const std::string now = ReadFile(dir.Path() + "/Data.ini");
            if (now != a && now != b) ++mixed;
        }
    };
    std::thread first(run, a), second(run, b);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Data.ini"});
}

// A save that fails takes its temporary with it and leaves the old file as it was.
TEST_P(WriterTest, AFailedSaveLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    dir.Write("Data.ini", kOld);
    {
        const TestSupport::FileSizeLimit full(8);
        EXPECT_FALSE(GetParam().write(dir.AsText() + "/Data.ini", kNew));
    }
    EXPECT_EQ(dir.Read("Data.ini"), kOld);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Data.ini"});

    // A folder where the file should go: written, but not put in place.
    ASSERT_TRUE(std::filesystem::create_directory(dir.Path() + "/Settings.ini"));
    EXPECT_FALSE(GetParam().write(dir.AsText() + "/Settings.ini", kNew));
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"Data.ini", "Settings.ini"}));
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterTest, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// What a write leaves behind when the program dies between making its temporary and the
// rename: the next start clears it away, and nothing else. The folder's owner says which
// names are its files; here "Data.ini" and the records of parts.
struct LeftoverCase {
    const char* name;
    bool removed;
};

bool OwnFile(std::string_view name) { return name == "Data.ini" || name.ends_with(".part.info"); }

class LeftTemporaryTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LeftTemporaryTest, OnlyATemporaryOfAWriteOfOursGoes) {
    const LeftoverCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.Path() + "/" + c.name;
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("left", f);
        std::fclose(f);
    }
    EXPECT_EQ(Platform::RemoveLeftTemporaries(dir.AsText(), OwnFile), c.removed ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(path), !c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LeftTemporaryTest,
    ::testing::Values(LeftoverCase{"Data.ini.tmp.Ab3xZ9", true},
                      LeftoverCase{"a.pdf.part.info.tmp.QWErty", true},
                      LeftoverCase{"a.pdf.tmp.QWErty", false},        // not a file of ours
                      LeftoverCase{"thesis.tmp.backup", false},       // a user's file
                      LeftoverCase{"photo.tmp.123456", false},        // a user's file
                      LeftoverCase{"XData.ini.tmp.Ab3xZ9", false},    // a name that merely ends like ours
                      LeftoverCase{"Data.ini.tmp", false},            // no suffix
                      LeftoverCase{"Data.ini.tmp.Ab3xZ", false},      // five letters
                      LeftoverCase{"Data.ini.tmp.Ab3xZ99", false},    // seven
                      LeftoverCase{"Data.ini.tmp.Ab-xZ9", false},     // not a letter
                      LeftoverCase{".tmp.Ab3xZ9", false},             // nothing before it
                      LeftoverCase{"plan.tmp.pdf", false}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return "Case" + std::to_string(info.index); });

TEST(LeftTemporary, ALinkOrAFolderOfThatNameIsLeftAlone) {
    TempDir dir;
    const std::string victim = dir.Path() + "/victim.txt";
    {
        std::FILE* f = std::fopen(victim.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(::symlink(victim.c_str(), (dir.Path() + "/Data.ini.tmp.Ab3xZ9").c_str()), 0);
    std::filesystem::create_directory(dir.Path() + "/Settings.ini.tmp.Qw3rty");
    EXPECT_EQ(Platform::RemoveLeftTemporaries(dir.AsText(), [](std::string_view) { return true; }), 0);
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() + "/Data.ini.tmp.Ab3xZ9"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/Settings.ini.tmp.Qw3rty"));
}
