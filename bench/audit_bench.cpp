// What the audit trail costs: a key-10 write with and without its rows (intent
// flushed before the first request, a row per block, the read-back row), one
// row by itself, and a store of 100,000 rows answering the history dialog, the
// start of the station and corvel-audit verify. The trail's file lies beside
// the controller table's: both on a tmpfs, or both on the disk.
#include <benchmark/benchmark.h>

#include <optional>

#include "audit/query.h"
#include "audit/store.h"
#include "bench/bench_station.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;
using audit::AuditStore;
using audit::Block;

const audit::Actor anna{"panel-1", "127.0.0.1", "Anna", 3};

fs::path baseFor(bool onDisk) { return onDisk ? fs::path() : memoryFolderBase(); }
const char* where(bool onDisk) { return onDisk ? "files on the disk" : "files in memory (tmpfs)"; }

uintmax_t sizeOf(const fs::path& f) {
    std::error_code ec;
    uintmax_t n = fs::file_size(f, ec);
    return ec ? 0 : n;
}

audit::BlockValues startsOf(const Corvel& c) {
    audit::BlockValues v{};
    for (int i = 0; i < audit::planCells; ++i) v[static_cast<size_t>(i)] = c.shiftTimes(i).serial;
    return v;
}
audit::BlockValues valuesOf(const IndexedArray<double, 0, 27>& a) {
    audit::BlockValues v{};
    for (int i = 0; i < audit::planCells; ++i) v[static_cast<size_t>(i)] = a(i);
    return v;
}

// The whole edit of BM_WholeEdit (press, keypad, mask closed, key 10, new data),
// with the rows the station adds when audited: the cells of every block old ->
// new, the intent before key 10 sends, a row per block and the read-back row.
// Arg 0: audited; arg 1: the files on the disk.
void BM_Key10Write(benchmark::State& state) {
    const bool audited = state.range(0) == 1;
    const bool onDisk = state.range(1) == 1;
    BenchStation::Options options;
    options.tableFolderBase = baseFor(onDisk);
    BenchStation station(options);
    writePlan(*station.table, 1, steadyPlan(false));
    Corvel& c = station.addInstance(1);
    if (!c.planValid() || !c.controllerInputEnabled)
        return state.SkipWithError("the plan is not open for editing");
    ScratchFolder trailFolder(baseFor(onDisk));
    const fs::path file = trailFolder.path() / "audit.sqlite";
    uintmax_t emptySize = 0;
    { AuditStore empty(file.string()); }
    emptySize = sizeOf(file);
    std::optional<AuditStore> trail;
    if (audited) trail.emplace(file.string());
    double hour = 14;
    int64_t writes = 0;
    for (auto _ : state) {
        hour = hour == 14 ? 15 : 14;
        editMondayShift2Hour(c, hour);
        std::optional<audit::WriteRecord> record;
        if (trail) {
            // The members (what the controller has) and the grid (what key 10 sends).
            audit::Plan before{startsOf(c), valuesOf(c.shiftEnableValues), valuesOf(c.shiftTargets)};
            audit::Plan after = before;
            after.start[5] = timeSerial(static_cast<int>(hour), 0, 0).serial;
            record.emplace(trail->beginWrite(anna, 1, before, after));
        }
        c.Fußzeile_TasteClick(10);
        station.queue.drain();
        if (record) {
            for (Block b : {Block::Start, Block::Switch, Block::Target}) record->block(b, true);
            record->readBack(true);
        }
        ++writes;
    }
    if (c.changesPending) return state.SkipWithError("the edit did not reach the controller");
    if (trail) {
        const int64_t rows = trail->rowCount();
        trail.reset();  // checkpointed into the file
        state.counters["bytes/write"] =
            static_cast<double>(sizeOf(file) - emptySize) / static_cast<double>(writes);
        state.counters["rows/write"] = static_cast<double>(rows) / static_cast<double>(writes);
    }
    state.SetLabel(std::string(audited ? "audited, " : "not audited, ") + where(onDisk));
}
BENCHMARK(BM_Key10Write)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

// One row by itself. Arg 0: 0 a login (not flushed), 1 a write's intent with four
// cells (flushed to the disk); arg 1: the file on the disk.
void BM_AuditRow(benchmark::State& state) {
    const bool intent = state.range(0) == 1;
    const bool onDisk = state.range(1) == 1;
    ScratchFolder folder(baseFor(onDisk));
    AuditStore trail((folder.path() / "audit.sqlite").string());
    const std::vector<audit::Change> cells{{6, "start", "06:00", "14:00"},
                                           {6, "switch", "off", "on"},
                                           {6, "target", "1000", "1500"},
                                           {7, "target", "1000", "1500"}};
    for (auto _ : state) {
        if (intent)
            trail.beginWrite(anna, 1, cells);
        else
            trail.login(anna);
    }
    state.SetLabel(std::string(intent ? "intent (flushed), " : "login, ") + where(onDisk));
}
BENCHMARK(BM_AuditRow)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

