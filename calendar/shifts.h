// A week's plan as real shifts: when each of the 28 starts and ends in the
// station's local time, and which one runs at an instant.
//
// The rules are the shift clock's: a day's cycle begins with its shift 1 (before
// that the day before is still running); a shift that starts earlier than the one
// before it starts after midnight, and so does every later shift of that day; a
// shift ends where the next one starts (Saturday's shift 4 at the next week's
// first shift). Shift 1 runs from its start on, a later shift once its start has
// passed. Start times count in whole minutes, as the grid shows them. Across a
// change of the clock a shift keeps its cells and is an hour shorter or longer.
#pragma once

#include <array>
#include <optional>

#include "calendar/days.h"
#include "machine/planvalues.h"
#include "platform/design_facts.h"

namespace corvel::calendar {

struct Shift {
    int cell = 0;  // 1 to 28: (day - 1) * 4 + shift
    Day day;       // the date of its day in the grid (a shift after midnight starts the day after)
    Instant start;
    Instant end;  // never before start
    bool on = false;
    double target = 0;
};

using WeekShifts = std::array<Shift, grid::cells>;

// The shifts of a week under a plan; the last ends at the first shift of the week
// after under `next` (the same plan when the week after keeps it).
WeekShifts shiftsOfWeek(Week week, const PlanValues& plan, const PlanValues& next);
inline WeekShifts shiftsOfWeek(Week week, const PlanValues& plan) { return shiftsOfWeek(week, plan, plan); }

// When the week's first shift starts.
Instant firstShiftStart(Week week, const PlanValues& plan);

// The shift that runs at an instant under a plan that repeats every week, as the
// controller runs it: its week, its cell, when it started and when it ends.
struct RunningShift {
    Week week;
    int cell = 0;
    Instant start;
    Instant end;
};
RunningShift runningShift(const PlanValues& plan, Instant at);

}  // namespace corvel::calendar
