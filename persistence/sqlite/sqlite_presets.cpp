/*
 * Serves the rows of one preset table out of an SQLite file and writes changed fields back. The
 * engine opens and checks the file, then hands a shared Connection to a session, which in turn
 * passes it to each row set it opens. A row set reads the whole table when it is created and walks
 * that copy, while jumps to a bookmark and updates go to the file. Updates take the order edit,
 * setField, update, and the caller brackets them with the session's transaction calls. Closing the
 * session closes the file for its row sets too, so their later file accesses throw.
 */
#include "persistence/sqlite/sqlite_presets.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace corvel {

namespace {

constexpr const char* errorSource = "PresetDatabase";
constexpr const char* presetTable = "PRESET_DEFS";
// The columns the component reads or writes; a table without one of them is refused.
constexpr const char* usedColumns[] = {"machine_type", "var_name", "abs_max", "abs_min",
                                       "offset_or_bitno", "Max", "Min", "Pass"};

PlatformError databaseError(const std::string& text) {
    return PlatformError(err::Database, text, errorSource);
}

std::string fileLabel(const std::string& path) { return "Preset database '" + path + "'"; }

// Ignores letter case, so "Abs_Max" finds abs_max, as SQLite itself does for ASCII column names.
// The sizes are compared first because std::equal would otherwise read past a shorter b.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast is needed because tolower is undefined for the negative values a plain
               // char can hold.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Names go into SQL only as quoted identifiers; values only as bound parameters.
std::string quotedIdentifier(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
        // early.
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// An Access file carries its engine's name at byte 4; SQLite would only call it "not a database".
void refuseAccessFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PlatformError(err::FileNotFound, fileLabel(path) + " not found", errorSource);
    char head[19] = {};
    in.read(head, sizeof head);
    // A file shorter than the 19 bytes of header (4 + 15) cannot be recognised here and is left
    // for SQLite to judge. An empty file passes as an empty database and is refused by
    // checkColumns for its missing table.
    if (in.gcount() < static_cast<std::streamsize>(sizeof head)) return;
    const std::string engine(head + 4, 15);
    if (engine == "Standard Jet DB" || engine == "Standard ACE DB")
        throw databaseError(fileLabel(path) + " is an Access file; convert it to SQLite with: " +
                            accessConversionCommand + " '" + path + "' <new file>");
}

// One open file, shared by its session and the row sets opened on it.
struct Connection {
    sqlite3* db = nullptr;
    std::string path;
    // Set once BEGIN has succeeded and cleared by every path that ends the transaction, including
    // close.
    bool inTransaction = false;

