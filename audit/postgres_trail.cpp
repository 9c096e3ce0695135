#include "audit/postgres_trail.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "audit/chain.h"
#include "audit/journal.h"
#include "audit/row_format.h"
#include "audit/row_sql.h"
#include "pgstore/schema.h"

namespace corvel::audit {

namespace {

using pgstore::Deadline;
using pgstore::Param;
using pgstore::Session;
using pgstore::SteadyClock;
using pgstore::StoreError;
using std::chrono::milliseconds;

// The advisory lock around every reservation of ids from the plant's sequence, so that a
// block is one run of ids ("corvel ids" in ASCII).
constexpr int64_t idLock = 0x636f7276656c6964;
constexpr int pageRows = 2000;    // rows a read asks for at a time
constexpr int uploadRows = 500;   // journal rows taken up in one transaction
constexpr int migrateRows = 500;  // rows of one INSERT when a file is moved over

std::string dollar(int n) { return "$" + std::to_string(n); }

std::vector<Param> paramsOf(const std::vector<SqlValue>& values) {
    std::vector<Param> out;
    out.reserve(values.size());
    for (const SqlValue& v : values) {
        if (const auto* n = std::get_if<int64_t>(&v))
            out.emplace_back(*n);
        else
            out.emplace_back(std::get<std::string>(v));
    }
    return out;
}

using Table = std::vector<std::vector<Column>>;

Table tableOf(const pgstore::Rows& rows) {
    Table out(static_cast<size_t>(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows.columns(); ++c) out[static_cast<size_t>(r)].push_back(rows.text(r, c));
    return out;
}

// A block of `count` ids of the plant's sequence, first and last.
std::pair<int64_t, int64_t> reserveIds(Session& s, int64_t count) {
    return s.transaction([&] {
        s.exec("SELECT pg_advisory_xact_lock($1)", {idLock});
        const int64_t last =
            *s.exec("SELECT setval('corvel.audit_id', nextval('corvel.audit_id') + $1 - 1)", {count}).number(0, 0);
        return std::pair{last - count + 1, last};
    });
}

std::string insertRowsSql(size_t count) {
    std::string sql = std::string("INSERT INTO corvel.audit (station, ") + storedColumns + ") VALUES ";
    int n = 0;
    for (size_t r = 0; r < count; ++r) {
        sql += r ? ", (" : "(";
        for (int c = 0; c <= storedCount; ++c) sql += (c ? ", " : "") + dollar(++n);
        sql += ")";
    }
    return sql;
}

void addStoredParams(std::vector<Param>& params, const std::string& station, const std::vector<Column>& content,
                     const std::string& prev, const std::string& hash) {
    params.emplace_back(station);
    for (const Column& c : content) params.emplace_back(c ? Param(*c) : Param(std::nullopt));
    params.emplace_back(prev);
    params.emplace_back(hash);
}

// The rows of one station (or every station: "") on the server, as a caller asks for
// them: each question a job with a deadline, the caller waiting for it and no longer.
class ServerRows {
public:
    ServerRows(std::shared_ptr<pgstore::Connection> store, std::string station, milliseconds wait,
               std::function<std::shared_ptr<void>(const std::string&)> waiting = {})
        : store_(std::move(store)),
          station_(std::move(station)),
          wait_(wait),
          waiting_(std::move(waiting)),
          where_("Audit trail on " + store_->server() + (station_.empty() ? "" : " (station " + station_ + ")")) {}

    const std::string& where() const { return where_; }
    const std::string& station() const { return station_; }
    pgstore::Connection& store() { return *store_; }
    const std::shared_ptr<pgstore::Connection>& shared() const { return store_; }
    milliseconds wait() const { return wait_; }

    // A mark of the caller's wait, while it lasts.
    std::shared_ptr<void> waiting(const std::string& what) const { return waiting_ ? waiting_(what) : nullptr; }

    // One question; AuditUnavailable with the store's reason.
    Table ask(const std::string& sql, const std::vector<SqlValue>& values, Deadline until) {
        auto mark = waiting("reading the audit trail on " + store_->server());
        try {
            return store_->post([sql, params = paramsOf(values)](Session& s) { return tableOf(s.exec(sql, params)); },
                                until)
                .get(until);
        } catch (const StoreError& e) {
            throw AuditUnavailable(where_ + " cannot be read: " + e.what());
        }
    }
    Table ask(const std::string& sql, const std::vector<SqlValue>& values) {
        return ask(sql, values, SteadyClock::now() + wait_);
    }

    void eachRow(const RowFilter& f, const std::function<bool(const Row&)>& take) {
        RowFilter page = f;
        if (f.limit && f.oldestFirst) {
            // The oldest of the newest `limit` rows; from it on, no limit.
            const SqlQuery first = firstOfNewest("corvel.audit", scope(), scopeValues(), f, dollar);
            const Table found = ask(first.sql, first.values);
            if (!found.empty())
                page.afterId = std::max<int64_t>(f.afterId.value_or(INT64_MIN), std::stoll(*found[0][0]) - 1);
            page.limit.reset();
        }
        std::optional<int64_t> left = page.limit;
        for (;;) {
            RowFilter part = page;
            part.limit = std::min<int64_t>(left.value_or(pageRows), pageRows);
            const SqlQuery q =
                selectRows(std::string("station, ") + storedColumns, "corvel.audit", scope(), scopeValues(), part, dollar);
            const Table rows = ask(q.sql, q.values);
            for (const auto& columns : rows) {
                Row r = rowFromStored(std::vector<Column>(columns.begin() + 1, columns.end()));
                r.station = columns[0].value_or("");
                if (!take(r)) return;
                (page.oldestFirst ? page.afterId : page.beforeId) = r.id;
            }
            if (left) *left -= static_cast<int64_t>(rows.size());
            if (static_cast<int64_t>(rows.size()) < *part.limit || (left && *left <= 0)) return;
        }
    }

    int64_t rowCount() {
        const Table t = ask("SELECT count(*) FROM corvel.audit WHERE " + scope(), scopeValues());
        return std::stoll(*t[0][0]);
    }

    std::vector<int> machines() {
        const Table t = ask("SELECT DISTINCT machine FROM corvel.audit WHERE " + scope() +
                                " AND machine IS NOT NULL ORDER BY machine",
                            scopeValues());
        std::vector<int> out;
        for (const auto& r : t) out.push_back(std::stoi(*r[0]));
        return out;
    }

    // Every chain of the scope, each by the rules of audit/chain.h.
    VerifyResult verify() {
        try {
            return verifyChains();
        } catch (const AuditUnavailable& e) {
            VerifyResult bad;
            bad.ok = false;
            bad.reason = e.what();
            return bad;
        }
    }

private:
    std::string scope() const { return station_.empty() ? "true" : "station = $1"; }
    std::vector<SqlValue> scopeValues() const {
        return station_.empty() ? std::vector<SqlValue>{} : std::vector<SqlValue>{station_};
    }

    VerifyResult verifyChains() {
        // Where each station's kept chain begins, when its oldest rows were pruned.
        std::map<std::string, PrunedStart> pruned;
        for (const auto& r : ask("SELECT DISTINCT ON (station) station, ref, detail FROM corvel.audit WHERE " +
                                     scope() + " AND kind = 'prune' ORDER BY station, id DESC",
                                 scopeValues()))
            pruned[r[0].value_or("")] = PrunedStart{std::stoll(r[1].value_or("0")), r[2].value_or("")};
        VerifyResult all;
        std::optional<ChainCheck> chain;
        std::string station;
        auto close = [&] {
            if (!chain) return true;
            VerifyResult one = chain->result();
            all.rows += one.rows;
            if (!one.ok) {
                one.rows = all.rows;
                one.chains = std::move(all.chains);
                all = std::move(one);
                return false;
            }
            all.chains.push_back({station, one.rows, one.lastId, one.lastHash});
            all.lastId = one.lastId;
            all.lastHash = one.lastHash;
            return true;
        };
        std::string afterStation;
        int64_t afterId = 0;
        for (bool first = true;; first = false) {
            std::vector<SqlValue> values = scopeValues();
            std::string sql = std::string("SELECT station, ") + contentColumns + ", prev, hash FROM corvel.audit WHERE " +
                              scope();
            if (!first) {
                values.emplace_back(afterStation);
                values.emplace_back(afterId);
                sql += " AND (station, id) > (" + dollar(static_cast<int>(values.size()) - 1) + ", " +
                       dollar(static_cast<int>(values.size())) + ")";
            }
            values.emplace_back(int64_t{pageRows});
            sql += " ORDER BY station, id LIMIT " + dollar(static_cast<int>(values.size()));
            const Table rows = ask(sql, values);
            for (const auto& r : rows) {
                const std::string s = r[0].value_or("");
                if (!chain || s != station) {
                    if (!close()) return all;
                    station = s;
                    auto p = pruned.find(s);
                    chain.emplace(p == pruned.end() ? std::nullopt : std::optional(p->second), false,
                                  station_.empty() ? s : "");
                }
                const int64_t id = std::stoll(r[1].value_or("0"));
                std::vector<Column> content(r.begin() + 1, r.begin() + 1 + contentCount);
                if (!chain->add(id, content, r[1 + contentCount].value_or(""), r[2 + contentCount].value_or(""))) {
                    close();
                    return all;
                }
                afterStation = s;
                afterId = id;
            }
            if (static_cast<int>(rows.size()) < pageRows) break;
        }
        close();
        return all;
    }

    std::shared_ptr<pgstore::Connection> store_;
    const std::string station_;
    const milliseconds wait_;
    const std::function<std::shared_ptr<void>(const std::string&)> waiting_;
    const std::string where_;
};

// --- a reader ----------------------------------------------------------------

class PostgresReader final : public TrailBackend {
public:
    explicit PostgresReader(ServerRows rows) : rows_(std::move(rows)) {}
    const std::string& where() const override { return rows_.where(); }
    std::string problem() const override { return ""; }
    bool namesStations() const override { return true; }
    void requireWritable() override { throw AuditUnavailable(rows_.where() + " is open for reading only"); }
    void append(Row&, bool) override { requireWritable(); }
    int64_t prune(const PruneBound&, const std::function<void(Row&)>&) override { return 0; }
    void eachRow(const RowFilter& f, const std::function<bool(const Row&)>& take) override { rows_.eachRow(f, take); }
    int64_t rowCount() override { return rows_.rowCount(); }
    std::vector<int> machines() override { return rows_.machines(); }
    VerifyResult verify() override { return rows_.verify(); }
    std::function<std::unique_ptr<TrailBackend>()> readerMaker() const override {
        return [store = rows_.shared(), station = rows_.station(), wait = rows_.wait()] {
            return openPostgresReader(store, station, wait);
        };
    }

private:
    ServerRows rows_;
};

// --- the station's trail -----------------------------------------------------------

// A prune the store asked for: its bound, and its row as stamped then.
struct PruneWanted {
    PruneBound bound;
    Row row;
};

// What the server said to a prune: the last row to go, its hash and how many go.
struct PruneDecision {
    int64_t through = 0;
    std::string hash;
    int64_t removed = 0;
};

class PostgresTrail final : public TrailBackend {
public:
    PostgresTrail(std::shared_ptr<pgstore::Connection> store, PostgresTrailOptions options)
        : options_(std::move(options)),
          rows_(store, options_.station, options_.readWait, options_.waiting),
          journal_(options_.journal, store->server() + " as station " + options_.station) {
        thread_ = std::thread([this] { run(); });
    }
    ~PostgresTrail() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        stored_.notify_all();
        thread_.join();
    }

    const std::string& where() const override { return rows_.where(); }
    std::string problem() const override;
    void requireWritable() override;
    void append(Row& row, bool durable) override;
    int64_t prune(const PruneBound& bound, const std::function<void(Row&)>& stamp) override;
    void eachRow(const RowFilter& f, const std::function<bool(const Row&)>& take) override {
        catchUp();
        rows_.eachRow(f, take);
    }
    int64_t rowCount() override {
        catchUp();
        return rows_.rowCount();
    }
    std::vector<int> machines() override {
        catchUp();
        return rows_.machines();
    }
    VerifyResult verify() override {
        try {
            catchUp();
        } catch (const AuditUnavailable& e) {
            VerifyResult bad;
            bad.ok = false;
            bad.reason = e.what();
            return bad;
        }
        return rows_.verify();
    }
    std::function<std::unique_ptr<TrailBackend>()> readerMaker() const override {
        return [store = rows_.shared(), station = options_.station, wait = options_.readWait] {
            return openPostgresReader(store, station, wait);
        };
    }
    int64_t waitingRows() const override { return journal_.count(); }
    bool namesStations() const override { return true; }

private:
    // The trail's thread: the schema, ids, prunes and the journal's rows, one job at a time.
    void run();
    bool step();
    bool job(const std::function<void(Session&)>& body, const char* doing);
    bool upload();
    bool decidePrune(PruneWanted wanted);
    bool schemaReady() const {
        std::lock_guard lock(mutex_);
        return schemaReady_;
    }
    // Waits, bounded, until the server has the rows through `id` (true), or gives the reason it has not.
    bool waitStored(int64_t id, Deadline until, std::string& why);
    // Before a read: the rows taken so far are on the server.
    void catchUp();
    std::string refusal(bool writing) const;
    bool unreachable() const { return rows_.shared()->state().status == pgstore::StoreState::Status::Unreachable; }
    std::string reasonNow() const;

    const PostgresTrailOptions options_;
    mutable ServerRows rows_;
    Journal journal_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the trail's thread: work came, or stop
    std::condition_variable stored_;  // the waiters: rows were stored, ids reserved, or a job failed
    bool stopping_ = false;
    bool schemaReady_ = false;
    int64_t storedThrough_ = 0;  // the newest journal row the server has
    uint64_t failures_ = 0;      // jobs that failed so far
    std::string lastFailure_;
    std::string conflict_;  // a refusal of the server that needs a person: uploads stop
    std::optional<PruneWanted> pruneWanted_;
    std::thread thread_;
};

std::string PostgresTrail::reasonNow() const {
    const pgstore::StoreState s = rows_.shared()->state();
    if (!s.reason.empty()) return s.reason;
    std::lock_guard lock(mutex_);
    return lastFailure_.empty() ? "it has not answered yet" : lastFailure_;
}

// Why a row cannot be taken now ("" when it can). writing: for a write's intent, which
// needs the server itself when the station requires its trail.
std::string PostgresTrail::refusal(bool writing) const {
    if (std::string p = journal_.problem(); !p.empty()) return p;
    {
        std::lock_guard lock(mutex_);
        if (!conflict_.empty()) return where() + " cannot be written: " + conflict_;
    }
    if (journal_.idsLeft() == 0 && unreachable())
        return where() + " cannot be written: no row ids are reserved yet, and the store is unreachable: " +
               reasonNow();
    if (writing && options_.confirmIntent && unreachable())
        return where() + " cannot be written: the store is unreachable: " + reasonNow();
    return "";
}

std::string PostgresTrail::problem() const { return refusal(true); }

void PostgresTrail::requireWritable() {
    if (std::string why = refusal(true); !why.empty()) throw AuditUnavailable(why);
}

void PostgresTrail::append(Row& row, bool durable) {
    if (std::string why = refusal(durable); !why.empty()) throw AuditUnavailable(why);
    if (journal_.idsLeft() == 0) {
        // The first start on this store: the trail's thread reserves them now.
        auto mark = rows_.waiting("reserving row ids of the audit trail on " + rows_.store().server());
        std::unique_lock lock(mutex_);
        wake_.notify_all();
        stored_.wait_until(lock, SteadyClock::now() + options_.intentWait,
                           [&] { return stopping_ || journal_.idsLeft() > 0; });
    }
    // With the server to confirm it, the intent need not be flushed here as well.
    journal_.add(row, durable && !options_.confirmIntent);
    row.station = options_.station;
    wake_.notify_all();
    if (!durable || !options_.confirmIntent) return;
    std::string why;
    if (!waitStored(row.id, SteadyClock::now() + options_.intentWait, why))
        throw IntentNotConfirmed(row.id, where() + " cannot be written: the store did not confirm the write's intent "
                                                   "within " +
                                             std::to_string(options_.intentWait.count()) + " ms: " + why);
}

int64_t PostgresTrail::prune(const PruneBound& bound, const std::function<void(Row&)>& stamp) {
    PruneWanted wanted{bound, pruneRow(0, "", 0)};
    stamp(wanted.row);
    {
        std::lock_guard lock(mutex_);
        pruneWanted_ = std::move(wanted);
    }
    wake_.notify_all();
    return 0;  // done by the trail's thread, its row after the rows taken by now
}

bool PostgresTrail::waitStored(int64_t id, Deadline until, std::string& why) {
    auto mark = rows_.waiting("storing the audit trail's rows on " + rows_.store().server());
    std::unique_lock lock(mutex_);
    const uint64_t failuresBefore = failures_;
    wake_.notify_all();
    const bool stored = stored_.wait_until(lock, until, [&] {
        return stopping_ || storedThrough_ >= id || failures_ != failuresBefore || !conflict_.empty();
    });
    if (storedThrough_ >= id) return true;
    lock.unlock();
    why = !conflict_.empty() ? conflict_ : stored ? reasonNow() : "no answer: " + reasonNow();
    return false;
}

void PostgresTrail::catchUp() {
    const int64_t newest = journal_.newest();
    {
        std::lock_guard lock(mutex_);
        if (storedThrough_ >= newest || journal_.count() == 0) return;
    }
    std::string why;
    if (!waitStored(newest, SteadyClock::now() + options_.readWait, why))
        throw AuditUnavailable(where() + " cannot be read: its newest rows are not on the store yet: " + why);
}

// --- the trail's thread ------------------------------------------------------------

void PostgresTrail::run() {
    milliseconds pause{0};
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (pause.count() > 0)
                wake_.wait_for(lock, pause, [&] { return stopping_; });
            else
                wake_.wait(lock, [&] {
                    return stopping_ || !schemaReady_ || pruneWanted_ || journal_.count() > 0 ||
                           journal_.idsLeft() < options_.idBlock / 2;
                });
            if (stopping_) return;
        }
        bool done = false;
        try {
            done = journal_.ready() && step();
        } catch (const AuditUnavailable&) {
            // the journal's file: problem() tells, and the next step tries it again
        }
        pause = done ? milliseconds(0) : std::clamp(pause * 2, milliseconds(100), milliseconds(2000));
    }
}

