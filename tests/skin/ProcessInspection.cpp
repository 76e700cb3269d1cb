/*
 * Reads this process's own state from /proc so tests can check for leaks. CountOpenDescriptors
 * counts the entries under /proc/self/fd. CountMappedFiles scans /proc/self/maps for lines holding
 * a path fragment and collects each file once by its device and inode.
 */
#include "ProcessInspection.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace Skin::Test {

int CountOpenDescriptors() {
    int count = 0;
    std::error_code error;
    // An error while opening or stepping ends the loop with the count so far, so a directory that
    // cannot be opened gives 0; the iterator's own open descriptor is among those counted.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

int CountMappedFiles(const std::string& pathPart) {
    std::ifstream maps("/proc/self/maps");
    std::set<std::pair<std::string, std::string>> files;
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(pathPart) == std::string::npos) continue;
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode;
        fields >> range >> permissions >> offset >> device >> inode;
        files.emplace(device, inode);
    }
    return static_cast<int>(files.size());
}

}  // namespace Skin::Test
