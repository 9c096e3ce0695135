// One audited row with its commit: on the station's SQLite trail (audit/) and on
// a PostgreSQL server on the same machine, through the store's worker thread as
// the station would use it (the row's id from the sequence, its hash, the
// insert). Both on the disk; the server keeps fsync and synchronous commit as a
// production server does, so every commit waits for its WAL to reach the disk.
// Arg 0: a login (SQLite does not wait for the disk), 1: a write's intent
// (flushed on both).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "audit/store.h"
#include "pgstore/connection.h"
#include "pgstore/schema.h"
#include "platform/linux/scratch_folder.h"
#include "tests/support/servers.h"

namespace corvel::bench {
namespace {

using namespace std::chrono_literals;

const audit::Actor anna{"panel-1", "127.0.0.1", "Anna", 3};
const std::vector<audit::Change> cells{{6, "start", "06:00", "14:00"},
                                       {6, "switch", "off", "on"},
                                       {6, "target", "1000", "1500"},
                                       {7, "target", "1000", "1500"}};

// The server and a migrated store, made once for every benchmark of the program.
struct Store {
    testing::PostgresServer server{testing::PostgresOptions{.durable = true}};
    std::string database = server.createDatabase("bench");
    pgstore::Connection connection{[&] {
        pgstore::StoreSettings s;
        s.uri = server.uri(database);
        s.pingInterval = 0ms;
        return s;
    }()};
    Store() {
        connection.run([](pgstore::Session& s) { pgstore::migrate(s, "bench"); }, 30s);
    }
};
Store& store() {
    static Store s;
    return s;
}

audit::Row rowOf(bool intent) {
    audit::Row r;
    r.time = audit::isoTime(audit::Clock::now());
    r.utcOffsetMinutes = 60;
    r.kind = intent ? audit::kind::WriteIntent : audit::kind::Login;
    r.panel = anna.panel;
    r.client = anna.client;
    r.operatorName = anna.operatorName;
    r.level = anna.level;
    if (intent) {
        r.machine = 1;
        r.changes = cells;
    }
    return r;
}

void BM_AuditRowOnSqlite(benchmark::State& state) {
    const bool intent = state.range(0) == 1;
    ScratchFolder folder;
    audit::AuditStore trail((folder.path() / "audit.sqlite").string());
    for (auto _ : state) {
        if (intent)
            trail.beginWrite(anna, 1, cells);
        else
            trail.login(anna);
    }
    state.SetLabel(intent ? "intent (flushed), SQLite on the disk" : "login, SQLite on the disk");
}
BENCHMARK(BM_AuditRowOnSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AuditRowOnPostgres(benchmark::State& state) {
    const bool intent = state.range(0) == 1;
    Store& s = store();
    std::string prev(64, '0');
    // A chain of its own for each run: the benchmark library calls this more than once.
    static int runs = 0;
    const std::string station = "bench-" + std::to_string(++runs);
    for (auto _ : state) {
        audit::Row r = rowOf(intent);
        prev = s.connection.run(
            [&](pgstore::Session& session) {
                r.id = *session.exec("SELECT nextval('corvel.audit_id')").number(0, 0);
                r.prev = prev;
                r.hash = audit::rowHash(r);
                session.exec(
                    "INSERT INTO corvel.audit (id, station, time, utc_offset, kind, panel, client, operator, level,"
                    " machine, ref, outcome, detail, changes, plan, prev, hash)"
                    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)",
                    {r.id, station, r.time, r.utcOffsetMinutes, r.kind, r.panel, r.client, r.operatorName, r.level,
                     r.machine, r.ref, std::nullopt, std::nullopt,
                     // Text of the size the trail stores for the cells.
                     r.changes.empty() ? std::optional<std::string>() : audit::describeChanges(r.changes),
                     std::nullopt, r.prev,
                     r.hash});
                return r.hash;
            },
            30s);
    }
    state.SetLabel(intent ? "intent, PostgreSQL on the same machine, on the disk"
                          : "login, PostgreSQL on the same machine, on the disk");
}
BENCHMARK(BM_AuditRowOnPostgres)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
