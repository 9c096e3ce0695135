// Planning panels: a panel of a planner plans a week of a machine, or a
// template, with a component of its own whose data servers are a scratch
// table (PlanningSession) holding that plan as a controller would. Presses,
// keypad, fill, the limits and levels of the presets and the plan check are
// so the component's own, and so is the grid's page; key 10 stores what the
// grid shows into the calendar first (a refusal leaves the edits pending),
// then lets the component write it into its scratch table. Nothing of it
// reaches a controller, the machine's authority or the trail's plan rows.
#include <spdlog/spdlog.h>

#include "calendar/refusal.h"
#include "dataserver/embedded.h"
#include "host/calendar/calendar.h"
#include "host/calendar/calendar_json.h"
#include "host/plant/plant.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;
using namespace corvel::calendar;

PlanValues Calendar::controllerPlan(int machine) {
    std::string why;
    try {
        return station_.writer_.readController(station_.topicOfMachine(machine), machine).plan;
    } catch (const std::exception& e) {
        why = e.what();
    }
    try {
        if (auto known = store_->controllerPlan(machine)) return known->plan;
    } catch (const CalendarRefused& e) {
        throw calendarRefusal(e);
    }
    refuse(503, code::unavailable,
           "the plan of machine " + std::to_string(machine) + "'s controller cannot be read: " + why);
}

PlanValues Calendar::basePlan(const CalendarView& view, const ResolvedWeek& r) {
    const Week from = r.choice == ResolvedWeek::Choice::Continued ? r.continuedFrom : r.week;
    for (const WeekEntry& e : view.data().weeks)
        if (e.machine == r.machine && e.week == from) {
            if (e.plan) return *e.plan;
            if (const Template* t = view.findTemplate(r.machine, e.templateName)) return t->plan;
        }
    return controllerPlan(r.machine);
}

Reply Calendar::beginPlanning(Panel& p, const json& body) {
    requirePlanner(p);
    if (!p.running()) throw notRunning();
    station_.requireNoEditInProgress(p);
    if (p.checkingPin) throw loginBeingChecked();
    std::unique_ptr<PlanningSession> s = session("panel-" + std::to_string(p.number));
    s->machineBefore = p.planning ? p.planning->machineBefore : static_cast<int16_t>(p.machine());
    int shown = s->machineBefore;
    PlanValues plan;
    try {
        if (body.contains("template")) {
            s->templateName = textField(body, "template");
            s->machine = machineOf(body, "machine", true);
            const CalendarView view(store_->load(weekOf(localDayOf(station_.wallNow())), 1));
            const Template* t = nullptr;
            for (const Template& x : view.data().templates)
                if (x.machine == s->machine && x.name == s->templateName) t = &x;
            if (!t)
                refuse(404, code::unknownTemplate,
                       "there is no template \"" + s->templateName + "\" " +
                           (s->machine ? "of machine " + std::to_string(s->machine) : "plant-wide") +
                           "; make it first (POST /api/calendar/templates)");
            plan = t->plan;
            if (s->machine != everyMachine) shown = s->machine;
        } else {
            s->machine = machineOf(body, "machine", false);
            const Week w = parseWeek(textField(body, "week"));
            if (weekStart(w) <= station_.wallNow())
                refuse(409, code::closed, "the week of " + weekText(w) + " has begun: it can no longer be planned");
            s->week = w;
            const CalendarView view(store_->load(w, 1));
            plan = basePlan(view, view.week(s->machine, w));
            shown = s->machine;
        }
    } catch (const CalendarRefused& e) {
        throw calendarRefusal(e);
    }
    const std::string topic = station_.topicOfMachine(shown);
    if (topic.empty())
        refuse(409, code::disabled, "machine " + std::to_string(shown) + " has no data-server topic (drives/C/VelmoDCS/VDcs.ini)");
    s->hold(topic, static_cast<int16_t>(shown), plan);
    const std::string what = s->week ? "planning the week of " + weekText(*s->week) + " of machine " + std::to_string(s->machine)
                                     : "planning the template \"" + s->templateName + "\"";
    std::shared_ptr<PlanningSession> before = std::move(p.planning);  // ends after the component that used it
    p.own[machineVariable] = Variant(static_cast<int16_t>(shown));
    p.planning = std::move(s);
    p.dataServers = p.planning->servers.get();
    station_.recreate(p, what);
    spdlog::info("panel {}: {}", p.number, what);
    return {200, {{"ok", true}, {"planning", planningKey(p)}}};
}