// One thing to do, the first that is due; false when it failed.
bool PostgresTrail::step() {
    std::optional<PruneWanted> prune;
    {
        std::lock_guard lock(mutex_);
        if (!conflict_.empty()) return false;
        prune = pruneWanted_;
    }
    // The schema first: made or migrated by whichever station comes first.
    if (!schemaReady()) {
        if (!job([this](Session& s) { pgstore::migrate(s, options_.station); }, "made ready")) return false;
        std::lock_guard lock(mutex_);
        schemaReady_ = true;
        return true;
    }
    if (journal_.idsLeft() < options_.idBlock / 2) {
        std::pair<int64_t, int64_t> block;
        if (!job([&](Session& s) { block = reserveIds(s, options_.idBlock); }, "given ids")) return false;
        journal_.reserve(block.first, block.second);
        stored_.notify_all();
        return true;
    }
    if (prune) return decidePrune(*prune);
    if (journal_.count() > 0) return upload();
    return true;
}

// Runs body as a job of its own and waits for it (a stop cuts the wait short); false
// when it failed, which waiters learn.
bool PostgresTrail::job(const std::function<void(Session&)>& body, const char* doing) {
    const Deadline until = SteadyClock::now() + options_.uploadWait;
    auto reply = rows_.store().post([body](Session& s) { body(s); }, until);
    while (!reply.waitUntil(std::min(until, SteadyClock::now() + milliseconds(50)))) {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (SteadyClock::now() >= until) break;
    }
    try {
        reply.get(until);
        return true;
    } catch (const StoreError& e) {
        {
            std::lock_guard lock(mutex_);
            ++failures_;
            lastFailure_ = std::string("it cannot be ") + doing + ": " + e.what();
        }
        stored_.notify_all();
        return false;
    }
}