// A trail of 100,000 rows over four machines, made once on the tmpfs: per round
// a login, a fill, a key-10 write (intent with the plan before it, three blocks,
// read-back), a discard, a change noticed elsewhere and a logout.
constexpr int64_t bigRows = 100'000;
struct BigTrail {
    ScratchFolder folder{memoryFolderBase()};
    std::string file = (folder.path() / "audit.sqlite").string();
    BigTrail() {
        AuditStore trail(file);
        const std::vector<audit::Change> cells{{6, "start", "06:00", "14:00"}, {7, "target", "1000", "1500"}};
        audit::Plan plan;
        plan.start.fill(0.25);
        plan.switches.fill(1);
        plan.target.fill(1000);
        const audit::PlanTexts before = audit::planTexts(plan);
        for (int64_t round = 0; trail.rowCount() < bigRows; ++round) {
            const int machine = static_cast<int>(round % 4) + 1;
            trail.login(anna);
            trail.fill(anna, machine, "ZielAuffuellen", cells);
            audit::WriteRecord w = trail.beginWrite(anna, machine, cells, before);
            for (Block b : {Block::Start, Block::Switch, Block::Target}) w.block(b, true);
            w.readBack(true);
            trail.discard(anna, machine, cells);
            trail.changedElsewhere(machine, cells);
            if (trail.rowCount() < bigRows) trail.logout(anna);
        }
    }
};
BigTrail& bigTrail() {
    static BigTrail trail;
    return trail;
}

// Arg 0: the newest page of machine 1; 1: a page from the middle of its history;
// 2: the newest page of all machines.
void BM_HistoryPage(benchmark::State& state) {
    AuditStore trail(bigTrail().file);
    audit::Query q = audit::parseQuery({{"limit", "50"}});
    if (state.range(0) != 2) q.machine = 1;
    if (state.range(0) == 1) q.before = bigRows / 2;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string body = audit::historyJson(trail, q).dump();
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["rows"] = static_cast<double>(trail.rowCount());
    state.counters["body_bytes"] = static_cast<double>(bytes);
    const char* labels[] = {"machine 1, newest", "machine 1, middle", "all machines, newest"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_HistoryPage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_HistoryCsvPage(benchmark::State& state) {
    AuditStore trail(bigTrail().file);
    audit::Query q = audit::parseQuery({{"machine", "1"}, {"limit", "50"}}, true);
    for (auto _ : state) benchmark::DoNotOptimize(audit::historyCsv(trail, q));
}
BENCHMARK(BM_HistoryCsvPage)->Unit(benchmark::kMillisecond);

// "Open an entry": the week of machine 1 after an entry in the middle.
void BM_VersionAfter(benchmark::State& state) {
    AuditStore trail(bigTrail().file);
    audit::Query q =
        audit::parseQuery({{"machine", "1"}, {"limit", "1"}, {"before", std::to_string(bigRows / 2)}});
    const int64_t entry = trail.rows(q.filter()).at(0).id;
    for (auto _ : state) benchmark::DoNotOptimize(trail.versionAfter(entry));
}
BENCHMARK(BM_VersionAfter)->Unit(benchmark::kMillisecond);

// The station's start: opening the store (with its quick check of the file and
// the prune), and looking for unfinished writes.
void BM_Open(benchmark::State& state) {
    const std::string file = bigTrail().file;
    audit::StoreOptions o;
    o.retention.maxRows = bigRows * 2;
    for (auto _ : state) {
        AuditStore trail(file, o);
        if (!trail.writable()) return state.SkipWithError(trail.problem().c_str());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_UnfinishedWrites(benchmark::State& state) {
    AuditStore trail(bigTrail().file);
    for (auto _ : state) benchmark::DoNotOptimize(trail.unfinishedWrites());
}
BENCHMARK(BM_UnfinishedWrites)->Unit(benchmark::kMillisecond);

void BM_Verify(benchmark::State& state) {
    const std::string file = bigTrail().file;
    for (auto _ : state) {
        audit::VerifyResult r = audit::verifyFile(file);
        if (!r.ok) return state.SkipWithError(r.reason.c_str());
    }
    state.counters["file_MiB"] = static_cast<double>(sizeOf(file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