Reply Calendar::endPlanning(Panel& p) {
    if (!p.running()) throw notRunning();
    station_.requireNoEditInProgress(p);
    if (p.planning) leavePlanning(p, "planning ended");
    return {200, {{"ok", true}}};
}

void Calendar::leavePlanning(Panel& p, const std::string& why) {
    std::shared_ptr<PlanningSession> s = std::move(p.planning);  // ends after the component that used it
    p.planning.reset();
    p.dataServers = nullptr;
    if (s) p.own[machineVariable] = Variant(s->machineBefore);
    station_.recreate(p, why);
}

void Calendar::storePlanning(Panel& p) {
    requirePlanner(p);
    const PlanningSession& s = *p.planning;
    Corvel& c = p.component();
    const LanguageTables& words = p.language;
    const PlanValues plan = shownPlan(c);  // what the component's key 10 writes
    try {
        if (s.week)
            store_->planWeeks({s.machine}, {*s.week}, WeekChoice::edited(plan), p.displayName());
        else
            store_->saveTemplate(s.machine, s.templateName, plan, p.displayName());
    } catch (const CalendarRefused& e) {
        spdlog::warn("panel {}: not stored in the calendar: {}", p.number, e.what());
        p.dialogs.show(words.say("Station.calendar.notStored",
                                 {{"reason", words.say(std::string("Station.calendar.refused.") + refusalCode(e.why()))}}));
        return;
    }
    p.run("Fußzeile_TasteClick", [&] { c.Fußzeile_TasteClick(footer::acceptKey); });
    if (s.week) {
        station_.trail_.weekPlanned(p, s.machine, "week of " + weekText(*s.week) + ": edited for the week");
        p.dialogs.show(words.say("Station.calendar.storedWeek", {{"week", dateWords(s.week->sunday, words)},
                                                                 {"machine", machineName(s.machine)}}));
    } else {
        p.dialogs.show(words.say("Station.calendar.storedTemplate", {{"name", s.templateName}}));
    }
    spdlog::info("panel {}: {} stored in the calendar by {}", p.number,
                 s.week ? "the week of " + weekText(*s.week) + " of machine " + std::to_string(s.machine)
                        : "the template \"" + s.templateName + "\"",
                 p.displayName());
    reschedule();
}

json Calendar::planningKey(Panel& p) {
    if (!p.planning) return nullptr;
    const PlanningSession& s = *p.planning;
    const LanguageTables& words = p.language;
    const std::string name = machineName(s.machine);
    std::string text;
    if (s.week)
        text = words.say("Station.calendar.planningWeek", {{"machine", name.empty() ? std::to_string(s.machine) : name},
                                                           {"week", dateWords(s.week->sunday, words)}});
    else
        text = words.say("Station.calendar.planningTemplate",
                         {{"name", s.templateName},
                          {"whose", s.machine ? (name.empty() ? std::to_string(s.machine) : name)
                                              : words.say("Station.calendar.plantWide")}});
    return {{"machine", s.machine},
            {"machineName", name},
            {"week", s.week ? json(weekText(*s.week)) : json(nullptr)},
            {"template", s.week ? json(nullptr) : json(s.templateName)},
            {"text", text},
            {"hint", words.say("Station.calendar.planningHint")}};
}

}  // namespace corvel::host
