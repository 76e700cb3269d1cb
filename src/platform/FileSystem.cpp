/*
 * Carries out file operations on paths held as code page text, mapping each path first to the
 * bytes stored on disk. DiskPath prefers the UTF-8 form and falls back, part by part, to the raw
 * bytes where only those exist; NameFromDisk maps listed names back. Writes go to a randomly named
 * temporary beside the target, which is synced and then renamed over it. RemoveLeftTemporaries
 * removes leftover temporaries by the same naming rule, and FindFiles filters a listing through a
 * case-insensitive wildcard matcher that steps over double-byte characters whole.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"

namespace Platform {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ParentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // A path with no slash lies in the current folder; "/a" has the root as its parent.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool OnDisk(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// The UTF-8 form of a path part; nothing when the part is not valid code page text.
std::optional<std::string> Utf8Form(const Text& part) {
    if (IsAscii(part)) return part;
    if (!IsValidCodePageText(part)) return std::nullopt;
    return TextToUtf8(part);
}

constexpr std::size_t kTemporarySuffixLength = 6;

std::string LastPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string DiskPath(const Text& path) {
    if (path.empty()) return std::string();
    const std::optional<std::string> whole = Utf8Form(path);
    // An ASCII path, or one whose UTF-8 form exists as a whole, needs no walk; an ASCII path is
    // returned as it is even when it is not on disk.
    if (whole && (IsAscii(path) || OnDisk(*whole))) return *whole;
    // "/" never occurs inside a double-byte or four-byte character of the code page.
    std::string resolved;
    bool found = true;  // every part so far exists on the disk
    std::size_t pos = 0;
    for (;;) {
        std::size_t slash = path.find('/', pos);
        if (slash == Text::npos) slash = path.size();
        const Text part = path.substr(pos, slash - pos);
        const std::optional<std::string> utf8 = Utf8Form(part);
        std::string chosen = utf8 ? *utf8 : part;
        // Each non-ASCII part takes its UTF-8 form if that exists under the parts resolved so far,
        // else its raw bytes if those exist. Once a part exists in neither form, every later part
        // takes its UTF-8 form when it has one.
        if (found && !IsAscii(part) && !(utf8 && OnDisk(resolved + *utf8))) {
            if (OnDisk(resolved + part))
                chosen = part;
            else
                found = false;
        }
        resolved += chosen;
        if (slash == path.size()) break;
        resolved += '/';
        pos = slash + 1;
    }
    return resolved;
}

Text NameFromDisk(const std::string& name) {
    if (std::optional<Text> text = Utf8ToTextExactly(name)) return *text;
    return name;
}

ReachableFile::ReachableFile(const Text& path) : path_(path) {
    const std::string disk = DiskPath(path);
    const std::optional<std::string> utf8 = Utf8Form(path);
    // When the path's UTF-8 form is already its disk form, path_ stays the text and no descriptor
    // is opened.
    if (utf8 && *utf8 == disk) return;
    fd_ = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    // Otherwise the file is reached through its open descriptor under /proc/self/fd, a plain ASCII
    // name whatever the bytes on disk; if the open fails, path_ keeps the text.
    if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
}

ReachableFile::~ReachableFile() {
    if (fd_ >= 0) ::close(fd_);
}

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
    return !path.empty() && ::stat(DiskPath(path).c_str(), &st) == 0;
}

bool IsDirectory(const Text& path) {
    struct stat st{};
    return !path.empty() && ::stat(DiskPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const Text& path) {
    if (path.empty()) return false;
    if (::mkdir(DiskPath(path).c_str(), 0777) == 0) return true;
    // An existing folder counts as created; an existing file of that name does not.
    return errno == EEXIST && IsDirectory(path);
}

bool DeleteFile(const Text& path) {
    return !path.empty() && ::unlink(DiskPath(path).c_str()) == 0;
}

bool MoveFile(const Text& from, const Text& to) {
    if (from.empty() || to.empty()) return false;
    const std::string src = DiskPath(from);
    if (!OnDisk(src)) return false;
    // A target that exists in either form is taken.
    if (OnDisk(DiskPath(to))) return false;
    std::string dst = DiskPath(to);
    const auto fromSlash = from.rfind('/');
    const Text fromName = fromSlash == Text::npos ? from : from.substr(fromSlash + 1);
    const std::optional<std::string> fromUtf8 = Utf8Form(fromName);
    // LastPart(src) is the name DiskPath chose for the source; if it differs from the source's
    // UTF-8 form, the raw bytes were chosen.
    if (!(fromUtf8 && *fromUtf8 == LastPart(src))) {
        // The source's name is kept in its own bytes: so is the new one.
        const auto toSlash = to.rfind('/');
        const Text toName = toSlash == Text::npos ? to : to.substr(toSlash + 1);
        const auto dstSlash = dst.rfind('/');
        dst = (dstSlash == std::string::npos ? std::string() : dst.substr(0, dstSlash + 1)) + toName;
    }
    // link() + unlink() would refuse an existing target atomically, but not for folders
    // or across file systems; renameat2(RENAME_NOREPLACE) does both where it is supported.
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS means the flag or the call is not supported here, so the fallback below
    // runs; any other failure is final.
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    struct stat st{};
    if (::lstat(dst.c_str(), &st) == 0) return false;
    return ::rename(src.c_str(), dst.c_str()) == 0;
}

bool ReplaceFile(const Text& from, const Text& to) {
    return ::rename(DiskPath(from).c_str(), DiskPath(to).c_str()) == 0;
}

int CreateTemporaryBeside(const std::string& target, std::string& temporary) {
    // The suffix comes from the kernel's random source, so neither a second copy of the
    // program nor someone who plants a link can know the name ahead; O_EXCL refuses
    // whatever stands there already, a symbolic link included.
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kTries = 100;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        unsigned char random[kTemporarySuffixLength];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        std::string name = target + ".tmp.";
        // Each random byte picks one of the 62 letters and digits by remainder, so every suffix
        // passes TemporaryTarget's check.
        for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary = std::move(name);
            return fd;
        }
        // Only a name collision earns another try; any other error ends the search with open's
        // errno.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

std::optional<std::string_view> TemporaryTarget(std::string_view fileName) {
    static constexpr std::string_view kMarker = ".tmp.";
    // A name with nothing before the marker is no temporary of a file.
    if (fileName.size() <= kMarker.size() + kTemporarySuffixLength) return std::nullopt;
    // The marker must end exactly six bytes before the end, the suffix length
    // CreateTemporaryBeside writes.
    const std::size_t marker = fileName.size() - kTemporarySuffixLength - kMarker.size();
    if (fileName.substr(marker, kMarker.size()) != kMarker) return std::nullopt;
    const bool suffixOk = std::all_of(fileName.end() - kTemporarySuffixLength, fileName.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (!suffixOk) return std::nullopt;
    return fileName.substr(0, marker);
}

int RemoveLeftTemporaries(const Text& folder, const std::function<bool(std::string_view name)>& isOwnFile) {
    const std::string dir = DiskPath(folder);
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const std::optional<std::string_view> target = TemporaryTarget(name);
        // isOwnFile gets the name the temporary stands for, so only temporaries of files the
        // caller recognises are removed.
        if (!target || !isOwnFile(*target)) continue;
        const std::string path = dir + "/" + name;
        struct stat st{};
        // A link or a folder of that name was not made by a write of ours.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

bool WriteFileAtomically(const Text& path, const Bytes& data) {
    if (path.empty()) return false;
    const std::string target = DiskPath(path);
    std::string temp;
    const int fd = CreateTemporaryBeside(target, temp);
    if (fd < 0) return false;
    // The sync comes before close and rename, so the data is on disk before the target's name
    // points at it.
    bool ok = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        // errno is kept across the unlink, so the caller sees the error of the step that failed.
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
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
    // On a read error after some bytes arrived, data holds that partial content along with false.
    data.clear();
    if (path.empty()) return false;
    const int fd = ::open(DiskPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Room for the whole file at once: a catalogue runs to megabytes, and a string grown by
    // doubling copies it over and over and touches twice the memory.
    struct stat st {};
    // The size from fstat only sizes the reservation; the loop reads until end of file whatever
    // the size turns out to be.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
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

bool ReadFileTail(const Text& path, std::size_t maxBytes, Bytes& tail) {
    tail.clear();
    if (path.empty()) return false;
    // O_NOFOLLOW refuses a path whose last part is a symbolic link, and the fstat check lets only
    // regular files through.
    const int fd = ::open(DiskPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // For example, a 10000-byte file with maxBytes 4096 is read from offset 5904.
    const std::size_t length = std::min(size, maxBytes);
    tail.resize(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, tail.data() + got, length - got, static_cast<off_t>(size - length + got));
        if (n < 0 && errno == EINTR) continue;
        // Reaching end of file early, as with a file shortened after fstat, stops the loop and
        // makes the result false with the shorter tail.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    tail.resize(got);
    return got == length;
}

bool WildcardMatch(const Text& pattern, const Text& name) {
    // Iterative matcher with one backtrack point for the last "*"; "?" takes one
    // character, a double-byte character counting as one.
    std::size_t p = 0, n = 0, starP = Text::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // A star records where to resume: the pattern just past it, and the name at the
            // current character.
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
            // Single-byte characters compare without ASCII case, double-byte ones byte for byte;
            // characters of different lengths never match.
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
        // On a mismatch, the last star takes one more name character and matching restarts after
        // it. For example, "*.txt" against "a.txt" first fails "." against "a", then lets the star
        // take "a".
        starN += CharLength(name, starN);
        n = starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<Text> FindFiles(const Text& folder, const Text& pattern, bool filesOnly) {
    std::vector<Text> names;
    const std::string dirPath = DiskPath(folder);
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        if (filesOnly) {
            struct stat st{};
            // stat follows links, so a link to a folder is left out, and so is a dangling link.
            if (::stat((dirPath + "/" + raw).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        }
        Text name = NameFromDisk(raw);
        if (WildcardMatch(pattern, name)) names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

}  // namespace Platform
