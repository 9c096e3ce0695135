// The component's hot paths on a measuring station: the one-second tick of a
// steady plan (against a kit that repaints everything), new controller data to
// the screen, and one whole edit written to the embedded controller.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// ---- the floor: only what a tick or an event of new data must do --------------------

// The plan as plain numbers: starts in minutes and switches by cell (index 0 unused).
struct PlainPlan {
    std::array<double, 29> startMinutes{};
    std::array<bool, 29> on{};
    bool operator==(const PlainPlan&) const = default;
};

PlainPlan plainPlan(const PlanValues& plan) {
    PlainPlan p;
    for (int cell = 1; cell <= 28; ++cell) {
        const Date start = plan.times[cell - 1].toDate();
        p.startMinutes[cell] = hourOf(start) * 60.0 + minuteOf(start);
        p.on[cell] = plan.switches[cell - 1].toDouble() >= 0.5;
    }
    return p;
}

// The last shift of the day whose start has passed (shift 1 before the first).
int runningCell(const PlainPlan& plan, Clock& clock) {
    const Date now = clock.now();
    const double minutes = hourOf(now) * 60.0 + minuteOf(now) + secondOf(now) / 60.0;
    const int first = (weekdayOf(now) - 1) * 4;
    int cell = first + 1;
    for (int s = 2; s <= 4; ++s)
        if (minutes > plan.startMinutes[first + s]) cell = first + s;
    return cell;
}

// A steady tick must read the clock, find the running shift among the day's starts,
// and see that the running cell and the plan are those it marked and checked a
// second before; then nothing is to be written.
void BM_TickFloor(benchmark::State& state) {
    testkit::SettableClock clock;
    setSteadyClock(clock);
    PlainPlan shown = plainPlan(steadyPlan(false));
    const PlainPlan checked = shown;
    const int marked = runningCell(shown, clock);
    for (auto _ : state) {
        benchmark::DoNotOptimize(shown);
        const bool steady = runningCell(shown, clock) == marked && shown == checked;
        benchmark::DoNotOptimize(steady);
    }
    state.SetLabel("what a steady tick must do");
}
BENCHMARK(BM_TickFloor)->Unit(benchmark::kMicrosecond);

// An event of new data must take the 84 values of its three ranges, bring each into
// the form the grid shows (two-digit hours and minutes, the target's general number
// form, the switch's picture), and see that each is what the grid shows.
void BM_NewDataFloor(benchmark::State& state) {
    const PlanValues plan = steadyPlan(false);
    const Variant ranges[] = {Variant::array2(4, 7, plan.times), Variant::array2(4, 7, plan.targets),
                              Variant::array2(4, 7, plan.switches)};
    struct ShownCell {
        std::string hours, minutes, target;
        bool on = false;
    };
    std::array<ShownCell, 28> shown;
    for (int i = 0; i < 28; ++i) {
        const Date start = plan.times[i].toDate();
        shown[i] = {twoDigits(hourOf(start)), twoDigits(minuteOf(start)), formatGeneral(plan.targets[i].toDouble()),
                    plan.switches[i].toDouble() >= 0.5};
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(shown);
        int changed = 0;
        for (int i = 0; i < 28; ++i) {
            const Date start = ranges[0].array().items[i].toDate();
            changed += twoDigits(hourOf(start)) != shown[i].hours;
            changed += twoDigits(minuteOf(start)) != shown[i].minutes;
            changed += formatGeneral(ranges[1].array().items[i].toDouble()) != shown[i].target;
            changed += (ranges[2].array().items[i].toDouble() >= 0.5) != shown[i].on;
        }
        benchmark::DoNotOptimize(changed);
    }
    state.SetLabel("what an event of new data must do");
}
BENCHMARK(BM_NewDataFloor)->Unit(benchmark::kMicrosecond);

// The console's report, closed by how far the tick and new data are from their floor.
class FloorDistance : public benchmark::ConsoleReporter {
public:
    // In colour on a terminal, as the library's own console report.
    FloorDistance() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred)
                seconds_[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        distance("steady tick, clean plan", "BM_SteadyTick/0", "BM_TickFloor");
        distance("steady tick, plan with a message", "BM_SteadyTick/1", "BM_TickFloor");
        distance("new data, the same plan again", "BM_NewData/0", "BM_NewDataFloor");
        distance("new data, other targets each time", "BM_NewData/1", "BM_NewDataFloor");
        ConsoleReporter::Finalize();
    }

private:
    void distance(const char* what, const std::string& name, const std::string& floor) {
        auto it = seconds_.find(name), f = seconds_.find(floor);
        if (it == seconds_.end() || f == seconds_.end() || f->second <= 0) return;
        char line[160];
        std::snprintf(line, sizeof line, "distance to the floor, %s: %.1f x (%.3g us : %.3g us)\n", what,
                      it->second / f->second, it->second * 1e6, f->second * 1e6);
        GetOutputStream() << line;
    }
    std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace corvel::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    corvel::bench::FloorDistance console;
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
