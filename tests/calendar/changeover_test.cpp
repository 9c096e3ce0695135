// The changeover decision, rule by rule: when it is due, what is written, what
// waits for the running shift, when the station retries and when it alarms.
#include "calendar/changeover.h"

#include <functional>

#include "tests/calendar/calendar_fixture.h"

namespace corvel::calendar::testing {
namespace {

using Action = ChangeoverAction;
using Reason = AlarmReason;

// What the controller runs until the week changes, and the week planned after it.
struct Situation {
    PlanValues controllerPlan = threeShifts();
    PlanValues planned = threeShifts();
    bool unreachable = false;
    bool changedElsewhere = false;
    bool pendingEdits = false;
    bool writeNow = false;
    bool noPlan = false;
    int failedAttempts = 0;
    std::string stationStarted = "2027-01-01 08:00";
};

ChangeoverDecision decide(const char* sunday, const std::string& now, const Situation& s) {
    ChangeoverInput in;
    in.week = week(sunday);
    in.planned = s.noPlan ? nullptr : &s.planned;
    in.now = localAt(now);
    if (!s.unreachable) in.controller = s.controllerPlan;
    in.lastKnown = s.controllerPlan;
    if (s.changedElsewhere) in.lastKnown.targets[5] += 1;
    in.pendingEditsAtPanel = s.pendingEdits;
    if (!s.unreachable) in.running = runningShift(s.controllerPlan, in.now);
    in.failedAttempts = s.failedAttempts;
    in.writeNow = s.writeNow;
    in.stationStarted = localAt(s.stationStarted);
    return decideChangeover(in);
}

// Every target of the week planned anew.
Situation newTargets() {
    Situation s;
    for (double& t : s.planned.targets) t += 5;
    return s;
}

TEST(Changeover, EachRuleDecides) {
    const auto with = [](std::function<void(Situation&)> change) {
        Situation s = newTargets();
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        const char* sunday;
        const char* now;
        Situation situation;
        Action action;
        Reason reason;
        const char* at;  // "" when the decision names no instant
        int heldCell;
    } cases[] = {
        {"before the week", "2027-05-09", "2027-05-08 23:59:59", newTargets(), Action::NotDue, Reason::None,
         "2027-05-09 00:00:00 +0200", 0},
        {"at midnight the night shift runs on", "2027-05-09", "2027-05-09 00:00", newTargets(),
         Action::WriteExceptRunning, Reason::None, "2027-05-09 06:00:00 +0200", 27},
        {"nothing of the night shift changes", "2027-05-09", "2027-05-09 00:00",
         with([](Situation& s) { s.planned.targets[26] = s.controllerPlan.targets[26]; }), Action::WriteAll,
         Reason::None, "", 0},
        {"after the night shift", "2027-05-09", "2027-05-09 06:00", newTargets(), Action::WriteExceptRunning,
         Reason::None, "2027-05-09 14:00:00 +0200", 1},
        {"the controller holds the plan", "2027-05-09", "2027-05-09 00:00",
         with([](Situation& s) { s.planned = s.controllerPlan; }), Action::AlreadyInPlace, Reason::None, "", 0},
        {"changed elsewhere", "2027-05-09", "2027-05-09 00:00", with([](Situation& s) { s.changedElsewhere = true; }),
         Action::Alarm, Reason::ChangedElsewhere, "", 0},
        {"changed elsewhere, a planner writes now", "2027-05-09", "2027-05-09 00:00",
         with([](Situation& s) { s.changedElsewhere = s.writeNow = true; }), Action::WriteExceptRunning, Reason::None,
         "2027-05-09 06:00:00 +0200", 27},
        {"pending edits at a panel", "2027-05-09", "2027-05-09 00:00",
         with([](Situation& s) { s.pendingEdits = true; }), Action::Alarm, Reason::PendingEdits, "", 0},
        {"pending edits, a planner writes now", "2027-05-09", "2027-05-09 07:00",
         with([](Situation& s) { s.pendingEdits = s.writeNow = true; }), Action::WriteExceptRunning, Reason::None,
         "2027-05-09 14:00:00 +0200", 1},
        {"unreachable at midnight", "2027-05-09", "2027-05-09 00:00", with([](Situation& s) { s.unreachable = true; }),
         Action::Retry, Reason::None, "2027-05-09 00:00:05 +0200", 0},
        {"unreachable, the fourth try", "2027-05-09", "2027-05-09 01:00",
         with([](Situation& s) { s.unreachable = true, s.failedAttempts = 3; }), Action::Retry, Reason::None,
         "2027-05-09 01:00:40 +0200", 0},
        {"unreachable, the pause ends at the first shift", "2027-05-09", "2027-05-09 05:58",
         with([](Situation& s) { s.unreachable = true, s.failedAttempts = 20; }), Action::Retry, Reason::None,
         "2027-05-09 06:00:00 +0200", 0},
        {"unreachable when the first shift begins", "2027-05-09", "2027-05-09 06:00",
         with([](Situation& s) { s.unreachable = true; }), Action::Alarm, Reason::Unreachable, "", 0},
        {"unreachable beats pending edits", "2027-05-09", "2027-05-09 00:00",
         with([](Situation& s) { s.unreachable = s.pendingEdits = true; }), Action::Retry, Reason::None,
         "2027-05-09 00:00:05 +0200", 0},
        {"no plan to write", "2027-05-09", "2027-05-09 00:00", with([](Situation& s) { s.noPlan = true; }),
         Action::Alarm, Reason::NoPlan, "", 0},
        {"the week is over", "2027-05-09", "2027-05-16 00:00", newTargets(), Action::Lapsed, Reason::None, "", 0},
        // The nights the clock changes: the night shift runs 7 or 9 hours, the first shift at 06:00 local.
        {"spring night", "2027-03-28", "2027-03-28 00:00", newTargets(), Action::WriteExceptRunning, Reason::None,
         "2027-03-28 06:00:00 +0200", 27},
        {"spring night, unreachable", "2027-03-28", "2027-03-28 05:59:30",
         with([](Situation& s) { s.unreachable = true, s.failedAttempts = 5; }), Action::Retry, Reason::None,
         "2027-03-28 06:00:00 +0200", 0},
        {"autumn night, after the clock went back", "2027-10-31", "2027-10-31 03:00", newTargets(),
         Action::WriteExceptRunning, Reason::None, "2027-10-31 06:00:00 +0100", 27},
        {"autumn night, unreachable at 06:00", "2027-10-31", "2027-10-31 06:00",
         with([](Situation& s) { s.unreachable = true; }), Action::Alarm, Reason::Unreachable, "", 0},
    };
    for (const Case& c : cases) {
        const ChangeoverDecision d = decide(c.sunday, c.now, c.situation);
        EXPECT_EQ(d.action, c.action) << c.what;
        EXPECT_EQ(d.reason, c.reason) << c.what;
        if (*c.at) {
            EXPECT_EQ(localText(d.at), c.at) << c.what;
        }
        EXPECT_EQ(d.heldCell, c.heldCell) << c.what;
        EXPECT_FALSE(d.missed) << c.what;
    }
}

TEST(Changeover, TheRunningShiftKeepsItsCellsAndItsEnd) {
    Situation s = newTargets();
    const size_t night = cellIndex(7, 3), after = cellIndex(7, 4);
    s.planned.start[0] = s.planned.start[after] = dayFraction(5);  // the new week's first shift starts earlier,
    s.planned.switches[night] = 0;                                 // Saturday's night shift is off in it
    const ChangeoverDecision d = decide("2027-05-09", "2027-05-09 00:00", s);
    ASSERT_EQ(d.action, Action::WriteExceptRunning);
    PlanValues expected = s.planned;
    expected.start[night] = s.controllerPlan.start[night];
    expected.switches[night] = 1;
    expected.targets[night] = s.controllerPlan.targets[night];
    expected.start[after] = expected.start[0] = dayFraction(6);  // what ends it
    EXPECT_EQ(d.write, expected);

    // Once it has ended the rest goes out: what was written is what the station knows.
    Situation later = s;
    later.controllerPlan = d.write;
    const ChangeoverDecision rest = decide("2027-05-09", "2027-05-09 06:00:01", later);
    ASSERT_EQ(rest.action, Action::WriteExceptRunning);  // Sunday's shift 1 runs now, under its old start
    EXPECT_EQ(rest.heldCell, 1);
    EXPECT_EQ(rest.write.switches[night], 0);
    EXPECT_EQ(rest.write.start[after], dayFraction(5));
    EXPECT_EQ(rest.write.start[0], dayFraction(6));
    later.controllerPlan = rest.write;
    const ChangeoverDecision last = decide("2027-05-09", "2027-05-09 14:00:01", later);
    EXPECT_EQ(last.action, Action::WriteAll);
    EXPECT_EQ(last.write, s.planned);
}

TEST(Changeover, AChangeoverMissedWhileTheStationWasStoppedIsDecidedAtItsStart) {
    Situation s = newTargets();
    s.stationStarted = "2027-05-10 09:00";
    ChangeoverDecision d = decide("2027-05-09", "2027-05-10 09:00", s);
    EXPECT_EQ(d.action, Action::WriteExceptRunning);  // Monday's shift 1 runs
    EXPECT_EQ(d.heldCell, 5);
    EXPECT_TRUE(d.missed);
    s.changedElsewhere = true;
    d = decide("2027-05-09", "2027-05-10 09:00", s);
    EXPECT_EQ(d.reason, Reason::ChangedElsewhere);
    EXPECT_TRUE(d.missed);
    s.stationStarted = "2027-05-08 09:00";
    EXPECT_FALSE(decide("2027-05-09", "2027-05-10 09:00", s).missed);
}

TEST(Changeover, PausesGrowToFiveMinutes) {
    const int expected[] = {5, 10, 20, 40, 80, 160, 300, 300};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(retryPause(i).count(), expected[i]) << i;
    EXPECT_EQ(retryPause(1000).count(), 300);
}

}  // namespace
}  // namespace corvel::calendar::testing
