// The calendar in the station (host/calendar/): GET /api/calendar for 100 machines
// x 104 weeks as the station answers it (the store read, every week resolved, the
// body built), and the changeover timer's turn while no changeover is due: what a
// steady station adds to its tick. The demo project with 100 machines, its files
// on a tmpfs; no timer fires by itself (the turn is called).
#include <benchmark/benchmark.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "bench/allocation_count.h"
#include "bench/bench_station.h"
#include "calendar/days.h"
#include "dataserver/embedded.h"
#include "host/calendar/calendar.h"
#include "host/project/project.h"
#include "host/station/station.h"
#include "host/station/tablecells.h"
#include "host/threads/uiloop.h"
#include "persistence/sqlite/sqlite_presets.h"
#include "platform/linux/environment.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using benchmark::Counter;

constexpr int machines = 100;
constexpr int weeks = 104;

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

// Every day 06:00, 14:00, 22:00 on, shift 4 off.
corvel::PlanValues threeShifts(double target) {
    corvel::PlanValues p;
    for (size_t i = 0; i < p.start.size(); ++i) {
        p.start[i] = (i % 4 == 0 ? 6 : i % 4 == 1 ? 14 : i % 4 == 2 ? 22 : 6) / 24.0;
        p.switches[i] = i % 4 == 3 ? 0 : 1;
        p.targets[i] = target;
    }
    return p;
}

struct CalendarStation {
    CalendarStation() : folder(memoryFolderBase()) {
        fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo", folder.path(), fs::copy_options::recursive);
        fs::remove(folder.path() / "Corvel/Corvel.mdb");
        createPresetDatabase(folder.path() / "Corvel/Corvel.mdb");
        json variables = json::parse(std::ifstream(folder.path() / "host/variables.json"));
        variables["parameter<.maschinenanzahl>"] = machines;
        std::ofstream(folder.path() / "host/variables.json") << variables.dump();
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
        // Every machine planned 104 weeks ahead: every fourth week unchanged, the others the template.
        calendar::CalendarStore& store = station->calendar().store();
        store.saveTemplate(0, "Normalwoche", threeShifts(1000), "bench");
        std::vector<int> all;
        for (int m = 1; m <= machines; ++m) all.push_back(m);
        const calendar::Week next = calendar::weeksAfter(calendar::weekOf(calendar::localDayOf(station->wallNow())), 1);
        first = next;
        std::vector<calendar::Week> planned;
        for (int w = 0; w < weeks; ++w)
            if (w % 4 != 3) planned.push_back(calendar::weeksAfter(next, w));
        store.planWeeks(all, planned, calendar::WeekChoice::followTemplate("Normalwoche"), "bench");
        station->calendar().reschedule();
    }
    ~CalendarStation() { station.reset(); }

    ScratchFolder folder;
    StillLoop loop;
    std::shared_ptr<dataserver::ControllerTable> table;
    std::unique_ptr<dataserver::EmbeddedDataServerFactory> factory;
    SqlitePresetEngine presets;
    std::unique_ptr<host::TableCells> cells;
    std::unique_ptr<host::Station> station;
    calendar::Week first;
};

void BM_StationCalendarOverview(benchmark::State& state) {
    if (memoryFolderBase().empty()) return state.SkipWithError("no tmpfs");
    CalendarStation s;
    const host::QueryParameters q = {{"from", calendar::weekText(s.first)}, {"weeks", std::to_string(weeks)}};
    size_t bytes = 0;
    for (auto _ : state) {
        host::Reply r = s.station->calendar().overview(q);
        if (r.status != 200) return state.SkipWithError(r.body.dump().c_str());
        bytes = r.body.dump().size();
    }
    state.counters["weeks"] = machines * weeks;
    state.counters["body bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StationCalendarOverview)->Unit(benchmark::kMillisecond);

void BM_StationCalendarSteadyTurn(benchmark::State& state) {
    if (memoryFolderBase().empty()) return state.SkipWithError("no tmpfs");
    CalendarStation s;
    s.station->calendar().check();  // the first turn arms what is due next
    const uint64_t before = heapAllocations();
    for (auto _ : state) s.station->calendar().check();
    state.counters["allocs"] = Counter(static_cast<double>(heapAllocations() - before), Counter::kAvgIterations);
}
BENCHMARK(BM_StationCalendarSteadyTurn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
