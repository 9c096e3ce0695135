// Weeks planned ahead, through the station's API: planned with a template, the
// changeover at the week's start (the running night shift kept until it ends,
// across the night the clock changes), the alarms that write nothing (changed
// elsewhere, pending edits) and the planner's answer, an unreachable controller
// tried again, a changeover missed while the station was stopped, and the
// refusals of the routes. The wall clock is the manual loop's: base + loop time.
#include <cstdlib>
#include <ctime>

#include "audit/store.h"
#include "bent_controller.h"
#include "calendar/days.h"
#include "calendar/icalendar.h"
#include "host/calendar/calendar.h"
#include "host/net/api.h"
#include "host/plant/plant.h"
#include "host/station/plandiff.h"
#include "machine/items.h"
#include "panel_fixture.h"

namespace corvel::host::testing {
namespace {

using namespace std::chrono_literals;
using calendar::Instant;

double hours(int h) { return h / 24.0; }

// Every day 06:00, 14:00 and 22:00 on, shift 4 off; targets 100 * cell, plus `more`.
PlanValues threeShifts(double more = 0) {
    PlanValues p;
    for (size_t i = 0; i < static_cast<size_t>(grid::cells); ++i) {
        const int shift = static_cast<int>(i % grid::shiftsPerDay);
        p.start[i] = hours(shift == 0 ? 6 : shift == 1 ? 14 : shift == 2 ? 22 : 6);
        p.switches[i] = shift < 3 ? 1 : 0;
        p.targets[i] = 100.0 * static_cast<double>(i + 1) + more;
    }
    return p;
}

// "2027-03-27 23:59" in Berlin.
Instant berlin(const std::string& text) {
    const int h = std::stoi(text.substr(11, 2)), m = std::stoi(text.substr(14, 2));
    return calendar::localInstant(calendar::parseDay(text.substr(0, 10)), h * 3600 + m * 60);
}

constexpr int saturdayNight = 27;  // day 7, shift 3: 22:00 to Sunday's 06:00

class CalendarTest : public PanelTest {
protected:
    Instant base;  // the wall clock at loop time 0
    BentController* wire = nullptr;
    bool away = false;  // the controller cannot be reached
    std::unique_ptr<Api> api;
    std::string oldTz;

    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) oldTz = tz;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        PanelTest::SetUp();
        base = berlin("2027-03-27 08:00");  // the Saturday before the clock changes
        wrapDataServers = [this](dataserver::EmbeddedDataServerFactory& inner) {
            auto f = std::make_unique<BentController>(inner);
            wire = f.get();
            wire->onReadCurrent = [this](const std::string&) {
                if (away) {
                    dataserver::FailureReason r;
                    r.kind = dataserver::FailureReason::Kind::Unreachable;
                    r.description = "no connection";
                    throw dataserver::DataServerError(err::DataServer, r, "test");
                }
            };
            return f;
        };
        beforeStart = [this](Station& s) {
            s.setWallClock([this] { return base + std::chrono::duration_cast<std::chrono::seconds>(loop.now); });
            hold(1, threeShifts());
            hold(2, threeShifts(5));
        };
    }
    void TearDown() override {
        api.reset();
        station.reset();
        if (oldTz.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", oldTz.c_str(), 1);
        ::tzset();
    }

    Station& begin() {
        startPanels();
        api = std::make_unique<Api>(*station, std::nullopt);
        return *station;
    }
    // The station stopped and started again on the same project, `later` on the wall clock.
    void restart(std::chrono::seconds later) {
        api.reset();
        station.reset();
        base = base + std::chrono::duration_cast<std::chrono::seconds>(loop.now) + later;
        loop.now = 0ms;
        begin();
    }

    std::string topic(int machine) { return machine == 1 ? "M01" : "M02"; }
    // The controller of the machine holds the plan (as if set at the machine).
    void hold(int machine, const PlanValues& plan) {
        for (const BlockWrite& b : planWrites(topic(machine), static_cast<int16_t>(machine), plan))
            table->setCells(b.item, b.values.array().items);
    }
    PlanValues held(int machine) {
        return controllerPlan(dataServers->readCurrent(subscriptionItem(topic(machine), static_cast<int16_t>(machine)), 1000));
    }
    double target(int machine, int cell) { return held(machine).targets[static_cast<size_t>(cell - 1)]; }

    // Moves the wall clock on to the instant, the station's timers firing on the way.
    void until(const std::string& when) {
        const auto now = base + std::chrono::duration_cast<std::chrono::seconds>(loop.now);
        const Instant to = berlin(when);
        ASSERT_GE(to, now) << when;
        loop.advance(std::chrono::duration_cast<std::chrono::milliseconds>(to - now));
    }

    struct Answer {
        int status;
        json body;
    };
    // As the local panel, or as the panel of the token given.
    Answer call(const std::string& method, const std::string& target, const json& body = nullptr,
                std::optional<std::string> panel = std::nullopt) {
        HttpResponse r = api->handle({method, target, body.is_null() ? "" : body.dump(), "", "", panel, "", ""});
        json j = json::parse(r.body, nullptr, false);
        return {r.status, j.is_discarded() ? json(r.body) : j};
    }
    // The local panel logs in as the shift leader (level 5, the planning level).
    void logInPlanner() {
        ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 3}}).status, 200);
        ASSERT_EQ(event({{"control", "Login"}, {"pin", shiftLeaderPin}}).status, 200);
    }
    // Template "Inventur" from machine 2's plan, and machine 1's week of the 28th follows it.
    void planInventoryWeek(const char* week = "2027-03-28") {
        Answer t = call("POST", "/api/calendar/templates", {{"name", "Inventur"}, {"machine", 0}, {"from", {{"machine", 2}}}});
        ASSERT_EQ(t.status, 200) << t.body.dump();
        Answer w = call("POST", "/api/calendar/weeks", {{"machines", {1}}, {"weeks", {week}}, {"template", "Inventur"}});
        ASSERT_EQ(w.status, 200) << w.body.dump();
    }
    json weekOf(const char* week, int machine = 1) {
        Answer a = call("GET", std::string("/api/calendar/week?machine=") + std::to_string(machine) + "&week=" + week);
        EXPECT_EQ(a.status, 200) << a.body.dump();
        return a.body;
    }
    // The changeover rows of the trail, the newest first.
    std::vector<audit::Row> changeoverRows() {
        std::vector<audit::Row> out;
        for (audit::Row& r : station->trail()->rows(audit::RowFilter{}))
            if (r.kind == audit::kind::Changeover) out.push_back(std::move(r));
        return out;
    }
    json plantChangeover(int machine) {
        Answer a = call("GET", "/api/plant");
        for (const json& m : a.body["machines"])
            if (m["machine"] == machine) return m["changeover"];
        ADD_FAILURE() << a.body.dump();
        return nullptr;
    }

    // What keeps a changeover from writing (`reason`, made the day before by `cause`):
    // the alarm on every panel of the machine and the plant overview; only a planner
    // answers, "write-now" writes (never over the running shift), "skip" leaves the week.
    void alarmUntilAnswered(const std::string& reason, const std::function<void(Panel& other)>& cause,
                            const std::string& answer) {
        begin();
        logInPlanner();
        planInventoryWeek();
        Panel& other = open("10.0.0.2");
        station->calendar().store().rememberControllerPlan(1, threeShifts());  // the station last read it
        until("2027-03-27 10:00");
        cause(other);
        const PlanValues before = held(1);
        until("2027-03-28 00:01");
        EXPECT_EQ(held(1), before) << "nothing written";
        json week = weekOf("2027-03-28");
        EXPECT_EQ(week["changeover"]["state"], "alarm");
        EXPECT_EQ(week["changeover"]["reason"], reason);
        json overview = plantChangeover(1);
        EXPECT_EQ(overview["state"], "alarm");
        EXPECT_EQ(overview["reason"], reason);
        EXPECT_NE(overview["text"]["en"].get<std::string>().find("2027-03-28"), std::string::npos) << overview.dump();
        EXPECT_NE(overview["text"]["de"].get<std::string>().find("28.03.2027"), std::string::npos) << overview.dump();
        station->flush();
        for (Panel* p : {&station->localPanel(), &other})
            EXPECT_NE(p->dialogs.named(changeoverAlarmNotice), nullptr) << "panel " << p->number;

        const json body = {{"machine", 1}, {"week", "2027-03-28"}, {"action", answer}};

        Answer refused = call("POST", "/api/calendar/changeover", body, other.token());
        EXPECT_EQ(refused.status, 403) << refused.body.dump();
        EXPECT_EQ(refused.body["code"], "level");
        Answer a = call("POST", "/api/calendar/changeover", body);
        ASSERT_EQ(a.status, 200) << a.body.dump();
        if (answer == "write-now") {
            EXPECT_EQ(target(1, 2), threeShifts(5).targets[1]);
            EXPECT_EQ(held(1).targets[saturdayNight - 1], before.targets[saturdayNight - 1]) << "the running shift kept";
            until("2027-03-28 06:01");
            EXPECT_EQ(held(1), threeShifts(5));
            EXPECT_EQ(weekOf("2027-03-28")["changeover"]["state"], "written");
        } else {
            EXPECT_EQ(held(1), before);
            EXPECT_EQ(weekOf("2027-03-28")["changeover"]["state"], "skipped");
        }
        station->flush();
        EXPECT_EQ(station->localPanel().dialogs.named(changeoverAlarmNotice), nullptr) << "the alarm is gone";
        EXPECT_TRUE(plantChangeover(1).is_null());
        ASSERT_FALSE(changeoverRows().empty());
        EXPECT_EQ(changeoverRows().front().operatorName, "Schichtleiter");
        EXPECT_EQ(changeoverRows().front().outcome, answer == "skip" ? "skipped" : "written");
    }
};

