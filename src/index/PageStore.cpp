#include "index/PageStore.h"

#include <sqlite3.h>

#include "index/IndexDatabase.h"
#include "model/TreeFilter.h"

namespace Index {
namespace {

StoreResult Conclude(Database& db, const PendingFile& file, FileState state, int pages, int scanned,
                     const std::vector<QString>* texts) {
    if (!db.Execute("BEGIN IMMEDIATE")) return StoreResult::Failed;
    auto fail = [&db] {
        db.Execute("ROLLBACK");
        return StoreResult::Failed;
    };
    Statement drop(db.Handle(), "DELETE FROM page_text WHERE rowid BETWEEN ?1 AND ?2");
    if (!drop.Bind(1, PageRowId(file.id, 0)).Bind(2, PageRowId(file.id, kMaxPages)).Run()) return fail();
    if (texts) {
        Statement insert(db.Handle(), "INSERT INTO page_text(rowid, body) VALUES(?1, ?2)");
        for (int page = 0; page < pages; ++page) {
            const QString& text = (*texts)[static_cast<std::size_t>(page)];
            if (IsBlankPage(text)) continue;
            if (!insert.Bind(1, PageRowId(file.id, page)).BindText(2, Model::FoldWidth(text).toUtf8()).Run())
                return fail();
        }
    }
    Statement mark(db.Handle(),
                   "UPDATE files SET state=?2, pages=?3, scanned=?4 WHERE id=?1 AND state=0 AND size=?5 AND mtime=?6");
    mark.Bind(1, file.id).Bind(2, static_cast<int>(state)).Bind(3, pages).Bind(4, scanned).Bind(5, file.size).Bind(6, file.mtime);
    if (!mark.Run()) return fail();
    if (sqlite3_changes(db.Handle()) == 0) {
        db.Execute("ROLLBACK");
        return StoreResult::Outdated;
    }
    return db.Execute("COMMIT") ? StoreResult::Stored : fail();
}

}  // namespace

bool IsBlankPage(const QString& text) {
    for (const QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

std::optional<PendingFile> NextPendingFile(Database& db) {
    Statement s(db.Handle(), "SELECT id, path, size, mtime FROM files WHERE state=0 ORDER BY id LIMIT 1");
    if (!s.Valid() || s.Step() != SQLITE_ROW) return std::nullopt;
    return PendingFile{s.Int(0), s.Blob(1), s.Int(2), s.Int(3)};
}

StoreResult StorePages(Database& db, const PendingFile& file, const std::vector<QString>& pages) {
    // A page beyond the file's range of rows would land in the next file's.
    const int count = static_cast<int>(std::min<std::size_t>(pages.size(), std::size_t{kMaxPages} + 1));
    int scanned = 0;
    for (int page = 0; page < count; ++page)
        if (IsBlankPage(pages[static_cast<std::size_t>(page)])) ++scanned;
    return Conclude(db, file, FileState::Ok, count, scanned, &pages);
}

StoreResult MarkUnreadable(Database& db, const PendingFile& file) {
    return Conclude(db, file, FileState::Unreadable, 0, 0, nullptr);
}

}  // namespace Index
