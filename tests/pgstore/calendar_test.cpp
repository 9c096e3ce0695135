// The calendar on the shared store: what one station plans is there for it after a
// new connection and is no other station's; the store's refusals are the file's;
// a stopped server refuses every call with the reason until it is back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calendar/postgres_calendar.h"
#include "calendar/refusal.h"
#include "calendar/resolve.h"
#include "tests/calendar/calendar_fixture.h"
#include "tests/pgstore/store_fixture.h"

namespace corvel::pgstore::testing {
namespace {

using namespace corvel::calendar;
using corvel::calendar::testing::cellIndex;
using corvel::calendar::testing::localAt;
using corvel::calendar::testing::threeShifts;
using corvel::calendar::testing::week;
using ::testing::HasSubstr;

struct CalendarTest : StoreTest {
    Instant now = localAt("2027-03-10 09:00");  // a Wednesday
    void TearDown() override { server.start(); }

    std::unique_ptr<CalendarStore> open(const std::string& station) {
        return openPostgresCalendar(connect(), station, [this] { return now; });
    }
    // The refusal a call makes, or "none".
    template <class F>
    static std::string refusalOf(F&& call) {
        try {
            call();
        } catch (const CalendarRefused& e) {
            return std::string(refusalCode(e.why())) + ": " + e.what();
        }
        return "none";
    }
    // What a station's calendar holds of the weeks from 2027-03-14 on, as a planner sees it.
    static std::string seen(CalendarStore& store) {
        const CalendarData d = store.load(week("2027-03-14"), 26);
        std::string out;
        for (const auto& t : d.templates) out += "template " + std::to_string(t.machine) + " " + t.name + ";";
        for (const auto& w : d.weeks)
            out += "week " + std::to_string(w.machine) + " " + weekText(w.week) + " " + w.templateName + ";";
        for (const auto& e : d.exceptions) out += "days " + dayText(e.first) + " " + e.note + " " + e.importName + ";";
        return out;
    }
};

TEST_F(CalendarTest, WhatAStationPlansIsThereAfterANewConnectionAndIsItsOwn) {
    auto hall1 = open("hall-1");
    hall1->saveTemplate(everyMachine, "Normalwoche", threeShifts(), "Petra");
    PlanValues rush = threeShifts();
    rush.switches[cellIndex(7, 1)] = 1;
    hall1->planWeeks({1, 2}, {week("2027-03-14"), week("2027-03-21")}, WeekChoice::followTemplate("Normalwoche"),
                     "Petra");
    hall1->planWeeks({3}, {week("2027-03-14")}, WeekChoice::edited(rush), "Otto");
    ExceptionEntry shutdown;
    shutdown.first = parseDay("2027-03-17");
    shutdown.last = parseDay("2027-03-18");
    shutdown.note = "Betriebsversammlung";
    const int64_t id = hall1->addException(shutdown, "Petra");
    hall1->saveSettings({"DE-BY", {DayRule::Kind::LikeTemplateDay, "Normalwoche", 1}});
    hall1->rememberControllerPlan(1, rush);
    now += std::chrono::hours(24 * 5);
    hall1->recordChangeover(1, week("2027-03-14"), {ChangeoverState::Written, now, "", ""});
    // Another station plans the same machine numbers on the same store.
    auto hall2 = open("hall-2");
    hall2->saveTemplate(everyMachine, "Zweischicht", threeShifts(), "Karl");
    hall2->planWeeks({1}, {week("2027-03-21")}, WeekChoice::followTemplate("Zweischicht"), "Karl");

    hall1 = open("hall-1");
    EXPECT_EQ(hall1->problem(), "");
    const CalendarView view(hall1->load(week("2027-03-14"), 2));
    const ResolvedWeek w = view.week(1, week("2027-03-14"));
    EXPECT_EQ(w.templateName, "Normalwoche");
    EXPECT_EQ(w.plannedBy, "Petra");
    EXPECT_EQ(w.changeover.state, ChangeoverState::Written);
    EXPECT_EQ(w.changeover.at, now);
    ASSERT_TRUE(w.exceptions[3]);
    EXPECT_EQ(w.exceptions[3]->entry, id);
    const ResolvedWeek edited = view.week(3, week("2027-03-14"));
    EXPECT_EQ(edited.choice, ResolvedWeek::Choice::Edited);
    ASSERT_TRUE(edited.plan);
    EXPECT_EQ(edited.plan->switches[cellIndex(7, 1)], 1);
    EXPECT_EQ(edited.plan->targets, rush.targets);
    EXPECT_EQ(view.week(1, week("2027-03-21")).templateName, "Normalwoche");
    EXPECT_EQ(hall1->settings().region, "DE-BY");
    ASSERT_TRUE(hall1->controllerPlan(1));
    EXPECT_EQ(hall1->controllerPlan(1)->plan, rush);
    EXPECT_FALSE(hall1->controllerPlan(2));
    EXPECT_EQ(seen(*hall2), "template 0 Zweischicht;week 1 2027-03-21 Zweischicht;");
    EXPECT_EQ(hall2->settings().region, PlantSettings{}.region);
    EXPECT_THAT(refusalOf([&] { hall2->removeException(id); }), HasSubstr("unknown-entry"));

    hall1->planWeeks({2}, {week("2027-03-21")}, WeekChoice::unchanged(), "Petra");
    hall1->removeException(id);
    const CalendarView after(hall1->load(week("2027-03-14"), 2));
    EXPECT_FALSE(after.week(2, week("2027-03-21")).planned());
    EXPECT_FALSE(after.week(1, week("2027-03-14")).exceptions[3]);
}

TEST_F(CalendarTest, RefusalsAreTheFilesAndChangeNothing) {
    auto store = open("hall-1");
    store->saveTemplate(everyMachine, "Normalwoche", threeShifts(), "Petra");
    store->planWeeks({1}, {week("2027-03-14")}, WeekChoice::followTemplate("Normalwoche"), "Petra");
    ExceptionEntry holidays;
    holidays.first = parseDay("2027-07-26");
    holidays.last = parseDay("2027-08-13");
    holidays.note = "Betriebsferien";
    store->addException(holidays, "Petra");
    store->importEvents("werk.ics", {{parseDay("2027-05-14"), parseDay("2027-05-14"), "Brückentag"}}, everyMachine, {},
                        "Petra");
    const std::string before = seen(*store);

    ExceptionEntry overlapping = holidays;
    overlapping.first = overlapping.last = parseDay("2027-08-13");
    ExceptionEntry likeMissing = holidays;
    likeMissing.first = likeMissing.last = parseDay("2027-12-24");
    likeMissing.rule = {DayRule::Kind::LikeTemplateDay, "Weihnachten", 1};
    const struct {
        const char* what;
        std::function<void()> call;
        const char* refusal;
    } cases[] = {
        {"an unknown template, all or none",
         [&] { store->planWeeks({1, 3}, {week("2027-03-21")}, WeekChoice::followTemplate("Inventur"), "P"); },
         "unknown-template: Machine 1 has no template 'Inventur', nor is there a plant-wide one"},
        {"overlapping hand entries", [&] { store->addException(overlapping, "P"); },
         "overlap: The days overlap the entry 'Betriebsferien' from 2027-07-26 to 2027-08-13"},
        {"a day like a missing template", [&] { store->addException(likeMissing, "P"); },
         "unknown-template: There is no template 'Weihnachten' plant-wide whose day could be followed"},
        {"a template in use", [&] { store->removeTemplate(everyMachine, "Normalwoche"); },
         "in-use: The template 'Normalwoche' plant-wide is planned for the week of 2027-03-14 of machine 1"},
        {"no such template", [&] { store->removeTemplate(1, "Normalwoche"); },
         "unknown-template: There is no template 'Normalwoche' of machine 1"},
        {"no such entry", [&] { store->removeException(99999); }, "unknown-entry: There is no exception entry 99999"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusalOf(c.call), c.refusal) << c.what;
    EXPECT_EQ(seen(*store), before);
    EXPECT_EQ(store->problem(), "");
}

TEST_F(CalendarTest, AStoppedServerRefusesEveryCallWithTheReasonUntilItIsBack) {
    auto store = open("hall-1");
    store->saveTemplate(everyMachine, "Normalwoche", threeShifts(), "Petra");
    server.stop();
    const std::string refused =
        refusalOf([&] { store->planWeeks({1}, {week("2027-03-14")}, WeekChoice::followTemplate("Normalwoche"), "P"); });
    EXPECT_THAT(refused, HasSubstr("unavailable: Calendar on " + redactedUri(uri()) + " (station hall-1) cannot be"));
    EXPECT_THAT(store->problem(), HasSubstr("cannot be"));
    server.start();
    EXPECT_TRUE(eventually([&] {
        return refusalOf([&] {
                   store->planWeeks({1}, {week("2027-03-14")}, WeekChoice::followTemplate("Normalwoche"), "P");
               }) == "none";
    }));
    EXPECT_EQ(store->problem(), "");
    EXPECT_EQ(seen(*store), "template 0 Normalwoche;week 1 2027-03-14 Normalwoche;");
}

}  // namespace
}  // namespace corvel::pgstore::testing