    ~Connection() { close(); }
    void close() {
        if (!db) return;
        // SQLite rolls back by itself after some errors and is then in autocommit mode again,
        // where a ROLLBACK would fail. Both conditions are therefore tested.
        if (inTransaction && !sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction = false;
        sqlite3_close_v2(db);  // statements still held by row sets are finalized later
        db = nullptr;
    }
    // Every use of the database goes through here, so a row set that outlives its session gets a
    // clear error instead of passing a null handle to SQLite.
    sqlite3* handle() const {
        if (!db) throw databaseError(fileLabel(path) + " is closed");
        return db;
    }
};
using ConnectionPtr = std::shared_ptr<Connection>;

// Turns a result code into the error to throw; the caller throws it. It must be called before any
// other SQLite call on the connection, since that could replace the message sqlite3_errmsg
// returns.
PlatformError failure(const Connection& c, int rc, const std::string& doing) {
    const std::string detail = c.db ? sqlite3_errmsg(c.db) : sqlite3_errstr(rc);
    const std::string name = fileLabel(c.path);
    // Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and
    // 517 & 0xff gives 5, SQLITE_BUSY. Without the mask such codes would fall into the default
    // case.
    switch (rc & 0xff) {
        case SQLITE_NOTADB: return databaseError(name + " is not an SQLite database");
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return databaseError(name + " is locked by another program");
        case SQLITE_READONLY: return databaseError(name + " is read-only");
        case SQLITE_CORRUPT: return databaseError(name + " is damaged (" + detail + ")");
        case SQLITE_CANTOPEN: return databaseError(name + " cannot be opened (" + detail + ")");
        default: return databaseError(name + ": " + doing + " failed (" + detail + ")");
    }
}

void run(Connection& c, const char* sql, const std::string& doing) {
    int rc = sqlite3_exec(c.handle(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw failure(c, rc, doing);
}

// Owns one prepared statement and finalizes it on destruction. It keeps only a reference to the
// Connection, which must outlive it.
class Statement {
public:
    Statement(Connection& c, const std::string& sql) : c_(c) {
        int rc = sqlite3_prepare_v2(c.handle(), sql.c_str(), -1, &s_, nullptr);
        // The destructor does not run when the constructor throws, but nothing leaks: SQLite
        // leaves the statement null when preparing fails.
        if (rc != SQLITE_OK) throw failure(c, rc, "preparing a query");
    }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // True for a row, false at the end; throws on any failure.
    bool step(const std::string& doing) {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw failure(c_, rc, doing);
    }
    // The result of sqlite3_reset is ignored because it repeats the error of the last step, which
    // step has already thrown. Clearing the bindings also releases the copied texts.
    void reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    sqlite3_stmt* get() const { return s_; }

private:
    Connection& c_;
    sqlite3_stmt* s_ = nullptr;
};

Variant columnValue(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL: return Variant(Null{});
        case SQLITE_INTEGER: {
            sqlite3_int64 v = sqlite3_column_int64(s, i);
            // Integers outside 32 bits become doubles: 2147483647 stays an integer, 3000000000
            // turns into 3000000000.0. Beyond 2^53 a double can no longer hold every integer
            // exactly.
            if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
                return Variant(static_cast<int32_t>(v));
            return Variant(static_cast<double>(v));
        }
        case SQLITE_FLOAT: return Variant(sqlite3_column_double(s, i));
        default: {  // text, and blobs as their bytes
            const void* p = sqlite3_column_blob(s, i);
            int n = sqlite3_column_bytes(s, i);
            // SQLite returns a null pointer for a blob of length zero, and a std::string must not
            // be built from null.
            return Variant(p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n))
                             : std::string());
        }
    }
}

void bindValue(Connection& c, sqlite3_stmt* s, int i, const Variant& v) {
    int rc = SQLITE_OK;
    switch (v.type()) {
        case Variant::Type::Empty:
        case Variant::Type::Null: rc = sqlite3_bind_null(s, i); break;
        case Variant::Type::Boolean:
        case Variant::Type::Integer:
        case Variant::Type::Long: rc = sqlite3_bind_int64(s, i, v.toInt32()); break;
        case Variant::Type::Double:
        case Variant::Type::Date: rc = sqlite3_bind_double(s, i, v.toDouble()); break;
        case Variant::Type::String: {
            const std::string& t = *v.stringIf();
            // SQLITE_TRANSIENT makes SQLite copy the text at once, so the Variant need not live
            // until the statement is stepped.
            rc = sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            break;
        }
        case Variant::Type::Array:
            throw PlatformError(err::TypeMismatch, "An array cannot be stored in a column",
                                errorSource);
    }
    if (rc != SQLITE_OK) throw failure(c, rc, "binding a value");
}

// The kept position of a row is its row id, as a number.
Variant bookmarkOf(sqlite3_int64 id) {
    if (id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max())
        return Variant(static_cast<int32_t>(id));
    return Variant(static_cast<double>(id));
}

// Reverses bookmarkOf. Booleans, fractions such as 2.5, infinities and NaN are refused rather than
// rounded to some other row.
sqlite3_int64 rowIdOf(const Variant& bookmark) {
    if (bookmark.isNumeric() && bookmark.type() != Variant::Type::Boolean) {
        double d = bookmark.toDouble();
        // The limit lies just below 2^53 (9007199254740992), so every whole number accepted here
        // is exact as a double and the cast cannot overflow.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return static_cast<sqlite3_int64>(d);
    }
    throw databaseError("Not a valid bookmark of " + std::string(presetTable) + ": " +
                        bookmark.describe());
}

// values runs parallel to columns_ of the row set; the row id is kept apart and is not among them.
struct Row {
    sqlite3_int64 id = 0;
    std::vector<Variant> values;
};

class SqlitePresetRows : public PresetRows {
public:
    explicit SqlitePresetRows(ConnectionPtr c) : c_(std::move(c)) {
        // Runs before the SELECT so that a missing table or column is reported by name, not as a
        // failed query.
        checkColumns();
        Statement all(*c_, "SELECT rowid, * FROM " + quotedIdentifier(presetTable) +
                               " ORDER BY rowid");
        const int n = sqlite3_column_count(all.get());
        // Column 0 is the row id put in front of the *, so names start at 1, as the values do in
        // rowFrom. columns_[k] therefore names values[k].
        for (int i = 1; i < n; ++i) columns_.emplace_back(sqlite3_column_name(all.get(), i));
        while (all.step("reading " + std::string(presetTable))) rows_.push_back(rowFrom(all, 1));
        if (!rows_.empty()) current_ = rows_.front();
        // next_ is the index in rows_ of the row moveNext will take; row 0 is already current. In
        // an empty table current_ stays unset and atEnd is true from the start.
        next_ = 1;
    }

