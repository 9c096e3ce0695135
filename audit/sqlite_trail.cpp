// The trail in one SQLite file of the station's own (WAL): every row committed
// before the call returns, a write's intent flushed to the disk; the file must
// stay the one opened, and a marker beside it says that the project keeps one.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "audit/backend.h"
#include "audit/chain.h"
#include "audit/row_format.h"
#include "audit/row_sql.h"
#include "sqlitefile/sqlite_file.h"

namespace corvel::audit {

namespace {

using sqlitefile::columnText;
using sqlitefile::reasonOf;
using sqlitefile::Statement;

constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS audit(
  id INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  utc_offset INTEGER NOT NULL,
  kind TEXT NOT NULL,
  panel TEXT,
  client TEXT,
  operator TEXT,
  level INTEGER,
  machine INTEGER,
  ref INTEGER,
  outcome TEXT,
  detail TEXT,
  changes TEXT,
  plan TEXT,
  prev TEXT NOT NULL,
  hash TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS audit_machine ON audit(machine, id);
CREATE INDEX IF NOT EXISTS audit_ref ON audit(ref) WHERE ref IS NOT NULL;
CREATE INDEX IF NOT EXISTS audit_kind ON audit(kind, id);
)";

std::string questionMark(int n) { return "?" + std::to_string(n); }

Column columnValue(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return columnText(s, i);
}

std::vector<Column> columnsOf(sqlite3_stmt* s, int count) {
    std::vector<Column> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(columnValue(s, i));
    return out;
}

void bindAll(Statement& s, const std::vector<SqlValue>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        if (const auto* n = std::get_if<int64_t>(&values[i]))
            s.bind(at, *n);
        else
            s.bindText(at, std::get<std::string>(values[i]));
    }
}

// The last row of the chain: its id and hash.
struct ChainEnd {
    int64_t id = 0;
    std::string hash;
};

class SqliteTrail final : public TrailBackend {
public:
    SqliteTrail(std::string path, const StoreOptions& options) : path_(std::move(path)), options_(options) { open(); }
    ~SqliteTrail() override;

    const std::string& where() const override { return path_; }
    std::string problem() const override { return problem_; }
    bool created() const override { return created_; }
    void requireWritable() override { ensureOpen(); }
    void append(Row& row, bool durable) override;
    int64_t prune(const PruneBound& bound, const std::function<void(Row&)>& stamp) override;
    void eachRow(const RowFilter& filter, const std::function<bool(const Row&)>& take) override;
    int64_t rowCount() override;
    std::vector<int> machines() override;
    VerifyResult verify() override;
    std::function<std::unique_ptr<TrailBackend>()> readerMaker() const override {
        StoreOptions o;
        o.readOnly = true;
        return [path = path_, o] { return std::make_unique<SqliteTrail>(path, o); };
    }

private:
    bool open();
    void ensureOpen();
    void ensureReadable();
    void requireSameFile();
    void keepMarker();
    sqlite3_stmt* cached(const std::string& sql, int& rc);
    sqlite3_stmt* statement(const std::string& sql);  // cached, or fail()
    int run(const char* sql);
    void insert(Row& row, const ChainEnd& empty);
    void commit(const Row& row);
    [[noreturn]] void fail(int rc, const std::string& doing);

    std::string path_;
    StoreOptions options_;
    sqlitefile::Connection file_;
    std::map<std::string, sqlite3_stmt*> cache_;  // the statements every row uses, prepared once
    std::string problem_;
    struct FileIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
    } identity_;  // of the file as opened
    bool created_ = false;
};

SqliteTrail::~SqliteTrail() {
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
}

