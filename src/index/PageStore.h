#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace Index {

class Database;

// A file waiting for its text, as the files table records it: with what was stored of it
// before (a helper ended mid-file goes on from there).
struct PendingFile {
    std::int64_t id = 0;
    QByteArray path;  // below the data folder
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    int pagesStored = 0;          // pages 0 .. pagesStored-1 are in the index
    std::int64_t textBytes = 0;   // their text
    std::int64_t spentMs = 0;     // reading them took
};

// The pending file to read next, or none: of those that have had the least reading time
// (new ones have had none), the one with the lowest id.
std::optional<PendingFile> NextPendingFile(Database& db);

enum class StoreResult {
    Stored,
    Outdated,  // the file's row changed or went meanwhile: nothing stored, it comes again
    Failed,
};

// A run of pages as they were read, each page's text in StoredForm and UTF-8.
struct PageBatch {
    int firstPage = 0;
    std::vector<QByteArray> texts;
    std::int64_t textBytes = 0;  // of the whole file once these are stored
    std::int64_t spentMs = 0;    // the same for the reading time
};

// Stores the batch after the pages stored before it (`batch.firstPage` must be the file's
// pagesStored), replacing whatever an earlier version of the file left from there on, in
// one transaction, and only while the file's row still says what `file` says: a file that
// changed while it was read is read again. `file` then counts the batch as stored.
StoreResult StoreBatch(Database& db, PendingFile& file, const PageBatch& batch);
// Records the file read with `pages` pages, all of them stored.
StoreResult FinishFile(Database& db, const PendingFile& file, int pages);
// Records the file as unreadable with `reason`, keeping the pages stored of it (a file over
// its budget stays searchable as far as it was read), again only while its row is as in
// `file`.
StoreResult MarkUnreadable(Database& db, const PendingFile& file, const QString& reason);

// All of a file's pages at once (`pages`: the text of each page, in order, in any form),
// as StoreBatch and FinishFile would store them. A page without any text counts as a
// scanned sheet.
StoreResult StorePages(Database& db, const PendingFile& file, const std::vector<QString>& pages);

// Whether a page's text counts as none at all.
bool IsBlankPage(const QString& text);
bool IsBlankPage(const QByteArray& utf8);

// The reason an unreadable file was recorded with (empty when none, or not unreadable).
QString UnreadableReason(Database& db, const QByteArray& path);

}  // namespace Index
