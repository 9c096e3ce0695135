// A key-10 write through the station (host/), with its audit trail and without:
// the demo project on a tmpfs (or the disk), the edit of Monday shift 2's hour
// as a display sends it (press, keypad value, end of input) and key 10, each
// answered before the next; the trail's rows of it: the authority taken, the
// intent flushed before the first request, a row per block, the read-back and
// the authority given back. And the same on the plant's PostgreSQL store: a
// server of Debian's started by the benchmark on the disk, with fsync and
// synchronous commit as a production server keeps them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/bench_station.h"
#include "dataserver/embedded.h"
#include "host/project/project.h"
#include "host/station/station.h"
#include "host/station/tablecells.h"
#include "host/threads/uiloop.h"
#include "persistence/sqlite/sqlite_presets.h"
#include "platform/linux/environment.h"
#include "tests/support/servers.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Posted work runs when the station runs it (after each event); no timer fires.
class StillLoop : public host::UiLoop {
public:
    class Timer : public host::UiTimer {
    public:
        void start(std::chrono::milliseconds, std::function<void()>) override {}
        void cancel() override {}
    };
    std::unique_ptr<host::UiTimer> makeTimer() override { return std::make_unique<Timer>(); }

protected:
    void wake() override {}
};

struct TrailStation {
    // store: the station's `store` setting ("": the demo's, its SQLite file).
    explicit TrailStation(bool onDisk, const std::string& store = "") : folder(onDisk ? fs::path() : memoryFolderBase()) {
        fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo", folder.path(), fs::copy_options::recursive);
        if (!store.empty()) {
            const fs::path file = folder.path() / "host/station.json";
            json settings = json::parse(host::readFile(file));
            settings.update({{"store", store}, {"station", "bench"}});
            std::ofstream(file) << settings.dump();
        }
        fs::remove(folder.path() / "Corvel/Corvel.mdb");
        createPresetDatabase(folder.path() / "Corvel/Corvel.mdb");
        host::Project project = host::loadProject(folder.path());
        LinuxSettings layers;
        layers.projectDir = project.root;
        layers.ownFileName = project.settings.ocxName;
        Environment env = makeLinuxEnvironment(layers);
        table = host::openControllerTable(project, [this](std::function<void()> job) { loop.post(std::move(job)); });
        factory = std::make_unique<dataserver::EmbeddedDataServerFactory>(table);
        env.dataServers = factory.get();
        env.database = &presets;
        cells = std::make_unique<host::TableCells>(*table);
        station = std::make_unique<host::Station>(std::move(project), std::move(env), loop, cells.get());
        station->start();
        loop.runPosted();
        for (const auto& d : std::vector<host::Dialog>(station->dialogs().open())) station->dialogs().close(d.id);
        event({{"control", "Login"}, {"pin", "1111"}});  // the demo's operator: the demo's own level edits nothing
    }
    ~TrailStation() { station.reset(); }

    void event(const json& body) {
        host::Reply r = station->event(body);
        if (r.status != 200) throw std::runtime_error("event refused: " + r.body.dump());
    }
    // Monday shift 2 to the hour, and key 10.
    void write(int hour) {
        event({{"control", "Stunden"}, {"index", 6}, {"event", "MouseDown"}});
        event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", hour}});
        event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}});
        event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}});
    }

    ScratchFolder folder;
    StillLoop loop;
    std::shared_ptr<dataserver::ControllerTable> table;
    std::unique_ptr<dataserver::EmbeddedDataServerFactory> factory;
    SqlitePresetEngine presets;
    std::unique_ptr<host::TableCells> cells;
    std::unique_ptr<host::Station> station;
};

// Arg 0: audited; arg 1: the files on the disk.
void BM_StationKey10Write(benchmark::State& state) {
    const bool audited = state.range(0) != 0, onDisk = state.range(1) != 0;
    if (!onDisk && memoryFolderBase().empty()) {
        state.SkipWithError("no tmpfs");
        return;
    }
    TrailStation s(onDisk);
    if (!audited) s.station->trailRecorder().closeForMeasurement();
    int64_t rowsBefore = audited ? s.station->trail()->rowCount() : 0;
    int hour = 14;
    for (auto _ : state) {
        s.write(hour);
        hour = hour == 14 ? 15 : 14;
    }
    if (audited)
        state.counters["rows/write"] =
            static_cast<double>(s.station->trail()->rowCount() - rowsBefore) / static_cast<double>(state.iterations());
    state.SetLabel(std::string(audited ? "audited, " : "not audited, ") + (onDisk ? "files on the disk" : "files in memory (tmpfs)"));
}
BENCHMARK(BM_StationKey10Write)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The audited write with the trail on the plant's store; the project's files on the disk.
// Arg 0: one write after the other; 1: each after the rows of the last one are on the
// server (an operator's pace: the intent waits for no row before it).
void BM_StationKey10WriteOnPostgres(benchmark::State& state) {
    const bool settled = state.range(0) != 0;
    static testing::PostgresServer server{testing::PostgresOptions{.durable = true}};
    TrailStation s(true, server.uri(server.createDatabase("bench")));
    s.write(15);  // the schema made and the first ids reserved
    const int64_t rowsBefore = s.station->trail()->rowCount();
    int hour = 14;
    for (auto _ : state) {
        if (settled) {
            state.PauseTiming();
            while (s.station->trail()->waitingRows() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
            state.ResumeTiming();
        }
        s.write(hour);
        hour = hour == 14 ? 15 : 14;
    }
    state.counters["rows/write"] =
        static_cast<double>(s.station->trail()->rowCount() - rowsBefore) / static_cast<double>(state.iterations());
    state.SetLabel(std::string("audited on PostgreSQL, files on the disk") + (settled ? ", each write settled" : ""));
}
BENCHMARK(BM_StationKey10WriteOnPostgres)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
