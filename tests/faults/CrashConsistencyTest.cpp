// Kills a process at random moments while it saves Data.ini or replaces ZXData.ini, a few
// hundred times, and checks after every kill that the file is whole: byte for byte either
// the version before or the version being saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "faults/CrashContents.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct CrashCase {
    const char* name;
    const char* mode;
    const char* file;
    int kills;
    int maxDelayMs;  // kills land uniformly between start and this
};

class CrashConsistencyTest : public ::testing::TestWithParam<CrashCase> {
protected:
    // The two versions as the program writes them, from a save into a folder of our own.
    void WriteVersions(const CrashCase& c) {
        if (std::string(c.mode) == "library") {
            for (int v = 0; v < 2; ++v) {
                ASSERT_TRUE(Library::WriteLibraryFile(reference.AsText() + "/Data.ini", Faults::LibraryRecords(v)));
                versions[v] = reference.Read("Data.ini");
            }
        } else {
            versions[0] = Faults::CatalogueBytes(0);
            versions[1] = Faults::CatalogueBytes(1);
        }
    }

    // Starts the saver and returns once it says its saves begin (-1 when it cannot be
    // started or ends before that): the kill delays count from then, so a slow start on a
    // loaded machine (or under a sanitizer) cannot push every kill before the first save.
    pid_t Spawn(const CrashCase& c) {
        std::string program = CRASH_SAVER_PATH;
        std::string mode = c.mode;
        std::string folder = dir.Path();
        char* argv[] = {program.data(), mode.data(), folder.data(), nullptr};
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        pid_t pid = -1;
        const bool started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        char byte = 0;
        const bool saysReady = started && ::read(ready[0], &byte, 1) == 1 && byte == 'R';
        ::close(ready[0]);
        if (started && !saysReady) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return saysReady ? pid : -1;
    }

    TestSupport::TempDir dir;
    TestSupport::TempDir reference;
    std::string versions[2];
};

TEST_P(CrashConsistencyTest, FileIsAlwaysTheOldOrTheNewVersion) {
    const CrashCase& c = GetParam();
    WriteVersions(c);
    dir.Write(c.file, versions[0]);

    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> delay(0, c.maxDelayMs);
    int sawNew = 0;
    int interrupted = 0;  // kills that left a half-written temporary file beside it
    int kills = 0;
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    for (int kill = 0; kill < c.kills && std::chrono::steady_clock::now() < deadline; ++kill) {
        const pid_t pid = Spawn(c);
        ASSERT_GT(pid, 0) << "cannot start " << CRASH_SAVER_PATH;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Ending by itself means a save failed, which this test does not expect.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped with status " << WEXITSTATUS(status);

        ASSERT_TRUE(dir.Exists(c.file)) << "no " << c.file << " after kill " << kill;
        const std::string now = dir.Read(c.file);
        const bool whole = now == versions[0] || now == versions[1];
        ASSERT_TRUE(whole) << c.file << " is neither version after kill " << kill << " (" << now.size() << " bytes)";
        if (now == versions[1]) ++sawNew;
        ++kills;
        // Temporaries carry a suffix of their own ("Data.ini.tmp.<letters>"); what a kill
        // left goes before the next round, so that each round counts for itself.
        bool leftSome = false;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            const std::string name = entry.path().filename().string();
            for (const char* suffix : {".tmp", ".new", ".new.part"}) {
                const std::string left = std::string(c.file) + suffix;
                if (name == left || name.rfind(left + ".", 0) == 0) {
                    leftSome = true;
                    std::filesystem::remove(entry.path());
                    break;
                }
            }
        }
        if (leftSome) ++interrupted;
        // Start every round from the old version, so each kill can show a half-done save.
        dir.Write(c.file, versions[0]);
    }
    std::printf("%d kills: %d found the new version, %d interrupted a save\n", kills, sawNew, interrupted);
    // The kills must have hit saves in the middle and saves that completed, or the test
    // proved nothing.
    EXPECT_GT(sawNew, 0);
    EXPECT_GT(interrupted, 0);
}

INSTANTIATE_TEST_SUITE_P(Crash, CrashConsistencyTest,
                         ::testing::Values(CrashCase{"DataIni", "library", "Data.ini", 300, 60},
                                           CrashCase{"ZXDataIni", "catalogue", "ZXData.ini", 200, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
