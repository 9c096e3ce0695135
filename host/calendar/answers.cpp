// The calendar's answers to /api/calendar…: reading for every panel, changing
// for a panel at the planning level. The store checks what it is given and
// refuses in a sentence (calendarRefusal gives its status and code); what the
// store does not know (the plant's machines, the levels) is checked here.
#include <chrono>

#include <spdlog/spdlog.h>

#include "audit/format.h"
#include "calendar/holidays.h"
#include "calendar/icalendar.h"
#include "calendar/refusal.h"
#include "dataserver/embedded.h"
#include "host/calendar/calendar.h"
#include "host/calendar/calendar_json.h"
#include "host/plant/plant.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;
using namespace corvel::calendar;

namespace {

constexpr int shownWeeks = 12;        // the overview without "weeks"
constexpr int longestOverview = horizonWeeks + 4;
constexpr int exportedWeeks = 8;      // calendar.ics without "weeks"
// The panel number of the component that shows a week for the print page and its check.
constexpr int checkerNumber = -1000000;

template <class F>
Reply answered(F&& f) {
    try {
        return f();
    } catch (const CalendarRefused& e) {
        return refusalReply(calendarRefusal(e));
    } catch (const Refused& r) {
        return refusalReply(r);
    }
}

// A whole number of a query parameter from lo to hi, or `fallback` without it.
int wholeParameter(const QueryParameters& q, const char* name, int fallback, int lo, int hi) {
    auto it = q.find(name);
    if (it == q.end()) return fallback;
    const std::string& v = it->second;
    const bool whole = !v.empty() && v.size() <= 6 && v.find_first_not_of("0123456789") == std::string::npos;
    const int n = whole ? std::stoi(v) : lo - 1;
    if (n < lo || n > hi)
        refuse(400, code::badRequest,
               std::string("\"") + name + "\" must be a whole number from " + std::to_string(lo) + " to " +
                   std::to_string(hi) + ", not \"" + v + "\"");
    return n;
}

std::string textParameter(const QueryParameters& q, const char* name, const std::string& fallback = "") {
    auto it = q.find(name);
    return it == q.end() ? fallback : it->second;
}

// "2027-03-28" of a field: a real date, else 400.
Day dayField(const json& body, const char* name) { return parseDay(textField(body, name)); }

PlanValues versionPlan(const audit::PlanVersion& v) {
    PlanValues plan;
    for (size_t i = 0; i < static_cast<size_t>(grid::cells); ++i) {
        const auto start = v.start[i] ? audit::parseStart(*v.start[i]) : std::nullopt;
        const auto on = v.switches[i] ? audit::parseSwitch(*v.switches[i]) : std::nullopt;
        const auto target = v.target[i] ? audit::parseNumber(*v.target[i]) : std::nullopt;
        if (!start || !on || !target)
            refuse(422, code::badRequest,
                   "the trail does not tell every value of the plan after entry " + std::to_string(v.entry) +
                       " (cell " + std::to_string(i + 1) + "): make the template from a later entry");
        plan.start[i] = timeSerial(start->hour, start->minute, 0).serial;
        plan.switches[i] = *on ? 1.0 : 0.0;
        plan.targets[i] = *target;
    }
    return plan;
}

}  // namespace

// ---- checks ------------------------------------------------------------------------------

void Calendar::requirePlanner(Panel& p) const {
    if (p.accessLevel() < planningLevel())
        refuse(403, code::level,
               "planning needs access level " + std::to_string(planningLevel()) + "; this panel has " +
                   std::to_string(p.accessLevel()) + ": log in at the plan (key 3)");
}

int Calendar::machineOf(const json& body, const char* field, bool plantWide) const {
    const int machine = static_cast<int>(wholeField(body, field, plantWide ? 0 : 1, 1000000));
    if (machine > machineCount())
        refuse(404, code::notFound, "the plant has no machine " + std::to_string(machine));
    return machine;
}

