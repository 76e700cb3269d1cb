#include "index/IndexDatabase.h"

#include <sqlite3.h>

#include <QStringList>
#include <cstdio>
#include <unistd.h>

namespace Index {
namespace {

// What meta holds under "format"; a file without it, or with another value, is not ours.
// Columns added later are added to an older file when it is opened, so the format stays.
constexpr char kFormat[] = "tavrin-content-index 1";
// What meta holds under "text-form": the form the page texts are stored in (StoredForm). An
// index without it stored them without compatibility folding: its atlases are read again.
constexpr char kTextFormKey[] = "text-form";
constexpr char kTextForm[] = "nfkc-1";
// The helper writes while the window's searches read and the folders are followed: a
// writer waits this long for the other before it gives up.
constexpr int kBusyTimeoutMs = 10000;

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    // path: the file's path below the data folder, as the bytes the file system knows it by.
    // mtime in nanoseconds. pages: of a pending file the pages stored so far (reading goes
    // on from there), else the pages it has. scanned: pages without any text. text_bytes and
    // spent_ms: what reading it has used of its budget so far. reason: why it is unreadable.
    "CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE, size INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0, pages INTEGER NOT NULL DEFAULT 0, "
    "scanned INTEGER NOT NULL DEFAULT 0, text_bytes INTEGER NOT NULL DEFAULT 0, spent_ms INTEGER NOT NULL DEFAULT 0, "
    "reason TEXT)",
    "CREATE INDEX IF NOT EXISTS files_state ON files(state)",
    // One row per page, rowid PageRowId(file, page); the text in its StoredForm, so that
    // codes typed in either width, and words set with ligatures, meet.
    "CREATE VIRTUAL TABLE IF NOT EXISTS page_text USING fts5(body, tokenize='trigram')",
};

// Columns the files table has gained since the first index; an older one gets them.
struct AddedColumn {
    const char* name;
    const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"text_bytes", "ALTER TABLE files ADD COLUMN text_bytes INTEGER NOT NULL DEFAULT 0"},
    {"spent_ms", "ALTER TABLE files ADD COLUMN spent_ms INTEGER NOT NULL DEFAULT 0"},
    {"reason", "ALTER TABLE files ADD COLUMN reason TEXT"},
};

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) {
    if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::Bind(int index, const QByteArray& blob) {
    if (stmt_) sqlite3_bind_blob64(stmt_, index, blob.constData(), static_cast<sqlite3_uint64>(blob.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::BindText(int index, const QByteArray& utf8) {
    if (stmt_) sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

bool Statement::Run() {
    int rc = Step();
    while (rc == SQLITE_ROW) rc = Step();
    const bool ok = rc == SQLITE_DONE;
    Reset();
    return ok;
}

void Statement::Reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

QByteArray Statement::Blob(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? QByteArray(static_cast<const char*>(data), size) : QByteArray();
}

QString Statement::String(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
}

Database::~Database() { Close(); }

void Database::Close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool Database::OpenConnection(const std::string& path, int flags) {
    Close();
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error_ = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 0);
    return true;
}

bool Database::Execute(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) error_ = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

bool Database::LastErrorWasCorruption() const {
    if (!db_) return false;
    const int code = sqlite3_errcode(db_);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// True when the connection holds our index (made now when the file was empty).
bool Database::Prepare() {
    // Looked at before anything is written: a file that is not ours is set aside as it was.
    {
        // Ours, someone else's, or empty?
        Statement tables(db_, "SELECT count(*) FROM sqlite_master");
        if (!tables.Valid() || tables.Step() != SQLITE_ROW) return false;
        if (tables.Int(0) > 0) {
            Statement format(db_, "SELECT value FROM meta WHERE key='format'");
            if (!format.Valid() || format.Step() != SQLITE_ROW || format.String(0) != QLatin1String(kFormat)) {
                error_ = QStringLiteral("not a content index");
                return false;
            }
            // Read every table once: a damaged file mostly shows itself here.
            for (const char* probe : {"SELECT count(*) FROM files", "SELECT rowid FROM page_text LIMIT 1"}) {
                Statement s(db_, probe);
                if (!s.Valid() || s.Step() == SQLITE_CORRUPT) return false;
            }
            tables.Reset();
            format.Reset();
            // The statements above are done with: a VACUUM waits for no statement of its own.
            return Execute("PRAGMA journal_mode=WAL") && Execute("PRAGMA synchronous=NORMAL") && BringUpToDate();
        }
    }
    // Before the first table: only then does the setting take without rewriting the file.
    if (!Execute("PRAGMA auto_vacuum=INCREMENTAL")) return false;
    if (!Execute("PRAGMA journal_mode=WAL") || !Execute("PRAGMA synchronous=NORMAL")) return false;
    if (!Execute("BEGIN IMMEDIATE")) return false;
    for (const char* sql : kSchema) {
        if (!Execute(sql)) {
            Execute("ROLLBACK");
            return false;
        }
    }
    Statement mark(db_, "INSERT OR IGNORE INTO meta(key, value) VALUES('format', ?1), (?2, ?3)");
    mark.BindText(1, kFormat).BindText(2, kTextFormKey).BindText(3, kTextForm);
    if (!mark.Run() || !Execute("COMMIT")) {
        Execute("ROLLBACK");
        return false;
    }
    return true;
}

// What an index made by an earlier version lacks: columns, or texts in the form they are
// stored in now.
bool Database::NeedsUpdate(QStringList* missingColumns) {
    Statement columns(db_, "SELECT name FROM pragma_table_info('files')");
    QStringList names;
    while (columns.Valid() && columns.Step() == SQLITE_ROW) names << columns.String(0);
    for (const AddedColumn& column : kAddedColumns)
        if (!names.contains(QLatin1String(column.name)) && missingColumns) *missingColumns << QLatin1String(column.name);
    Statement form(db_, "SELECT value FROM meta WHERE key=?1");
    form.BindText(1, kTextFormKey);
    const bool formOld = !(form.Step() == SQLITE_ROW && form.String(0) == QLatin1String(kTextForm));
    return formOld || (missingColumns && !missingColumns->isEmpty());
}

bool Database::BringUpToDate() {
    QStringList missing;
    if (NeedsUpdate(&missing)) {
        if (!Execute("BEGIN IMMEDIATE")) return false;
        // Asked again inside the transaction: another connection may have done it meanwhile.
        missing.clear();
        bool ok = true;
        if (NeedsUpdate(&missing)) {
            for (const AddedColumn& column : kAddedColumns)
                if (missing.contains(QLatin1String(column.name))) ok = ok && Execute(column.definition);
            // Every atlas is read again; its old text stays searchable until its new text
            // is stored.
            ok = ok && Execute("UPDATE files SET state=0, pages=0, scanned=0, text_bytes=0, spent_ms=0, reason=NULL");
            Statement mark(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
            mark.BindText(1, kTextFormKey).BindText(2, kTextForm);
            ok = ok && mark.Run();
        }
        if (!ok || !Execute("COMMIT")) {
            Execute("ROLLBACK");
            return false;
        }
    }
    Statement vacuum(db_, "PRAGMA auto_vacuum");
    const bool incremental = vacuum.Step() == SQLITE_ROW && vacuum.Int(0) == 2;
    vacuum.Reset();
    // Once per index made without it: the setting takes with a full rewrite. If it cannot
    // be done now (a reader in the way), it is tried at the next open.
    if (!incremental && Execute("PRAGMA auto_vacuum=INCREMENTAL")) Execute("VACUUM");
    return true;
}

void Database::GiveBackSpace() {
    Statement freePages(db_, "PRAGMA freelist_count");
    if (freePages.Step() != SQLITE_ROW || freePages.Int(0) == 0) return;
    freePages.Reset();
    // Stepped to its end (by Execute): each step gives back one page.
    Execute("PRAGMA incremental_vacuum");
}

Database::Opened Database::Open(const std::string& path, bool repair) {
    if (OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) && Prepare()) return Opened::Ready;
    if (!repair) {
        Close();
        return Opened::Failed;
    }
    // Only a file that is there and is not our index is set aside: a folder that cannot
    // be written is no reason to move anything.
    const bool present = ::access(path.c_str(), F_OK) == 0;
    Close();
    if (!present || !SetAside(path)) return Opened::Failed;
    if (OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) && Prepare()) return Opened::Rebuilt;
    Close();
    return Opened::Failed;
}

bool Database::OpenForReading(const std::string& path) {
    if (!OpenConnection(path, SQLITE_OPEN_READWRITE)) return false;
    Statement format(db_, "SELECT value FROM meta WHERE key='format'");
    if (format.Valid() && format.Step() == SQLITE_ROW && format.String(0) == QLatin1String(kFormat)) return true;
    Close();
    return false;
}

bool Database::SetAside(const std::string& path) {
    const std::string aside = path + kSetAsideSuffix;
    // The journal files belong to the file set aside; left behind they would be taken
    // for the new index's.
    for (const char* suffix : {"-wal", "-shm"}) {
        ::unlink((aside + suffix).c_str());
        if (std::rename((path + suffix).c_str(), (aside + suffix).c_str()) != 0) ::unlink((path + suffix).c_str());
    }
    return std::rename(path.c_str(), aside.c_str()) == 0;
}

}  // namespace Index
