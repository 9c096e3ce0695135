// Plan values as an operator reads them (14:00, on/off, 1500) and the cell
// changes the audit trail records: one call per block turns the values before
// and after into the list of cells that differ.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/design_facts.h"

namespace corvel::audit {

constexpr int planCells = grid::cells;  // cell = (day - 1) * 4 + shift

// The three blocks of a plan write, which are also the fields of a cell.
enum class Block { Start, Switch, Target };
const char* blockName(Block b);  // "start", "switch", "target"
std::optional<Block> blockNamed(const std::string& name);

// One value that changes: a plan cell's field (cell 1 to 28), or, with cell 0,
// a named setting such as a parameter's "level", "lower" or "upper".
struct Change {
    int cell = 0;
    std::string field;
    std::string before;
    std::string after;
    bool operator==(const Change&) const = default;
};

// Day 1 = Sunday ... 7 = Saturday and shift 1 to 4 of a cell 1 to 28.
int dayOfCell(int cell);
int shiftOfCell(int cell);
// "Mon 2": the day's short name and the shift.
std::string cellLabel(int cell);

// A start time from its day fraction, rounded to the minute: "06:00", "14:30".
std::string formatStart(double dayFraction);
std::string formatStart(int hour, int minute);
// A switch: "on" or "off".
std::string formatSwitch(bool on);
// A number in its shortest exact form: "1500", "12.5", "-3".
std::string formatNumber(double value);
// The value of a field as text: the start as a day fraction, the switch as 0 / non-zero.
std::string formatValue(Block field, double value);

// The way back, for loading a past version: hours and minutes, on/off, the number;
// nothing when the text is not such a value.
struct StartTime {
    int hour = 0;
    int minute = 0;
};
std::optional<StartTime> parseStart(const std::string& text);
std::optional<bool> parseSwitch(const std::string& text);
std::optional<double> parseNumber(const std::string& text);

// The cells of one block whose value as an operator reads it differs, in cell
// order, before -> after. Values are indexed cell - 1, as the plan members are.
using BlockValues = std::array<double, planCells>;
std::vector<Change> changedCells(Block field, const BlockValues& before, const BlockValues& after);

// The whole plan of a machine, each block indexed cell - 1: start times as day
// fractions, switches 0 / non-zero, targets.
struct Plan {
    BlockValues start{}, switches{}, target{};
};
// The plan as an operator reads it.
struct PlanTexts {
    std::array<std::string, planCells> start, switches, target;
    bool operator==(const PlanTexts&) const = default;
};
PlanTexts planTexts(const Plan& plan);
// Every cell of the three blocks that differs, block by block.
std::vector<Change> changedCells(const Plan& before, const Plan& after);

// "Mon 2 start 06:00 → 14:00; level 3 → 4": the changes in one line.
std::string describeChanges(const std::vector<Change>& changes);

}  // namespace corvel::audit
