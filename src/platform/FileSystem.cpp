#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"

namespace Platform {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ParentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileExists(const Text& path) {
    struct stat st{};
    return !path.empty() && ::stat(TextToUtf8(path).c_str(), &st) == 0;
}

bool IsDirectory(const Text& path) {
    struct stat st{};
    return !path.empty() && ::stat(TextToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const Text& path) {
    if (path.empty()) return false;
    if (::mkdir(TextToUtf8(path).c_str(), 0777) == 0) return true;
    return errno == EEXIST && IsDirectory(path);
}

bool DeleteFile(const Text& path) {
    return !path.empty() && ::unlink(TextToUtf8(path).c_str()) == 0;
}

bool MoveFile(const Text& from, const Text& to) {
    if (from.empty() || to.empty()) return false;
    const std::string src = TextToUtf8(from);
    const std::string dst = TextToUtf8(to);
    // link() + unlink() would refuse an existing target atomically, but not for folders
    // or across file systems; renameat2(RENAME_NOREPLACE) does both where it is supported.
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    struct stat st{};
    if (::lstat(dst.c_str(), &st) == 0) return false;
    return ::rename(src.c_str(), dst.c_str()) == 0;
}

bool ReplaceFile(const Text& from, const Text& to) {
    return ::rename(TextToUtf8(from).c_str(), TextToUtf8(to).c_str()) == 0;
}

bool WriteFileAtomically(const Text& path, const Bytes& data) {
    if (path.empty()) return false;
    const std::string target = TextToUtf8(path);
    const std::string temp = target + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = ::open(ParentFolder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool ReadWholeFile(const Text& path, Bytes& data) {
    data.clear();
    if (path.empty()) return false;
    const int fd = ::open(TextToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool WildcardMatch(const Text& pattern, const Text& name) {
    // Iterative matcher with one backtrack point for the last "*"; "?" takes one
    // character, a double-byte character counting as one.
    std::size_t p = 0, n = 0, starP = Text::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            const std::size_t pl = CharLength(pattern, p);
            const std::size_t nl = CharLength(name, n);
            if (pattern[p] == '?' && pl == 1) {
                p += 1;
                n += nl;
                continue;
            }
            if (pl == nl) {
                bool same = true;
                for (std::size_t i = 0; i < pl && same; ++i)
                    same = (pl == 1 ? Lower(pattern[p + i]) == Lower(name[n + i])
                                    : pattern[p + i] == name[n + i]);
                if (same) {
                    p += pl;
                    n += nl;
                    continue;
                }
            }
        }
        if (starP == Text::npos) return false;
        p = starP;
        starN += CharLength(name, starN);
        n = starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<Text> FindFiles(const Text& folder, const Text& pattern, bool filesOnly) {
    std::vector<Text> names;
    const std::string dirPath = TextToUtf8(folder);
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        if (filesOnly) {
            struct stat st{};
            if (::stat((dirPath + "/" + raw).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        }
        Text name = Utf8ToTextLossless(raw);
        if (WildcardMatch(pattern, name)) names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

std::vector<Text> ListPdfNames(const Text& folder) {
    std::vector<Text> names;
    for (Text& name : FindFiles(folder, "*", true)) {
        if (name.size() >= 4) {
            Text tail = name.substr(name.size() - 4);
            for (char& c : tail) c = Lower(c);
            if (tail == ".pdf") names.push_back(std::move(name));
        }
    }
    return names;
}

}  // namespace Platform