TEST_F(CalendarTest, APlannedWeekIsWrittenAtItsStartAndTheRunningNightShiftWhenItEnds) {
    begin();
    logInPlanner();
    planInventoryWeek();
    EXPECT_EQ(weekOf("2027-03-28")["changeover"]["state"], "planned");

    until("2027-03-27 23:59");
    EXPECT_EQ(held(1), threeShifts()) << "nothing before the week begins";

    until("2027-03-28 00:01");
    // Saturday's night shift runs until Sunday 06:00 (7 hours: the clock jumps at 02:00).
    EXPECT_EQ(target(1, saturdayNight), threeShifts().targets[saturdayNight - 1]);
    EXPECT_EQ(target(1, 2), threeShifts(5).targets[1]) << "the rest of the week is written";
    EXPECT_EQ(weekOf("2027-03-28")["changeover"]["state"], "written-in-part");

    until("2027-03-28 05:59");
    EXPECT_EQ(target(1, saturdayNight), threeShifts().targets[saturdayNight - 1]) << "kept until the shift ends";
    until("2027-03-28 06:01");
    EXPECT_EQ(held(1), threeShifts(5));
    EXPECT_EQ(weekOf("2027-03-28")["changeover"]["state"], "written");

    // On the trail: the scheduled write, naming the planner of the week.
    std::vector<audit::Row> rows = changeoverRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().outcome, "written");
    EXPECT_EQ(rows.front().operatorName, "Schichtleiter");
    EXPECT_NE(rows.front().detail.find("Inventur"), std::string::npos) << rows.front().detail;
    bool intent = false;
    for (const audit::Row& r : station->trail()->rows(audit::RowFilter{})) intent = intent || r.kind == audit::kind::WriteIntent;
    EXPECT_TRUE(intent) << "the trail first, as key 10";
}