// The oldest journal rows, chained after the station's newest row on the server, in one transaction.
bool PostgresTrail::upload() {
    std::vector<JournalRow> batch = journal_.oldest(uploadRows);
    if (batch.empty()) return true;
    const std::string station = options_.station;
    std::string conflict;
    auto body = [&](Session& s) {
        s.transaction([&] {
            const pgstore::Rows end =
                s.exec("SELECT id, hash FROM corvel.audit WHERE station = $1 ORDER BY id DESC LIMIT 1", {station});
            int64_t lastId = end.size() ? *end.number(0, 0) : 0;
            std::string prev = end.size() ? *end.text(0, 1) : genesisHash();
            // Rows an upload cut off by its deadline did store come first; a row of this name on the
            // server that this station did not take is another station's: nothing is stored, and no retry mends it.
            size_t from = 0;
            for (; from < batch.size() && batch[from].id <= lastId; ++from) {
                if (s.exec("SELECT 1 FROM corvel.audit WHERE id = $1 AND station = $2", {batch[from].id, station}).size())
                    continue;
                conflict = "its row " + std::to_string(lastId) + " of station " + station +
                           " is newer than this station's row " + std::to_string(batch[from].id) +
                           ": another station writes under the same name";
                return;
            }
            for (size_t i = from; i < batch.size(); ++i) {
                const JournalRow& r = batch[i];
                if (r.pruneThrough)
                    s.exec("DELETE FROM corvel.audit WHERE station = $1 AND id <= $2", {station, *r.pruneThrough});
                const std::string hash = contentHash(prev, r.content);
                std::vector<Param> params;
                addStoredParams(params, station, r.content, prev, hash);
                s.exec(insertRowsSql(1), params);
                prev = hash;
            }
        });
    };
    if (!job(body, "stored")) return false;
    if (!conflict.empty()) {
        {
            std::lock_guard lock(mutex_);
            conflict_ = conflict;
        }
        stored_.notify_all();
        return false;
    }
    const int64_t through = batch.back().id;
    journal_.stored(through);
    {
        std::lock_guard lock(mutex_);
        storedThrough_ = std::max(storedThrough_, through);
    }
    if (options_.rowStored)
        for (size_t i = 0; i < batch.size(); ++i) options_.rowStored();
    stored_.notify_all();
    return true;
}

