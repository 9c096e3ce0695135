// A plant in one host process: N component instances on one module state, each
// showing one of the 29 machines' steady plans, all ticking once a second.
// One iteration is one simulated second. Memory is that of the whole process,
// so each N is best run in a process of its own (bench/run does).
#include <benchmark/benchmark.h>

#include "bench/bench_station.h"

namespace corvel::bench {
namespace {

using benchmark::Counter;

constexpr int machines = 29;

// Before any benchmark ran: later runs of the function reuse what earlier ones freed.
const double residentAtStart = residentBytes();

void BM_PlantSecond(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    BenchStation::Options options;
    options.tableFolderBase = memoryFolderBase();
    BenchStation station(options);
    for (int m = 1; m <= machines; ++m)
        writePlan(*station.table, static_cast<int16_t>(m), steadyPlan(false, 100.0 * m));
    station.queue.clear();
    for (int i = 0; i < n; ++i) {
        Corvel& c = station.addInstance(static_cast<int16_t>(i % machines + 1));
        if (!c.planValid()) return state.SkipWithError("an instance got no plan");
        c.screen().takeChanges();  // as a host does once it has sent them
    }
    const double residentAfter = residentBytes();
    // What one instance's controls hold: the property stores are most of its memory.
    double widgets = 0, properties = 0;
    for (const auto& w : station.instances().front()->screen().widgets()) {
        widgets += 1;
        properties += static_cast<double>(w.properties().size());
    }

    const double cpuBefore = processCpuSeconds();
    for (auto _ : state)
        for (auto& c : station.instances()) c->Timer_Timer();
    const double cpu = processCpuSeconds() - cpuBefore;

    state.counters["instances"] = n;
    state.counters["controls/instance"] = widgets;
    state.counters["properties/instance"] = properties;
    // CPU time per simulated second over the one second it stands for.
    state.counters["cpu_share"] = Counter(cpu, Counter::kAvgIterations);
    state.counters["rss_MiB"] = residentAfter / (1024.0 * 1024.0);
    state.counters["rss_start_MiB"] = residentAtStart / (1024.0 * 1024.0);
    state.counters["rss_KiB/instance"] = (residentAfter - residentAtStart) / 1024.0 / n;
}
BENCHMARK(BM_PlantSecond)->Arg(1)->Arg(29)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