TEST_F(CalendarTest, APlanChangedInTheControllerRaisesAnAlarmAndWriteNowWrites) {
    alarmUntilAnswered("changed-elsewhere", [this](Panel&) { hold(1, threeShifts(1)); }, "write-now");
}

// Changed at the controller while the changeover writes: as with key 10, each block goes
// out only as it was read, the first changed one and those after it are not written, and
// the week, decided again, is the alarm of a plan changed elsewhere.
TEST_F(CalendarTest, ABlockChangedWhileTheChangeoverWritesStopsItAndRaisesTheAlarm) {
    begin();
    logInPlanner();
    planInventoryWeek();
    station->calendar().store().rememberControllerPlan(1, threeShifts());
    PlanValues changed = threeShifts();
    changed.switches[1] = 0;  // Monday's second shift switched off at the machine
    std::string switches;
    for (const BlockWrite& b : planWrites(topic(1), 1, PlanValues{}))
        if (b.field == PlanField::Switch) switches = b.item;
    std::vector<std::string> sent;
    wire->onWrite = [&](const std::string& item, std::vector<Variant>&) {
        if (sent.empty()) hold(1, changed);  // another client, between the read and the writes
        sent.push_back(item);
    };
    until("2027-03-28 00:01");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), switches) << "the targets after the changed block are not sent";
    EXPECT_EQ(held(1), changed) << "the other client's change stays";
    json week = weekOf("2027-03-28");
    EXPECT_EQ(week["changeover"]["state"], "alarm");
    EXPECT_EQ(week["changeover"]["reason"], "changed-elsewhere");
}

