/*
 * Stores page text and file state for the index in two tables: files, and page_text, whose rowids
 * come from PageRowId. Each write runs in one immediate transaction that ends with an UPDATE
 * guarded by the file's pending state, size and mtime. When that UPDATE changes no row, everything
 * is rolled back and Outdated is returned. NextPendingFile picks the work, and StoreBatch appends
 * runs of pages to it. FinishFile or MarkUnreadable then close the file, while StorePages does the
 * whole file in one call.
 */
#include "index/PageStore.h"

#include <sqlite3.h>

#include "index/IndexDatabase.h"
#include "index/TextForm.h"

namespace Index {
namespace {

// Rows of the file from `page` on: left by an earlier version of it, or by a reading that
// stopped before it stored them.
bool DropPagesFrom(Database& db, std::int64_t file, int page) {
    Statement drop(db.Handle(), "DELETE FROM page_text WHERE rowid BETWEEN ?1 AND ?2");
    // The upper bound is the file's highest possible rowid, so the deletion stays below the next
    // file's rows.
    return drop.Bind(1, PageRowId(file, std::min(page, kMaxPages + 1))).Bind(2, PageRowId(file, kMaxPages)).Run();
}

// Runs `body` in a transaction that commits only when it stored and the file's row was as
// `file` says (`body` returns the number of rows its guarded update changed, or -1).
template <typename Body>
StoreResult Guarded(Database& db, Body&& body) {
    // IMMEDIATE takes the write lock at once, so the guard in `body` and the writes see the same
    // state of the files row.
    if (!db.Execute("BEGIN IMMEDIATE")) return StoreResult::Failed;
    const int changed = body();
    if (changed < 0) {
        db.Execute("ROLLBACK");
        return StoreResult::Failed;
    }
    // The guarded UPDATE matched nothing: the row was changed, re-queued or removed meanwhile. Its
    // pages are rolled back so no text is kept for a version the row no longer describes.
    if (changed == 0) {
        db.Execute("ROLLBACK");
        return StoreResult::Outdated;
    }
    if (db.Execute("COMMIT")) return StoreResult::Stored;
    // Ends the transaction when COMMIT fails, so the connection is not left inside it.
    db.Execute("ROLLBACK");
    return StoreResult::Failed;
}

bool InsertPages(Database& db, std::int64_t file, int firstPage, const std::vector<QByteArray>& texts, int* scanned) {
    Statement insert(db.Handle(), "INSERT INTO page_text(rowid, body) VALUES(?1, ?2)");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const int page = firstPage + static_cast<int>(i);
        if (page > kMaxPages) break;  // would land in the next file's rows
        // A blank page gets no row, only a count in `scanned`, so a missing rowid inside a file's
        // range means a blank page.
        if (IsBlankPage(texts[i])) {
            ++*scanned;
            continue;
        }
        if (!insert.Bind(1, PageRowId(file, page)).BindText(2, texts[i]).Run()) return false;
    }
    return true;
}

}  // namespace

