// The calendar in the station: the weeks planned ahead for every machine
// (calendar/, docs/calendar.md), kept in the store opened by openCalendarStore,
// and what the station does with them:
// - the changeover at the start of a planned week (changeovers.cpp), decided by
//   calendar::decideChangeover on a timer of the UI thread that wakes when the
//   next one is due, carried out through the plan writer (the trail first,
//   compare before write, read back); an alarm on every panel of the machine
//   and on the plant overview, "write now" and "skip the week" for a planner;
// - planning panels (planning.cpp): a panel plans a week or a template with a
//   component of its own on a scratch table instead of the controller, so that
//   presses, keypad, fill, the limits, the levels and the plan check are the
//   component's; its key 10 stores into the calendar;
// - the answers of /api/calendar… (answers.cpp; the routes: calendar_routes.cpp).
// UI thread only (the station checks its callers).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit/store.h"
#include "calendar/calendar_store.h"
#include "calendar/refusal.h"
#include "calendar/resolve.h"
#include "host/net/query.h"
#include "host/station/request.h"
#include "host/threads/uiloop.h"
#include "machine/planvalues.h"

namespace corvel::dataserver {
class ControllerTable;
class EmbeddedDataServerFactory;
}  // namespace corvel::dataserver

namespace corvel::host {

class Station;
class Panel;
class LanguageTables;

// The notice of a changeover that wrote nothing (Dialog::name).
inline constexpr const char* changeoverAlarmNotice = "changeoverAlarm";

// What a planning component plans, and the scratch table it runs on: the plan it
// shows is held there as a controller would hold it, and its key 10 writes there.
// The table's file goes with it.
struct PlanningSession {
    int machine = 0;                     // the week's machine, or the template's (0: plant-wide)
    std::optional<calendar::Week> week;  // the week planned; none for a template
    std::string templateName;            // the template planned; "" for a week
    int16_t machineBefore = 1;           // the panel's machine before it planned
    std::string file;
    std::shared_ptr<dataserver::ControllerTable> table;
    std::unique_ptr<dataserver::EmbeddedDataServerFactory> servers;

    PlanningSession();
    ~PlanningSession();
    PlanningSession(const PlanningSession&) = delete;
    PlanningSession& operator=(const PlanningSession&) = delete;
    // Holds the plan of `machine` on `topic` there, released for input.
    void hold(const std::string& topic, int16_t machine, const PlanValues& plan);
};

class Calendar {
public:
    explicit Calendar(Station& station);
    ~Calendar();
    Calendar(const Calendar&) = delete;
    Calendar& operator=(const Calendar&) = delete;

    // At the station's start: the store opened (its reason logged when it cannot be
    // used), the changeovers due decided at the loop's first turn, those missed while
    // the station was stopped too.
    void start();
    void stop();

    // Why the calendar cannot be used now, "" when it can (health says so).
    std::string problem() const;
    int planningLevel() const;

    // ---- changeovers (changeovers.cpp) ---------------------------------------------------
    // The changeovers due now, carried out; the timer's. While none is due it compares an
    // instant and arms the timer again: nothing read, nothing made.
    void check();
    // The changeovers to come decided anew from the store: after every change of the
    // calendar, after a changeover and at a week's start.
    void reschedule();
    // The planner's answer to the machine's alarm: "write-now" or "skip" (both on the trail);
    // refuses (Refused) a panel below the planning level and a week without an alarm.
    Reply answerAlarm(Panel& p, int machine, const std::string& week, const std::string& action);
    // The same from the notice of the panel's machine ("writeNow", "skip").
    void answerNotice(Panel& p, const std::string& answer);
    // The panel's notice of the alarm of its machine, kept as the alarm and the panel are;
    // while both stand as they did at the last call it does nothing.
    void showAlarm(Panel& p);
    // The machine's changeover for the plant overview: null while nothing is amiss or under
    // way, else {"week", "state", "reason", "missed", "text": {"de": …, "en": …}}.
    nlohmann::json plantEntry(int machine);
    // What the controller held when key 10's write was read back: the plan this station last wrote.
    void planWritten(int machine, const PlanValues& plan);