    bool atEnd() override { return !current_; }

    void moveNext() override {
        requireCurrent();
        // Takes a copy, so update changes current_ and the file but leaves the row in rows_ as it
        // was read at opening.
        if (next_ < rows_.size())
            current_ = rows_[next_++];
        else
            current_.reset();
    }

    Variant field(const std::string& column) override {
        requireCurrent();
        return current_->values[columnIndex(column)];
    }

    Variant bookmark() override {
        requireCurrent();
        return bookmarkOf(current_->id);
    }

    void moveToBookmark(const Variant& bookmark) override {
        // Until the row is found there is no current row, so nothing can be written in its place.
        current_.reset();
        editing_ = false;
        const sqlite3_int64 id = rowIdOf(bookmark);
        Statement one(*c_, "SELECT rowid, * FROM " + quotedIdentifier(presetTable) +
                               " WHERE rowid = ?1");
        // The row is read anew from the file, so its values may be newer than those in rows_.
        sqlite3_bind_int64(one.get(), 1, id);
        if (!one.step("positioning on a row")) throw rowGone(id);
        current_ = rowFrom(one, 1);
        // Finds where moveNext goes on, which relies on rows_ being sorted by row id. With ids 2,
        // 5, 9 and bookmark 5 it points at 9, so next_ is 2. A row added after opening, say id 7,
        // also continues with 9.
        auto after = std::upper_bound(rows_.begin(), rows_.end(), id,
                                      [](sqlite3_int64 v, const Row& r) { return v < r.id; });
        next_ = static_cast<size_t>(after - rows_.begin());
    }

    void edit() override {
        requireCurrent();
        // Drops fields set under an earlier edit that never reached update.
        pending_.clear();
        editing_ = true;
    }