bool IsBlankPage(const QString& text) {
    for (const QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

bool IsBlankPage(const QByteArray& utf8) {
    for (const char c : utf8)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\v') return false;
    return true;
}

std::optional<PendingFile> NextPendingFile(Database& db) {
    Statement s(db.Handle(),
                "SELECT id, path, size, mtime, pages, text_bytes, spent_ms FROM files WHERE state=0 ORDER BY spent_ms, id LIMIT 1");
    if (!s.Valid() || s.Step() != SQLITE_ROW) return std::nullopt;
    return PendingFile{s.Int(0), s.Blob(1), s.Int(2), s.Int(3), static_cast<int>(s.Int(4)), s.Int(5), s.Int(6)};
}

StoreResult StoreBatch(Database& db, PendingFile& file, const PageBatch& batch) {
    // For example, firstPage 16 with 8 texts gives end 24. The clamp matches the point where
    // InsertPages stops.
    const int end = std::min(batch.firstPage + static_cast<int>(batch.texts.size()), kMaxPages + 1);
    const StoreResult result = Guarded(db, [&]() -> int {
        int scanned = 0;
        if (!DropPagesFrom(db, file.id, batch.firstPage) ||
            !InsertPages(db, file.id, batch.firstPage, batch.texts, &scanned))
            return -1;
        Statement mark(db.Handle(),
                       "UPDATE files SET pages=?2, scanned=scanned+?3, text_bytes=?4, spent_ms=?5 "
                       "WHERE id=?1 AND state=0 AND size=?6 AND mtime=?7 AND pages=?8");
        mark.Bind(1, file.id).Bind(2, end).Bind(3, scanned).Bind(4, batch.textBytes).Bind(5, batch.spentMs);
        mark.Bind(6, file.size).Bind(7, file.mtime).Bind(8, batch.firstPage);
        if (!mark.Run()) return -1;
        // The number of rows the guarded UPDATE changed. Guarded treats 0 as Outdated.
        return sqlite3_changes(db.Handle());
    });
    // The caller's copy advances only on success, so the next batch's firstPage still equals the
    // row's pages.
    if (result == StoreResult::Stored) {
        file.pagesStored = end;
        file.textBytes = batch.textBytes;
        file.spentMs = batch.spentMs;
    }
    return result;
}

StoreResult FinishFile(Database& db, const PendingFile& file, int pages) {
    pages = std::min(pages, kMaxPages + 1);
    return Guarded(db, [&]() -> int {
        // Rows at or past the final count are left from an earlier, longer version of the file.
        if (!DropPagesFrom(db, file.id, pages)) return -1;
        Statement mark(db.Handle(),
                       "UPDATE files SET state=?2, pages=?3, reason=NULL WHERE id=?1 AND state=0 AND size=?4 AND mtime=?5");
        mark.Bind(1, file.id).Bind(2, static_cast<int>(FileState::Ok)).Bind(3, pages).Bind(4, file.size).Bind(5, file.mtime);
        if (!mark.Run()) return -1;
        return sqlite3_changes(db.Handle());
    });
}

StoreResult MarkUnreadable(Database& db, const PendingFile& file, const QString& reason) {
    return Guarded(db, [&]() -> int {
        // Its row says how far it was stored; rows past that are an earlier version's.
        Statement stored(db.Handle(), "SELECT pages FROM files WHERE id=?1 AND state=0 AND size=?2 AND mtime=?3");
        // A row that no longer matches returns 0, which Guarded reports as Outdated.
        if (stored.Bind(1, file.id).Bind(2, file.size).Bind(3, file.mtime).Step() != SQLITE_ROW) return 0;
        const int pages = static_cast<int>(stored.Int(0));
        // Ends the SELECT before the deletion and the update run on the same connection.
        stored.Reset();
        if (!DropPagesFrom(db, file.id, pages)) return -1;
        Statement mark(db.Handle(), "UPDATE files SET state=?2, reason=?3 WHERE id=?1 AND state=0 AND size=?4 AND mtime=?5");
        mark.Bind(1, file.id).Bind(2, static_cast<int>(FileState::Unreadable)).BindText(3, reason.toUtf8());
        mark.Bind(4, file.size).Bind(5, file.mtime);
        if (!mark.Run()) return -1;
        return sqlite3_changes(db.Handle());
    });
}

StoreResult StorePages(Database& db, const PendingFile& file, const std::vector<QString>& pages) {
    std::vector<QByteArray> texts;
    texts.reserve(pages.size());
    std::int64_t bytes = 0;
    for (const QString& page : pages) {
        // text_bytes counts every page's bytes after StoredForm and UTF-8, blank pages included.
        texts.push_back(StoredForm(page).toUtf8());
        bytes += texts.back().size();
    }
    // Clamped the same way InsertPages stops, so pages never claims more than could be stored.
    const int count = static_cast<int>(std::min<std::size_t>(pages.size(), std::size_t{kMaxPages} + 1));
    return Guarded(db, [&]() -> int {
        int scanned = 0;
        // Dropping from page 0 replaces every row the file had.
        if (!DropPagesFrom(db, file.id, 0) || !InsertPages(db, file.id, 0, texts, &scanned)) return -1;
        Statement mark(db.Handle(),
                       "UPDATE files SET state=?2, pages=?3, scanned=?4, text_bytes=?5, reason=NULL "
                       "WHERE id=?1 AND state=0 AND size=?6 AND mtime=?7");
        mark.Bind(1, file.id).Bind(2, static_cast<int>(FileState::Ok)).Bind(3, count).Bind(4, scanned).Bind(5, bytes);
        mark.Bind(6, file.size).Bind(7, file.mtime);
        if (!mark.Run()) return -1;
        return sqlite3_changes(db.Handle());
    });
}

QString UnreadableReason(Database& db, const QByteArray& path) {
    // Only a file recorded as unreadable yields a reason; any other state gives an empty string.
    Statement s(db.Handle(), "SELECT reason FROM files WHERE path=?1 AND state=2");
    s.Bind(1, path);
    return s.Step() == SQLITE_ROW ? s.String(0) : QString();
}

}  // namespace Index
