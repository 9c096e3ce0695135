#include "host/station/plandiff.h"

#include <cmath>
#include <map>

#include "platform/error.h"

namespace corvel::host {

namespace {

constexpr PlanField fields[] = {PlanField::Start, PlanField::Switch, PlanField::Target};

bool english(const std::string& language) { return language == "en"; }

const std::array<double, grid::cells>& block(const PlanValues& plan, PlanField f) {
    switch (f) {
        case PlanField::Switch:
            return plan.switches;
        case PlanField::Target:
            return plan.targets;
        case PlanField::Start:
            break;
    }
    return plan.start;
}

bool readsAlike(PlanField f, double a, double b) { return valueText(f, a, "") == valueText(f, b, ""); }

// Range r of the subscription into the plan's cells: element (shift - 1, day - 1)
// is cell (day - 1) * 4 + shift, as the component's take-over stores it.
template <class Convert>
void takeRange(const Variant& range, std::array<double, grid::cells>& cells, Convert convert) {
    if (!range.isArray()) {
        cells.fill(0);
        return;
    }
    const VariantArray& a = range.array();
    if (a.dimensions() != 2 || a.lowerBound(0) != 0 || a.lowerBound(1) != 0 ||
        a.upperBound(0) >= grid::shiftsPerDay || a.upperBound(1) >= grid::days)
        throw PlatformError(err::SubscriptOutOfRange, "a range of the controller's plan does not fit 4 x 7 cells");
    for (int32_t day = 0; day <= a.upperBound(1); ++day)
        for (int32_t shift = 0; shift <= a.upperBound(0); ++shift)
            cells[day * grid::shiftsPerDay + shift] = convert(a.at(shift, day));
}

// Day and shift names when the project's texts have none.
const char* const daysDe[] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
const char* const daysEn[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string projectText(const LanguageTables& language, int number, const std::string& fallback) {
    return language.find("@Corvel." + std::to_string(number)).value_or(fallback);
}

}  // namespace

const char* fieldName(PlanField f) {
    switch (f) {
        case PlanField::Switch:
            return "switch";
        case PlanField::Target:
            return "target";
        case PlanField::Start:
            break;
    }
    return "start";
}

double valueAt(const PlanValues& plan, PlanCell at) { return block(plan, at.field)[at.cell - 1]; }

std::vector<PlanDifference> planDifferences(const PlanValues& controller, const PlanValues& here) {
    std::vector<PlanDifference> list;
    for (PlanField f : fields)
        for (int cell = 1; cell <= grid::cells; ++cell) {
            PlanCell at{cell, f};
            double a = valueAt(controller, at), b = valueAt(here, at);
            if (!readsAlike(f, a, b)) list.push_back({at, a, b});
        }
    return list;
}

std::vector<PlanDifference> untouchedBy(const std::vector<PlanDifference>& differences, const PlanValues& before,
                                        const PlanValues& now) {
    std::vector<PlanDifference> list;
    for (const auto& d : differences)
        if (readsAlike(d.at.field, valueAt(before, d.at), valueAt(now, d.at))) list.push_back(d);
    return list;
}

PlanValues controllerPlan(const std::vector<Variant>& ranges) {
    if (ranges.size() != 3)
        throw PlatformError(err::SubscriptOutOfRange, "the controller's plan has " + std::to_string(ranges.size()) +
                                                          " ranges instead of 3");
    PlanValues plan;
    auto number = [](const Variant& v) { return v.isEmpty() ? 0.0 : v.toDouble(); };
    takeRange(ranges[0], plan.start, [](const Variant& v) { return v.isEmpty() ? 0.0 : v.toDate().serial; });
    takeRange(ranges[1], plan.targets, number);
    takeRange(ranges[2], plan.switches, [&](const Variant& v) { return number(v) > 0.5 ? 1.0 : 0.0; });
    return plan;
}

std::string dayText(const LanguageTables& language, int day) {
    return projectText(language, 20 + day, (english(language.current()) ? daysEn : daysDe)[day - 1]);
}

std::string shiftText(const LanguageTables& language, int shift) {
    std::string fallback = english(language.current()) ? "Shift " + std::to_string(shift) : std::to_string(shift) + ". Schicht";
    return projectText(language, 10 + shift, fallback);
}

std::string cellName(const LanguageTables& language, PlanCell at) {
    bool en = english(language.current());
    int day = (at.cell - 1) / grid::shiftsPerDay + 1;
    int shift = (at.cell - 1) % grid::shiftsPerDay + 1;
    std::string name = dayText(language, day) + " " + shiftText(language, shift) + " ";
    switch (at.field) {
        case PlanField::Start:
            return name + (en ? "start" : "Beginn");
        case PlanField::Switch:
            return name + (en ? "on/off" : "Ein/Aus");
        case PlanField::Target:
            break;
    }
    return name + (en ? "target" : "Soll");
}

std::string valueText(PlanField field, double value, const std::string& language) {
    switch (field) {
        case PlanField::Start: {
            // The grid's hour and minute texts of the same value.
            Date d{value};
            return twoDigits(hourOf(d)) + ":" + twoDigits(minuteOf(d));
        }
        case PlanField::Switch:
            // As the grid pictures it: below one half is off.
            if (english(language)) return value < 0.5 ? "off" : "on";
            return value < 0.5 ? "Aus" : "Ein";
        case PlanField::Target:
            break;
    }
    return formatGeneral(value);
}

std::string differenceLine(const LanguageTables& language, const PlanDifference& d) {
    const std::string& l = language.current();
    return cellName(language, d.at) + ": " + (english(l) ? "controller " : "Steuerung ") +
           valueText(d.at.field, d.controller, l) + (english(l) ? ", here " : ", hier ") +
           valueText(d.at.field, d.here, l);
}

std::vector<std::string> differenceLines(const LanguageTables& language, const std::vector<PlanDifference>& list) {
    std::vector<std::string> lines;
    lines.reserve(list.size());
    for (const auto& d : list) lines.push_back(differenceLine(language, d));
    return lines;
}

std::string planText(const char* key, const std::string& language) {
    struct Texts {
        const char* de;
        const char* en;
    };
    static const std::map<std::string, Texts> texts = {
        {"planChanged", {"Plan in der Steuerung geändert", "Plan changed in the controller"}},
        {"reload", {"Neu laden", "Reload"}},
        {"writeConflict",
         {"Seit dieser Plan geladen wurde, wurde in der Steuerung geändert:",
          "Changed in the controller since this plan was loaded:"}},
        {"writeAnyway", {"Trotzdem schreiben", "Write anyway"}},
        {"cancel", {"Abbrechen", "Cancel"}},
        {"notWritten",
         {"Nicht geschrieben: der Plan in der Steuerung ließ sich vorher nicht lesen.",
          "Not written: the controller's plan could not be read first."}},
        {"readBackMismatch",
         {"Die Steuerung hat nicht alle Werte übernommen:", "The controller did not take all values:"}},
        {"notLoaded", {"Nicht geladen:", "Not loaded:"}},
        {"noInput", {"nicht bedienbar", "not editable"}},
        {"notSwitched", {"nicht geschaltet", "not switched"}},
        {"readBackFailed",
         {"Geschrieben, aber das Zurücklesen aus der Steuerung ist fehlgeschlagen.",
          "Written, but reading back from the controller failed."}},
        // The plan check's first fault in words, and what to do about it.
        {"faultStartsBefore", {"{0} beginnt vor {1}.", "{0} starts before {1}."}},
        {"faultStartsAfter", {"{0} beginnt nach {1}.", "{0} starts after {1}."}},
        {"faultNoLength", {"{0} ist eingeschaltet, hat aber keine Dauer.", "{0} is on but has no length."}},
        {"faultAfterMidnight", {"{0} ist eingeschaltet, beginnt aber erst am {1}.", "{0} is on but starts only on {1}."}},
        {"shiftOfSameDay", {"der {0}", "{0}"}},
        {"adviceOrder", {"Eine Beginnzeit ändern.", "Change a start time."}},
        {"adviceNoLength",
         {"Die Schicht ausschalten oder ihren Beginn ändern.", "Switch the shift off or change its start."}},
        {"adviceAfterMidnight",
         {"Die Schicht ausschalten oder vor Mitternacht beginnen lassen.",
          "Switch the shift off or let it start before midnight."}},
        {"faultyPlan", {"Der Plan hat Fehler: {0} Trotzdem schreiben?", "The plan has faults: {0} Write anyway?"}},
    };
    auto it = texts.find(key);
    if (it == texts.end()) return key;
    return english(language) ? it->second.en : it->second.de;
}

std::string filledText(std::string text, const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string mark = "{" + std::to_string(i) + "}";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + args[i].size()))
            text.replace(at, mark.size(), args[i]);
    }
    return text;
}

}  // namespace corvel::host
