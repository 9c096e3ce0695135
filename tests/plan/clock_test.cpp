// The shift clock: running day and shift around midnight and start times.
#include <algorithm>

#include "plan_view_fixture.h"

namespace corvel::testing {
namespace {

struct ClockCase {
    const char* name;
    std::vector<std::pair<int, Day>> days;  // days that differ from threeShifts
    int day, hour, minute, second;          // the clock
    int runningDay, runningShift;
};

const Day saturdayPastMidnight{{"14:00", "22:00", "02:00", "06:00"}, {true, true, true, true}};

const std::vector<ClockCase> clockCases = {
    {"before Sunday's first start the cycle is Saturday's", {}, 1, 5, 0, 0, 7, 3},
    {"Saturday's shifts after midnight", {{7, saturdayPastMidnight}}, 1, 3, 0, 0, 7, 3},
    {"exactly at a start the shift before still runs", {}, 2, 14, 0, 0, 2, 1},
    {"one second after the start", {}, 2, 14, 0, 1, 2, 2},
    {"exactly at the first start the day's own cycle runs", {}, 2, 6, 0, 0, 2, 1},
    {"one second before the first start", {}, 2, 5, 59, 59, 1, 3},
    {"the last second of the day", {}, 2, 23, 59, 59, 2, 3},
    {"midnight", {}, 3, 0, 0, 0, 2, 3},
    {"two shifts with the same start: the later number",
     {{2, {{"06:00", "14:00", "14:00", "22:00"}, {true, true, true, false}}}}, 2, 15, 0, 0, 2, 3},
    {"a switched-off shift is marked like any other",
     {{2, {{"06:00", "14:00", "22:00", "06:00"}, {true, false, true, false}}}}, 2, 15, 0, 0, 2, 2},
};

TEST_F(PlanViewTest, ClockMarksTheRunningDayAndShift) {
    for (const auto& k : clockCases) {
        SCOPED_TRACE(k.name);
        setWeek(threeShifts);
        for (const auto& [day, d] : k.days) setDay(day, d);
        at(k.day, k.hour, k.minute, k.second);
        show();

        const int cell = grid::cellOf(k.runningDay, k.runningShift);
        EXPECT_EQ(c().currentDay, k.runningDay);
        EXPECT_EQ(c().runningCell(), cell) << "the component says what it paints";
        EXPECT_EQ(withBackColour(c().DoppelPunkt, colour::LightGreen), std::set<int>{cell});
        EXPECT_EQ(withBackColour(c().SoSa, colour::LightGreen),
                  (std::set<int>{k.runningDay, k.runningDay + 7}));
        EXPECT_EQ(withBackColour(c().Schicht, colour::LightGreen),
                  (std::set<int>{k.runningShift, k.runningShift + 4}));
        for (int mark = 1; mark <= 2; ++mark) {
            EXPECT_TRUE(c().Shape(mark).visible());
            EXPECT_EQ(c().Shape(mark).left(), c().SoSa(k.runningDay).left());
        }
        EXPECT_EQ(c().Shape(1).top(), c().Schicht(k.runningShift).top());
        EXPECT_EQ(c().Shape(2).top(), c().Schicht(k.runningShift + 4).top());
        EXPECT_TRUE(reports().empty());
    }
}

// Moving into the next shift writes exactly what changed.
TEST_F(PlanViewTest, ClockWritesOnlyWhatMovesWithTheShift) {
    setWeek(threeShifts);
    at(2, 14, 0, 0);
    show();
    record();
    at(2, 14, 0, 1);
    c().Timer_Timer();
    EXPECT_EQ(screenWriteNames(), (std::vector<std::string>{"Shape1.top", "Shape2.top", "DoppelPunkt5.backColor",
                                                 "DoppelPunkt6.backColor", "Schicht1.backColor",
                                                 "Schicht5.backColor", "Schicht2.backColor",
                                                 "Schicht6.backColor"}));
}

TEST_F(PlanViewTest, ClockWithoutValidDataMarksNothingAndSkipsTheCheck) {
    for (bool Corvel::*flag : {&Corvel::timesValid, &Corvel::enablesValid, &Corvel::targetsValid}) {
        setWeek({{"06:00", "14:00", "22:00", "06:00"}, {true, true, true, true}});  // with an error
        at(2, 15, 0);
        show();
        ASSERT_TRUE(c().FehlerText.visible());
        c().*flag = false;
        record();
        c().Timer_Timer();

        EXPECT_TRUE(withBackColour(c().SoSa, colour::LightGreen).empty());
        EXPECT_TRUE(withBackColour(c().Schicht, colour::LightGreen).empty());
        EXPECT_FALSE(c().Shape(1).visible());
        EXPECT_FALSE(c().Shape(2).visible());
        EXPECT_EQ(withBackColour(c().DoppelPunkt, colour::LightGreen), std::set<int>{6});
        EXPECT_EQ(c().runningCell(), 0) << "the separator keeps its colour, but no shift is marked running";
        EXPECT_TRUE(c().FehlerText.visible());
        for (const auto& w : screenWrites()) EXPECT_NE(w.widget->name(), "FehlerText");
        EXPECT_EQ(timerWrites(), (std::vector<Variant>{Variant(false), Variant(true)}));
    }
}

// A failing tick is reported and the clock is started again.
TEST_F(PlanViewTest, ClockReportsFailuresAndAlwaysRestarts) {
    setWeek(threeShifts);
    at(2, 15, 0);
    show();
    c().Stunden(7).setText("??");  // Monday shift 3
    c().Shape(2).failOn(Prop::Visible, Widget::Access::Read, PlatformError(5, "cannot read"));
    c().Shape(1).setVisible(false);
    record();
    c().Timer_Timer();

    const auto names = reportNames();
    // The start of shift 3 is read twice per tick; the check reports it once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Timer_Timer"), 3);
    EXPECT_EQ(std::count(names.begin(), names.end(), "SyntaxCheck i=2 n=3"), 1);
    EXPECT_TRUE(c().Shape(1).visible());
    c().Shape(2).clearFailures();
    EXPECT_TRUE(c().Shape(2).visible());
    EXPECT_EQ(timerWrites(), (std::vector<Variant>{Variant(false), Variant(true)}));
    // Shift 3 starts at 00:00 for this tick, so at 15:00 shift 2 runs.
    EXPECT_EQ(withBackColour(c().DoppelPunkt, colour::LightGreen), std::set<int>{6});
}

}  // namespace
}  // namespace corvel::testing