    void setField(const std::string& column, const Variant& value) override {
        requireEditing();
        const size_t index = columnIndex(column);
        // Setting a column twice replaces the waiting value, so the UPDATE names each column once
        // and the last value wins. Comparing indexes makes spellings that differ in case count as
        // the same column.
        auto same = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const auto& p) { return p.first == index; });
        if (same != pending_.end())
            same->second = value;
        else
            pending_.emplace_back(index, value);
    }

    void update() override {
        requireEditing();
        // Cleared before anything can fail, so after an error the caller must call edit again
        // before another attempt.
        editing_ = false;
        if (pending_.empty()) return;
        if (sqlite3_db_readonly(c_->handle(), "main") == 1)
            throw databaseError(fileLabel(c_->path) + " is read-only; the presets cannot be saved");
        Statement& st = updateStatement();
        int parameter = 1;
        // Binds in the order of pending_, the same order in which updateStatement numbers its
        // parameters. With two changed columns they are ?1 and ?2, and the row id is ?3.
        for (const auto& [index, value] : pending_) bindValue(*c_, st.get(), parameter++, value);
        sqlite3_bind_int64(st.get(), parameter, current_->id);
        // Resets the statement on every way out, including a throw from step or rowGone, because
        // it is kept in updates_ and will be used again.
        struct ResetAfter {
            Statement& s;
            ~ResetAfter() { s.reset(); }
        } resetAfter{st};
        st.step("updating a row");
        // An UPDATE that matches no row is not an error to SQLite; only the count of changed rows
        // shows that the row has been deleted.
        if (sqlite3_changes(c_->handle()) != 1) throw rowGone(current_->id);
        // Reached only after the write succeeded, so a failed update leaves the current row
        // showing its former values.
        for (const auto& [index, value] : pending_) current_->values[index] = value;
    }

private:
    void checkColumns() {
        Statement info(*c_, "PRAGMA table_info(" + quotedIdentifier(presetTable) + ")");
        std::vector<std::string> names;
        while (info.step("reading the columns of " + std::string(presetTable)))
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1)));
        if (names.empty())
            throw databaseError(fileLabel(c_->path) + " has no table " + presetTable);
        for (const char* used : usedColumns)
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string& n) { return sameName(n, used); }))
                throw databaseError("Table " + std::string(presetTable) + " of '" + c_->path +
                                    "' has no column " + used);
    }

    Row rowFrom(Statement& st, int firstColumn) const {
        Row r;
        r.id = sqlite3_column_int64(st.get(), 0);
        const int n = sqlite3_column_count(st.get());
        for (int i = firstColumn; i < n; ++i) r.values.push_back(columnValue(st.get(), i));
        return r;
    }

    // The index serves both columns_ and Row::values. An unknown name throws, so callers can use
    // the result unchecked.
    size_t columnIndex(const std::string& column) const {
        for (size_t i = 0; i < columns_.size(); ++i)
            if (sameName(columns_[i], column)) return i;
        throw databaseError("Table " + std::string(presetTable) + " has no column " + column);
    }

    void requireCurrent() const {
        if (!current_) throw databaseError("No current row in " + std::string(presetTable));
    }
    void requireEditing() const {
        requireCurrent();
        if (!editing_) throw databaseError("The row of " + std::string(presetTable) +
                                           " is not being changed");
    }

    PlatformError rowGone(sqlite3_int64 id) const {
        return databaseError("Row " + std::to_string(id) + " of " + presetTable + " in '" +
                             c_->path + "' no longer exists");
    }

    // One prepared statement per set of changed columns, kept for the row set.
    Statement& updateStatement() {
        std::string sql = "UPDATE " + quotedIdentifier(presetTable) + " SET ";
        int parameter = 1;
        for (const auto& [index, value] : pending_) {
            if (parameter > 1) sql += ", ";
            sql += quotedIdentifier(columns_[index]) + " = ?" + std::to_string(parameter++);
        }
        sql += " WHERE rowid = ?" + std::to_string(parameter);
        // The SQL text is the key, so the same columns set in another order get a statement of
        // their own. If preparing throws, the slot stays null and the next call tries again.
        // References stay valid because a std::map does not move its elements.
        auto& slot = updates_[sql];
        if (!slot) slot = std::make_unique<Statement>(*c_, sql);
        return *slot;
    }

    // Declared first, released last: the statements below are finalized before.
    ConnectionPtr c_;
    std::vector<std::string> columns_;
    std::vector<Row> rows_;
    size_t next_ = 0;
    // A copy of the row, not an index, since moveToBookmark can land on a row that rows_ does not
    // hold. Empty means past the end or a failed jump.
    std::optional<Row> current_;
    bool editing_ = false;
    // Column index and new value of each field set since edit, in the order they were first set.
    std::vector<std::pair<size_t, Variant>> pending_;
    std::map<std::string, std::unique_ptr<Statement>> updates_;
};

