// An SQLite file of the station's own, opened with the care every such file
// gets: extended result codes, a short busy timeout, WAL and the chosen sync
// mode when written, a refusal of a file that opened read-only, and
// `PRAGMA quick_check` before it is trusted. Failures come back as reasons an
// operator can be shown ("the disk is full"); the caller names the file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::sqlitefile {

// Why SQLite answered rc, in a few words: "the disk is full", "it is damaged".
std::string reasonOf(sqlite3* db, int rc);

// A text column, "" for NULL.
std::string columnText(sqlite3_stmt* s, int i);

struct OpenOptions {
    bool readOnly = false;               // reading only: nothing is created or set
    const char* synchronous = "NORMAL";  // when written: NORMAL or FULL
    int busyTimeoutMs = 200;             // another reader or writer of the file; short, a display waits
};

// One open file; closes it (rolling back a transaction left open) when it ends.
class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens path (creating it unless read-only). "" when it is open and healthy,
    // otherwise the reason, and the connection stays closed.
    std::string open(const std::string& path, const OpenOptions& options);
    void close();
    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

private:
    sqlite3* db_ = nullptr;
};

// A statement prepared once; bind, step, reset.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr); }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // SQLITE_OK, or why it could not be prepared.
    int prepared() const { return rc_; }
    sqlite3_stmt* get() const { return s_; }
    void bind(int i, const std::optional<std::string>& v) {
        if (v)
            bindText(i, *v);
        else
            sqlite3_bind_null(s_, i);
    }
    void bindText(int i, std::string_view v) {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
    void bindBlob(int i, const void* data, int size) { sqlite3_bind_blob(s_, i, data, size, SQLITE_TRANSIENT); }
    // SQLITE_ROW, SQLITE_DONE or the failure.
    int step() { return sqlite3_step(s_); }
    void reset() { sqlite3_reset(s_); }

private:
    sqlite3_stmt* s_ = nullptr;
    int rc_ = SQLITE_OK;
};

}  // namespace corvel::sqlitefile