    // ---- planning panels (planning.cpp) --------------------------------------------------
    // The panel's component becomes a planning component of a week ({"machine", "week"})
    // or a template ({"template", "machine"}: 0 plant-wide).
    Reply beginPlanning(Panel& p, const nlohmann::json& body);
    // Back to the machine's plan; refused while edits are pending.
    Reply endPlanning(Panel& p);
    // The same without asking (a login, a logout): the component shows the machine again.
    void leavePlanning(Panel& p, const std::string& why);
    // Key 10 of a planning panel with changes: the grid into the calendar, then into the
    // scratch table (the component's own write). A refusal of the store leaves them pending.
    void storePlanning(Panel& p);
    // The screen's "planning": what the panel plans, in its language; null while it does not.
    nlohmann::json planningKey(Panel& p);

    // ---- reading (answers.cpp) -------------------------------------------------------------
    Reply overview(const QueryParameters& q);
    Reply week(const QueryParameters& q);
    // The week's plan on a component of its own, as GET /api/plant/screen shows one (the print page).
    Reply weekScreen(const QueryParameters& q);
    Reply templates(const QueryParameters& q);
    Reply exceptions(const QueryParameters& q);
    Reply holidays(const QueryParameters& q);
    Reply settings();
    // The coming weeks' shifts of a machine as iCalendar (status 200: text/calendar).
    Reply shiftsIcs(const QueryParameters& q, Panel& p, std::string& text);

    // ---- changing (answers.cpp): a panel at the planning level --------------------------------
    Reply planWeeks(Panel& p, const nlohmann::json& body);
    Reply makeTemplate(Panel& p, const nlohmann::json& body);
    Reply removeTemplate(Panel& p, const nlohmann::json& body);
    Reply addException(Panel& p, const nlohmann::json& body);
    Reply removeException(Panel& p, const nlohmann::json& body);
    Reply importIcs(Panel& p, const QueryParameters& q, const std::string& text);
    Reply saveSettings(Panel& p, const nlohmann::json& body);

    // The store, for measurements and tests.
    calendar::CalendarStore& store() { return *store_; }

private:
    // A machine's changeover under way or next, as far as this run of the station knows it.
    struct Due {
        calendar::Week week;
        calendar::Instant at;  // when it is decided again
        calendar::ChangeoverState state = calendar::ChangeoverState::Planned;
        int failedAttempts = 0;  // tries that found the controller unreachable
        bool writeNow = false;   // a planner chose to write it despite its alarm
        audit::Actor actor;      // who chose so
    };
    // An alarm of a machine: the week, why, and whether it was missed while the station was stopped.
    struct Alarm {
        calendar::Week week;
        std::string reason;
        std::string detail;  // the data server's or the trail's words, where the reason has them
        bool missed = false;
    };

    // ---- changeovers.cpp ----
    void arm();
    void carryOut(int machine, Due& due);
    void settle(int machine, calendar::Week week, calendar::ChangeoverState state, const std::string& by,
                const std::string& note);
    // An alarm: nothing written, every panel of the machine and the plant overview say why.
    void raise(int machine, calendar::Week week, const std::string& reason, const std::string& detail, bool missed,
               const audit::Actor& by, const std::string& planned);
    std::string alarmText(const Alarm& a, const LanguageTables& words) const;
    std::string plannerLine(const calendar::ResolvedWeek& r) const;

    // ---- planning.cpp ----
    std::unique_ptr<PlanningSession> session(const std::string& name);
    // The plan a week of the machine starts from in the grid: its own, its template's, or
    // what the controller holds for an unchanged one.
    PlanValues basePlan(const calendar::CalendarView& view, const calendar::ResolvedWeek& r);
    // The plan of the machine's controller now, or the one this station last knew.
    PlanValues controllerPlan(int machine);

    // ---- answers.cpp ----
    // The component that shows a week's plan for the print page and checks it, made anew.
    Panel& checker(int machine, const PlanValues& plan);
    void requirePlanner(Panel& p) const;
    int machineCount() const;
    int machineOf(const nlohmann::json& body, const char* field, bool plantWide) const;
    std::string machineName(int machine) const;

    Station& station_;
    std::unique_ptr<calendar::CalendarStore> store_;
    std::unique_ptr<UiTimer> timer_;
    calendar::Instant started_{};
    std::map<int, Due> due_;  // by machine
    calendar::Instant nextDue_ = calendar::Instant::max();
    std::map<int, Alarm> alarms_;  // by machine
    uint64_t alarmsVersion_ = 1;   // counted up at every change of alarms_
    std::unique_ptr<Panel> checker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The answer of a calendar refusal: its status and code, its sentence.
Refused calendarRefusal(const calendar::CalendarRefused& r);

}  // namespace corvel::host