// The rows of the station beyond the bound: the prune row goes into the journal after
// the rows taken so far, and takes them from the server when it is stored.
bool PostgresTrail::decidePrune(PruneWanted wanted) {
    PruneDecision d;
    const std::string station = options_.station;
    auto body = [&](Session& s) {
        if (wanted.bound.maxRows)
            if (auto r = s.exec("SELECT id FROM corvel.audit WHERE station = $1 ORDER BY id DESC LIMIT 1 OFFSET $2",
                                {station, std::max<int64_t>(*wanted.bound.maxRows, 0)});
                r.size())
                d.through = std::max(d.through, *r.number(0, 0));
        if (wanted.bound.olderThan)
            if (auto r = s.exec("SELECT max(id) FROM corvel.audit WHERE station = $1 AND time < $2",
                                {station, *wanted.bound.olderThan});
                r.size() && r.number(0, 0))
                d.through = std::max(d.through, *r.number(0, 0));
        if (d.through == 0) return;
        const pgstore::Rows at = s.exec(
            "SELECT hash, (SELECT count(*) FROM corvel.audit WHERE station = $1 AND id <= $2) FROM corvel.audit"
            " WHERE station = $1 AND id = $2",
            {station, d.through});
        if (at.size() == 0) throw StoreError(StoreError::Kind::Refused, "the row to prune after is gone");
        d.hash = *at.text(0, 0);
        d.removed = *at.number(0, 1);
    };
    if (!job(body, "pruned")) return false;
    {
        std::lock_guard lock(mutex_);
        pruneWanted_.reset();
    }
    if (d.through == 0) return true;
    Row r = pruneRow(d.through, d.hash, d.removed);
    r.time = wanted.row.time;
    r.utcOffsetMinutes = wanted.row.utcOffsetMinutes;
    try {
        journal_.add(r, false, d.through);
    } catch (const AuditUnavailable&) {
        // problem() tells; the rows stay until the next prune
    }
    return true;
}

}  // namespace

