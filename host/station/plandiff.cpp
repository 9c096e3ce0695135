#include "host/station/plandiff.h"

#include <cmath>

#include "platform/error.h"

namespace corvel::host {

namespace {

// Range r of the subscription into the plan's cells: element (shift - 1, day - 1)
// is cell (day - 1) * 4 + shift, as the component's take-over stores it. Every
// cell is compared, so a range must hold all 28: one of fewer cannot tell the
// controller's value of the others, one of more holds values of no cell.
template <class Convert>
void takeRange(const Variant& range, std::array<double, grid::cells>& cells, Convert convert) {
    if (!range.isArray()) {
        cells.fill(0);
        return;
    }
    const VariantArray& a = range.array();
    if (a.dimensions() != 2 || a.lowerBound(0) != 0 || a.lowerBound(1) != 0 ||
        a.upperBound(0) != grid::shiftsPerDay - 1 || a.upperBound(1) != grid::days - 1)
        throw PlatformError(err::SubscriptOutOfRange, "a range of the controller's plan is not 4 x 7 cells");
    for (int32_t day = 0; day <= a.upperBound(1); ++day)
        for (int32_t shift = 0; shift <= a.upperBound(0); ++shift)
            cells[grid::cellOf(day + 1, shift + 1) - 1] = convert(a.at(shift, day));
}

// The project's text of a day or shift label of the grid, else the station's words.
std::string labelText(const LanguageTables& words, const std::string& label, const std::string& key,
                      const TextFields& fields = {}) {
    return words.find(label).value_or(words.say(key, fields));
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

std::vector<PlanDifference> planDifferences(const PlanValues& controller, const PlanValues& here) {
    std::vector<PlanDifference> list;
    for (PlanCell at : differingCells(controller, here)) list.push_back({at, valueAt(controller, at), valueAt(here, at)});
    return list;
}

std::vector<WriteConflict> writeConflicts(const PlanValues& controller, const PlanValues& before,
                                          const PlanValues& here) {
    std::vector<WriteConflict> list;
    for (PlanCell at : differingCells(controller, before)) {
        double now = valueAt(controller, at), meant = valueAt(here, at);
        if (!readsAlike(at.field, now, meant)) list.push_back({at, valueAt(before, at), now, meant});
    }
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

std::string dayText(const LanguageTables& words, int day) {
    return labelText(words, textkey::dayLabel(day), "Station.day." + std::to_string(day));
}

std::string shiftText(const LanguageTables& words, int shift) {
    return labelText(words, textkey::shiftLabel(shift), "Station.shift", {{"shift", std::to_string(shift)}});
}

std::string cellName(const LanguageTables& words, PlanCell at) {
    return dayText(words, grid::dayOf(at.cell)) + " " + shiftText(words, grid::shiftOf(at.cell)) + " " +
           words.say(std::string("Station.field.") + fieldName(at.field));
}

std::string valueText(PlanField field, double value, const LanguageTables& words) {
    if (field == PlanField::Switch) return words.say(value < 0.5 ? "Station.off" : "Station.on");
    return field == PlanField::Start ? shownTime(value) : formatGeneral(value);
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

std::vector<std::string> conflictLines(const LanguageTables& words, const std::vector<WriteConflict>& list) {
    std::vector<std::string> lines;
    lines.reserve(list.size());
    for (const WriteConflict& c : list) {
        if (readsAlike(c.at.field, c.before, c.here)) {
            lines.push_back(differenceLine(words, {c.at, c.controller, c.here}));
            continue;
        }
        lines.push_back(words.say("Station.differenceBoth", {{"cell", cellName(words, c.at)},
                                                            {"before", valueText(c.at.field, c.before, words)},
                                                            {"controller", valueText(c.at.field, c.controller, words)},
                                                            {"here", valueText(c.at.field, c.here, words)}}));
    }
    return lines;
}

}  // namespace corvel::host
