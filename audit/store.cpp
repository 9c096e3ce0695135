#include "audit/store.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "sqlitefile/sqlite_file.h"

namespace corvel::audit {

using sqlitefile::columnText;
using sqlitefile::reasonOf;
using sqlitefile::Statement;

namespace {

const std::string genesisHash(64, '0');
constexpr auto pruneInterval = std::chrono::hours(24);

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

// The columns that make up a row's content, in the order they are hashed.
constexpr const char* contentColumns =
    "id, time, utc_offset, kind, panel, client, operator, level, machine, ref, outcome, detail, changes, "
    "plan";
constexpr int contentCount = 14;
constexpr const char* allColumns =
    "id, time, utc_offset, kind, panel, client, operator, level, machine, ref, outcome, detail, changes, "
    "plan, prev, hash";

using Column = std::optional<std::string>;

Column orNull(const std::string& s) { return s.empty() ? Column() : Column(s); }
template <class T>
Column orNull(const std::optional<T>& v) {
    return v ? Column(std::to_string(*v)) : Column();
}

std::string changesJson(const std::vector<Change>& changes) {
    nlohmann::json list = nlohmann::json::array();
    for (const Change& c : changes) {
        nlohmann::json item;
        if (c.cell != 0) item["cell"] = c.cell;
        item["field"] = c.field;
        item["old"] = c.before;
        item["new"] = c.after;
        list.push_back(std::move(item));
    }
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<Change> changesFrom(const std::string& json) {
    std::vector<Change> changes;
    if (json.empty()) return changes;
    auto list = nlohmann::json::parse(json, nullptr, false);
    if (!list.is_array()) return changes;
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        Change c;
        c.cell = item.value("cell", 0);
        c.field = item.value("field", "");
        c.before = item.value("old", "");
        c.after = item.value("new", "");
        changes.push_back(std::move(c));
    }
    return changes;
}

// {"start": [28 texts], "switch": [...], "target": [...]}
std::string planJson(const PlanTexts& p) {
    nlohmann::json j = {{"start", p.start}, {"switch", p.switches}, {"target", p.target}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<PlanTexts> planFrom(const std::string& json) {
    if (json.empty()) return std::nullopt;
    auto j = nlohmann::json::parse(json, nullptr, false);
    PlanTexts p;
    auto take = [&](const char* name, std::array<std::string, planCells>& into) {
        const auto it = j.is_object() ? j.find(name) : j.end();
        if (it == j.end() || !it->is_array() || it->size() != into.size()) return false;
        for (size_t i = 0; i < into.size(); ++i) {
            if (!(*it)[i].is_string()) return false;
            into[i] = (*it)[i].get<std::string>();
        }
        return true;
    };
    if (!take("start", p.start) || !take("switch", p.switches) || !take("target", p.target))
        return std::nullopt;
    return p;
}

// The content columns of a row as they are stored (empty text and no value are NULL).
std::vector<Column> contentOf(const Row& r) {
    return {std::to_string(r.id),
            r.time,
            std::to_string(r.utcOffsetMinutes),
            r.kind,
            orNull(r.panel),
            orNull(r.client),
            orNull(r.operatorName),
            orNull(r.level),
            orNull(r.machine),
            orNull(r.ref),
            orNull(r.outcome),
            orNull(r.detail),
            r.changes.empty() ? Column() : Column(changesJson(r.changes)),
            r.plan ? Column(planJson(*r.plan)) : Column()};
}

// Each column as its length and bytes, NULL as "~": no two contents read alike.
std::string canonical(const std::string& prev, const std::vector<Column>& columns) {
    std::string s = prev + "\n";
    for (const Column& c : columns) {
        if (!c) {
            s += "~\n";
            continue;
        }
        s += std::to_string(c->size()) + ":" + *c + "\n";
    }
    return s;
}

}  // namespace

std::string isoTime(Clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

namespace {

int processOffsetMinutes(Clock::time_point t) {
    std::time_t secs = Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return static_cast<int>(tm.tm_gmtoff / 60);
}

Column columnValue(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return columnText(s, i);
}
template <class T>
std::optional<T> columnNumber(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return static_cast<T>(sqlite3_column_int64(s, i));
}

// A row from a statement that selected allColumns.
Row rowFrom(sqlite3_stmt* s) {
    Row r;
    r.id = sqlite3_column_int64(s, 0);
    r.time = columnText(s, 1);
    r.utcOffsetMinutes = sqlite3_column_int(s, 2);
    r.kind = columnText(s, 3);
    r.panel = columnText(s, 4);
    r.client = columnText(s, 5);
    r.operatorName = columnText(s, 6);
    r.level = columnNumber<int>(s, 7);
    r.machine = columnNumber<int>(s, 8);
    r.ref = columnNumber<int64_t>(s, 9);
    r.outcome = columnText(s, 10);
    r.detail = columnText(s, 11);
    r.changes = changesFrom(columnText(s, 12));
    r.plan = planFrom(columnText(s, 13));
    r.prev = columnText(s, 14);
    r.hash = columnText(s, 15);
    return r;
}

}  // namespace

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string rowHash(const Row& row) { return sha256Hex(canonical(row.prev, contentOf(row))); }

std::string Row::localTime() const {
    // time is "YYYY-MM-DDTHH:MM:SS.mmmZ"; shift it by the offset and name the offset.
    std::tm tm{};
    int millis = 0;
    if (std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7)
        return time;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    std::time_t secs = timegm(&tm) + static_cast<std::time_t>(utcOffsetMinutes) * 60;
    std::tm local{};
    gmtime_r(&secs, &local);
    int off = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis,
                  utcOffsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return out;
}

// ---------------------------------------------------------------------------

// The open file and the statements every row uses, prepared once.
struct AuditStore::Db {
    sqlitefile::Connection file;
    sqlite3* db = nullptr;  // file's
    std::map<std::string, sqlite3_stmt*> cache;
    ~Db() {
        for (auto& [sql, s] : cache) sqlite3_finalize(s);
    }
    // A cached statement, reset and cleared; SQLITE_OK or the failure in rc.
    sqlite3_stmt* statement(const std::string& sql, int& rc) {
        auto at = cache.find(sql);
        if (at != cache.end()) {
            sqlite3_reset(at->second);
            sqlite3_clear_bindings(at->second);
            rc = SQLITE_OK;
            return at->second;
        }
        sqlite3_stmt* s = nullptr;
        rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) return nullptr;
        cache.emplace(sql, s);
        return s;
    }
    int run(const char* sql) {
        int rc = SQLITE_OK;
        sqlite3_stmt* s = statement(sql, rc);
        if (!s) return rc;
        rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
    }
};

AuditStore::AuditStore(std::string path, StoreOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
    if (!options_.now) options_.now = [] { return Clock::now(); };
    if (!options_.utcOffsetMinutes) options_.utcOffsetMinutes = processOffsetMinutes;
    if (open() && !options_.readOnly) {
        try {
            prune();
        } catch (const AuditUnavailable&) {
            // problem() tells; the rows stay until the next prune
        }
    }
}

AuditStore::~AuditStore() = default;

void AuditStore::fail(int rc, const std::string& doing) {
    std::string reason = reasonOf(db_ ? db_->db : nullptr, rc);
    if (db_ && !sqlite3_get_autocommit(db_->db)) sqlite3_exec(db_->db, "ROLLBACK", nullptr, nullptr, nullptr);
    problem_ = "Audit trail '" + path_ + "' cannot be " + doing + ": " + reason;
    throw AuditUnavailable(problem_);
}

bool AuditStore::open() {
    db_.reset();
    auto db = std::make_unique<Db>();
    sqlitefile::OpenOptions how;
    how.readOnly = options_.readOnly;
    const std::string doing = options_.readOnly ? "read" : "written";
    const auto refuse = [&](const std::string& reason) {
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
    const std::string reason = db->file.open(path_, how);
    if (!reason.empty()) return refuse(reason);
    db->db = db->file.get();
    if (!options_.readOnly) {
        const int rc = sqlite3_exec(db->db, schema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return refuse(reasonOf(db->db, rc));
    }
    if (!options_.readOnly) {
        if (::stat(path_.c_str(), &st) != 0) return refuse(reasonOf(db->db, SQLITE_CANTOPEN));
        file_ = {st.st_dev, st.st_ino};
        created_ = missing;
        keepMarker();
    }
    db_ = std::move(db);
    problem_.clear();
    return true;
}

// Beside the trail, so that a station finding the trail gone knows that there was one.
void AuditStore::keepMarker() {
    if (options_.marker.empty() || ::access(options_.marker.c_str(), F_OK) == 0) return;
    const std::string name = std::filesystem::path(path_).filename().string();
    std::ofstream out(options_.marker);
    out << "This project keeps its audit trail in " << name << " (marked " << isoTime(options_.now())
        << ").\nWhile this file is here the station does not begin a new trail in place of a missing one:\n"
        << "restore " << name << " from a backup, or delete this file to begin a new, empty trail.\n";
}

void AuditStore::ensureOpen() {
    if (options_.readOnly && !db_) throw AuditUnavailable(problem_);
    if (options_.readOnly) throw AuditUnavailable("Audit trail '" + path_ + "' is open for reading only");
    if (db_) requireSameFile();
    if (!db_ && !open()) throw AuditUnavailable(problem_);
}

// The open file must still be the one at the path: rows written to a file deleted or
// replaced meanwhile would be lost with it.
void AuditStore::requireSameFile() {
    struct stat st {};
    const char* what = nullptr;
    if (::stat(path_.c_str(), &st) != 0)
        what = "it was deleted while the station had it open; restore it from a backup";
    else if (st.st_dev != file_.device || st.st_ino != file_.inode)
        what = "it was replaced by another file while the station had it open; the next row goes to the file now there";
    if (!what) return;
    db_.reset();
    problem_ = "Audit trail '" + path_ + "' cannot be written: " + what;
    throw AuditUnavailable(problem_);
}

void AuditStore::requireWritable() { ensureOpen(); }

int64_t AuditStore::append(Row row, bool durable) {
    if (row.kind != kind::WriteIntent && row.kind != kind::WriteBlock && row.kind != kind::Prune)
        pruneIfDue();
    ensureOpen();
    Db& d = *db_;
    if (durable) d.run("PRAGMA synchronous=FULL");
    struct Restore {
        Db& d;
        bool on;
        ~Restore() {
            if (on) d.run("PRAGMA synchronous=NORMAL");
        }
    } restore{d, durable};

    int rc = d.run("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) fail(rc, "written");
    insert(row, {});
    commit(row);
    return row.id;
}

// Inside a transaction: the row after the newest one, or after `empty` when the table has
// no row (the first ever, or every row pruned: the ids and the chain go on from the last
// row removed).
void AuditStore::insert(Row& row, const ChainEnd& empty) {
    Db& d = *db_;
    const Clock::time_point now = options_.now();
    row.time = isoTime(now);
    row.utcOffsetMinutes = options_.utcOffsetMinutes(now);
    int rc = SQLITE_OK;
    sqlite3_stmt* last = d.statement("SELECT id, hash FROM audit ORDER BY id DESC LIMIT 1", rc);
    if (!last) fail(rc, "written");
    rc = sqlite3_step(last);
    if (rc == SQLITE_ROW) {
        row.id = sqlite3_column_int64(last, 0) + 1;
        row.prev = columnText(last, 1);
    } else if (rc == SQLITE_DONE) {
        row.id = empty.id + 1;
        row.prev = empty.hash.empty() ? genesisHash : empty.hash;
    } else {
        fail(rc, "written");
    }
    sqlite3_reset(last);
    std::vector<Column> content = contentOf(row);
    row.hash = sha256Hex(canonical(row.prev, content));
    sqlite3_stmt* insert = d.statement(std::string("INSERT INTO audit(") + allColumns +
                                           ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)",
                                       rc);
    if (!insert) fail(rc, "written");
    auto bind = [&](int i, const Column& v) {
        if (v)
            sqlite3_bind_text(insert, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(insert, i);
    };
    for (int i = 0; i < contentCount; ++i) bind(i + 1, content[static_cast<size_t>(i)]);
    bind(contentCount + 1, row.prev);
    bind(contentCount + 2, row.hash);
    rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (rc != SQLITE_DONE) fail(rc, "written");
}

void AuditStore::commit(const Row& row) {
    Db& d = *db_;
    if (options_.committing) {
        int rc = SQLITE_OK;
        sqlite3_stmt* level = d.statement("PRAGMA synchronous", rc);
        if (level && sqlite3_step(level) == SQLITE_ROW) options_.committing(row, sqlite3_column_int(level, 0));
        if (level) sqlite3_reset(level);
    }
    int rc = d.run("COMMIT");
    if (rc != SQLITE_OK) fail(rc, "written");
    problem_.clear();
    if (options_.rowWritten) options_.rowWritten();
}

Row AuditStore::record(const char* k, const Actor& who, std::optional<int> machine) {
    Row r;
    r.kind = k;
    r.panel = who.panel;
    r.client = who.client;
    r.operatorName = who.operatorName;
    r.level = who.level;
    r.machine = machine;
    return r;
}

int64_t AuditStore::login(const Actor& who) { return append(record(kind::Login, who, std::nullopt)); }
int64_t AuditStore::logout(const Actor& who) { return append(record(kind::Logout, who, std::nullopt)); }
int64_t AuditStore::wrongPin(const Actor& who) { return append(record(kind::WrongPin, who, std::nullopt)); }
int64_t AuditStore::lockout(const Actor& who, int seconds) {
    Row r = record(kind::Lockout, who, std::nullopt);
    r.detail = std::to_string(seconds) + " s";
    return append(std::move(r));
}
int64_t AuditStore::automaticLogout(const Actor& who, const std::string& reason) {
    Row r = record(kind::AutomaticLogout, who, std::nullopt);
    r.detail = reason;
    return append(std::move(r));
}

WriteRecord AuditStore::beginWrite(const Actor& who, int machine, const Plan& before, const Plan& after) {
    return beginWrite(who, machine, changedCells(before, after), planTexts(before));
}

WriteRecord AuditStore::beginWrite(const Actor& who, int machine, const std::vector<Change>& cells,
                                   const std::optional<PlanTexts>& before) {
    Row r = record(kind::WriteIntent, who, machine);
    r.changes = cells;
    r.plan = before;
    int64_t id = append(std::move(r), true);
    return WriteRecord(*this, id, who, machine);
}

void WriteRecord::block(Block b, bool ok, const std::string& reason) {
    Row r = store_->record(kind::WriteBlock, actor_, machine_);
    r.ref = intent_;
    r.outcome = ok ? "ok" : "failed";
    r.detail = blockName(b);
    if (!reason.empty()) r.detail += ": " + reason;
    store_->append(std::move(r));
}

void WriteRecord::readBack(bool ok, const std::vector<Change>& mismatches, const std::string& reason) {
    Row r = store_->record(kind::WriteReadBack, actor_, machine_);
    r.ref = intent_;
    r.outcome = ok ? "ok" : "failed";
    r.detail = reason;
    r.changes = mismatches;
    store_->append(std::move(r));
}

int64_t AuditStore::discard(const Actor& who, int machine, const std::vector<Change>& cells) {
    Row r = record(kind::Discard, who, machine);
    r.changes = cells;
    return append(std::move(r));
}

int64_t AuditStore::fill(const Actor& who, int machine, const std::string& which,
                         const std::vector<Change>& cells) {
    Row r = record(kind::Fill, who, machine);
    r.detail = which;
    r.changes = cells;
    return append(std::move(r));
}

int64_t AuditStore::loadVersion(const Actor& who, int machine, int64_t entry,
                                const std::vector<Change>& cells) {
    Row r = record(kind::LoadVersion, who, machine);
    r.ref = entry;
    r.changes = cells;
    return append(std::move(r));
}

int64_t AuditStore::parameter(const Actor& who, int machine, const std::string& quantity,
                              const std::vector<Change>& values, bool saved, const std::string& reason) {
    Row r = record(kind::Parameter, who, machine);
    r.outcome = saved ? "saved" : "not saved";
    r.detail = reason.empty() ? quantity : quantity + ": " + reason;
    r.changes = values;
    return append(std::move(r));
}

int64_t AuditStore::authorityTaken(const Actor& who, int machine) {
    return append(record(kind::AuthorityTaken, who, machine));
}

int64_t AuditStore::authorityReturned(const Actor& who, int machine, const std::string& reason) {
    Row r = record(kind::AuthorityReturned, who, machine);
    r.detail = reason;
    return append(std::move(r));
}

int64_t AuditStore::draft(const Actor& who, int machine, const std::string& why, const std::vector<Change>& cells) {
    Row r = record(kind::Draft, who, machine);
    r.detail = why;
    r.changes = cells;
    return append(std::move(r));
}

int64_t AuditStore::changedElsewhere(int machine, const std::vector<Change>& cells) {
    Row r = record(kind::ChangedElsewhere, Actor{}, machine);
    r.changes = cells;
    return append(std::move(r));
}

// --- retention -------------------------------------------------------------

void AuditStore::pruneIfDue() {
    if (!options_.retention.maxRows && !options_.retention.maxDays) return;
    if (options_.now() - lastPrune_ < pruneInterval) return;
    prune();
}

int64_t AuditStore::prune() {
    ensureOpen();
    lastPrune_ = options_.now();
    const Retention& keep = options_.retention;
    if (!keep.maxRows && !keep.maxDays) return 0;
    sqlite3* db = db_->db;
    // The last row to remove: the newest that is too old or beyond the row bound (the
    // prune row that records it comes on top).
    int64_t through = 0;
    if (keep.maxRows) {
        Statement s(db, "SELECT id FROM audit ORDER BY id DESC LIMIT 1 OFFSET ?1");
        s.bind(1, std::max<int64_t>(*keep.maxRows, 0));
        int rc = s.prepared() ? s.prepared() : s.step();
        if (rc == SQLITE_ROW)
            through = std::max(through, static_cast<int64_t>(sqlite3_column_int64(s.get(), 0)));
        else if (rc != SQLITE_DONE)
            fail(rc, "pruned");
    }
    if (keep.maxDays) {
        Statement s(db, "SELECT MAX(id) FROM audit WHERE time < ?1");
        s.bind(1, Column(isoTime(lastPrune_ - std::chrono::hours(24) * *keep.maxDays)));
        int rc = s.prepared() ? s.prepared() : s.step();
        if (rc == SQLITE_ROW)
            through = std::max(through, static_cast<int64_t>(sqlite3_column_int64(s.get(), 0)));
        else
            fail(rc, "pruned");
    }
    if (through == 0) return 0;

    // The rows go and their prune row comes in one transaction: never rows removed
    // without the row that says where the kept chain begins.
    int rc = db_->run("BEGIN IMMEDIATE");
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
    // The prune row says where the kept chain begins: after row `ref`, whose hash was `detail`.
    Row r;
    r.kind = kind::Prune;
    r.ref = through;
    r.detail = removedEnd.hash;
    r.outcome = std::to_string(removed) + " rows";
    insert(r, removedEnd);
    commit(r);
    return removed;
}

// --- queries ---------------------------------------------------------------

namespace {

std::vector<Row> collect(Statement& s, const std::function<void(int)>& fail) {
    std::vector<Row> out;
    for (;;) {
        int rc = s.step();
        if (rc == SQLITE_ROW) {
            out.push_back(rowFrom(s.get()));
            continue;
        }
        if (rc != SQLITE_DONE) fail(rc);
        return out;
    }
}

}  // namespace

void AuditStore::eachRow(const RowFilter& f, const std::function<bool(const Row&)>& take) {
    if (!db_ && !open()) throw AuditUnavailable(problem_);
    std::string where = " FROM audit WHERE 1";
    if (f.machine) where += " AND machine = ?1";
    if (f.beforeId) where += " AND id < ?2";
    if (f.fromTime) where += " AND time >= ?3";
    if (f.toTime) where += " AND time < ?4";
    auto bind = [&](Statement& s) {
        if (f.machine) s.bind(1, static_cast<int64_t>(*f.machine));
        if (f.beforeId) s.bind(2, *f.beforeId);
        if (f.fromTime) s.bind(3, Column(*f.fromTime));
        if (f.toTime) s.bind(4, Column(*f.toTime));
    };
    std::string sql = std::string("SELECT ") + allColumns + where;
    if (f.limit && f.oldestFirst) {
        // The oldest of the newest `limit` rows, by the index alone; from it on, no limit.
        Statement first(db_->db, "SELECT id" + where + " ORDER BY id DESC LIMIT 1 OFFSET ?5");
        if (first.prepared()) fail(first.prepared(), "read");
        bind(first);
        first.bind(5, std::max<int64_t>(*f.limit - 1, 0));
        int rc = first.step();
        if (rc == SQLITE_ROW)
            sql += " AND id >= " + std::to_string(sqlite3_column_int64(first.get(), 0));
        else if (rc != SQLITE_DONE)
            fail(rc, "read");
        sql += " ORDER BY id ASC";
    } else {
        sql += f.oldestFirst ? " ORDER BY id ASC" : " ORDER BY id DESC";
        if (f.limit) sql += " LIMIT ?5";
    }
    Statement s(db_->db, sql);
    if (s.prepared()) fail(s.prepared(), "read");
    bind(s);
    if (f.limit && !f.oldestFirst) s.bind(5, *f.limit);
    for (int rc; (rc = s.step()) != SQLITE_DONE;) {
        if (rc != SQLITE_ROW) fail(rc, "read");
        if (!take(rowFrom(s.get()))) return;
    }
}

std::vector<Row> AuditStore::rows(const RowFilter& f) {
    std::vector<Row> out;
    eachRow(f, [&](const Row& r) {
        out.push_back(r);
        return true;
    });
    return out;
}

std::optional<Row> AuditStore::row(int64_t id) {
    if (!db_ && !open()) throw AuditUnavailable(problem_);
    Statement s(db_->db, std::string("SELECT ") + allColumns + " FROM audit WHERE id = ?1");
    if (s.prepared()) fail(s.prepared(), "read");
    s.bind(1, id);
    auto found = collect(s, [&](int rc) { fail(rc, "read"); });
    if (found.empty()) return std::nullopt;
    return found.front();
}

int64_t AuditStore::rowCount() {
    if (!db_ && !open()) throw AuditUnavailable(problem_);
    Statement s(db_->db, "SELECT COUNT(*) FROM audit");
    int rc = s.prepared() ? s.prepared() : s.step();
    if (rc != SQLITE_ROW) fail(rc, "read");
    return sqlite3_column_int64(s.get(), 0);
}

std::vector<UnfinishedWrite> AuditStore::unfinishedWrites() {
    if (!db_ && !open()) throw AuditUnavailable(problem_);
    auto failed = [&](int rc) { fail(rc, "read"); };
    // Per machine, back from its newest write: one that read back ok ends the search, one
    // without its read-back row is the unfinished write (the newest, if there are several).
    Statement nextMachine(db_->db, "SELECT MIN(machine) FROM audit WHERE machine > ?1");
    Statement intents(db_->db,
                      "SELECT id FROM audit WHERE machine = ?1 AND kind = 'write_intent' ORDER BY id DESC");
    Statement readBack(db_->db, "SELECT outcome FROM audit WHERE ref = ?1 AND kind = 'write_readback'");
    Statement results(db_->db, std::string("SELECT ") + allColumns +
                                   " FROM audit WHERE ref = ?1 AND kind = 'write_block' ORDER BY id");
    for (Statement* st : {&nextMachine, &intents, &readBack, &results})
        if (st->prepared()) failed(st->prepared());
    std::vector<UnfinishedWrite> out;
    int64_t machine = INT64_MIN;
    for (;;) {
        sqlite3_reset(nextMachine.get());
        nextMachine.bind(1, machine);
        int rc = nextMachine.step();
        if (rc != SQLITE_ROW) failed(rc);
        if (sqlite3_column_type(nextMachine.get(), 0) == SQLITE_NULL) break;
        machine = sqlite3_column_int64(nextMachine.get(), 0);
        sqlite3_reset(intents.get());
        intents.bind(1, machine);
        std::optional<int64_t> unfinished;
        while ((rc = intents.step()) == SQLITE_ROW) {
            const int64_t id = sqlite3_column_int64(intents.get(), 0);
            sqlite3_reset(readBack.get());
            readBack.bind(1, id);
            int r = readBack.step();
            if (r == SQLITE_DONE) {
                unfinished = id;
                break;
            }
            if (r != SQLITE_ROW) failed(r);
            if (columnText(readBack.get(), 0) == "ok") break;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) failed(rc);
        if (!unfinished) continue;
        UnfinishedWrite w;
        w.machine = static_cast<int>(machine);
        w.intent = *row(*unfinished);
        sqlite3_reset(results.get());
        results.bind(1, *unfinished);
        w.results = collect(results, failed);
        out.push_back(std::move(w));
    }
    return out;
}

PlanVersion AuditStore::versionAfter(int64_t entry) {
    std::optional<Row> at = row(entry);
    if (!at) throw std::invalid_argument("There is no audit entry " + std::to_string(entry));
    if (!at->machine)
        throw std::invalid_argument("Audit entry " + std::to_string(entry) + " concerns no machine");
    // A result row stands for its write.
    int64_t cut = entry;
    if ((at->kind == kind::WriteBlock || at->kind == kind::WriteReadBack) && at->ref) cut = *at->ref;

    PlanVersion v;
    v.machine = *at->machine;
    v.entry = entry;
    int unknown = 3 * planCells;
    auto slot = [&](const Change& c) -> std::optional<std::string>* {
        if (c.cell < 1 || c.cell > planCells) return nullptr;
        auto b = blockNamed(c.field);
        if (!b) return nullptr;
        auto& field = *b == Block::Start ? v.start : *b == Block::Switch ? v.switches : v.target;
        return &field[static_cast<size_t>(c.cell - 1)];
    };
    auto learn = [&](std::optional<std::string>* cell, const std::string& value) {
        if (!cell || *cell) return;
        *cell = value;
        --unknown;
    };
    auto failed = [&](int rc) { fail(rc, "read"); };
    const std::string changes =
        "SELECT id, kind, changes, plan FROM audit WHERE machine = ?1 AND kind IN ('write_intent', "
        "'changed_elsewhere')";
    auto learnPlan = [&](const std::optional<PlanTexts>& plan) {
        if (!plan) return;
        for (size_t i = 0; i < static_cast<size_t>(planCells); ++i) {
            learn(&v.start[i], plan->start[i]);
            learn(&v.switches[i], plan->switches[i]);
            learn(&v.target[i], plan->target[i]);
        }
    };

    // Back from the cut: the latest value each cell took. A write's cells took their
    // new value where the block reached the controller, or what was read back; its
    // other cells are in the plan it recorded, which ends the search.
    Statement back(db_->db, changes + " AND id <= ?2 ORDER BY id DESC");
    if (back.prepared()) failed(back.prepared());
    back.bind(1, static_cast<int64_t>(v.machine));
    back.bind(2, cut);
    Statement results(db_->db,
                      "SELECT kind, outcome, detail, changes FROM audit WHERE ref = ?1"
                      " AND kind IN ('write_block', 'write_readback')");
    if (results.prepared()) failed(results.prepared());
    for (int rc; unknown > 0 && (rc = back.step()) != SQLITE_DONE;) {
        if (rc != SQLITE_ROW) failed(rc);
        const std::string k = columnText(back.get(), 1);
        const std::vector<Change> cells = changesFrom(columnText(back.get(), 2));
        if (k == kind::ChangedElsewhere) {
            for (const Change& c : cells) learn(slot(c), c.after);
            continue;
        }
        std::set<std::string> written;
        std::vector<Change> readBack;
        sqlite3_reset(results.get());
        results.bind(1, static_cast<int64_t>(sqlite3_column_int64(back.get(), 0)));
        for (int r; (r = results.step()) != SQLITE_DONE;) {
            if (r != SQLITE_ROW) failed(r);
            if (columnText(results.get(), 0) == kind::WriteReadBack) {
                readBack = changesFrom(columnText(results.get(), 3));
            } else if (columnText(results.get(), 1) == "ok") {
                const std::string detail = columnText(results.get(), 2);
                written.insert(detail.substr(0, detail.find(':')));
            }
        }
        for (const Change& c : readBack) learn(slot(c), c.after);
        for (const Change& c : cells) learn(slot(c), written.count(c.field) ? c.after : c.before);
        learnPlan(planFrom(columnText(back.get(), 3)));  // the rest as it was before this write
    }
    // Cells the trail says nothing of up to the cut: what the first later change found there.
    Statement ahead(db_->db, changes + " AND id > ?2 ORDER BY id");
    if (ahead.prepared()) failed(ahead.prepared());
    ahead.bind(1, static_cast<int64_t>(v.machine));
    ahead.bind(2, cut);
    for (int rc; unknown > 0 && (rc = ahead.step()) != SQLITE_DONE;) {
        if (rc != SQLITE_ROW) failed(rc);
        for (const Change& c : changesFrom(columnText(ahead.get(), 2))) learn(slot(c), c.before);
        learnPlan(planFrom(columnText(ahead.get(), 3)));
    }
    return v;
}

// --- verification ----------------------------------------------------------

VerifyResult AuditStore::verify() {
    VerifyResult result;
    auto bad = [&](int64_t id, std::string reason) {
        result.ok = false;
        result.badRow = id;
        result.reason = std::move(reason);
        return result;
    };
    if (!db_ && !open()) return bad(0, problem_);
    sqlite3* db = db_->db;
    {
        Statement check(db, "PRAGMA quick_check");
        int rc = check.prepared() ? check.prepared() : check.step();
        if (rc != SQLITE_ROW) return bad(0, reasonOf(db, rc));
        if (columnText(check.get(), 0) != "ok")
            return bad(0, "the file is damaged: " + columnText(check.get(), 0));
    }
    // Where the kept chain begins when the oldest rows were pruned.
    std::optional<int64_t> prunedThrough;
    std::string prunedHash;
    {
        Statement s(db, "SELECT ref, detail FROM audit WHERE kind = 'prune' ORDER BY id DESC LIMIT 1");
        int rc = s.prepared() ? s.prepared() : s.step();
        if (rc == SQLITE_ROW) {
            prunedThrough = sqlite3_column_int64(s.get(), 0);
            prunedHash = columnText(s.get(), 1);
        } else if (rc != SQLITE_DONE) {
            return bad(0, "it has no audit table (" + reasonOf(db, rc) + ")");
        }
    }
    Statement s(db, std::string("SELECT ") + contentColumns + ", prev, hash FROM audit ORDER BY id");
    if (s.prepared()) return bad(0, "it has no audit table (" + reasonOf(db, s.prepared()) + ")");
    std::string previous;
    int64_t previousId = 0;
    for (;;) {
        int rc = s.step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return bad(previousId, reasonOf(db, rc));
        int64_t id = sqlite3_column_int64(s.get(), 0);
        std::vector<Column> content;
        for (int i = 0; i < contentCount; ++i) content.push_back(columnValue(s.get(), i));
        std::string prev = columnText(s.get(), contentCount);
        std::string hash = columnText(s.get(), contentCount + 1);
        if (sha256Hex(canonical(prev, content)) != hash)
            return bad(id, "row " + std::to_string(id) + " does not match its hash: it was changed");
        if (result.rows == 0) {
            if (prev != genesisHash && !(prunedThrough && *prunedThrough + 1 == id && prunedHash == prev))
                return bad(id, "row " + std::to_string(id) +
                                   " is not the start of the trail and no pruning says where it begins: rows "
                                   "before it were removed");
        } else if (prev != previous) {
            return bad(id, "row " + std::to_string(id) + " does not follow row " +
                               std::to_string(previousId) +
                               ": a row between them was removed or inserted, or row " +
                               std::to_string(previousId) + " was changed");
        }
        previous = hash;
        previousId = id;
        ++result.rows;
    }
    result.lastId = previousId;
    result.lastHash = previous;
    return result;
}

std::string markerFor(const std::string& path) { return path + ".marker"; }

VerifyResult verifyFile(const std::string& path) {
    StoreOptions o;
    o.readOnly = true;
    AuditStore store(path, o);
    return store.verify();
}

}  // namespace corvel::audit
