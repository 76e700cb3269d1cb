#pragma once
#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Index {

class Database;

// The two folders whose atlases are indexed, below the data folder (UTF-8 on the disk).
inline constexpr char kOnlineFolder[] = "网络下载PDF";
inline constexpr char kLocalFolder[] = "本地储存PDF";

struct DiskFile {
    QByteArray path;  // below the data folder: "<folder>/<name bytes>"
    std::int64_t size = 0;
    std::int64_t mtime = 0;  // nanoseconds
};

// Whether a name in one of the folders is an atlas to index: a PDF by its name, never a
// download's part file or record (".part", ".part.info"), a temporary of an atomic write
// (".tmp") or a hidden file.
bool IsIndexableName(const QByteArray& name);

// The atlases on disk now, both folders, regular files only (followed through links).
std::vector<DiskFile> ScanAtlasFolders(const std::string& dataFolder);

struct FolderChanges {
    int added = 0;
    int changed = 0;
    int removed = 0;
    int renamed = 0;
    bool Any() const { return added + changed + removed + renamed > 0; }
};

// Brings the files table in line with `onDisk`: new files come in pending, a file whose
// size or modification time changed goes back to pending (an unreadable one too, so a
// mended file is tried again), a file gone takes its pages with it. A file gone and one
// come with the same size and time are one file renamed: it keeps its pages. Nothing
// when the database fails.
std::optional<FolderChanges> Reconcile(Database& db, const std::vector<DiskFile>& onDisk);

struct IndexCounts {
    int files = 0;           // atlases known
    int done = 0;            // read, or found unreadable
    int scannedAtlases = 0;  // read atlases with pages that hold no text
    int unreadable = 0;
};
IndexCounts CountFiles(Database& db);

}  // namespace Index