TEST_F(CalendarTest, PendingEditsAtAPanelRaiseAnAlarmAndTheWeekCanBeSkipped) {
    alarmUntilAnswered("pending-edits", [this](Panel& other) {
        enter(other, 6, 9);
        ASSERT_EQ(station->authorityHolder(1), &other);
    }, "skip");
}

TEST_F(CalendarTest, AnUnreachableControllerIsTriedAgainAndWrittenWhenBack) {
    begin();
    logInPlanner();
    planInventoryWeek();
    until("2027-03-27 23:00");
    away = true;
    until("2027-03-28 00:30");
    EXPECT_EQ(held(1), threeShifts());
    EXPECT_EQ(plantChangeover(1)["state"], "retrying");
    EXPECT_EQ(weekOf("2027-03-28")["changeover"]["state"], "planned");
    away = false;
    until("2027-03-28 01:00");
    EXPECT_EQ(target(1, 2), threeShifts(5).targets[1]) << "written when back, before the first shift";
    until("2027-03-28 06:01");
    EXPECT_EQ(held(1), threeShifts(5));
}

TEST_F(CalendarTest, AControllerStillAwayWhenTheFirstShiftStartsIsAnAlarm) {
    begin();
    logInPlanner();
    planInventoryWeek();
    until("2027-03-27 23:00");
    away = true;
    until("2027-03-28 05:59");
    EXPECT_EQ(plantChangeover(1)["state"], "retrying");
    until("2027-03-28 06:10");
    EXPECT_EQ(plantChangeover(1)["state"], "alarm");
    EXPECT_EQ(plantChangeover(1)["reason"], "unreachable");
    EXPECT_EQ(weekOf("2027-03-28")["changeover"]["state"], "alarm");
    away = false;
    EXPECT_EQ(held(1), threeShifts()) << "nothing written";
}

TEST_F(CalendarTest, AChangeoverMissedWhileTheStationWasStoppedIsHandledAtItsStart) {
    begin();
    logInPlanner();
    planInventoryWeek();
    until("2027-03-27 20:00");
    restart(std::chrono::hours(13));  // started again on Sunday at 10:00, in its first shift
    loop.advance(1ms);
    EXPECT_EQ(target(1, 2), threeShifts(5).targets[1]);
    EXPECT_EQ(target(1, 1), threeShifts().targets[0]) << "the shift running at the start keeps its cells";
    json week = weekOf("2027-03-28");
    EXPECT_EQ(week["changeover"]["state"], "written-in-part") << week.dump();
    EXPECT_EQ(week["template"], "Inventur") << "the calendar outlived the restart";
    EXPECT_NE(changeoverRows().front().detail.find("missed while the station was stopped"), std::string::npos)
        << changeoverRows().front().detail;
    until("2027-03-28 14:01");
    EXPECT_EQ(held(1), threeShifts(5));
}

// A week is edited in the grid by the component itself, on a table of the panel's own:
// its key 10 stores into the calendar; the controller, the authority and the trail's plan
// rows are not touched. The planned week is then written at its start.
TEST_F(CalendarTest, AWeekEditedInTheGridIsStoredInTheCalendarAndWrittenAtItsStart) {
    begin();
    logInPlanner();
    Answer edit = call("POST", "/api/calendar/edit", {{"machine", 1}, {"week", "2027-03-28"}});
    ASSERT_EQ(edit.status, 200) << edit.body.dump();
    EXPECT_EQ(edit.body["planning"]["week"], "2027-03-28");
    loop.deliver();  // the scratch table's first data
    EXPECT_EQ(screen()["planning"]["week"], "2027-03-28");
    openKeypad(6, "0", "23");  // Monday, shift 2
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 15}}).status, 200);
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    EXPECT_EQ(station->authorityHolder(1), nullptr) << "planning holds no machine";
    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}}).status, 200);
    EXPECT_FALSE(component().changesPending) << "stored";
    EXPECT_EQ(held(1), threeShifts()) << "nothing reaches the controller";

    json week = weekOf("2027-03-28");
    EXPECT_EQ(week["choice"], "edited");
    EXPECT_EQ(week["plannedBy"], "Schichtleiter");
    EXPECT_EQ(week["plan"][5]["start"], "15:00");
    EXPECT_EQ(week["check"]["valid"], true) << "checked by the component: " << week["check"].dump();
    Answer shown = call("GET", "/api/calendar/screen?machine=1&week=2027-03-28");
    ASSERT_EQ(shown.status, 200) << shown.body.dump();
    EXPECT_GT(shown.body["controls"].size(), 150u) << "the week on a component's screen, for the print";
    for (const audit::Row& r : station->trail()->rows(audit::RowFilter{}))
        EXPECT_NE(r.kind, audit::kind::WriteIntent) << "no write of a machine's plan on the trail";

    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 11}}).status, 200);
    EXPECT_TRUE(screen()["planning"].is_null()) << "back at the machine";
    until("2027-03-28 06:01");
    PlanValues planned = threeShifts();
    planned.start[5] = hours(15);
    EXPECT_EQ(held(1), planned);
}

