// Item strings of the data server: topic + "_pp!" + cell ranges, e.g.
// "M01_pp!b19-e25,g3-j9,b28-e34". One parser for every back end.
#pragma once

#include <string>
#include <vector>

namespace corvel {

// Limits of the grammar. Columns have one or two letters ("a" to "zz"); rows
// fit a 16-bit unsigned address; an item names at most maxItemCells cells so
// that an item from outside cannot make a back end build a huge array.
constexpr int maxColumn = 26 + 26 * 26;  // "zz"
constexpr int maxRow = 65535;
constexpr int maxItemCells = 10000;

struct CellRef {
    int column = 0;  // 1 = "a", 2 = "b", ...
    int row = 0;     // 1-based row number
    bool operator==(const CellRef&) const = default;
};

// A rectangle between two corner cells (one cell: first == last).
struct CellRange {
    CellRef first;
    CellRef last;
    int columns() const { return last.column - first.column + 1; }
    int rows() const { return last.row - first.row + 1; }
    int cells() const { return columns() * rows(); }
};

struct ItemString {
    std::string topic;
    std::vector<CellRange> ranges;
    // Number of values the item takes: the cells of all ranges.
    int valueCount() const;
    // The cells in value order: ranges in item order, each row by row from its
    // first row, left to right within a row.
    std::vector<CellRef> cellsInValueOrder() const;
    // The item string again ("M01_pp!b19-e25,b1").
    std::string text() const;
};

// Parses an item string; a malformed one throws PlatformError (number 5) whose
// description names the item and what is wrong with it.
ItemString parseItem(const std::string& item);
// Text form of a cell ("b19").
std::string cellName(CellRef c);

}  // namespace corvel
