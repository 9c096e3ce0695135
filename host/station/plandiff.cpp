#include "host/station/plandiff.h"

#include <cmath>

#include "platform/error.h"

namespace corvel::host {

namespace {

constexpr PlanField fields[] = {PlanField::Start, PlanField::Switch, PlanField::Target};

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

// The value as the grid shows it, in no language: hh:mm, on or off, the target's text.
std::string shownForm(PlanField field, double value) {
    switch (field) {
        case PlanField::Start: {
            // The grid's hour and minute texts of the same value.
            Date d{value};
            return twoDigits(hourOf(d)) + ":" + twoDigits(minuteOf(d));
        }
        case PlanField::Switch:
            // As the grid pictures it: below one half is off.
            return value < 0.5 ? "0" : "1";
        case PlanField::Target:
            break;
    }
    return formatGeneral(value);
}

bool readsAlike(PlanField f, double a, double b) { return shownForm(f, a) == shownForm(f, b); }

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

// The project's text of a day or shift label of the grid, else the station's words.
std::string labelText(const LanguageTables& words, int number, const std::string& key, const TextFields& fields = {}) {
    return words.find("@Corvel." + std::to_string(number)).value_or(words.say(key, fields));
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

std::string cellName(const LanguageTables& words, PlanCell at) {
    int day = (at.cell - 1) / grid::shiftsPerDay + 1;
    int shift = (at.cell - 1) % grid::shiftsPerDay + 1;
    return labelText(words, 20 + day, "Station.day." + std::to_string(day)) + " " +
           labelText(words, 10 + shift, "Station.shift", {{"shift", std::to_string(shift)}}) + " " +
           words.say(std::string("Station.field.") + fieldName(at.field));
}

std::string valueText(PlanField field, double value, const LanguageTables& words) {
    if (field == PlanField::Switch) return words.say(value < 0.5 ? "Station.off" : "Station.on");
    return shownForm(field, value);
}

std::string differenceLine(const LanguageTables& words, const PlanDifference& d) {
    return words.say("Station.difference", {{"cell", cellName(words, d.at)},
                                            {"controller", valueText(d.at.field, d.controller, words)},
                                            {"here", valueText(d.at.field, d.here, words)}});
}

std::vector<std::string> differenceLines(const LanguageTables& words, const std::vector<PlanDifference>& list) {
    std::vector<std::string> lines;
    lines.reserve(list.size());
    for (const auto& d : list) lines.push_back(differenceLine(words, d));
    return lines;
}

}  // namespace corvel::host
