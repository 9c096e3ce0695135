// A week's plan as real shifts: starts, ends and the running shift as the shift
// clock has them, across midnight, the week's end and the nights the clock changes.
#include "calendar/shifts.h"

#include "tests/calendar/calendar_fixture.h"

namespace corvel::calendar::testing {
namespace {

TEST(Shifts, AWeekOfThreeShiftsRunsFromSundayMorningToTheNextSunday) {
    const WeekShifts s = shiftsOfWeek(week("2027-05-02"), threeShifts());
    EXPECT_EQ(localText(s[0].start), "2027-05-02 06:00:00 +0200");
    EXPECT_EQ(localText(s[0].end), "2027-05-02 14:00:00 +0200");
    EXPECT_TRUE(s[0].on);
    EXPECT_EQ(s[0].target, 100);
    EXPECT_EQ(dayText(s[2].day), "2027-05-02");
    EXPECT_EQ(localText(s[2].end), "2027-05-03 06:00:00 +0200");  // the night shift runs into Monday
    // Shift 4 starts at the next day's 06:00 with no length: it is off.
    EXPECT_EQ(localText(s[3].start), "2027-05-03 06:00:00 +0200");
    EXPECT_EQ(s[3].end, s[3].start);
    EXPECT_FALSE(s[3].on);
    EXPECT_EQ(localText(s[26].start), "2027-05-08 22:00:00 +0200");
    EXPECT_EQ(localText(s[27].end), "2027-05-09 06:00:00 +0200");

    // The week after starts its first shift later: Saturday's shifts end there.
    PlanValues later = threeShifts();
    later.start[0] = dayFraction(7);
    const WeekShifts t = shiftsOfWeek(week("2027-05-02"), threeShifts(), later);
    EXPECT_EQ(localText(t[27].end), "2027-05-09 07:00:00 +0200");
    EXPECT_EQ(localText(firstShiftStart(week("2027-05-09"), later)), "2027-05-09 07:00:00 +0200");
}

TEST(Shifts, TheNightShiftKeepsItsCellsAcrossTheNightsTheClockChanges) {
    for (const auto& [sunday, hours] : {std::pair{"2027-03-28", 7}, std::pair{"2027-10-31", 9}}) {
        const Week w = week(sunday);
        const WeekShifts before = shiftsOfWeek(weeksAfter(w, -1), threeShifts());
        const Shift& night = before[cellIndex(7, 3)];
        EXPECT_EQ(night.cell, 27);
        EXPECT_EQ(night.end, firstShiftStart(w, threeShifts()));
        EXPECT_EQ(night.end - night.start, std::chrono::hours(hours)) << sunday;
        // At 03:30 of that night Saturday's night shift still runs, and it ends at 06:00.
        const RunningShift r = runningShift(threeShifts(), localAt(std::string(sunday) + " 03:30"));
        EXPECT_EQ(r.week, weeksAfter(w, -1));
        EXPECT_EQ(r.cell, 27);
        EXPECT_EQ(r.start, night.start);
        EXPECT_EQ(r.end, night.end);
    }
}

TEST(Shifts, AShiftStartingBeforeItsPredecessorRunsPastMidnight) {
    // Saturday 14:00, 22:00, 02:00 and 06:00, Sunday from 06:00 (the shift clock's own case).
    PlanValues p = threeShifts();
    const int hours[] = {14, 22, 2, 6};
    for (int s = 1; s <= 4; ++s) p.start[cellIndex(7, s)] = dayFraction(hours[s - 1]);
    const WeekShifts w = shiftsOfWeek(week("2027-05-02"), p);
    EXPECT_EQ(localText(w[cellIndex(7, 3)].start), "2027-05-09 02:00:00 +0200");
    EXPECT_EQ(localText(w[cellIndex(7, 2)].end), "2027-05-09 02:00:00 +0200");
    EXPECT_EQ(localText(w[cellIndex(7, 4)].start), "2027-05-09 06:00:00 +0200");
    const RunningShift r = runningShift(p, localAt("2027-05-09 03:00"));
    EXPECT_EQ(r.cell, 27);
    EXPECT_EQ(weekText(r.week), "2027-05-02");
}

TEST(Shifts, TheRunningShiftFollowsTheShiftClock) {
    struct Case {
        const char* at;
        const char* week;
        int cell;
        const char* ends;
    } cases[] = {
        {"2027-05-05 10:00", "2027-05-02", 13, "2027-05-05 14:00:00 +0200"},     // Wednesday shift 1
        {"2027-05-05 14:00:00", "2027-05-02", 13, "2027-05-05 14:00:00 +0200"},  // a start not yet passed
        {"2027-05-05 14:00:01", "2027-05-02", 14, "2027-05-05 22:00:00 +0200"},
        {"2027-05-05 06:00:00", "2027-05-02", 13, "2027-05-05 14:00:00 +0200"},  // shift 1 from its start
        {"2027-05-05 05:59:59", "2027-05-02", 11, "2027-05-05 06:00:00 +0200"},  // Tuesday's night
        {"2027-05-09 05:00", "2027-05-02", 27, "2027-05-09 06:00:00 +0200"},     // Sunday 05:00: Saturday's cycle
        {"2027-05-09 06:00", "2027-05-09", 1, "2027-05-09 14:00:00 +0200"},
    };
    for (const Case& c : cases) {
        const RunningShift r = runningShift(threeShifts(), localAt(c.at));
        EXPECT_EQ(weekText(r.week), c.week) << c.at;
        EXPECT_EQ(r.cell, c.cell) << c.at;
        EXPECT_EQ(localText(r.end), c.ends) << c.at;
    }
}

}  // namespace
}  // namespace corvel::calendar::testing
