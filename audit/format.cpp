/*
 * Turns plan values into the text an operator reads and back again, and finds the cells where two
 * plans differ by comparing those texts. formatValue picks the format by block, and both planTexts
 * and the per-block changedCells go through it, so a recorded plan and a recorded change spell a
 * value alike. describeChanges then joins such changes into one line. Nothing here keeps state;
 * cells count from 1 while the arrays count from 0, hence the - 1 at each access.
 */
#include "audit/format.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace corvel::audit {

namespace {
constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr int minutesPerDay = 24 * 60;
}  // namespace

const char* blockName(Block b) {
    switch (b) {
        case Block::Start:
            return "start";
        case Block::Switch:
            return "switch";
        case Block::Target:
            return "target";
    }
    return "?";
}

// Compares with blockName itself, so each name is spelt in one place; the match is exact,
// including case.
std::optional<Block> blockNamed(const std::string& name) {
    for (Block b : {Block::Start, Block::Switch, Block::Target})
        if (name == blockName(b)) return b;
    return std::nullopt;
}

// Adding shiftsPerDay - 1 rounds the division up: with four shifts a day, cell 4 gives 7 / 4 = 1
// and cell 5 gives 8 / 4 = 2.
int dayOfCell(int cell) { return (cell + grid::shiftsPerDay - 1) / grid::shiftsPerDay; }
int shiftOfCell(int cell) { return cell - (dayOfCell(cell) - 1) * grid::shiftsPerDay; }

std::string cellLabel(int cell) {
    // dayNames has no entry for such a cell, so the range is checked before the lookup.
    if (cell < 1 || cell > planCells) return "cell " + std::to_string(cell);
    return std::string(dayNames[dayOfCell(cell) - 1]) + " " + std::to_string(shiftOfCell(cell));
}

std::string formatStart(int hour, int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
}

std::string formatStart(double dayFraction) {
    if (!std::isfinite(dayFraction)) return formatNumber(dayFraction);
    // A whole day and more shows as 24:00 and on, as the controller holds it.
    long minutes = std::lround(dayFraction * minutesPerDay);
    // The sign is taken off first, because / and % would both carry it: -0.25 is -360 minutes and
    // shows as "-06:00".
    if (minutes < 0)
        return "-" + formatStart(static_cast<int>(-minutes / 60), static_cast<int>(-minutes % 60));
    return formatStart(static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
}

std::string formatSwitch(bool on) { return on ? "on" : "off"; }

std::string formatNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0) return "0";  // also -0
    char text[40];
    // Tries 15 digits first and stops at the first text that reads back to the same double. 17
    // significant digits are enough for a finite double, so 0.1 stays "0.1" while 0.1 + 0.2 needs
    // "0.30000000000000004".
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

std::string formatValue(Block field, double value) {
    switch (field) {
        case Block::Start:
            return formatStart(value);
        case Block::Switch:
            return formatSwitch(value != 0);
        case Block::Target:
            return formatNumber(value);
    }
    return formatNumber(value);
}

std::optional<StartTime> parseStart(const std::string& text) {
    int h = 0, m = 0, used = 0;
    if (std::sscanf(text.c_str(), "%2d:%2d%n", &h, &m, &used) != 2) return std::nullopt;
    if (static_cast<size_t>(used) != text.size() || text.size() != 5) return std::nullopt;
    // Hours have no upper bound here, since formatStart writes "24:00" and more for a whole day
    // and beyond.
    if (h < 0 || m < 0 || m > 59) return std::nullopt;
    return StartTime{h, m};
}

std::optional<bool> parseSwitch(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text, so "12x" is refused, and ERANGE refuses a
    // number too large for a double. errno is cleared above because strtod leaves an old value
    // standing on success.
    if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

std::vector<Change> changedCells(Block field, const BlockValues& before, const BlockValues& after) {
    std::vector<Change> changes;
    for (int c = 1; c <= planCells; ++c) {
        std::string was = formatValue(field, before[c - 1]);
        std::string is = formatValue(field, after[c - 1]);
        // The texts decide, not the doubles: 0.25 and 0.2500001 both read "06:00" and give no
        // change.
        if (was != is) changes.push_back({c, blockName(field), std::move(was), std::move(is)});
    }
    return changes;
}

PlanTexts planTexts(const Plan& plan) {
    PlanTexts t;
    for (size_t i = 0; i < static_cast<size_t>(planCells); ++i) {
        t.start[i] = formatValue(Block::Start, plan.start[i]);
        t.switches[i] = formatValue(Block::Switch, plan.switches[i]);
        t.target[i] = formatValue(Block::Target, plan.target[i]);
    }
    return t;
}

std::vector<Change> changedCells(const Plan& before, const Plan& after) {
    std::vector<Change> all = changedCells(Block::Start, before.start, after.start);
    // The tuples hold pointers, so the value arrays are not copied into the list.
    for (auto [b, was, is] : {std::tuple{Block::Switch, &before.switches, &after.switches},
                              std::tuple{Block::Target, &before.target, &after.target}}) {
        std::vector<Change> more = changedCells(b, *was, *is);
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

std::string describeChanges(const std::vector<Change>& changes) {
    std::string text;
    for (const Change& c : changes) {
        if (!text.empty()) text += "; ";
        if (c.cell != 0) text += cellLabel(c.cell) + " ";
        text += c.field + " " + c.before + " \u2192 " + c.after;
    }
    return text;
}

}  // namespace corvel::audit
