// The component's hot paths on a measuring station: the one-second tick of a
// steady plan (against a kit that repaints everything), new controller data to
// the screen, and one whole edit written to the embedded controller.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bench/allocation_count.h"
#include "bench/bench_station.h"
#include "bench/file_opens.h"

namespace corvel::bench {
namespace {

using benchmark::Counter;

Counter perIteration(double total) { return Counter(total, Counter::kAvgIterations); }

// Changed screen properties since the last call: what a host would send. The
// timer's Enabled is no screen property.
double screenChanges(Corvel& c) {
    double n = 0;
    for (const auto& change : c.screen().takeChanges()) n += change.widget == &c.Timer ? 0 : 1;
    return n;
}

// Writes of one tick, told apart: the timer's own stop and restart is no screen property.
struct TickWrites {
    double screen = 0;
    double timer = 0;
};

TickWrites classifyOneTick(Corvel& c) {
    Screen& s = c.screen();
    s.clearJournal();
    s.setRecording(true);
    c.Timer_Timer();
    s.setRecording(false);
    TickWrites w;
    for (const auto& write : s.journal()) (write.widget == &c.Timer ? w.timer : w.screen) += 1;
    s.clearJournal();
    return w;
}

// Every property a tick governs, written again with the value it has: what a
// kit without the compare-first rule does on every tick.
void repaintEverything(Corvel& c) {
    auto again = [](Widget& w, Prop p) { w.set(p, w.get(p)); };
    for (int i = 1; i <= 14; ++i) again(c.SoSa(i), Prop::BackColor);
    for (int i = 1; i <= 8; ++i) again(c.Schicht(i), Prop::BackColor);
    for (int cell = 1; cell <= 28; ++cell) {
        again(c.DoppelPunkt(cell), Prop::BackColor);
        again(c.Stunden(cell), Prop::BackColor);
        again(c.Minuten(cell), Prop::BackColor);
        again(c.Sollwert(cell), Prop::BackColor);
    }
    for (int mark = 1; mark <= 2; ++mark)
        for (Prop p : {Prop::Left, Prop::Top, Prop::Visible}) again(c.Shape(mark), p);
    again(c.FehlerText, Prop::Text);
    again(c.FehlerText, Prop::Visible);
}

// What a stretch of the measurement cost beside its time: heap allocations, text
// lookups at the language selector and files (folders included) opened.
struct Costs {
    uint64_t allocations = 0;
    int lookups = 0;
    uint64_t opens = 0;
};
Costs costsNow(BenchStation& station) {
    return {heapAllocations(), station.kit.language.lookups, fileOpens()};
}
void reportCosts(benchmark::State& state, const Costs& before, const Costs& after, const char* unit) {
    const std::string u = unit;
    state.counters["allocs/" + u] = perIteration(static_cast<double>(after.allocations - before.allocations));
    state.counters["lookups/" + u] = perIteration(after.lookups - before.lookups);
    state.counters["opens/" + u] = perIteration(static_cast<double>(after.opens - before.opens));
}

void reportTick(benchmark::State& state, Corvel& c, const TickWrites& one) {
    state.counters["writes/tick"] = perIteration(static_cast<double>(c.screen().writeCount()));
    state.counters["screen_writes/tick"] = one.screen;
    state.counters["timer_writes/tick"] = one.timer;
}

// Arg 0: a clean plan; arg 1: a plan whose check shows a message.
void BM_SteadyTick(benchmark::State& state) {
    const bool withError = state.range(0) == 1;
    BenchStation station;
    writePlan(*station.table, 1, steadyPlan(withError));
    Corvel& c = station.addInstance(1);
    if (!c.planValid()) return state.SkipWithError("the plan did not arrive");
    if (c.FehlerText.visible() != withError) return state.SkipWithError("unexpected check result");
    c.Timer_Timer();  // settle: everything a tick paints is painted
    const TickWrites one = classifyOneTick(c);
    c.screen().resetWriteCount();
    const Costs before = costsNow(station);
    for (auto _ : state) c.Timer_Timer();
    const Costs after = costsNow(station);
    reportTick(state, c, one);
    reportCosts(state, before, after, "tick");
    state.SetLabel(withError ? "plan with a message" : "clean plan");
}
BENCHMARK(BM_SteadyTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The baseline: the same tick on a kit that writes every property it governs.
void BM_NaiveTick(benchmark::State& state) {
    const bool withError = state.range(0) == 1;
    BenchStation station;
    writePlan(*station.table, 1, steadyPlan(withError));
    Corvel& c = station.addInstance(1);
    if (!c.planValid()) return state.SkipWithError("the plan did not arrive");
    c.Timer_Timer();
    c.screen().resetWriteCount();
    for (auto _ : state) {
        c.Timer_Timer();
        repaintEverything(c);
    }
    state.counters["writes/tick"] = perIteration(static_cast<double>(c.screen().writeCount()));
    state.SetLabel(withError ? "plan with a message" : "clean plan");
}
BENCHMARK(BM_NaiveTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// StaticDcs_OnNewData to the end of WerteZeigen, with the grid following every
// event. Arg 0: the controller sends the same plan again; arg 1: other targets
// each time (written to the table outside the measurement).
void BM_NewData(benchmark::State& state) {
    const bool changing = state.range(0) == 1;
    BenchStation::Options options;
    options.tableFolderBase = memoryFolderBase();
    options.timeInputAllowed = false;
    BenchStation station(options);
    const PlanValues plans[] = {steadyPlan(false, 1000), steadyPlan(false, 2000)};
    writePlan(*station.table, 1, plans[0]);
    Corvel& c = station.addInstance(1);
    if (!c.planValid()) return state.SkipWithError("the plan did not arrive");
    c.screen().resetWriteCount();
    c.screen().takeChanges();
    // A plant's project was written long before: files changed within the file
    // system's clock step are looked at again each time, so let the new one settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double changes = 0;
    int next = 1;
    // Files opened and allocations are counted over the events only, not the table writes.
    Costs spent{};
    for (auto _ : state) {
        if (changing) {
            state.PauseTiming();
            writePlan(*station.table, 1, plans[next]);
            next = 1 - next;
            station.queue.clear();  // the event is raised below, under the clock
            state.ResumeTiming();
        }
        const Costs before = costsNow(station);
        c.StaticDcs_OnNewData();
        const Costs after = costsNow(station);
        spent.allocations += after.allocations - before.allocations;
        spent.lookups += after.lookups - before.lookups;
        spent.opens += after.opens - before.opens;
        if (changing) {
            state.PauseTiming();
            changes += screenChanges(c);
            state.ResumeTiming();
        }
    }
    if (c.Ziel(1).text() != "1001" && c.Ziel(1).text() != "2001")
        return state.SkipWithError("the targets were not shown");
    state.counters["writes/event"] = perIteration(static_cast<double>(c.screen().writeCount()));
    if (!changing) changes = screenChanges(c);
    state.counters["changes/event"] = perIteration(changes);
    reportCosts(state, Costs{}, spent, "event");
    state.SetLabel(changing ? "other targets each time" : "the same plan again");
}
BENCHMARK(BM_NewData)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Press on Monday shift 2's hour, enter a value, close the mask, key 10: three
// block writes reach the controller table (and its file) and the posted
// new-data events run. Arg 0: the table file on a tmpfs; arg 1: on the disk.
void BM_WholeEdit(benchmark::State& state) {
    const bool onDisk = state.range(0) == 1;
    BenchStation::Options options;
    options.tableFolderBase = onDisk ? std::filesystem::path() : memoryFolderBase();
    BenchStation station(options);
    writePlan(*station.table, 1, steadyPlan(false));
    Corvel& c = station.addInstance(1);
    if (!c.planValid() || !c.controllerInputEnabled)
        return state.SkipWithError("the plan is not open for editing");
    c.screen().resetWriteCount();
    double hour = 14;
    for (auto _ : state) {
        hour = hour == 14 ? 15 : 14;
        editMondayShift2Hour(c, hour);
        c.Fußzeile_TasteClick(10);
        station.queue.drain();
    }
    const Variant written = station.table->values("M01_pp!c20")[0];
    if (!(written == Variant(timeSerial(static_cast<int>(hour), 0, 0))) || c.changesPending)
        return state.SkipWithError("the edit did not reach the controller");
    state.counters["writes/edit"] = perIteration(static_cast<double>(c.screen().writeCount()));
    state.SetLabel(onDisk ? "table file on the disk" : "table file in memory (tmpfs)");
}
BENCHMARK(BM_WholeEdit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
