#include "audit/journal.h"

#include "audit/store.h"

namespace corvel::audit {

namespace {

using sqlitefile::columnText;
using sqlitefile::reasonOf;
using sqlitefile::Statement;

// The rows in the trail's content columns, then what a prune row removes.
constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS owner(
  only INTEGER PRIMARY KEY CHECK (only = 1),
  name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ids(
  first INTEGER PRIMARY KEY,
  last INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS rows(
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
  prune_through INTEGER);
)";

int64_t single(sqlite3* db, const char* sql, int& rc) {
    Statement s(db, sql);
    rc = s.prepared() ? s.prepared() : s.step();
    if (rc != SQLITE_ROW) return 0;
    rc = SQLITE_OK;
    return sqlite3_column_int64(s.get(), 0);
}

}  // namespace

Journal::Journal(std::string path, std::string owner) : path_(std::move(path)), owner_(std::move(owner)) {
    std::lock_guard lock(mutex_);
    open();
}

std::string Journal::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

bool Journal::ready() {
    std::lock_guard lock(mutex_);
    return file_ || open();
}

void Journal::fail(int rc, const std::string& doing) {
    sqlite3* db = file_.get();
    const std::string reason = reasonOf(db, rc);
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    problem_ = "The audit trail's journal '" + path_ + "' cannot be " + doing + ": " + reason;
    file_.close();  // opened afresh by the next call
    throw AuditUnavailable(problem_);
}

int Journal::exec(const char* sql) { return sqlite3_exec(file_.get(), sql, nullptr, nullptr, nullptr); }

// Under mutex_.
bool Journal::open() {
    const std::string reason = file_.open(path_, {});
    if (!reason.empty()) {
        problem_ = "The audit trail's journal '" + path_ + "' cannot be opened: " + reason;
        return false;
    }
    try {
        int rc = exec(schema);
        if (rc != SQLITE_OK) fail(rc, "opened");
        if ((rc = exec("BEGIN IMMEDIATE")) != SQLITE_OK) fail(rc, "opened");
        std::optional<std::string> owner;
        {
            Statement s(file_.get(), "SELECT name FROM owner");
            rc = s.prepared() ? s.prepared() : s.step();
            if (rc == SQLITE_ROW) owner = columnText(s.get(), 0);
            else if (rc != SQLITE_DONE) fail(rc, "opened");
        }
        const int64_t waiting = single(file_.get(), "SELECT COUNT(*) FROM rows", rc);
        if (rc != SQLITE_OK) fail(rc, "opened");
        if (owner && *owner != owner_ && waiting > 0) {
            exec("ROLLBACK");
            problem_ = "The audit trail's journal '" + path_ + "' holds " + std::to_string(waiting) +
                       " rows for " + *owner + " not yet stored there; start the station with that store and name "
                       "until they are, or move the journal aside to give them up";
            file_.close();
            return false;
        }
        if (owner != owner_) {
            // Ids reserved for another store or station are not this one's to give.
            Statement clear(file_.get(), "DELETE FROM ids");
            if ((rc = clear.prepared() ? clear.prepared() : clear.step()) != SQLITE_DONE) fail(rc, "opened");
            Statement set(file_.get(), "INSERT OR REPLACE INTO owner(only, name) VALUES (1, ?1)");
            set.bindText(1, owner_);
            if ((rc = set.prepared() ? set.prepared() : set.step()) != SQLITE_DONE) fail(rc, "opened");
        }
        if ((rc = exec("COMMIT")) != SQLITE_OK) fail(rc, "opened");
        count_ = waiting;
        newest_ = single(file_.get(), "SELECT COALESCE(MAX(id), 0) FROM rows", rc);
        idsLeft_ = single(file_.get(), "SELECT COALESCE(SUM(last - first + 1), 0) FROM ids", rc);
        if (rc != SQLITE_OK) fail(rc, "opened");
    } catch (const AuditUnavailable&) {
        return false;
    }
    problem_.clear();
    return true;
}

void Journal::add(Row& row, bool durable, std::optional<int64_t> pruneThrough) {
    std::lock_guard lock(mutex_);
    if (!file_ && !open()) throw AuditUnavailable(problem_);
    sqlite3* db = file_.get();
    if (durable) exec("PRAGMA synchronous=FULL");
    struct Restore {
        Journal& j;
        bool on;
        ~Restore() {
            if (on && j.file_) j.exec("PRAGMA synchronous=NORMAL");
        }
    } restore{*this, durable};
    int rc = exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) fail(rc, "written");
    int64_t first = 0, last = 0;
    {
        Statement s(db, "SELECT first, last FROM ids ORDER BY first LIMIT 1");
        rc = s.prepared() ? s.prepared() : s.step();
        if (rc == SQLITE_DONE) {
            exec("ROLLBACK");
            throw AuditUnavailable("The audit trail's journal '" + path_ +
                                   "' has no row ids left: the plant's store has not been reached to reserve them");
        }
        if (rc != SQLITE_ROW) fail(rc, "written");
        first = sqlite3_column_int64(s.get(), 0);
        last = sqlite3_column_int64(s.get(), 1);
    }
    {
        Statement s(db, first == last ? "DELETE FROM ids WHERE first = ?1" : "UPDATE ids SET first = ?1 + 1 WHERE first = ?1");
        s.bind(1, first);
        if ((rc = s.prepared() ? s.prepared() : s.step()) != SQLITE_DONE) fail(rc, "written");
    }
    const int64_t previousId = row.id;
    row.id = first;
    const std::vector<Column> content = storedContent(row);
    {
        Statement s(db, std::string("INSERT INTO rows(") + contentColumns +
                            ", prune_through) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)");
        for (int i = 0; i < contentCount; ++i) s.bind(i + 1, content[static_cast<size_t>(i)]);
        if (pruneThrough) s.bind(contentCount + 1, *pruneThrough);
        if ((rc = s.prepared() ? s.prepared() : s.step()) != SQLITE_DONE) {
            row.id = previousId;
            fail(rc, "written");
        }
    }
    if ((rc = exec("COMMIT")) != SQLITE_OK) {
        row.id = previousId;
        fail(rc, "written");
    }
    ++count_;
    newest_ = first;
    --idsLeft_;
    problem_.clear();
}

std::vector<JournalRow> Journal::oldest(int limit) {
    std::lock_guard lock(mutex_);
    if (!file_ && !open()) throw AuditUnavailable(problem_);
    Statement s(file_.get(), std::string("SELECT ") + contentColumns + ", prune_through FROM rows ORDER BY id LIMIT ?1");
    if (s.prepared()) fail(s.prepared(), "read");
    s.bind(1, static_cast<int64_t>(limit));
    std::vector<JournalRow> out;
    for (int rc; (rc = s.step()) != SQLITE_DONE;) {
        if (rc != SQLITE_ROW) fail(rc, "read");
        JournalRow r;
        r.id = sqlite3_column_int64(s.get(), 0);
        for (int i = 0; i < contentCount; ++i)
            r.content.push_back(sqlite3_column_type(s.get(), i) == SQLITE_NULL ? Column()
                                                                                : Column(columnText(s.get(), i)));
        if (sqlite3_column_type(s.get(), contentCount) != SQLITE_NULL)
            r.pruneThrough = sqlite3_column_int64(s.get(), contentCount);
        out.push_back(std::move(r));
    }
    return out;
}

void Journal::stored(int64_t throughId) {
    std::lock_guard lock(mutex_);
    if (!file_ && !open()) throw AuditUnavailable(problem_);
    Statement s(file_.get(), "DELETE FROM rows WHERE id <= ?1");
    s.bind(1, throughId);
    int rc = s.prepared() ? s.prepared() : s.step();
    if (rc != SQLITE_DONE) fail(rc, "written");
    count_ = single(file_.get(), "SELECT COUNT(*) FROM rows", rc);
}

int64_t Journal::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

int64_t Journal::newest() const {
    std::lock_guard lock(mutex_);
    return newest_;
}

int64_t Journal::idsLeft() const {
    std::lock_guard lock(mutex_);
    return idsLeft_;
}

void Journal::reserve(int64_t first, int64_t last) {
    std::lock_guard lock(mutex_);
    if (!file_ && !open()) throw AuditUnavailable(problem_);
    Statement s(file_.get(), "INSERT INTO ids(first, last) VALUES (?1, ?2)");
    s.bind(1, first);
    s.bind(2, last);
    int rc = s.prepared() ? s.prepared() : s.step();
    if (rc != SQLITE_DONE) fail(rc, "written");
    idsLeft_ += last - first + 1;
}

}  // namespace corvel::audit
