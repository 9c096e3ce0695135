#include "sqlitefile/sqlite_file.h"

#include <cerrno>
#include <cstring>

namespace corvel::sqlitefile {

std::string reasonOf(sqlite3* db, int rc) {
    const int sys = db ? sqlite3_system_errno(db) : 0;
    const std::string why = sys ? " (" + std::string(std::strerror(sys)) + ")" : "";
    switch (rc & 0xff) {
        case SQLITE_FULL:
            return "the disk is full";
        case SQLITE_READONLY:
            return "the file or its folder is read-only";
        case SQLITE_NOTADB:
            return "it is not an SQLite database";
        case SQLITE_CORRUPT:
            return "it is damaged";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "another program holds it locked";
        case SQLITE_CANTOPEN:
            return "it cannot be opened" + why;
        case SQLITE_IOERR:
            if (sys == ENOSPC) return "the disk is full";
            if (sys == EROFS || sys == EACCES || sys == EPERM) return "the file or its folder is read-only";
            return std::string(rc == SQLITE_IOERR_WRITE   ? "writing to the disk failed"
                               : rc == SQLITE_IOERR_FSYNC ? "flushing to the disk failed"
                                                          : "the disk reports an error") +
                   why;
        default:
            return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
}

std::string columnText(sqlite3_stmt* s, int i) {
    const unsigned char* p = sqlite3_column_text(s, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

void Connection::close() {
    if (!db_) return;
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

namespace {

// The one-row answer of a pragma, or the failure in rc.
std::string pragmaAnswer(sqlite3* db, const std::string& sql, int& rc) {
    Statement s(db, sql);
    rc = s.prepared() ? s.prepared() : s.step();
    if (rc != SQLITE_ROW) return {};
    rc = SQLITE_OK;
    return columnText(s.get(), 0);
}

}  // namespace

std::string Connection::open(const std::string& path, const OpenOptions& options) {
    close();
    sqlite3* db = nullptr;
    const int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Connection opened;
    opened.db_ = db;  // closed again on every refusal below
    if (rc != SQLITE_OK) return reasonOf(db, rc);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    if (!options.readOnly) {
        // SQLITE_OPEN_READWRITE falls back to reading only on a write-protected file.
        if (sqlite3_db_readonly(db, "main") == 1) return reasonOf(db, SQLITE_READONLY);
        const std::string mode = pragmaAnswer(db, "PRAGMA journal_mode=WAL", rc);
        if (rc != SQLITE_OK) return reasonOf(db, rc);
        if (mode != "wal") return reasonOf(db, SQLITE_READONLY);
        rc = sqlite3_exec(db, (std::string("PRAGMA synchronous=") + options.synchronous).c_str(), nullptr, nullptr,
                          nullptr);
        if (rc != SQLITE_OK) return reasonOf(db, rc);
    }
    // A damaged page may still answer ordinary queries.
    const std::string verdict = pragmaAnswer(db, "PRAGMA quick_check", rc);
    if (rc != SQLITE_OK) return reasonOf(db, rc);
    if (verdict != "ok") return "it is damaged (" + verdict + ")";
    *this = std::move(opened);
    return {};
}

}  // namespace corvel::sqlitefile
