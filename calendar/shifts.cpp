#include "calendar/shifts.h"

#include <cmath>

namespace corvel::calendar {

namespace {

constexpr long long secondsPerDay = 86400;
constexpr int shifts = grid::shiftsPerDay;

// A start as the grid shows it: the day fraction in whole minutes.
long long startSeconds(double dayFraction) { return std::llround(dayFraction * 1440.0) * 60; }

size_t indexOf(int day, int shift) { return static_cast<size_t>((day - 1) * shifts + shift - 1); }

// The four starts of a day in seconds after its midnight, each later shift that is
// earlier than the one before moved to the next day.
std::array<long long, shifts> dayStarts(const PlanValues& plan, int day) {
    std::array<long long, shifts> s{};
    for (int k = 0; k < shifts; ++k) s[static_cast<size_t>(k)] = startSeconds(plan.start[indexOf(day, k + 1)]);
    for (size_t k = 1; k < s.size(); ++k)
        if (s[k] < s[k - 1]) s[k] += secondsPerDay;
    return s;
}

Instant firstStartOn(Day date, const PlanValues& plan, int day) { return localInstant(date, dayStarts(plan, day)[0]); }

}  // namespace

Instant firstShiftStart(Week week, const PlanValues& plan) { return firstStartOn(week.sunday, plan, 1); }

WeekShifts shiftsOfWeek(Week week, const PlanValues& plan, const PlanValues& next) {
    WeekShifts out{};
    for (int day = 1; day <= grid::days; ++day) {
        const Day date = dayOf(week, day);
        const auto starts = dayStarts(plan, day);
        for (int s = 1; s <= shifts; ++s) {
            Shift& shift = out[indexOf(day, s)];
            shift.cell = static_cast<int>(indexOf(day, s)) + 1;
            shift.day = date;
            shift.start = localInstant(date, starts[static_cast<size_t>(s - 1)]);
            shift.on = plan.switches[indexOf(day, s)] != 0;
            shift.target = plan.targets[indexOf(day, s)];
        }
    }
    for (size_t i = 0; i + 1 < out.size(); ++i) out[i].end = std::max(out[i].start, out[i + 1].start);
    Shift& last = out.back();
    last.end = std::max(last.start, firstShiftStart(weeksAfter(week, 1), next));
    return out;
}

RunningShift runningShift(const PlanValues& plan, Instant at) {
    Day date = localDayOf(at);
    int day = weekdayOf(date);
    if (at < firstStartOn(date, plan, day)) {  // the day before is still running
        date -= std::chrono::days(1);
        day = day == 1 ? grid::days : day - 1;
    }
    const auto starts = dayStarts(plan, day);
    int current = 1;
    for (int s = 2; s <= shifts; ++s)
        if (at > localInstant(date, starts[static_cast<size_t>(s - 1)])) current = s;
    RunningShift r;
    r.week = weekOf(date);
    r.cell = static_cast<int>(indexOf(day, current)) + 1;
    r.start = localInstant(date, starts[static_cast<size_t>(current - 1)]);
    r.end = current < shifts ? localInstant(date, starts[static_cast<size_t>(current)])
                             : firstStartOn(date + std::chrono::days(1), plan, day % grid::days + 1);
    r.end = std::max(r.end, r.start);
    return r;
}

}  // namespace corvel::calendar
