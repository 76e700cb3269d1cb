/*
 * Finds the atlas PDFs in the two watched folders and brings the files table in line with them.
 * ScanAtlasFolders lists each regular file whose name passes IsIndexableName, with its size and
 * nanosecond modification time. Reconcile matches those files to stored rows by path. Then, in one
 * IMMEDIATE transaction, it renames, inserts, resets changed rows and deletes vanished files with
 * their pages, rolling back and returning nothing on any failure. CountFiles sums the rows by
 * state.
 */
#include "index/FolderScan.h"

#include <sqlite3.h>

#include <dirent.h>
#include <map>
#include <sys/stat.h>

#include "index/IndexDatabase.h"

namespace Index {
namespace {

// The suffix is given in lower case and compared with the lowered end of the name. The name must
// be strictly longer, so ".pdf" alone fails, while "A.PDF" passes.
bool EndsWithNoCase(const QByteArray& name, const char* suffix) {
    const QByteArray s(suffix);
    return name.size() > s.size() && name.right(s.size()).toLower() == s;
}

// A folder that cannot be opened adds nothing and reports nothing. stat follows links, so
// directories and dangling links are skipped. The time is seconds × 10^9 plus nanoseconds.
void ScanFolder(const std::string& dataFolder, const char* folder, std::vector<DiskFile>& out) {
    const std::string path = dataFolder + "/" + folder;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!IsIndexableName(name)) continue;
        struct stat st {};
        if (::stat((path + "/" + entry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back(DiskFile{QByteArray(folder) + '/' + name, static_cast<std::int64_t>(st.st_size),
                               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    ::closedir(dir);
}

struct Row {
    std::int64_t id;
    std::int64_t size;
    std::int64_t mtime;
    int state;
};

// Deletes every page row whose rowid lies between those of page 0 and page kMaxPages of the file.
bool DeletePages(Database& db, std::int64_t file) {
    Statement drop(db.Handle(), "DELETE FROM page_text WHERE rowid BETWEEN ?1 AND ?2");
    drop.Bind(1, PageRowId(file, 0)).Bind(2, PageRowId(file, kMaxPages));
    return drop.Run();
}

}  // namespace

bool IsIndexableName(const QByteArray& name) {
    // ".part" and the rest end otherwise, so the PDF ending alone keeps them out; hidden
    // names are how other programs write their temporaries.
    return !name.startsWith('.') && EndsWithNoCase(name, ".pdf");
}

std::vector<DiskFile> ScanAtlasFolders(const std::string& dataFolder) {
    std::vector<DiskFile> files;
    ScanFolder(dataFolder, kOnlineFolder, files);
    ScanFolder(dataFolder, kLocalFolder, files);
    return files;
}

std::optional<FolderChanges> Reconcile(Database& db, const std::vector<DiskFile>& onDisk) {
    std::map<QByteArray, Row> known;
    {
        Statement rows(db.Handle(), "SELECT id, path, size, mtime, state FROM files");
        if (!rows.Valid()) return std::nullopt;
        int rc;
        while ((rc = rows.Step()) == SQLITE_ROW)
            known.emplace(rows.Blob(1), Row{rows.Int(0), rows.Int(2), rows.Int(3), static_cast<int>(rows.Int(4))});
        // A read that stops before its end yields nothing rather than a partial map, which would
        // make known rows look gone.
        if (rc != SQLITE_DONE) return std::nullopt;
    }
    FolderChanges changes;
    std::vector<const DiskFile*> fresh;
    std::vector<std::pair<std::int64_t, const DiskFile*>> changed;
    for (const DiskFile& file : onDisk) {
        const auto it = known.find(file.path);
        if (it == known.end()) {
            fresh.push_back(&file);
            continue;
        }
        // Only size and time are compared, not state, so an unreadable file that changed becomes
        // pending again.
        if (it->second.size != file.size || it->second.mtime != file.mtime) changed.emplace_back(it->second.id, &file);
        known.erase(it);
    }
    // What is left in `known` is gone from the disk; some of it may have been renamed.
    if (fresh.empty() && changed.empty() && known.empty()) return changes;

    // IMMEDIATE takes the write lock at once, waiting up to the connection's busy timeout for
    // another writer.
    if (!db.Execute("BEGIN IMMEDIATE")) return std::nullopt;
    bool ok = true;
    Statement rename(db.Handle(), "UPDATE files SET path=?2 WHERE id=?1");
    Statement insert(db.Handle(), "INSERT INTO files(path, size, mtime, state) VALUES(?1, ?2, ?3, 0)");
    // Read again from its first page; its old pages stay searchable until then.
    Statement update(db.Handle(),
                     "UPDATE files SET size=?2, mtime=?3, state=0, pages=0, scanned=0, text_bytes=0, spent_ms=0, "
                     "reason=NULL WHERE id=?1");
    Statement remove(db.Handle(), "DELETE FROM files WHERE id=?1");
    // A new path counts as a rename only when exactly one vanished row has the same size and time.
    // For example, gone a.pdf (100 bytes, t) and new b.pdf (100, t) keep a.pdf's id and pages.
    // With two such rows, the file is added and both vanished rows are deleted below.
    for (const DiskFile* file : fresh) {
        // Renamed: exactly one file gone with the same size and time.
        auto match = known.end();
        int matches = 0;
        for (auto it = known.begin(); it != known.end(); ++it)
            if (it->second.size == file->size && it->second.mtime == file->mtime) {
                match = it;
                ++matches;
            }
        if (matches == 1) {
            // After the first failure `ok &&` skips every further statement; the counts still
            // rise, but they are discarded with the rollback.
            ok = ok && rename.Bind(1, match->second.id).Bind(2, file->path).Run();
            known.erase(match);
            ++changes.renamed;
        } else {
            ok = ok && insert.Bind(1, file->path).Bind(2, file->size).Bind(3, file->mtime).Run();
            ++changes.added;
        }
    }
    for (const auto& [id, file] : changed) {
        ok = ok && update.Bind(1, id).Bind(2, file->size).Bind(3, file->mtime).Run();
        ++changes.changed;
    }
    for (const auto& [path, row] : known) {
        // Pages go before the row, inside the same transaction.
        ok = ok && DeletePages(db, row.id) && remove.Bind(1, row.id).Run();
        ++changes.removed;
    }
    // A failed COMMIT is rolled back too, and the caller gets nothing.
    if (!ok || !db.Execute("COMMIT")) {
        db.Execute("ROLLBACK");
        return std::nullopt;
    }
    // Free pages are given back only after something was removed, and only after the commit.
    if (changes.removed > 0) db.GiveBackSpace();
    return changes;
}

// On an empty table sum() gives NULL, which reads as 0. A failed statement leaves every count at
// zero.
IndexCounts CountFiles(Database& db) {
    IndexCounts counts;
    Statement s(db.Handle(),
                "SELECT count(*), sum(state<>0), sum(state=1 AND scanned>0), sum(state=2) FROM files");
    if (s.Valid() && s.Step() == SQLITE_ROW) {
        counts.files = static_cast<int>(s.Int(0));
        counts.done = static_cast<int>(s.Int(1));
        counts.scannedAtlases = static_cast<int>(s.Int(2));
        counts.unreadable = static_cast<int>(s.Int(3));
    }
    return counts;
}

}  // namespace Index