// A plant calendar of a calendar program imported as exception days; the coming shifts
// exported for one to subscribe to, read back with the same library.
TEST_F(CalendarTest, ExceptionDaysAreImportedAndTheComingShiftsExportedAsICalendar) {
    begin();
    logInPlanner();
    const std::string plantCalendar =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Werk Nord//Betriebskalender//DE\r\n"
        "BEGIN:VEVENT\r\nUID:versammlung-2027@werk-nord\r\nDTSTAMP:20270105T080000Z\r\n"
        "DTSTART;VALUE=DATE:20270331\r\nDTEND;VALUE=DATE:20270401\r\nSUMMARY:Betriebsversammlung\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    HttpResponse imported = api->handle({"POST", "/api/calendar/import?name=werk.ics", plantCalendar, "", "", std::nullopt, "", ""});
    ASSERT_EQ(imported.status, 200) << imported.body;
    json days = weekOf("2027-03-28")["exceptions"];
    ASSERT_EQ(days.size(), 1u) << days.dump();
    EXPECT_EQ(days[0]["date"], "2027-03-31");
    EXPECT_EQ(days[0]["name"], "Betriebsversammlung");
    EXPECT_EQ(days[0]["source"], "imported");
    HttpResponse broken = api->handle({"POST", "/api/calendar/import?name=x.ics", "no calendar", "", "", std::nullopt, "", ""});
    EXPECT_EQ(broken.status, 422);

    HttpResponse ics = api->handle({"GET", "/api/calendar.ics?machine=1&weeks=1", "", "", "", std::nullopt, "", ""});
    ASSERT_EQ(ics.status, 200) << ics.body;
    EXPECT_EQ(ics.contentType.rfind("text/calendar", 0), 0u);
    // Saturday 08:00: what is left of this week is Saturday's three shifts.
    std::vector<calendar::ImportedEvent> shifts =
        calendar::readICalendar(ics.body, calendar::parseDay("2027-03-27"), calendar::parseDay("2027-03-28"));
    ASSERT_EQ(shifts.size(), 3u) << ics.body;
    EXPECT_NE(shifts[1].summary.find("2600"), std::string::npos) << shifts[1].summary;
}

// One template applied to several machines and weeks at once, seen in the overview.
TEST_F(CalendarTest, ATemplateAppliedToSeveralMachinesAndWeeksShowsInTheOverview) {
    begin();
    logInPlanner();
    ASSERT_EQ(call("POST", "/api/calendar/templates", {{"name", "Inventur"}, {"machine", 0}, {"from", {{"machine", 2}}}}).status, 200);
    Answer planned = call("POST", "/api/calendar/weeks",
                          {{"machines", {1, 2}}, {"weeks", {"2027-04-04", "2027-04-18"}}, {"template", "Inventur"}});
    ASSERT_EQ(planned.status, 200) << planned.body.dump();
    EXPECT_EQ(planned.body["planned"], 4);
    Answer overview = call("GET", "/api/calendar?from=2027-03-28&weeks=4");
    ASSERT_EQ(overview.status, 200) << overview.body.dump();
    ASSERT_EQ(overview.body["machines"].size(), 2u);
    for (const json& m : overview.body["machines"]) {
        std::vector<std::string> choices;
        for (const json& w : m["weeks"]) choices.push_back(w["choice"]);
        EXPECT_EQ(choices, (std::vector<std::string>{"unchanged", "template", "unchanged", "template"})) << m.dump();
        EXPECT_EQ(m["weeks"][1]["template"], "Inventur");
        EXPECT_EQ(m["weeks"][1]["state"], "planned");
    }
    // Easter Monday (29 March) of the plant's region shows as the week's exception day.
    ASSERT_EQ(call("POST", "/api/calendar/settings", {{"region", "DE-BY"}}).status, 200);
    json days = weekOf("2027-03-28")["exceptions"];
    ASSERT_FALSE(days.empty());
    EXPECT_EQ(days[0]["date"], "2027-03-29");
    EXPECT_EQ(days[0]["name"], "Ostermontag");
}

