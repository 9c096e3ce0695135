#include "machine/planvalues.h"

#include <string>

#include "shell/corvel.h"

namespace corvel {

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
        case PlanField::Start:
            return shownTime(value);
        case PlanField::Switch:
            // As the grid pictures it: below one half is off.
            return value < 0.5 ? "0" : "1";
        case PlanField::Target:
            break;
    }
    return formatGeneral(value);
}

}  // namespace

std::string shownTime(double start) {
    Date d{start};
    return twoDigits(hourOf(d)) + ":" + twoDigits(minuteOf(d));
}

double valueAt(const PlanValues& plan, PlanCell at) { return block(plan, at.field)[at.cell - 1]; }

bool readsAlike(PlanField field, double a, double b) { return a == b || shownForm(field, a) == shownForm(field, b); }

std::vector<PlanCell> differingCells(const PlanValues& a, const PlanValues& b) {
    std::vector<PlanCell> list;
    for (PlanField f : fields)
        for (int cell = 1; cell <= grid::cells; ++cell) {
            PlanCell at{cell, f};
            if (!readsAlike(f, valueAt(a, at), valueAt(b, at))) list.push_back(at);
        }
    return list;
}

std::vector<PlanCell> Corvel::changedCells() const {
    if (!planValid()) return {};
    try {
        return differingCells(takenOverPlan(*this), shownPlan(*this));
    } catch (const std::exception&) {
        return {};  // a grid text that is no number: the plan check says so
    }
}

}  // namespace corvel
