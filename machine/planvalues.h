// The plan's values outside the component: what it took over from the
// controller (or last wrote there), and what its grid shows now, which is
// what key 10 would write. Start times as day fractions, switches 0 or 1,
// targets as numbers; indexed cell - 1, as the plan members are. Two plans
// are compared as the grid shows them (hh:mm, on or off, the target's text),
// so a difference the operator could not see on the screen is none.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/design_facts.h"
#include "platform/variant.h"

namespace corvel {

class Corvel;

struct PlanValues {
    std::array<double, grid::cells> start{};
    std::array<double, grid::cells> switches{};
    std::array<double, grid::cells> targets{};
    bool operator==(const PlanValues&) const = default;
};

// The three values of a cell.
enum class PlanField { Start, Switch, Target };

// One value of the plan: a cell 1 to 28 and its field.
struct PlanCell {
    int cell = 0;
    PlanField field = PlanField::Start;
    auto operator<=>(const PlanCell&) const = default;
};

// One block of a plan as key 10 writes it: its 28 values in cell order (start
// times as times of day), then its write code for b1. (machine/transfer.cpp)
struct BlockWrite {
    PlanField field = PlanField::Start;
    std::string cells;  // the block's cells alone: what the controller holds of it
    std::string item;   // the block's cells and b1: what is written
    Variant values;     // a list of 29 values
};
std::array<BlockWrite, 3> planWrites(const std::string& topic, int16_t machine, const PlanValues& plan);

// The plan members: the controller's data as taken over, or as last written. (machine/transfer.cpp)
PlanValues takenOverPlan(const Corvel& c);
// The grid through the same conversions a write uses. (machine/transfer.cpp)
PlanValues shownPlan(const Corvel& c);

double valueAt(const PlanValues& plan, PlanCell at);
// A start time as the grid's hour and minute show it: "06:00".
std::string shownTime(double start);
// Two values of the field read alike on the grid.
bool readsAlike(PlanField field, double a, double b);
// The values that read differently, by field (start, switch, target), then cell.
std::vector<PlanCell> differingCells(const PlanValues& a, const PlanValues& b);

}  // namespace corvel
