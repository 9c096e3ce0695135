// The plan's values outside the component: what it took over from the
// controller (or last wrote there), and what its grid shows now, which is
// what key 10 would write. Start times as day fractions, switches 0 or 1,
// targets as numbers; indexed cell - 1, as the plan members are.
#pragma once

#include <array>

#include "platform/design_facts.h"

namespace corvel {

class Corvel;

struct PlanValues {
    std::array<double, grid::cells> start{};
    std::array<double, grid::cells> switches{};
    std::array<double, grid::cells> targets{};
    bool operator==(const PlanValues&) const = default;
};

// The plan members: the controller's data as taken over, or as last written. (machine/transfer.cpp)
PlanValues takenOverPlan(const Corvel& c);
// The grid through the same conversions a write uses. (machine/transfer.cpp)
PlanValues shownPlan(const Corvel& c);

}  // namespace corvel