namespace {

int machineParameter(const QueryParameters& q, int count, bool plantWide) {
    if (!q.count("machine")) refuse(400, code::badRequest, "\"machine\" is missing");
    const int machine = wholeParameter(q, "machine", 0, plantWide ? 0 : 1, 999999);
    if (machine > count) refuse(404, code::notFound, "the plant has no machine " + std::to_string(machine));
    return machine;
}

Week weekParameter(const QueryParameters& q) {
    if (!q.count("week")) refuse(400, code::badRequest, "\"week\" is missing");
    return parseWeek(q.at("week"));
}

}  // namespace

// ---- reading -----------------------------------------------------------------------------

Reply Calendar::overview(const QueryParameters& q) {
    return answered([&] {
        const Instant now = station_.wallNow();
        const Day today = localDayOf(now);
        const Week from = q.count("from") ? parseWeek(q.at("from")) : weekOf(today);
        const int weeks = wholeParameter(q, "weeks", shownWeeks, 1, longestOverview);
        const CalendarView view(store_->load(from, weeks));
        json machines = json::array();
        for (int m = 1; m <= machineCount(); ++m) {
            json row = json::array();
            for (const ResolvedWeek& r : view.weeks(m)) row.push_back(weekSummary(r));
            machines.push_back({{"machine", m}, {"name", machineName(m)}, {"weeks", std::move(row)}});
        }
        json templates = json::array();
        for (const Template& t : view.data().templates) templates.push_back(templateJson(t, false));
        const PlantSettings& s = view.data().settings;
        return Reply{200,
                     {{"from", weekText(from)},
                      {"weeks", weeks},
                      {"today", calendar::dayText(today)},
                      {"firstOpen", weekText(weeksAfter(weekOf(today), 1))},
                      {"lastOpen", weekText(weeksAfter(weekOf(today), horizonWeeks))},
                      {"planningLevel", planningLevel()},
                      {"settings", {{"region", s.region}, {"holidayRule", ruleJson(s.holidayRule)}}},
                      {"machines", std::move(machines)},
                      {"templates", std::move(templates)}}};
    });
}

Panel& Calendar::checker(int machine, const PlanValues& plan) {
    if (!checker_) {
        VariableStore own = station_.panelVariables();
        checker_ = station_.makePanel(checkerNumber, PanelIssue{}, std::move(own), nullptr);
        std::shared_ptr<PlanningSession> s = session("check");
        checker_->planning = s;
        checker_->dataServers = s->servers.get();
    }
    checker_->destroy();
    checker_->own[machineVariable] = Variant(static_cast<int16_t>(machine));
    checker_->planning->hold(station_.topicOfMachine(machine), static_cast<int16_t>(machine), plan);
    checker_->create();
    station_.loop_.runPosted();  // its first data: the plan shown, checked
    return *checker_;
}

Reply Calendar::week(const QueryParameters& q) {
    return answered([&] {
        const int machine = machineParameter(q, machineCount(), false);
        const Week w = weekParameter(q);
        const CalendarView view(store_->load(w, 2));
        const ResolvedWeek r = view.week(machine, w);
        json body = weekJson(r);
        body["name"] = machineName(machine);
        std::optional<PlanValues> plan = r.plan;
        body["source"] = r.plan ? json("calendar") : json(nullptr);
        if (!r.planned()) {
            try {
                plan = controllerPlan(machine);
                body["plan"] = planJson(*plan);
                body["source"] = "controller";
            } catch (const Refused& why) {
                body["problem"] = why.message;
            }
        }
        body["shifts"] = nullptr;
        body["check"] = nullptr;
        if (plan) {
            const ResolvedWeek next = view.week(machine, weeksAfter(w, 1));
            body["shifts"] = shiftsJson(shiftsOfWeek(w, *plan, next.plan.value_or(*plan)));
            body["check"] = planStateOf(checker(machine, *plan));
            checker_->destroy();
        }
        return Reply{200, body};
    });
}

