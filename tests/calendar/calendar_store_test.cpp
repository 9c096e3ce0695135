// The calendar's SQLite store: what it keeps across a reopening, what it refuses
// before anything changes, and a file it cannot use.
#include "calendar/calendar_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "calendar/refusal.h"
#include "calendar/resolve.h"
#include "platform/linux/scratch_folder.h"
#include "tests/calendar/calendar_fixture.h"

namespace corvel::calendar::testing {
namespace {

struct Store : ::testing::Test {
    ScratchFolder scratch;
    Instant now;
    std::unique_ptr<CalendarStore> store;

    Store() {
        now = localAt("2027-03-10 09:00");  // a Wednesday
        store = open();
        store->saveTemplate(everyMachine, "Normalwoche", threeShifts(), "Petra");
    }
    std::string file() const { return scratch.file("calendar.sqlite"); }
    std::unique_ptr<CalendarStore> open() {
        return openSqliteCalendar(file(), [this] { return now; });
    }

    // The refusal a call makes, or "none".
    template <class F>
    std::string refusalOf(F&& call) {
        try {
            call();
        } catch (const CalendarRefused& e) {
            return std::string(refusalCode(e.why())) + ": " + e.what();
        }
        return "none";
    }
    std::string sql(const std::string& query) {
        sqlite3* db = nullptr;
        sqlite3_open(file().c_str(), &db);
        std::string out;
        sqlite3_exec(
            db, query.c_str(),
            [](void* to, int n, char** values, char**) {
                for (int i = 0; i < n; ++i)
                    *static_cast<std::string*>(to) += std::string(values[i] ? values[i] : "NULL") + "|";
                return 0;
            },
            &out, nullptr);
        sqlite3_close(db);
        return out;
    }
};

TEST_F(Store, WhatIsPlannedIsThereAfterReopening) {
    PlanValues rush = threeShifts();
    rush.switches[cellIndex(7, 1)] = 1;
    store->planWeeks({1, 2}, {week("2027-03-14"), week("2027-03-21")}, WeekChoice::followTemplate("Normalwoche"),
                     "Petra");
    store->planWeeks({3}, {week("2027-03-14")}, WeekChoice::edited(rush), "Otto");
    ExceptionEntry shutdown;
    shutdown.first = parseDay("2027-03-17");
    shutdown.last = parseDay("2027-03-18");
    shutdown.note = "Betriebsversammlung";
    const int64_t id = store->addException(shutdown, "Petra");
    store->saveSettings({"DE-BY", {DayRule::Kind::LikeTemplateDay, "Normalwoche", 1}});
    store->rememberControllerPlan(1, rush);
    now += std::chrono::hours(24 * 5);
    store->recordChangeover(1, week("2027-03-14"), {ChangeoverState::Written, now, "", ""});

    store = open();
    EXPECT_EQ(store->problem(), "");
    const CalendarView view(store->load(week("2027-03-14"), 2));
    const ResolvedWeek w = view.week(1, week("2027-03-14"));
    EXPECT_EQ(w.templateName, "Normalwoche");
    EXPECT_EQ(w.plannedBy, "Petra");
    EXPECT_EQ(localText(w.plannedAt), "2027-03-10 09:00:00 +0100");
    EXPECT_EQ(w.changeover.state, ChangeoverState::Written);
    EXPECT_EQ(localText(w.changeover.at), "2027-03-15 09:00:00 +0100");
    ASSERT_TRUE(w.exceptions[3]);
    EXPECT_EQ(w.exceptions[3]->entry, id);
    EXPECT_EQ(w.exceptions[3]->name, "Betriebsversammlung");
    const ResolvedWeek edited = view.week(3, week("2027-03-14"));
    EXPECT_EQ(edited.choice, ResolvedWeek::Choice::Edited);
    EXPECT_EQ(edited.plannedBy, "Otto");
    ASSERT_TRUE(edited.plan);
    EXPECT_EQ(edited.plan->switches[cellIndex(7, 1)], 1);
    EXPECT_EQ(edited.plan->switches[cellIndex(4, 1)], 0);  // Wednesday, the 17th: off
    EXPECT_EQ(view.week(2, week("2027-03-21")).changeover.state, ChangeoverState::Planned);
    EXPECT_EQ(store->settings().holidayRule.templateName, "Normalwoche");
    ASSERT_TRUE(store->controllerPlan(1));
    EXPECT_EQ(store->controllerPlan(1)->plan, rush);
    EXPECT_FALSE(store->controllerPlan(2));

    // Unchanged again, and the entry gone.
    store->planWeeks({2}, {week("2027-03-21")}, WeekChoice::unchanged(), "Petra");
    store->removeException(id);
    const CalendarView after(store->load(week("2027-03-14"), 2));
    EXPECT_FALSE(after.week(2, week("2027-03-21")).planned());
    EXPECT_FALSE(after.week(1, week("2027-03-14")).exceptions[3]);
    // The file's care: WAL, the schema's version.
    EXPECT_EQ(sql("PRAGMA journal_mode"), "wal|");
    EXPECT_EQ(sql("PRAGMA user_version"), "1|");
}

TEST_F(Store, RefusalsChangeNothing) {
    store->planWeeks({1}, {week("2027-03-14")}, WeekChoice::followTemplate("Normalwoche"), "Petra");
    ExceptionEntry holidays;
    holidays.first = parseDay("2027-07-26");
    holidays.last = parseDay("2027-08-13");
    holidays.note = "Betriebsferien";
    store->addException(holidays, "Petra");
    const std::string before = sql("SELECT * FROM weeks; SELECT * FROM exceptions; SELECT * FROM templates");

    ExceptionEntry overlapping = holidays;
    overlapping.first = overlapping.last = parseDay("2027-08-13");
    ExceptionEntry backwards = holidays;
    backwards.first = parseDay("2027-09-02");
    backwards.last = parseDay("2027-09-01");
    ExceptionEntry likeMissing = holidays;
    likeMissing.first = likeMissing.last = parseDay("2027-12-24");
    likeMissing.rule = {DayRule::Kind::LikeTemplateDay, "Weihnachten", 1};
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* refusal;
    } cases[] = {
        {"the running week",
         [&] { store->planWeeks({1}, {week("2027-03-07")}, WeekChoice::followTemplate("Normalwoche"), "P"); },
         "closed: The week of 2027-03-07 has begun: it can no longer be planned"},
        {"beyond the horizon",
         [&] { store->planWeeks({1}, {week("2030-03-17")}, WeekChoice::followTemplate("Normalwoche"), "P"); },
         "closed: The week of 2030-03-17 lies beyond the 156 weeks that can be planned"},
        {"an unknown template, all or none",
         [&] {
             store->saveTemplate(2, "Inventur", threeShifts(), "P");
             store->planWeeks({2, 3}, {week("2027-03-21")}, WeekChoice::followTemplate("Inventur"), "P");
         },
         "unknown-template: Machine 3 has no template 'Inventur', nor is there a plant-wide one"},
        {"machine 0 plans no week", [&] { store->planWeeks({0}, {week("2027-03-21")}, WeekChoice::unchanged(), "P"); },
         "bad-value: There is no machine 0"},
        {"overlapping hand entries", [&] { store->addException(overlapping, "P"); },
         "overlap: The days overlap the entry 'Betriebsferien' from 2027-07-26 to 2027-08-13"},
        {"a range backwards", [&] { store->addException(backwards, "P"); },
         "bad-value: The range ends (2027-09-01) before it begins (2027-09-02)"},
        {"a day like a missing template", [&] { store->addException(likeMissing, "P"); },
         "unknown-template: There is no template 'Weihnachten' plant-wide whose day could be followed"},
        {"a template in use", [&] { store->removeTemplate(everyMachine, "Normalwoche"); },
         "in-use: The template 'Normalwoche' plant-wide is planned for the week of 2027-03-14 of machine 1"},
        {"no such template", [&] { store->removeTemplate(1, "Normalwoche"); },
         "unknown-template: There is no template 'Normalwoche' of machine 1"},
        {"no such entry", [&] { store->removeException(99); }, "unknown-entry: There is no exception entry 99"},
        {"an unknown region",
         [&] {
             store->saveSettings({"DE-XY", {}});
         },
         "unknown-region: No public holidays are known for the region 'DE-XY' (German states: DE-BW ... DE-TH)"},
        {"a nameless template", [&] { store->saveTemplate(1, "", threeShifts(), "P"); },
         "bad-value: The template's name is empty"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusalOf(c.call), c.refusal) << c.what;
    store->removeTemplate(2, "Inventur");
    EXPECT_EQ(sql("SELECT * FROM weeks; SELECT * FROM exceptions; SELECT * FROM templates"), before);

    // Once its week is written, the template may go.
    store->recordChangeover(1, week("2027-03-14"), {ChangeoverState::Written, now, "", ""});
    EXPECT_EQ(refusalOf([&] { store->removeTemplate(everyMachine, "Normalwoche"); }), "none");
}

TEST_F(Store, AnImportReplacesTheEventsImportedUnderItsName) {
    const std::vector<ImportedEvent> first = {{parseDay("2027-05-14"), parseDay("2027-05-14"), "Brückentag"},
                                              {parseDay("2027-12-24"), parseDay("2027-12-31"), "Weihnachtspause"}};
    store->importEvents("werk.ics", first, everyMachine, {}, "Petra");
    store->importEvents("werk.ics", {first[1]}, everyMachine, {}, "Petra");
    // Imported events may overlap each other and hand entries.
    ExceptionEntry hand;
    hand.first = hand.last = parseDay("2027-12-24");
    hand.note = "Heiligabend";
    store->addException(hand, "Petra");
    EXPECT_EQ(sql("SELECT first, last, note, import FROM exceptions ORDER BY id"),
              "2027-12-24|2027-12-31|Weihnachtspause|werk.ics|2027-12-24|2027-12-24|Heiligabend||");
}

TEST_F(Store, AFileItCannotUseIsRefusedWithTheReason) {
    store.reset();
    { std::ofstream(file(), std::ios::trunc) << "not a database at all, but long enough to look like a header"; }
    std::remove((file() + "-wal").c_str());
    std::remove((file() + "-shm").c_str());
    store = open();
    EXPECT_EQ(store->problem(), "Calendar '" + file() + "' cannot be opened: it is not an SQLite database");
    EXPECT_EQ(refusalOf([&] { store->load(week("2027-03-14"), 1); }),
              "unavailable: Calendar '" + file() + "' cannot be opened: it is not an SQLite database");

    // A file of a newer station is left as it is.
    std::remove(file().c_str());
    sql("PRAGMA user_version = 7");
    store = open();
    EXPECT_EQ(store->problem(),
              "Calendar '" + file() + "' cannot be opened: it was made by a newer station (schema 7)");

    // Usable again: the next call opens it.
    std::remove(file().c_str());
    EXPECT_EQ(refusalOf([&] { store->saveSettings({"DE-SN", {}}); }), "none");
    EXPECT_EQ(store->problem(), "");
    EXPECT_EQ(store->settings().region, "DE-SN");
}

}  // namespace
}  // namespace corvel::calendar::testing