// A cached statement, reset and cleared; nullptr when it cannot be prepared (rc says why).
sqlite3_stmt* SqliteTrail::cached(const std::string& sql, int& rc) {
    rc = SQLITE_OK;
    auto at = cache_.find(sql);
    if (at != cache_.end()) {
        sqlite3_reset(at->second);
        sqlite3_clear_bindings(at->second);
        return at->second;
    }
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v3(file_.get(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) return nullptr;
    cache_.emplace(sql, s);
    return s;
}

sqlite3_stmt* SqliteTrail::statement(const std::string& sql) {
    int rc = SQLITE_OK;
    sqlite3_stmt* s = cached(sql, rc);
    if (!s) fail(rc, "written");
    return s;
}

int SqliteTrail::run(const char* sql) {
    int rc = SQLITE_OK;
    sqlite3_stmt* s = cached(sql, rc);
    if (!s) return rc;
    rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

void SqliteTrail::fail(int rc, const std::string& doing) {
    sqlite3* db = file_.get();
    std::string reason = reasonOf(db, rc);
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    problem_ = "Audit trail '" + path_ + "' cannot be " + doing + ": " + reason;
    throw AuditUnavailable(problem_);
}

bool SqliteTrail::open() {
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    cache_.clear();
    file_.close();
    sqlitefile::OpenOptions how;
    how.readOnly = options_.readOnly;
    const std::string doing = options_.readOnly ? "read" : "written";
    const auto refuse = [&](const std::string& reason) {
        file_.close();
        problem_ = "Audit trail '" + path_ + "' cannot be " + doing + ": " + reason;
        return false;
    };
    struct stat st {};
    const bool missing = ::stat(path_.c_str(), &st) != 0 && errno == ENOENT;
    if (missing && !options_.readOnly && !options_.marker.empty() && ::access(options_.marker.c_str(), F_OK) == 0) {
        // Never a new, empty trail in place of one that was lost: its rows would start again at 1.
        return refuse("it is missing, though this project kept one ('" + options_.marker +
                      "' says so); restore it from a backup, or delete '" + options_.marker +
                      "' to begin a new, empty trail");
    }
    const std::string reason = file_.open(path_, how);
    if (!reason.empty()) return refuse(reason);
    if (!options_.readOnly) {
        const int rc = sqlite3_exec(file_.get(), schema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return refuse(reasonOf(file_.get(), rc));
        if (::stat(path_.c_str(), &st) != 0) return refuse(reasonOf(file_.get(), SQLITE_CANTOPEN));
        identity_ = {st.st_dev, st.st_ino};
        created_ = missing;
        keepMarker();
    }
    problem_.clear();
    return true;
}

// Beside the trail, so that a station finding the trail gone knows that there was one.
void SqliteTrail::keepMarker() {
    if (options_.marker.empty() || ::access(options_.marker.c_str(), F_OK) == 0) return;
    const std::string name = std::filesystem::path(path_).filename().string();
    std::ofstream out(options_.marker);
    out << "This project keeps its audit trail in " << name << " (marked " << isoTime(options_.now())
        << ").\nWhile this file is here the station does not begin a new trail in place of a missing one:\n"
        << "restore " << name << " from a backup, or delete this file to begin a new, empty trail.\n";
}

void SqliteTrail::ensureOpen() {
    if (options_.readOnly && !file_) throw AuditUnavailable(problem_);
    if (options_.readOnly) throw AuditUnavailable("Audit trail '" + path_ + "' is open for reading only");
    if (file_) requireSameFile();
    if (!file_ && !open()) throw AuditUnavailable(problem_);
}

void SqliteTrail::ensureReadable() {
    if (!file_ && !open()) throw AuditUnavailable(problem_);
}

// The open file must still be the one at the path: rows written to a file deleted or
// replaced meanwhile would be lost with it.
void SqliteTrail::requireSameFile() {
    struct stat st {};
    const char* what = nullptr;
    if (::stat(path_.c_str(), &st) != 0)
        what = "it was deleted while the station had it open; restore it from a backup";
    else if (st.st_dev != identity_.device || st.st_ino != identity_.inode)
        what = "it was replaced by another file while the station had it open; the next row goes to the file now there";
    if (!what) return;
    for (auto& [sql, s] : cache_) sqlite3_finalize(s);
    cache_.clear();
    file_.close();
    problem_ = "Audit trail '" + path_ + "' cannot be written: " + what;
    throw AuditUnavailable(problem_);
}

void SqliteTrail::append(Row& row, bool durable) {
    ensureOpen();
    if (durable) run("PRAGMA synchronous=FULL");
    struct Restore {
        SqliteTrail& t;
        bool on;
        ~Restore() {
            if (on) t.run("PRAGMA synchronous=NORMAL");
        }
    } restore{*this, durable};

    int rc = run("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) fail(rc, "written");
    insert(row, {});
    commit(row);
}

// Inside a transaction: the row after the newest one, or after `empty` when the table has
// no row (the first ever, or every row pruned: the ids and the chain go on from the last
// row removed).
void SqliteTrail::insert(Row& row, const ChainEnd& empty) {
    sqlite3_stmt* last = statement("SELECT id, hash FROM audit ORDER BY id DESC LIMIT 1");
    int rc = sqlite3_step(last);
    if (rc == SQLITE_ROW) {
        row.id = sqlite3_column_int64(last, 0) + 1;
        row.prev = columnText(last, 1);
    } else if (rc == SQLITE_DONE) {
        row.id = empty.id + 1;
        row.prev = empty.hash.empty() ? genesisHash() : empty.hash;
    } else {
        fail(rc, "written");
    }
    sqlite3_reset(last);
    std::vector<Column> content = storedContent(row);
    row.hash = contentHash(row.prev, content);
    content.push_back(row.prev);
    content.push_back(row.hash);
    sqlite3_stmt* insert = statement(std::string("INSERT INTO audit(") + storedColumns +
                                     ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)");
    for (int i = 0; i < storedCount; ++i) {
        const Column& v = content[static_cast<size_t>(i)];
        if (v)
            sqlite3_bind_text(insert, i + 1, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(insert, i + 1);
    }
    rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (rc != SQLITE_DONE) fail(rc, "written");
}

void SqliteTrail::commit(const Row& row) {
    if (options_.committing) {
        int rc = SQLITE_OK;
        sqlite3_stmt* level = cached("PRAGMA synchronous", rc);
        if (level && sqlite3_step(level) == SQLITE_ROW) options_.committing(row, sqlite3_column_int(level, 0));
        if (level) sqlite3_reset(level);
    }
    int rc = run("COMMIT");
    if (rc != SQLITE_OK) fail(rc, "written");
    problem_.clear();
    if (options_.rowWritten) options_.rowWritten();
}

int64_t SqliteTrail::prune(const PruneBound& bound, const std::function<void(Row&)>& stamp) {
    ensureOpen();
    sqlite3* db = file_.get();
    // The last row to remove: the newest that is too old or beyond the row bound (the
    // prune row that records it comes on top).
    int64_t through = 0;
    if (bound.maxRows) {
        Statement s(db, "SELECT id FROM audit ORDER BY id DESC LIMIT 1 OFFSET ?1");
        s.bind(1, std::max<int64_t>(*bound.maxRows, 0));
        int rc = s.prepared() ? s.prepared() : s.step();
        if (rc == SQLITE_ROW)
            through = std::max(through, static_cast<int64_t>(sqlite3_column_int64(s.get(), 0)));
        else if (rc != SQLITE_DONE)
            fail(rc, "pruned");
    }
    if (bound.olderThan) {
        Statement s(db, "SELECT MAX(id) FROM audit WHERE time < ?1");
        s.bind(1, Column(*bound.olderThan));
        int rc = s.prepared() ? s.prepared() : s.step();
        if (rc == SQLITE_ROW)
            through = std::max(through, static_cast<int64_t>(sqlite3_column_int64(s.get(), 0)));
        else
            fail(rc, "pruned");
    }
    if (through == 0) return 0;

    // The rows go and their prune row comes in one transaction: never rows removed
    // without the row that says where the kept chain begins.
    int rc = run("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) fail(rc, "pruned");
    ChainEnd removedEnd{through, ""};
    int64_t removed = 0;
    {
        Statement s(db, "SELECT hash, (SELECT COUNT(*) FROM audit WHERE id <= ?1) FROM audit WHERE id = ?1");
        s.bind(1, through);
        rc = s.prepared() ? s.prepared() : s.step();
        if (rc != SQLITE_ROW) fail(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc, "pruned");
        removedEnd.hash = columnText(s.get(), 0);
        removed = sqlite3_column_int64(s.get(), 1);
    }
    {
        Statement s(db, "DELETE FROM audit WHERE id <= ?1");
        s.bind(1, through);
        rc = s.prepared() ? s.prepared() : s.step();
        if (rc != SQLITE_DONE) fail(rc, "pruned");
    }
    Row r = pruneRow(through, removedEnd.hash, removed);
    stamp(r);
    insert(r, removedEnd);
    commit(r);
    return removed;
}

void SqliteTrail::eachRow(const RowFilter& f, const std::function<bool(const Row&)>& take) {
    ensureReadable();
    sqlite3* db = file_.get();
    RowFilter from = f;
    if (f.limit && f.oldestFirst) {
        // The oldest of the newest `limit` rows; from it on, no limit.
        const SqlQuery first = firstOfNewest("audit", "1", {}, f, questionMark);
        Statement s(db, first.sql);
        if (s.prepared()) fail(s.prepared(), "read");
        bindAll(s, first.values);
        const int rc = s.step();
        if (rc == SQLITE_ROW)
            from.afterId = std::max<int64_t>(f.afterId.value_or(INT64_MIN), sqlite3_column_int64(s.get(), 0) - 1);
        else if (rc != SQLITE_DONE)
            fail(rc, "read");
        from.limit.reset();
    }
    const SqlQuery q = selectRows(storedColumns, "audit", "1", {}, from, questionMark);
    Statement s(db, q.sql);
    if (s.prepared()) fail(s.prepared(), "read");
    bindAll(s, q.values);
    for (int rc; (rc = s.step()) != SQLITE_DONE;) {
        if (rc != SQLITE_ROW) fail(rc, "read");
        if (!take(rowFromStored(columnsOf(s.get(), storedCount)))) return;
    }
}

int64_t SqliteTrail::rowCount() {
    ensureReadable();
    Statement s(file_.get(), "SELECT COUNT(*) FROM audit");
    int rc = s.prepared() ? s.prepared() : s.step();
    if (rc != SQLITE_ROW) fail(rc, "read");
    return sqlite3_column_int64(s.get(), 0);
}

std::vector<int> SqliteTrail::machines() {
    ensureReadable();
    Statement s(file_.get(), "SELECT DISTINCT machine FROM audit WHERE machine IS NOT NULL ORDER BY machine");
    if (s.prepared()) fail(s.prepared(), "read");
    std::vector<int> out;
    for (int rc; (rc = s.step()) != SQLITE_DONE;) {
        if (rc != SQLITE_ROW) fail(rc, "read");
        out.push_back(sqlite3_column_int(s.get(), 0));
    }
    return out;
}

VerifyResult SqliteTrail::verify() {
    auto bad = [&](std::string reason) {
        VerifyResult r;
        r.ok = false;
        r.reason = std::move(reason);
        return r;
    };
    if (!file_ && !open()) return bad(problem_);
    sqlite3* db = file_.get();
    {
        Statement check(db, "PRAGMA quick_check");
        int rc = check.prepared() ? check.prepared() : check.step();
        if (rc != SQLITE_ROW) return bad(reasonOf(db, rc));
        if (columnText(check.get(), 0) != "ok") return bad("the file is damaged: " + columnText(check.get(), 0));
    }
    // Where the kept chain begins when the oldest rows were pruned.
    std::optional<PrunedStart> pruned;
    {
        Statement s(db, "SELECT ref, detail FROM audit WHERE kind = 'prune' ORDER BY id DESC LIMIT 1");
        int rc = s.prepared() ? s.prepared() : s.step();
        if (rc == SQLITE_ROW)
            pruned = PrunedStart{sqlite3_column_int64(s.get(), 0), columnText(s.get(), 1)};
        else if (rc != SQLITE_DONE)
            return bad("it has no audit table (" + reasonOf(db, rc) + ")");
    }
    Statement s(db, std::string("SELECT ") + storedColumns + " FROM audit ORDER BY id");
    if (s.prepared()) return bad("it has no audit table (" + reasonOf(db, s.prepared()) + ")");
    ChainCheck chain(pruned, true);
    for (;;) {
        int rc = s.step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            VerifyResult r = bad(reasonOf(db, rc));
            r.badRow = chain.result().lastId;
            return r;
        }
        std::vector<Column> content = columnsOf(s.get(), contentCount);
        if (!chain.add(sqlite3_column_int64(s.get(), 0), content, columnText(s.get(), contentCount),
                       columnText(s.get(), contentCount + 1)))
            break;
    }
    return chain.result();
}

}  // namespace

std::unique_ptr<TrailBackend> openSqliteTrail(const std::string& path, const StoreOptions& options) {
    return std::make_unique<SqliteTrail>(path, options);
}

}  // namespace corvel::audit