// A calendar file that cannot be used: health says so, the routes refuse with 503, the
// station runs on.
TEST_F(CalendarTest, AnUnusableCalendarFileIsSaidAndRefused) {
    folder.write(std::string(componentFileName) + "/calendar.sqlite", "no database at all, but long enough to be read as one");
    begin();
    json health = station->health().body;
    EXPECT_EQ(health["status"], "degraded");
    EXPECT_NE(health["reason"].get<std::string>().find("calendar unusable"), std::string::npos) << health.dump();
    Answer a = call("GET", "/api/calendar");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body["code"], "calendar");
}

TEST_F(CalendarTest, TheRoutesRefuseWithNamedCodes) {
    begin();
    // Reading is open to every panel; changing needs the planning level.
    Answer holidays = call("GET", "/api/calendar/holidays?region=DE-BY&year=2027");
    ASSERT_EQ(holidays.status, 200) << holidays.body.dump();
    std::vector<std::string> dates;
    for (const json& h : holidays.body["holidays"]) dates.push_back(h["date"]);
    for (const char* d : {"2027-03-26", "2027-03-29", "2027-05-06", "2027-05-17", "2027-05-27"})
        EXPECT_NE(std::find(dates.begin(), dates.end(), d), dates.end()) << d;
    Answer low = call("POST", "/api/calendar/weeks", {{"machines", {1}}, {"weeks", {"2027-04-04"}}, {"unchanged", true}});
    EXPECT_EQ(low.status, 403);
    EXPECT_EQ(low.body["code"], "level");

    logInPlanner();
    ASSERT_EQ(call("POST", "/api/calendar/exceptions", {{"machine", 0}, {"first", "2027-05-10"}, {"last", "2027-05-12"}}).status,
              200);
    struct Case {
        const char* method;
        const char* target;
        json body;
        int status;
        const char* code;
    } cases[] = {
        {"GET", "/api/calendar/week?machine=1&week=2027-03-29", nullptr, 400, "bad-request"},  // a Monday
        {"GET", "/api/calendar/week?machine=1&week=2027-02-30", nullptr, 400, "bad-request"},
        {"GET", "/api/calendar/week?machine=3&week=2027-03-28", nullptr, 404, "not-found"},
        {"GET", "/api/calendar/holidays?region=DE-XX&year=2027", nullptr, 404, "unknown-region"},
        {"POST", "/api/calendar/weeks", {{"machines", {1}}, {"weeks", {"2027-04-04"}}, {"template", "Nirgends"}}, 404,
         "unknown-template"},
        {"POST", "/api/calendar/weeks", {{"machines", {1}}, {"weeks", {"2027-03-14"}}, {"unchanged", true}}, 409, "closed"},
        {"POST", "/api/calendar/exceptions", {{"machine", 0}, {"first", "2027-05-12"}, {"last", "2027-05-14"}}, 409,
         "overlap"},
        {"POST", "/api/calendar/changeover", {{"machine", 1}, {"week", "2027-03-28"}, {"action", "skip"}}, 409, "disabled"},
    };
    for (const Case& c : cases) {
        Answer a = call(c.method, c.target, c.body);
        EXPECT_EQ(a.status, c.status) << c.target << " " << c.body.dump() << ": " << a.body.dump();
        EXPECT_EQ(a.body["code"], c.code) << c.target << " " << c.body.dump();
    }
    HttpResponse foreign = api->handle({"POST", "/api/calendar/weeks", "{}", "http://elsewhere", "127.0.0.1", std::nullopt, "", ""});
    EXPECT_EQ(foreign.status, 403) << "a change from another site";
}

}  // namespace
}  // namespace corvel::host::testing
