// The changeover at the start of a planned week, decided as a pure function of
// what the station knows at an instant: no clock of its own, no I/O. The station
// carries the decision out through the path of key 10 (the trail first, compare
// before write, read back) and asks again at the instant the decision names.
//
// The rules, in this order:
// - before the week begins (its Sunday's midnight) nothing is due;
// - once the week has ended it is not written any more (lapsed);
// - a week without a plan to write (its template is missing) is an alarm;
// - a controller that cannot be reached is tried again with a growing pause until
//   the week's first shift starts, and from then on it is an alarm;
// - a panel that holds the machine's authority with pending edits, or a controller
//   whose plan is not the one the station last wrote or read (changed elsewhere),
//   is an alarm, and nothing is written, unless a planner chose to write now;
// - the shift that runs keeps its cells and its end: its own cell in the three
//   blocks, the start of the shift after it and that of the next day's first
//   shift are written once it has ended;
// - otherwise the whole plan is written (or nothing, when the controller holds it).
// A changeover the station missed while it was stopped is decided by the same
// rules when it starts, and the decision says so.
#pragma once

#include <chrono>
#include <optional>

#include "calendar/days.h"
#include "calendar/shifts.h"
#include "machine/planvalues.h"

namespace corvel::calendar {

struct ChangeoverInput {
    Week week;                            // the planned week
    const PlanValues* planned = nullptr;  // its resolved plan; null when it has none
    Instant now;
    std::optional<PlanValues> controller;  // what the controller holds; none: unreachable
    PlanValues lastKnown;                  // what this station last wrote to it or read from it
    bool pendingEditsAtPanel = false;      // a panel holds the machine's authority with pending edits
    std::optional<RunningShift> running;   // the shift the controller runs now, if its plan is known
    int failedAttempts = 0;                // tries so far that found the controller unreachable
    bool writeNow = false;                 // a planner chose to write despite an alarm
    Instant stationStarted;                // when this station started
};

enum class ChangeoverAction {
    NotDue,              // ask again at `at`
    Lapsed,              // the week is over: mark it skipped, write nothing
    AlreadyInPlace,      // the controller holds the plan: mark it written
    WriteAll,            // write `write` now
    WriteExceptRunning,  // write `write` now (the running shift as it is; it may be what the
                         // controller holds, then nothing goes out), ask again at `at`
    Retry,               // the controller is unreachable: try again at `at`
    Alarm,               // write nothing; `reason` says why
};

enum class AlarmReason {
    None,
    ChangedElsewhere,  // the controller's plan is not the one this station last wrote or read
    PendingEdits,      // a panel holds the machine's authority with pending edits
    Unreachable,       // the controller has been unreachable since the week's first shift began
    NoPlan,            // the week has no plan to write (its template is missing)
};
// A stable word per reason ("changed-elsewhere"), stored with the alarm and shown by the pages.
const char* reasonCode(AlarmReason r);

struct ChangeoverDecision {
    ChangeoverAction action = ChangeoverAction::NotDue;
    AlarmReason reason = AlarmReason::None;
    Instant at;           // NotDue: the week's start; Retry: the next try; WriteExceptRunning: the running shift's end
    PlanValues write{};   // WriteAll, WriteExceptRunning: the plan to send now
    int heldCell = 0;     // WriteExceptRunning: the running shift's cell
    bool missed = false;  // the week began while the station was stopped
};

// Pauses between tries at an unreachable controller: 5 s, doubled each time, at most 5 min.
std::chrono::seconds retryPause(int failedAttempts);

ChangeoverDecision decideChangeover(const ChangeoverInput& in);

}  // namespace corvel::calendar