class SqlitePresetSession : public DatabaseSession {
public:
    explicit SqlitePresetSession(ConnectionPtr c) : c_(std::move(c)) {}
    // Closes the file even while row sets still share the Connection. They can go on walking the
    // rows already read, but jumping to a bookmark or writing then throws.
    ~SqlitePresetSession() override { c_->close(); }

    std::unique_ptr<PresetRows> openPresets() override {
        return std::make_unique<SqlitePresetRows>(c_);
    }

    void beginTransaction() override {
        sqlite3* db = c_->handle();
        if (c_->inTransaction) throw databaseError("A transaction is open already");
        if (sqlite3_db_readonly(db, "main") == 1)
            throw databaseError(fileLabel(c_->path) + " is read-only; the presets cannot be saved");
        // Takes the write lock at once, so the rows cannot change under the write-back.
        run(*c_, "BEGIN IMMEDIATE", "starting a transaction");
        // Set only after BEGIN has succeeded; a failed start leaves no transaction to roll back.
        c_->inTransaction = true;
    }

    void commit() override {
        sqlite3* db = c_->handle();
        if (!c_->inTransaction) throw databaseError("No transaction is open");
        int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            c_->inTransaction = false;
            return;
        }
        // The error is built before the ROLLBACK, which would overwrite SQLite's message about the
        // failed COMMIT.
        PlatformError e = failure(*c_, rc, "saving the changes");
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        c_->inTransaction = false;
        throw e;
    }

    void rollback() override {
        // Does nothing without an open transaction, so it may be called after a commit, whether
        // that succeeded or failed, and after close.
        if (!c_->inTransaction) return;
        c_->inTransaction = false;
        sqlite3* db = c_->handle();
        if (!sqlite3_get_autocommit(db)) run(*c_, "ROLLBACK", "dropping the changes");
    }

    void close() override { c_->close(); }

private:
    ConnectionPtr c_;
};

// A sound file answers with the single row "ok"; otherwise the first row describes a problem and
// goes into the error text.
void quickCheck(Connection& c) {
    Statement check(c, "PRAGMA quick_check");
    if (!check.step("checking the file")) throw databaseError(fileLabel(c.path) + " is damaged");
    const unsigned char* answer = sqlite3_column_text(check.get(), 0);
    const std::string verdict = answer ? reinterpret_cast<const char*>(answer) : "";
    if (verdict != "ok") throw databaseError(fileLabel(c.path) + " is damaged (" + verdict + ")");
}

}  // namespace

SqlitePresetEngine::SqlitePresetEngine(SqlitePresetOptions options) : options_(options) {}

std::unique_ptr<DatabaseSession> SqlitePresetEngine::open(const std::string& fullPath) {
    // An empty name would open a temporary database of SQLite's own.
    if (fullPath.empty())
        throw PlatformError(err::FileNotFound, "No preset database file named", errorSource);
    refuseAccessFile(fullPath);
    // Holds the handle from the start: sqlite3_open_v2 usually returns one even when it fails, and
    // the destructor then closes it. The path is set first because the error messages use it.
    auto c = std::make_shared<Connection>();
    c->path = fullPath;
    // No CREATE: a missing file is an error, never a new empty database. No URI names.
    const int flags = options_.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    int rc = sqlite3_open_v2(fullPath.c_str(), &c->db, flags, nullptr);
    if (rc != SQLITE_OK) throw failure(*c, rc, "opening");
    sqlite3_extended_result_codes(c->db, 1);
    // Must precede quickCheck, whose reading of the file may already meet another program's lock.
    sqlite3_busy_timeout(c->db, options_.busyTimeoutMs);
    // SQLite does not read the file while opening it, so a file that is no database is first
    // noticed here.
    quickCheck(*c);
    return std::make_unique<SqlitePresetSession>(std::move(c));
}

}  // namespace corvel
