// Resolving weeks: template or edited plan, the exception days applied and why,
// which exception wins a day, and the week after exception days.
#include "calendar/resolve.h"

#include "tests/calendar/calendar_fixture.h"

namespace corvel::calendar::testing {
namespace {

struct Resolving : ::testing::Test {
    CalendarData data;
    const Week easter = week("2027-03-28");  // Karfreitag before it, Ostermontag in it

    Resolving() {
        data.from = week("2027-03-21");
        data.weekCount = 8;
        data.settings.region = "DE-BY";
        PlanValues inventory = threeShifts();
        for (double& t : inventory.targets) t = 7;
        data.templates = {{"Normalwoche", everyMachine, threeShifts(), "Petra", {}},
                          {"Inventur", 2, inventory, "Petra", {}}};
    }
    void plan(int machine, const char* sunday, std::string templateName) {
        data.weeks.push_back({machine, week(sunday), std::move(templateName), std::nullopt, "Petra", {}});
    }
    void enter(int machine, const char* first, const char* last, DayRule rule, std::string note,
               std::string importName = "") {
        ExceptionEntry e;
        e.id = static_cast<int64_t>(data.exceptions.size()) + 1;
        e.machine = machine;
        e.first = parseDay(first);
        e.last = parseDay(last);
        e.rule = std::move(rule);
        e.note = std::move(note);
        e.importName = std::move(importName);
        data.exceptions.push_back(e);
    }
    static bool dayOff(const PlanValues& p, int day) {
        for (int s = 1; s <= grid::shiftsPerDay; ++s)
            if (p.switches[cellIndex(day, s)] != 0) return false;
        return true;
    }
};

TEST_F(Resolving, AHolidayInAPlannedWeekSwitchesOffTheShiftsThatStartThatDay) {
    plan(1, "2027-03-21", "Normalwoche");
    plan(1, "2027-03-28", "Normalwoche");
    const CalendarView view(data);
    const ResolvedWeek before = view.week(1, week("2027-03-21"));
    ASSERT_TRUE(before.plan);
    EXPECT_EQ(before.choice, ResolvedWeek::Choice::Template);
    const auto& friday = before.exceptions[5];
    ASSERT_TRUE(friday);
    EXPECT_EQ(friday->name, "Karfreitag");
    EXPECT_EQ(friday->englishName, "Good Friday");
    EXPECT_EQ(friday->source, DayException::Source::PublicHoliday);
    EXPECT_TRUE(friday->applied);
    EXPECT_TRUE(dayOff(*before.plan, 6));
    // Thursday's night shift starts before the holiday and runs into it: it stays on.
    EXPECT_EQ(before.plan->switches[cellIndex(5, 3)], 1);
    EXPECT_EQ(before.plan->start[cellIndex(6, 1)], dayFraction(6));  // start times and targets stay
    EXPECT_EQ(before.plan->targets[cellIndex(6, 1)], threeShifts().targets[cellIndex(6, 1)]);
    const ResolvedWeek inEaster = view.week(1, easter);
    EXPECT_TRUE(dayOff(*inEaster.plan, 2));
    EXPECT_FALSE(dayOff(*inEaster.plan, 3));
    EXPECT_EQ(inEaster.exceptions[1]->name, "Ostermontag");
}

TEST_F(Resolving, OneExceptionWinsADay) {
    plan(2, "2027-03-28", "Inventur");
    enter(everyMachine, "2027-03-29", "2027-03-29", {DayRule::Kind::AsPlanned, "", 1}, "Wir arbeiten Ostermontag");
    enter(2, "2027-03-30", "2027-03-30", {}, "Wartung Presse 2");
    enter(everyMachine, "2027-03-30", "2027-04-01", {}, "Betriebsferien");
    enter(2, "2027-04-01", "2027-04-02", {DayRule::Kind::LikeTemplateDay, "Normalwoche", 1}, "Sonntagsbetrieb",
          "werk.ics");
    enter(everyMachine, "2027-04-02", "2027-04-02", {}, "Brückentag", "werk.ics");
    const CalendarView view(data);
    const ResolvedWeek w = view.week(2, easter);
    ASSERT_TRUE(w.plan) << w.problem;
    EXPECT_EQ(w.templateName, "Inventur");  // the machine's own template
    const auto nameOn = [&](int day) { return w.exceptions[static_cast<size_t>(day - 1)]->name; };
    EXPECT_EQ(nameOn(2), "Wir arbeiten Ostermontag");  // a hand entry before the holiday
    EXPECT_FALSE(dayOff(*w.plan, 2));
    EXPECT_EQ(nameOn(3), "Wartung Presse 2");  // the machine's entry before the plant's
    EXPECT_EQ(nameOn(4), "Betriebsferien");
    EXPECT_EQ(nameOn(5), "Betriebsferien");   // a hand entry before an imported event
    EXPECT_EQ(nameOn(6), "Sonntagsbetrieb");  // the machine's event before the plant's
    EXPECT_EQ(w.exceptions[5]->source, DayException::Source::Imported);
    // Friday follows Sunday of Normalwoche: its cells, not Inventur's targets.
    for (int s = 1; s <= grid::shiftsPerDay; ++s) {
        EXPECT_EQ(w.plan->targets[cellIndex(6, s)], threeShifts().targets[cellIndex(1, s)]);
        EXPECT_EQ(w.plan->switches[cellIndex(6, s)], threeShifts().switches[cellIndex(1, s)]);
    }
    EXPECT_EQ(w.plan->targets[cellIndex(7, 1)], 7);
    EXPECT_FALSE(w.exceptions[0]);
    // Machine 1 sees the plant's entries only.
    EXPECT_EQ(view.week(1, easter).exceptions[2]->name, "Betriebsferien");
}

TEST_F(Resolving, TheWeekAfterExceptionDaysContinuesItsPlannedWeek) {
    plan(1, "2027-03-28", "Normalwoche");  // Ostermontag off
    plan(3, "2027-04-11", "Normalwoche");  // no exception day
    const CalendarView view(data);
    const ResolvedWeek after = view.week(1, week("2027-04-04"));
    EXPECT_EQ(after.choice, ResolvedWeek::Choice::Continued);
    EXPECT_EQ(after.continuedFrom, easter);
    EXPECT_EQ(after.templateName, "Normalwoche");
    ASSERT_TRUE(after.plan);
    EXPECT_EQ(*after.plan, threeShifts());  // Monday runs again
    EXPECT_EQ(view.week(1, week("2027-04-11")).choice, ResolvedWeek::Choice::Unchanged);
    EXPECT_EQ(view.week(3, week("2027-04-18")).choice, ResolvedWeek::Choice::Unchanged);

    // An unchanged week shows its exception days without applying them.
    const ResolvedWeek unplanned = view.week(3, easter);
    EXPECT_FALSE(unplanned.planned());
    EXPECT_FALSE(unplanned.plan);
    ASSERT_TRUE(unplanned.exceptions[1]);
    EXPECT_FALSE(unplanned.exceptions[1]->applied);
}

TEST_F(Resolving, AWeekWhoseTemplateIsGoneHasNoPlanAndSaysWhy) {
    plan(1, "2027-04-11", "Sommer");
    enter(everyMachine, "2027-04-20", "2027-04-20", {DayRule::Kind::LikeTemplateDay, "Winter", 2}, "Umbau");
    plan(1, "2027-04-18", "Normalwoche");
    const CalendarView view(data);
    const ResolvedWeek gone = view.week(1, week("2027-04-11"));
    EXPECT_FALSE(gone.plan);
    EXPECT_EQ(gone.problem, "The week follows the template 'Sommer', which does not exist");
    const ResolvedWeek day = view.week(1, week("2027-04-18"));
    EXPECT_FALSE(day.plan);
    EXPECT_EQ(day.problem, "Day 2027-04-20 is to follow the template 'Winter', which does not exist");
}

}  // namespace
}  // namespace corvel::calendar::testing