Reply Calendar::weekScreen(const QueryParameters& q) {
    return answered([&] {
        const int machine = machineParameter(q, machineCount(), false);
        const Week w = weekParameter(q);
        const ResolvedWeek r = CalendarView(store_->load(w, 1)).week(machine, w);
        if (r.planned() && !r.plan) refuse(409, code::disabled, r.problem);
        Panel& c = checker(machine, r.plan ? *r.plan : controllerPlan(machine));
        json body = c.screenJson();
        body["week"] = weekJson(r);
        body["week"]["source"] = r.plan ? "calendar" : "controller";
        body["machine"] = {{"machine", machine}, {"name", machineName(machine)}, {"plan", planStateOf(c)}};
        c.destroy();
        return Reply{200, body};
    });
}

Reply Calendar::templates(const QueryParameters& q) {
    return answered([&] {
        const int machine = q.count("machine") ? machineParameter(q, machineCount(), true) : -1;
        const CalendarView view(store_->load(weekOf(localDayOf(station_.wallNow())), 1));
        json list = json::array();
        for (const Template& t : view.data().templates)
            if (machine < 0 || t.machine == machine || t.machine == everyMachine) list.push_back(templateJson(t, true));
        return Reply{200, {{"templates", std::move(list)}}};
    });
}

Reply Calendar::exceptions(const QueryParameters& q) {
    return answered([&] {
        const Day today = localDayOf(station_.wallNow());
        const Day from = q.count("from") ? parseDay(q.at("from")) : today;
        const Day to = q.count("to") ? parseDay(q.at("to")) : from + std::chrono::days(365);
        if (to < from || (to - from).count() > 3660)
            refuse(400, code::badRequest, "\"to\" lies before \"from\" or more than ten years after it");
        const int weeks = static_cast<int>((weekOf(to).sunday - weekOf(from).sunday).count() / 7) + 1;
        const CalendarView view(store_->load(weekOf(from), weeks));
        json entries = json::array();
        for (const ExceptionEntry& e : view.data().exceptions)
            if (e.last >= from && e.first <= to) entries.push_back(entryJson(e));
        json holidays = json::array();
        const std::string& region = view.data().settings.region;
        if (!region.empty()) {
            const int first = static_cast<int>(std::chrono::year_month_day(from).year());
            const int last = static_cast<int>(std::chrono::year_month_day(to).year());
            for (int y = std::max(first, firstHolidayYear); y <= std::min(last, lastHolidayYear); ++y)
                for (const Holiday& h : publicHolidays(region, y))
                    if (h.day >= from && h.day <= to)
                        holidays.push_back({{"date", calendar::dayText(h.day)}, {"name", h.name}, {"englishName", h.englishName}});
        }
        return Reply{200, {{"from", calendar::dayText(from)}, {"to", calendar::dayText(to)}, {"region", region},
                           {"entries", std::move(entries)}, {"holidays", std::move(holidays)}}};
    });
}

Reply Calendar::holidays(const QueryParameters& q) {
    return answered([&] {
        std::string region = textParameter(q, "region");
        if (region.empty()) region = store_->settings().region;
        if (region.empty()) refuse(400, code::badRequest, "\"region\" is missing, and the plant has none set");
        const int thisYear = static_cast<int>(std::chrono::year_month_day(localDayOf(station_.wallNow())).year());
        const int year = wholeParameter(q, "year", thisYear, firstHolidayYear, lastHolidayYear);
        json list = json::array();
        for (const Holiday& h : publicHolidays(region, year))
            list.push_back({{"date", calendar::dayText(h.day)}, {"name", h.name}, {"englishName", h.englishName}});
        return Reply{200, {{"region", region}, {"year", year}, {"holidays", std::move(list)}}};
    });
}

