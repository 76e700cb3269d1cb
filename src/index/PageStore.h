#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace Index {

class Database;

// A file waiting for its text, as the files table records it.
struct PendingFile {
    std::int64_t id = 0;
    QByteArray path;  // below the data folder
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

// The pending file with the lowest id, or none.
std::optional<PendingFile> NextPendingFile(Database& db);

enum class StoreResult {
    Stored,
    Outdated,  // the file's row changed or went meanwhile: nothing stored, it comes again
    Failed,
};

// Replaces the file's pages with `pages` (the text of each page, in order) and records it
// read, in one transaction, but only while its row still says what `file` says: a file
// that changed while it was read is read again. A page without any text counts as a
// scanned sheet.
StoreResult StorePages(Database& db, const PendingFile& file, const std::vector<QString>& pages);
// Records the file as unreadable (its pages dropped), again only while its row is as in
// `file`.
StoreResult MarkUnreadable(Database& db, const PendingFile& file);

// Whether a page's text counts as none at all.
bool IsBlankPage(const QString& text);

}  // namespace Index
