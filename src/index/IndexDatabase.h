#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace Index {

// index.sqlite in the data folder. It is a cache of what the atlases hold and nothing
// else: a file that is not this index (damaged, or some other database) is moved aside to
// index.sqlite.bad and a new one is made, never mended.
inline constexpr char kIndexFileName[] = "index.sqlite";
inline constexpr char kSetAsideSuffix[] = ".bad";

// A file's state in the index.
enum class FileState : int {
    Pending = 0,     // found or changed on disk, its text not read yet
    Ok = 1,          // its pages are in the index
    Unreadable = 2,  // the text could not be read; not tried again until it changes
};

// Page rows share their rowid with the text table: the file's id in the high bits and
// the 0-based page in the low ones, so a file's pages are one rowid range.
inline constexpr int kPageBits = 20;
inline constexpr std::int64_t PageRowId(std::int64_t file, int page) { return (file << kPageBits) | page; }
inline constexpr std::int64_t FileOfRow(std::int64_t row) { return row >> kPageBits; }
inline constexpr int PageOfRow(std::int64_t row) { return static_cast<int>(row & ((1 << kPageBits) - 1)); }
inline constexpr int kMaxPages = (1 << kPageBits) - 1;

// One prepared statement, finalized with the object.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Valid() const { return stmt_ != nullptr; }
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, const QByteArray& blob);
    Statement& BindText(int index, const QByteArray& utf8);
    Statement& BindText(int index, const char* utf8) { return BindText(index, QByteArray(utf8)); }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Runs to the end; true when it ended without an error.
    bool Run();
    void Reset();
    std::int64_t Int(int column) const;
    QByteArray Blob(int column) const;
    QString String(int column) const;
    sqlite3_stmt* Handle() { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// An open connection to the index with its tables in place. Each thread and each process
// has its own; the index is in WAL mode, so readers never wait for the writer.
class Database {
public:
    enum class Opened {
        Ready,     // the index as it was, or a new empty one
        Rebuilt,   // what was there was no index of ours: set aside, a new one made
        Failed,    // no index could be made (folder not writable, disk full)
    };

    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (and when needed makes) the index at `path` (file-system bytes). Without
    // `repair` a file that is no index of ours is left alone and the open fails.
    Opened Open(const std::string& path, bool repair = true);
    // For readers: does not make or repair anything; false when there is no usable index.
    bool OpenForReading(const std::string& path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    sqlite3* Handle() { return db_; }
    const QString& Error() const { return error_; }

    bool Execute(const char* sql);
    // Hands the pages that deletions freed back to the file system (the index keeps no
    // free space for later: a library that shrinks has a smaller index).
    void GiveBackSpace();
    // Whether the last failure said the file is damaged (it is then set aside by Open).
    bool LastErrorWasCorruption() const;

    // Moves the file at `path` (and its WAL and shared-memory files) aside to path.bad.
    static bool SetAside(const std::string& path);

private:
    bool OpenConnection(const std::string& path, int flags);
    bool Prepare();
    bool BringUpToDate();
    bool NeedsUpdate(QStringList* missingColumns);

    sqlite3* db_ = nullptr;
    QString error_;
};

}  // namespace Index