Reply Calendar::settings() {
    return answered([&] {
        const PlantSettings s = store_->settings();
        return Reply{200, {{"region", s.region},
                           {"holidayRule", ruleJson(s.holidayRule)},
                           {"regions", knownRegions()},
                           {"planningLevel", planningLevel()}}};
    });
}

Reply Calendar::shiftsIcs(const QueryParameters& q, Panel& p, std::string& text) {
    return answered([&] {
        const int machine = machineParameter(q, machineCount(), false);
        const int weeks = wholeParameter(q, "weeks", exportedWeeks, 1, horizonWeeks);
        const Instant now = station_.wallNow();
        const Week first = weekOf(localDayOf(now));
        const CalendarView view(store_->load(first, weeks + 1));
        // For an unchanged week the plan the controller holds, read once.
        std::optional<PlanValues> held;
        auto planOf = [&](Week w) -> PlanValues {
            const ResolvedWeek r = view.week(machine, w);
            if (r.plan) return *r.plan;
            if (!held) held = controllerPlan(machine);
            return *held;
        };
        std::vector<Shift> shifts;
        for (int i = 0; i < weeks; ++i) {
            const Week w = weeksAfter(first, i);
            for (const Shift& s : shiftsOfWeek(w, planOf(w), planOf(weeksAfter(w, 1))))
                if (s.end > now) shifts.push_back(s);
        }
        ShiftExport how;
        how.machine = machine;
        how.machineName = machineName(machine);
        how.english = p.language.current() == "en";
        how.stamp = now;
        text = shiftsAsICalendar(how, shifts);
        return Reply{200, json::object()};
    });
}

// ---- changing -----------------------------------------------------------------------------

Reply Calendar::planWeeks(Panel& p, const json& body) {
    return answered([&] {
        requirePlanner(p);
        std::vector<int> machines;
        for (const json& m : field(body, "machines")) machines.push_back(machineOf({{"machine", m}}, "machine", false));
        std::vector<Week> weeks;
        for (const json& w : field(body, "weeks")) {
            if (!w.is_string()) refuse(400, code::badRequest, "\"weeks\" is a list of Sundays (\"2027-03-28\")");
            weeks.push_back(parseWeek(w.get<std::string>()));
        }
        if (machines.empty() || weeks.empty()) refuse(400, code::badRequest, "\"machines\" and \"weeks\" name at least one each");
        WeekChoice choice = WeekChoice::unchanged();
        if (body.contains("template")) choice = WeekChoice::followTemplate(textField(body, "template"));
        else if (!body.value("unchanged", false))
            refuse(400, code::badRequest, "a week follows a \"template\", or is \"unchanged\": true (its plan is edited in the grid)");
        store_->planWeeks(machines, weeks, choice, p.displayName());
        const std::string what = choice.templateName.empty() ? "unchanged" : "template \"" + choice.templateName + "\"";
        for (int m : machines)
            station_.trail_.weekPlanned(p, m, std::to_string(weeks.size()) + " week(s) from " + weekText(weeks.front()) + ": " + what);
        spdlog::info("{} planned {} week(s) of {} machine(s): {}", p.displayName(), weeks.size(), machines.size(), what);
        reschedule();
        return Reply{200, {{"ok", true}, {"planned", machines.size() * weeks.size()}}};
    });
}

