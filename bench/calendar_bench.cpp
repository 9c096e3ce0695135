// The calendar page's data and the changeover: 100 machines x 104 weeks read
// from the store and resolved (template or "unchanged", exception days and why,
// changeover state), with and without the JSON the page would get; resolving
// alone; and the decision a steady tick makes while no changeover is due.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "bench/allocation_count.h"
#include "calendar/calendar_store.h"
#include "calendar/changeover.h"
#include "calendar/resolve.h"
#include "platform/linux/scratch_folder.h"

namespace corvel::bench {
namespace {

using namespace calendar;
using benchmark::Counter;

constexpr int machines = 100;
constexpr int weeks = 104;

PlanValues plan(double target) {
    PlanValues p;
    const double starts[] = {6 / 24.0, 14 / 24.0, 22 / 24.0, 6 / 24.0};
    for (size_t i = 0; i < p.start.size(); ++i) {
        p.start[i] = starts[i % 4];
        p.switches[i] = i % 4 == 3 ? 0 : 1;
        p.targets[i] = target;
    }
    return p;
}

// A plant in Bavaria planned two years ahead: every fourth week unchanged, the others
// the plant's template, the machine's own or a plan edited for the week; Christmas
// shutdowns, two bridge days and an imported calendar of a dozen events a year.
struct Plant {
    ScratchFolder folder;
    Instant now;
    std::unique_ptr<CalendarStore> store;
    Week first;

    Plant() {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        now = localInstant(parseDay("2027-01-01"), 8 * 3600);
        first = weeksAfter(weekOf(localDayOf(now)), 1);
        store = openSqliteCalendar(folder.file("calendar.sqlite"), [this] { return now; });
        store->saveSettings({"DE-BY", {}});
        store->saveTemplate(everyMachine, "Normalwoche", plan(1500), "Petra");
        std::vector<int> all;
        for (int m = 1; m <= machines; ++m) {
            all.push_back(m);
            store->saveTemplate(m, "Sonderschicht", plan(1000 + m), "Petra");
        }
        std::vector<Week> normal, own, edited;
        for (int i = 0; i < weeks; ++i) {
            const Week w = weeksAfter(first, i);
            if (i % 4 == 1) normal.push_back(w);
            if (i % 4 == 2) own.push_back(w);
            if (i % 4 == 3) edited.push_back(w);
        }
        store->planWeeks(all, normal, WeekChoice::followTemplate("Normalwoche"), "Petra");
        store->planWeeks(all, own, WeekChoice::followTemplate("Sonderschicht"), "Petra");
        store->planWeeks(all, edited, WeekChoice::edited(plan(1750)), "Otto");
        for (int year : {2027, 2028}) {
            const std::string y = std::to_string(year);
            ExceptionEntry e;
            e.first = parseDay(y + "-12-24");
            e.last = parseDay(y + "-12-31");
            e.note = "Weihnachtspause";
            store->addException(e, "Petra");
            e.first = e.last = parseDay(y + "-05-14");
            e.rule = {DayRule::Kind::LikeTemplateDay, "Normalwoche", 7};
            e.note = "Brückentag";
            store->addException(e, "Petra");
        }
        std::vector<ImportedEvent> events;
        for (int i = 0; i < 24; ++i) {
            const Day d = first.sunday + std::chrono::days(30 * i + 3);
            events.push_back({d, d, "Werksereignis " + std::to_string(i)});
        }
        store->importEvents("werk.ics", events, everyMachine, {}, "Petra");
    }
};

Plant& plant() {
    static Plant p;
    return p;
}

// What the page shows of a week.
nlohmann::json cellOf(const ResolvedWeek& w) {
    nlohmann::json cell = {{"choice", choiceName(w.choice)}, {"state", stateName(w.changeover.state)}};
    if (!w.templateName.empty()) cell["template"] = w.templateName;
    nlohmann::json days = nlohmann::json::array();
    for (int d = 0; d < grid::days; ++d)
        if (const auto& e = w.exceptions[static_cast<size_t>(d)]) days.push_back({{"day", d + 1}, {"why", e->name}});
    if (!days.empty()) cell["exceptions"] = std::move(days);
    return cell;
}

// Read and resolved; arg 1: and the page's JSON built and dumped.
void BM_CalendarPage(benchmark::State& state) {
    Plant& p = plant();
    const bool json = state.range(0) == 1;
    size_t bytes = 0, resolved = 0;
    for (auto _ : state) {
        const CalendarView view(p.store->load(p.first, weeks));
        nlohmann::json page = nlohmann::json::array();
        resolved = 0;
        for (int m = 1; m <= machines; ++m) {
            const std::vector<ResolvedWeek> row = view.weeks(m);
            resolved += row.size();
            if (!json) {
                benchmark::DoNotOptimize(row.data());
                continue;
            }
            nlohmann::json cells = nlohmann::json::array();
            for (const ResolvedWeek& w : row) cells.push_back(cellOf(w));
            page.push_back({{"machine", m}, {"weeks", std::move(cells)}});
        }
        if (json) bytes = page.dump().size();
    }
    state.counters["weeks"] = static_cast<double>(resolved);
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CalendarPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The view built once: resolving the 10,400 weeks alone.
void BM_ResolveWeeks(benchmark::State& state) {
    Plant& p = plant();
    const CalendarView view(p.store->load(p.first, weeks));
    for (auto _ : state)
        for (int m = 1; m <= machines; ++m) benchmark::DoNotOptimize(view.weeks(m).data());
}
BENCHMARK(BM_ResolveWeeks)->Unit(benchmark::kMillisecond);

// The decision a tick asks for the next planned week of a machine: arg 0 a week
// not yet due, arg 1 one whose changeover is due now (the night shift held).
void BM_ChangeoverDecision(benchmark::State& state) {
    Plant& p = plant();
    const bool due = state.range(0) == 1;
    const PlanValues controller = plan(1500), planned = plan(1750);
    ChangeoverInput in;
    in.week = weeksAfter(p.first, 3);
    in.planned = &planned;
    in.controller = controller;
    in.lastKnown = controller;
    in.now = due ? weekStart(in.week) : weekStart(in.week) - std::chrono::hours(30);
    in.running = runningShift(controller, in.now);
    in.stationStarted = p.now;
    const uint64_t before = heapAllocations();
    for (auto _ : state) benchmark::DoNotOptimize(decideChangeover(in));
    state.counters["allocs"] = Counter(static_cast<double>(heapAllocations() - before), Counter::kAvgIterations);
}
BENCHMARK(BM_ChangeoverDecision)->Arg(0)->Arg(1);

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
