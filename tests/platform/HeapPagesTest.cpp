// The heap the program sets up at start: memory it hands out after that lies in a mapping
// marked for huge pages, where the system grants them on request.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/HeapPages.h"
#include "platform/Sanitized.h"

namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string FlagsOfMappingAt(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::istringstream smaps(ReadFile("/proc/self/smaps"));
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = at >= from && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

TEST(HeapPages, BlocksHandedOutAfterwardsLieInAMappingMarkedForHugePages) {
    if (Platform::kSanitizedBuild) GTEST_SKIP() << "the sanitizer's allocator stands in for the one set up here";
    const std::string mode = ReadFile("/sys/kernel/mm/transparent_hugepage/enabled");
    if (mode.empty() || mode.find("[never]") != std::string::npos)
        GTEST_SKIP() << "no transparent huge pages on this machine";
    if (ReadFile("/proc/self/smaps").find("VmFlags:") == std::string::npos)
        GTEST_SKIP() << "the mappings' flags cannot be read here";
    // In a child of its own: the allocator's settings are the whole process's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Platform::UseLargeHeapPages();
        // A catalogue's worth of small blocks (the first may still fill gaps left in the
        // heap before), and one as large as a catalogue file.
        void* small = nullptr;
        for (int i = 0; i < 100000; ++i) small = std::malloc(200);
        void* large = std::malloc(std::size_t{15} << 20);
        if (!small || !large) _exit(3);
        std::memset(large, 1, std::size_t{15} << 20);
        const std::string smallFlags = FlagsOfMappingAt(small);
        const std::string largeFlags = FlagsOfMappingAt(large);
        _exit(smallFlags.find(" hg") == std::string::npos ? 1 : largeFlags.find(" hg") == std::string::npos ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a small block, 2: a large one, 3: no memory; outside such a mapping";
}

}  // namespace
