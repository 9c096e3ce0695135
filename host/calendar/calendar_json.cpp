#include "host/calendar/calendar_json.h"

#include <cmath>
#include <ctime>

#include "host/station/request.h"
#include "host/station/texttables.h"

namespace corvel::host {

using nlohmann::json;
using namespace corvel::calendar;

namespace {

const char* sourceName(DayException::Source s) {
    switch (s) {
        case DayException::Source::HandEntry:
            return "hand";
        case DayException::Source::Imported:
            return "imported";
        case DayException::Source::PublicHoliday:
            break;
    }
    return "holiday";
}

// A whole target as a whole number, as the grid shows it.
json number(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return static_cast<long long>(v);
    return v;
}

}  // namespace

std::string localIso(Instant t) {
    const std::time_t secs = static_cast<std::time_t>(t.time_since_epoch().count());
    std::tm tm{};
    localtime_r(&secs, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string s = text;
    if (s.size() >= 5) s.insert(s.size() - 2, ":");  // +0200 -> +02:00
    return s;
}

std::string dateWords(Day d, const LanguageTables& words) {
    const std::chrono::year_month_day ymd{d};
    auto two = [](unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return words.say("Station.calendar.date", {{"year", std::to_string(static_cast<int>(ymd.year()))},
                                               {"month", two(static_cast<unsigned>(ymd.month()))},
                                               {"day", two(static_cast<unsigned>(ymd.day()))}});
}

json ruleJson(const DayRule& r) {
    json j = {{"kind", ruleName(r.kind)}};
    if (r.kind == DayRule::Kind::LikeTemplateDay) {
        j["template"] = r.templateName;
        j["day"] = r.templateDay;
    }
    return j;
}

DayRule ruleFrom(const json& j) {
    if (!j.is_object()) refuse(400, code::badRequest, "a day rule is an object with \"kind\"");
    const std::string kind = textField(j, "kind");
    const auto k = ruleNamed(kind);
    if (!k)
        refuse(400, code::badRequest,
               "\"kind\" of a day rule is \"off\", \"as-planned\" or \"like-template-day\", not \"" + kind + "\"");
    DayRule r;
    r.kind = *k;
    if (r.kind == DayRule::Kind::LikeTemplateDay) {
        r.templateName = textField(j, "template");
        r.templateDay = static_cast<int>(wholeField(j, "day", 1, grid::days));
    }
    return r;
}

json planJson(const PlanValues& plan) {
    json cells = json::array();
    for (int cell = 1; cell <= grid::cells; ++cell) {
        const size_t i = static_cast<size_t>(cell - 1);
        cells.push_back({{"cell", cell},
                         {"day", grid::dayOf(cell)},
                         {"shift", grid::shiftOf(cell)},
                         {"start", shownTime(plan.start[i])},
                         {"on", plan.switches[i] >= 0.5},
                         {"target", number(plan.targets[i])}});
    }
    return cells;
}

json shiftsJson(const WeekShifts& shifts) {
    json list = json::array();
    for (const Shift& s : shifts)
        list.push_back({{"cell", s.cell},
                        {"day", grid::dayOf(s.cell)},
                        {"shift", grid::shiftOf(s.cell)},
                        {"date", calendar::dayText(s.day)},
                        {"start", localIso(s.start)},
                        {"end", localIso(s.end)},
                        {"on", s.on},
                        {"target", number(s.target)}});
    return list;
}

json weekSummary(const ResolvedWeek& r) {
    json j = {{"week", weekText(r.week)}, {"choice", choiceName(r.choice)}, {"state", stateName(r.changeover.state)}};
    if (!r.templateName.empty()) j["template"] = r.templateName;
    if (!r.changeover.reason.empty()) j["reason"] = r.changeover.reason;
    if (!r.problem.empty()) j["problem"] = r.problem;
    json days = json::array();
    for (int day = 1; day <= grid::days; ++day)
        if (const auto& e = r.exceptions[static_cast<size_t>(day - 1)])
            days.push_back({{"day", day},
                            {"name", e->name},
                            {"englishName", e->englishName},
                            {"source", sourceName(e->source)},
                            {"rule", ruleName(e->rule.kind)}});
    if (!days.empty()) j["exceptions"] = std::move(days);
    return j;
}

json weekJson(const ResolvedWeek& r) {
    json j = weekSummary(r);
    j["machine"] = r.machine;
    json days = json::array();
    for (int day = 1; day <= grid::days; ++day)
        if (const auto& e = r.exceptions[static_cast<size_t>(day - 1)])
            days.push_back({{"day", day},
                            {"date", calendar::dayText(dayOf(r.week, day))},
                            {"name", e->name},
                            {"englishName", e->englishName},
                            {"source", sourceName(e->source)},
                            {"rule", ruleJson(e->rule)},
                            {"applied", e->applied},
                            {"entry", e->entry ? json(e->entry) : json(nullptr)}});
    j["exceptions"] = std::move(days);
    j["continuedFrom"] = r.choice == ResolvedWeek::Choice::Continued ? json(weekText(r.continuedFrom)) : json(nullptr);
    j["plannedBy"] = r.planned() ? json(r.plannedBy) : json(nullptr);
    j["plannedAt"] = r.planned() ? json(localIso(r.plannedAt)) : json(nullptr);
    const Changeover& c = r.changeover;
    j["changeover"] = {{"state", stateName(c.state)},
                       {"at", c.state == ChangeoverState::Planned ? json(nullptr) : json(localIso(c.at))},
                       {"by", c.by},
                       {"reason", c.reason}};
    j["plan"] = r.plan ? planJson(*r.plan) : json(nullptr);
    return j;
}

json templateJson(const Template& t, bool withPlan) {
    json j = {{"name", t.name}, {"machine", t.machine}, {"madeBy", t.madeBy}, {"madeAt", localIso(t.madeAt)}};
    if (withPlan) j["plan"] = planJson(t.plan);
    return j;
}

json entryJson(const ExceptionEntry& e) {
    return {{"id", e.id},
            {"machine", e.machine},
            {"first", calendar::dayText(e.first)},
            {"last", calendar::dayText(e.last)},
            {"rule", ruleJson(e.rule)},
            {"note", e.note},
            {"import", e.importName.empty() ? json(nullptr) : json(e.importName)},
            {"madeBy", e.madeBy},
            {"madeAt", localIso(e.madeAt)}};
}

}  // namespace corvel::host
