#include "host/station/planstate.h"

#include "editing/editing.h"
#include "host/station/panel.h"
#include "shell/corvel.h"

namespace corvel::host {

using nlohmann::json;

namespace {

// "#cell:kind;text", as the check appends its records; the first one of a list.
std::optional<PlanFault> firstRecord(const std::string& list) {
    if (list.empty() || list[0] != '#') return std::nullopt;
    size_t colon = list.find(':'), semicolon = list.find(';');
    if (colon == std::string::npos || semicolon == std::string::npos || semicolon < colon) return std::nullopt;
    PlanFault f;
    try {
        f.cell = std::stoi(list.substr(1, colon - 1));
        f.kind = std::stoi(list.substr(colon + 1, semicolon - colon - 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    size_t end = list.find('#', semicolon);
    f.message = list.substr(semicolon + 1, end == std::string::npos ? std::string::npos : end - semicolon - 1);
    return f;
}

// Day and shift of a position of the check, wrapped into the week (0 is Saturday's shift 4).
struct Position {
    int day;
    int shift;
};

Position positionOf(int cell) {
    int c = (cell - 1 + grid::cells) % grid::cells + 1;
    return {(c - 1) / grid::shiftsPerDay + 1, (c - 1) % grid::shiftsPerDay + 1};
}

std::string nameOf(const LanguageTables& language, Position at) {
    return dayText(language, at.day) + " " + shiftText(language, at.shift);
}

// The other shift a fault is about: by its name alone on the same day, else with its day.
std::string otherShift(const LanguageTables& language, Position at, Position other) {
    if (other.day != at.day) return nameOf(language, other);
    return language.say("Station.fault.sameDay", {{"shift", shiftText(language, other.shift)}});
}

}  // namespace

std::optional<PlanFault> shownFault(const Corvel& c) {
    if (!c.planValid() || !storedFlag(c.FehlerText, Prop::Visible, false)) return std::nullopt;
    // The order of the check's message: every time record first, then the switches'.
    for (const auto* errors : {&c.timeErrors, &c.enableErrors})
        for (int cell = 1; cell <= grid::cells; ++cell)
            if (auto f = firstRecord((*errors)(cell))) return f;
    return std::nullopt;
}

std::string faultText(const LanguageTables& language, const PlanFault& fault) {
    Position at = positionOf(fault.cell);
    std::string name = nameOf(language, at);
    auto other = [&](int cell) { return otherShift(language, at, positionOf(cell)); };
    switch (fault.kind) {
        case faultKind::startsBeforePrevious:
            return language.say("Station.fault.startsBefore", {{"shift", name}, {"other", other(fault.cell - 1)}});
        case faultKind::nextStartsEarlier:
            return language.say("Station.fault.startsAfter", {{"shift", name}, {"other", other(fault.cell + 1)}});
        case faultKind::noLength:
            return language.say("Station.fault.noLength", {{"shift", name}});
        case faultKind::afterMidnight:
            return language.say("Station.fault.afterMidnight",
                                {{"shift", name}, {"day", dayText(language, at.day % grid::days + 1)}});
        default:
            return fault.message;
    }
}

std::string faultAdvice(const LanguageTables& language, const PlanFault& fault) {
    switch (fault.kind) {
        case faultKind::noLength:
            return language.say("Station.fault.adviceNoLength");
        case faultKind::afterMidnight:
            return language.say("Station.fault.adviceAfterMidnight");
        default:
            return language.say("Station.fault.adviceOrder");
    }
}

json faultJson(const LanguageTables& language, const PlanFault& fault) {
    bool start = fault.kind == faultKind::startsBeforePrevious || fault.kind == faultKind::nextStartsEarlier;
    return {{"cell", fault.cell},
            {"kind", fault.kind},
            {"field", fieldName(start ? PlanField::Start : PlanField::Switch)},
            {"text", faultText(language, fault)},
            {"advice", faultAdvice(language, fault)},
            {"message", fault.message}};
}

std::vector<PlanCell> faultyValues(const Corvel& c) {
    std::vector<PlanCell> cells;
    if (!c.planValid()) return cells;
    for (auto [errors, field] : {std::pair{&c.timeErrors, PlanField::Start}, {&c.enableErrors, PlanField::Switch}})
        for (int cell = 1; cell <= grid::cells; ++cell)
            if (firstRecord((*errors)(cell))) cells.push_back({cell, field});
    return cells;
}

// The value the input mask edits: {"cell", "field": "hour", "minute" or "target"}, or null.
json editedJson(Panel& p) {
    const Corvel& c = p.component();
    if (!storedFlag(c.Eingabemaske, Prop::Active, false)) return nullptr;
    editing::Selection s = editing::decode(c.selectedIndex);
    switch (s.element) {
        case editing::Element::Hour:
            return {{"cell", s.cell}, {"field", "hour"}};
        case editing::Element::Minute:
            return {{"cell", s.cell}, {"field", "minute"}};
        case editing::Element::Target:
            return {{"cell", s.cell}, {"field", "target"}};
        default:
            return nullptr;
    }
}

json planStateJson(Panel& p) {
    json plan = p.componentPlan();
    if (plan.is_null()) return plan;
    const Corvel& c = p.component();
    json faults = json::array();
    for (const PlanCell& at : faultyValues(c)) faults.push_back({{"cell", at.cell}, {"field", fieldName(at.field)}});
    std::optional<PlanFault> fault = shownFault(c);
    plan.update({{"faults", std::move(faults)},
                 {"fault", fault ? faultJson(p.language, *fault) : json(nullptr)},
                 {"edited", editedJson(p)},
                 {"parameterMode", c.parameterMode},
                 {"editable", {{"times", c.timeInputReleased()}, {"targets", c.targetInputReleased()}}},
                 {"written", p.plan.writes > 0 ? json{{"count", p.plan.writtenCount}, {"id", p.plan.writes}} : json(nullptr)}});
    return plan;
}

}  // namespace corvel::host