Reply Calendar::makeTemplate(Panel& p, const json& body) {
    return answered([&] {
        requirePlanner(p);
        const std::string name = textField(body, "name");
        const int machine = machineOf(body, "machine", true);
        const json& from = field(body, "from");
        if (!from.is_object()) refuse(400, code::badRequest, "\"from\" names a machine, a history entry or a template");
        PlanValues plan;
        if (from.contains("entry")) {
            const int64_t entry = wholeField(from, "entry", 1, std::numeric_limits<int32_t>::max());
            plan = versionPlan(station_.trail_.versionToLoad(entry));
        } else if (from.contains("template")) {
            const std::string other = textField(from, "template");
            const int of = machineOf(from, "machine", true);
            const CalendarView view(store_->load(weekOf(localDayOf(station_.wallNow())), 1));
            const Template* t = view.findTemplate(of, other);
            if (!t) refuse(404, code::unknownTemplate, "there is no template \"" + other + "\" to copy");
            plan = t->plan;
        } else {
            plan = controllerPlan(machineOf(from, "machine", false));
        }
        const Template t = store_->saveTemplate(machine, name, plan, p.displayName());
        spdlog::info("{} made the template \"{}\" ({})", p.displayName(), name, machine ? "machine " + std::to_string(machine) : "plant-wide");
        reschedule();
        return Reply{200, {{"ok", true}, {"template", templateJson(t, true)}}};
    });
}

Reply Calendar::removeTemplate(Panel& p, const json& body) {
    return answered([&] {
        requirePlanner(p);
        const std::string name = textField(body, "name");
        store_->removeTemplate(machineOf(body, "machine", true), name);
        spdlog::info("{} removed the template \"{}\"", p.displayName(), name);
        reschedule();
        return Reply{200, {{"ok", true}}};
    });
}

Reply Calendar::addException(Panel& p, const json& body) {
    return answered([&] {
        requirePlanner(p);
        ExceptionEntry e;
        e.machine = machineOf(body, "machine", true);
        e.first = dayField(body, "first");
        e.last = body.contains("last") ? dayField(body, "last") : e.first;
        e.rule = body.contains("rule") ? ruleFrom(body.at("rule")) : DayRule{};
        if (body.contains("note")) e.note = textField(body, "note");
        const int64_t id = store_->addException(e, p.displayName());
        spdlog::info("{} entered exception days {} to {} ({})", p.displayName(), calendar::dayText(e.first), calendar::dayText(e.last), e.note);
        reschedule();
        return Reply{200, {{"ok", true}, {"id", id}}};
    });
}

Reply Calendar::removeException(Panel& p, const json& body) {
    return answered([&] {
        requirePlanner(p);
        store_->removeException(wholeField(body, "id", 1, std::numeric_limits<int64_t>::max() / 2));
        reschedule();
        return Reply{200, {{"ok", true}}};
    });
}

Reply Calendar::importIcs(Panel& p, const QueryParameters& q, const std::string& text) {
    return answered([&] {
        requirePlanner(p);
        const std::string name = textParameter(q, "name");
        if (name.empty()) refuse(400, code::badRequest, "\"name\" names the calendar imported (\"werk.ics\")");
        json rule = {{"kind", textParameter(q, "rule", "off")}};
        if (q.count("template")) rule["template"] = q.at("template");
        if (q.count("day")) rule["day"] = wholeParameter(q, "day", 1, 1, grid::days);
        const int machine = q.count("machine") ? machineParameter(q, machineCount(), true) : everyMachine;
        const Day today = localDayOf(station_.wallNow());
        const std::vector<ImportedEvent> events =
            readICalendar(text, weekOf(today).sunday, weeksAfter(weekOf(today), horizonWeeks + 1).sunday);
        store_->importEvents(name, events, machine, ruleFrom(rule), p.displayName());
        spdlog::info("{} imported the calendar \"{}\": {} events", p.displayName(), name, events.size());
        reschedule();
        return Reply{200, {{"ok", true}, {"events", events.size()}}};
    });
}

Reply Calendar::saveSettings(Panel& p, const json& body) {
    return answered([&] {
        requirePlanner(p);
        PlantSettings s = store_->settings();
        if (body.contains("region")) s.region = textField(body, "region");
        if (body.contains("holidayRule")) s.holidayRule = ruleFrom(body.at("holidayRule"));
        store_->saveSettings(s);
        spdlog::info("{} set the plant's holidays: region \"{}\", {}", p.displayName(), s.region, ruleName(s.holidayRule.kind));
        reschedule();
        return settings();
    });
}

}  // namespace corvel::host
