#include "platform/RunDirectory.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/CodePage.h"

namespace Platform {
namespace {

std::mutex gMutex;
Text gRunDirectory;
bool gSet = false;

std::string ProgramFolder() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    std::string path(buf.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An absolute path from the environment, or nothing (unset, empty or relative values
// are ignored, as the XDG base directory rules ask).
std::optional<std::string> AbsoluteValue(const EnvironmentLookup& environment, const char* name) {
    std::optional<std::string> value = environment(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return WithoutTrailingSlashes(*value);
}

std::optional<std::string> ProcessEnvironment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    // A program started without HOME (from some service managers) still has a home.
    if (std::string(name) == "HOME") {
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return std::string(entry->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

std::string ChooseRunDirectory(const std::string& programFolder, bool installedLayout,
                               const EnvironmentLookup& environment, const WritableProbe& writable) {
    const std::string own = WithoutTrailingSlashes(programFolder);
    if (!installedLayout && writable(own)) return own;
    if (const auto dataHome = AbsoluteValue(environment, "XDG_DATA_HOME"))
        return (*dataHome == "/" ? std::string() : *dataHome) + "/" + kDataFolderName;
    if (const auto home = AbsoluteValue(environment, "HOME"))
        return (*home == "/" ? std::string() : *home) + "/.local/share/" + kDataFolderName;
    return own;
}

bool IsInstalledLayout(const std::string& programFolder) {
    struct stat info {};
    const std::string libraries = programFolder + "/" + kInstalledLibraryFolder;
    return stat(libraries.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FolderIsWritable(const std::string& folder) {
    std::string name = folder + "/.tavrin-write-test-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    unlink(name.c_str());
    return true;
}

bool CreateFolderPath(const std::string& folder) {
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/') continue;
        const std::string part = folder.substr(0, pos);
        struct stat info {};
        // mkdir can refuse a folder that exists (a read-only parent): only a missing one counts.
        if (mkdir(part.c_str(), 0700) != 0 && !(stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
            return false;
    }
    return true;
}

Text RunDirectory() {
    std::lock_guard lock(gMutex);
    if (!gSet) {
        const std::string programFolder = ProgramFolder();
        const std::string folder =
            ChooseRunDirectory(programFolder, IsInstalledLayout(programFolder), ProcessEnvironment, FolderIsWritable);
        // A data folder that cannot be made shows itself later, when a file cannot be
        // written there, with the message of that operation.
        if (folder != WithoutTrailingSlashes(programFolder)) CreateFolderPath(folder);
        gRunDirectory = Utf8ToTextLossless(folder);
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
