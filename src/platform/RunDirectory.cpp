#include "platform/RunDirectory.h"

#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/CodePage.h"

namespace Platform {
namespace {

std::mutex gMutex;
Text gRunDirectory;
bool gSet = false;

Text ExecutableFolder() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    std::string path(buf.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
    return Utf8ToTextLossless(path);
}

}  // namespace

Text RunDirectory() {
    std::lock_guard lock(gMutex);
    if (!gSet) {
        gRunDirectory = ExecutableFolder();
        gSet = true;
    }
    return gRunDirectory;
}

void SetRunDirectory(const Text& folder) {
    std::lock_guard lock(gMutex);
    gRunDirectory = folder;
    while (gRunDirectory.size() > 1 && gRunDirectory.back() == '/') gRunDirectory.pop_back();
    gSet = true;
}

}  // namespace Platform
