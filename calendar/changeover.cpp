#include "calendar/changeover.h"

#include <algorithm>

namespace corvel::calendar {

namespace {

constexpr std::chrono::seconds firstPause{5};
constexpr std::chrono::seconds longestPause{300};

ChangeoverDecision decided(ChangeoverDecision d, ChangeoverAction action, AlarmReason reason = AlarmReason::None) {
    d.action = action;
    d.reason = reason;
    return d;
}

// The plan with the running shift as the controller has it: its cell, and what ends
// it, the next shift's start and the start of the next day's cycle.
PlanValues keepingRunningShift(const PlanValues& planned, const PlanValues& controller, int cell) {
    PlanValues p = planned;
    const size_t i = static_cast<size_t>(cell - 1);
    const size_t next = static_cast<size_t>(cell % grid::cells);
    const size_t nextDay = static_cast<size_t>((i / grid::shiftsPerDay + 1) % grid::days * grid::shiftsPerDay);
    p.start[i] = controller.start[i];
    p.switches[i] = controller.switches[i];
    p.targets[i] = controller.targets[i];
    p.start[next] = controller.start[next];
    p.start[nextDay] = controller.start[nextDay];
    return p;
}

}  // namespace

const char* reasonCode(AlarmReason r) {
    switch (r) {
        case AlarmReason::None:
            return "";
        case AlarmReason::ChangedElsewhere:
            return "changed-elsewhere";
        case AlarmReason::PendingEdits:
            return "pending-edits";
        case AlarmReason::Unreachable:
            return "unreachable";
        case AlarmReason::NoPlan:
            return "no-plan";
    }
    return "";
}

std::chrono::seconds retryPause(int failedAttempts) {
    const int doublings = std::clamp(failedAttempts, 0, 6);
    return std::min(firstPause * (1 << doublings), longestPause);
}

ChangeoverDecision decideChangeover(const ChangeoverInput& in) {
    ChangeoverDecision d;
    const Instant start = weekStart(in.week);
    if (in.now < start) {
        d.at = start;
        return decided(d, ChangeoverAction::NotDue);
    }
    d.missed = start < in.stationStarted;
    if (in.now >= weekStart(weeksAfter(in.week, 1))) return decided(d, ChangeoverAction::Lapsed);
    if (!in.planned) return decided(d, ChangeoverAction::Alarm, AlarmReason::NoPlan);
    const PlanValues& planned = *in.planned;
    if (!in.controller) {
        const Instant firstShift = firstShiftStart(in.week, planned);
        if (in.now >= firstShift) return decided(d, ChangeoverAction::Alarm, AlarmReason::Unreachable);
        d.at = std::min(in.now + retryPause(in.failedAttempts), firstShift);
        return decided(d, ChangeoverAction::Retry);
    }
    const PlanValues& controller = *in.controller;
    if (!in.writeNow && in.pendingEditsAtPanel) return decided(d, ChangeoverAction::Alarm, AlarmReason::PendingEdits);
    if (!in.writeNow && controller != in.lastKnown)
        return decided(d, ChangeoverAction::Alarm, AlarmReason::ChangedElsewhere);
    if (controller == planned) return decided(d, ChangeoverAction::AlreadyInPlace);
    if (in.running && in.now < in.running->end) {
        const PlanValues keeping = keepingRunningShift(planned, controller, in.running->cell);
        if (keeping != planned) {
            d.write = keeping;
            d.heldCell = in.running->cell;
            d.at = in.running->end;
            return decided(d, ChangeoverAction::WriteExceptRunning);
        }
    }
    d.write = planned;
    return decided(d, ChangeoverAction::WriteAll);
}

}  // namespace corvel::calendar
