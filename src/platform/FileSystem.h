#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"

// File functions on code page paths. Paths are Text; they are converted to UTF-8 only
// here, at the edge, and names read from the disk come back losslessly (GB18030).
//
// Names on the disk are UTF-8 as a rule, but files unpacked from an archive made on
// Windows carry their names in GBK bytes. Such a name is listed as its bytes, which are
// code page text already (shown decoded; bytes that are not even GB18030 are kept as they
// are), and every function here finds the file again by those bytes: each part of a path
// is taken in its UTF-8 form where that exists on the disk, else as its bytes.
namespace Platform {

// The bytes the file system knows `path` by (see above). A part that exists in neither
// form, and every part after it, is taken in its UTF-8 form (as its bytes when it is not
// valid code page text).
std::string DiskPath(const Text& path);
// A name read from the disk as program text: converted from UTF-8 when it is UTF-8, else
// its bytes as they are.
Text NameFromDisk(const std::string& name);

// Holds a file open while it lives, so that a component that opens files by UTF-8 names
// (the PDF viewer) can reach one whose name is in another encoding. Path() is the path
// itself when its UTF-8 form is the file's name, else one under /proc/self/fd.
class ReachableFile {
public:
    explicit ReachableFile(const Text& path);
    ~ReachableFile();
    ReachableFile(const ReachableFile&) = delete;
    ReachableFile& operator=(const ReachableFile&) = delete;
    const Text& Path() const { return path_; }

private:
    int fd_ = -1;
    Text path_;
};

bool FileExists(const Text& path);  // a file or a folder
bool IsDirectory(const Text& path);
// Creates one folder; an existing folder counts as success.
bool CreateFolder(const Text& path);
bool DeleteFile(const Text& path);  // a missing file is a failure, as with the platform call
// Renames a file or folder; fails when the target exists (never overwrites), in either
// form. A name kept in its own bytes gives the new name in the same encoding.
bool MoveFile(const Text& from, const Text& to);
// Replaces `to` with `from` in one step (for the temporary-file-then-rename pattern).
bool ReplaceFile(const Text& from, const Text& to);

// Writes `data` to `path` atomically: a temporary file beside it is written, flushed to
// the disk and renamed over `path`, so a crash leaves either the old or the new file. The
// temporary is made new under a name of its own (`path` + ".tmp." + random letters), so
// two writers never share one, and a link planted beside the file is never followed; it
// is removed again on any failure (errno then says why).
bool WriteFileAtomically(const Text& path, const Bytes& data);
// Removes the temporaries that writes into `folder` left when the program died between
// making one and renaming it: plain files named <name>.tmp.<six letters or digits> whose
// <name> (the file the write was for) `isOwnFile` accepts. Other programs' and the user's
// files of that shape (thesis.tmp.backup, photo.tmp.123456) stay. Only for a folder no
// other writer of ours uses at the moment (the one copy of the program that runs on the
// data folder). Returns how many went.
int RemoveLeftTemporaries(const Text& folder, const std::function<bool(std::string_view name)>& isOwnFile);
// The <name> of a temporary's file name "<name>.tmp.<six letters or digits>"; absent when
// `fileName` is not of that shape.
std::optional<std::string_view> TemporaryTarget(std::string_view fileName);
// Creates a new, empty file beside `target` (a disk path) as WriteFileAtomically does and
// returns it open for writing, its name in `temporary`; -1 with errno on failure.
int CreateTemporaryBeside(const std::string& target, std::string& temporary);
// Writes all of `data` to an open file descriptor, resuming after interrupted or short
// writes; false on the first real error (a full disk among them).
bool WriteAll(int fd, const char* data, std::size_t size);

// Reads a whole file; false when it cannot be opened.
bool ReadWholeFile(const Text& path, Bytes& data);
// Reads the last `maxBytes` bytes of a plain file (all of a shorter one), the name not
// followed if it is a link; false when it cannot be opened or read whole.
bool ReadFileTail(const Text& path, std::size_t maxBytes, Bytes& tail);

// Names (not paths) of the entries of `folder` that match `pattern`, in the order the
// platform lists them. The pattern knows "*" (any run) and "?" (one character), and the
// name comparison ignores ASCII letter case. Folders, "." and ".." are skipped when
// `filesOnly` is set.
std::vector<Text> FindFiles(const Text& folder, const Text& pattern, bool filesOnly = true);

bool WildcardMatch(const Text& pattern, const Text& name);

}  // namespace Platform