std::unique_ptr<TrailBackend> openPostgresTrail(std::shared_ptr<pgstore::Connection> store,
                                                PostgresTrailOptions options) {
    return std::make_unique<PostgresTrail>(std::move(store), std::move(options));
}

std::unique_ptr<TrailBackend> openPostgresReader(std::shared_ptr<pgstore::Connection> store, const std::string& station,
                                                 std::chrono::milliseconds wait) {
    return std::make_unique<PostgresReader>(ServerRows(std::move(store), station, wait));
}

// --- moving a file over ---------------------------------------------------------------

TrailMigration migrateSqliteTrail(const std::string& file, pgstore::Connection& store, const std::string& station) {
    const std::string into = "the audit trail on " + store.server() + " (station " + station + ")";
    const VerifyResult source = verifyFile(file);
    if (!source.ok)
        throw AuditUnavailable("Audit trail '" + file + "' does not verify (" + source.reason +
                               "): nothing was moved");
    StoreOptions readOnly;
    readOnly.readOnly = true;
    AuditStore reader(file, readOnly);
    RowFilter all;
    all.oldestFirst = true;
    std::vector<Row> rows = reader.rows(all);
    TrailMigration result;
    if (rows.empty()) return result;
    // What the migrated row says of the file: its newest row and hash, kept elsewhere or not.
    const std::string newest = "row " + std::to_string(source.lastId) + ", hash " + source.lastHash;

    auto body = [&](Session& s) {
        s.transaction([&] {
            pgstore::migrate(s, station);
            s.exec("SELECT pg_advisory_xact_lock($1)", {idLock});
            const pgstore::Rows before =
                s.exec("SELECT detail FROM corvel.audit WHERE station = $1 AND kind = 'migrated'", {station});
            if (before.size()) {
                if (before.text(0, 0) == newest) {
                    result.alreadyMoved = true;
                    return;
                }
                throw AuditUnavailable("station " + station + " has a trail moved over before (" +
                                       before.text(0, 0).value_or("") + ")");
            }
            if (*s.exec("SELECT count(*) FROM corvel.audit WHERE station = $1", {station}).number(0, 0) > 0)
                throw AuditUnavailable("station " + station +
                                       " has rows there already: move the file before the station writes to the "
                                       "store, or name another station");
            // One block for every id the file ever gave (pruned ones too) and the migrated row: a row's
            // id and refs move by the same offset, and the pruned start stays where it was.
            const int64_t count = rows.back().id + 1;
            const int64_t last =
                *s.exec("SELECT setval('corvel.audit_id', nextval('corvel.audit_id') + $1 - 1)", {count}).number(0, 0);
            const int64_t offset = last - count;
            std::string prev = rows.front().prev;  // 64 zeros, or the hash the newest prune row names
            for (size_t from = 0; from < rows.size(); from += migrateRows) {
                const size_t n = std::min<size_t>(migrateRows, rows.size() - from);
                std::vector<Param> params;
                for (size_t i = from; i < from + n; ++i) {
                    Row r = rows[i];
                    r.id += offset;
                    if (r.ref) *r.ref += offset;
                    r.prev = prev;
                    const std::vector<Column> content = storedContent(r);
                    r.hash = contentHash(prev, content);
                    addStoredParams(params, station, content, r.prev, r.hash);
                    prev = r.hash;
                }
                s.exec(insertRowsSql(n), params);
            }
            Row moved;
            moved.id = last;
            moved.kind = kind::Migrated;
            moved.ref = rows.back().id + offset;
            moved.detail = newest;
            moved.outcome = std::to_string(rows.size()) + " rows";
            const Clock::time_point now = Clock::now();
            moved.time = isoTime(now);
            moved.utcOffsetMinutes = localOffsetMinutes(now);
            moved.prev = prev;
            const std::vector<Column> content = storedContent(moved);
            std::vector<Param> params;
            addStoredParams(params, station, content, prev, contentHash(prev, content));
            s.exec(insertRowsSql(1), params);
            result.rows = static_cast<int64_t>(rows.size());
            result.firstId = rows.front().id + offset;
            result.lastId = last;
        });
    };
    try {
        store.run(body, std::chrono::minutes(10));
    } catch (const StoreError& e) {
        throw AuditUnavailable("Audit trail '" + file + "' cannot be moved to " + into + ": " + e.what());
    } catch (const AuditUnavailable& e) {
        throw AuditUnavailable("Audit trail '" + file + "' cannot be moved to " + into + ": " + e.what());
    }
    result.verified = ServerRows(std::shared_ptr<pgstore::Connection>(&store, [](auto*) {}), station,
                                 std::chrono::minutes(1))
                          .verify();
    return result;
}

}  // namespace corvel::audit
