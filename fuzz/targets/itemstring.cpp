// The item-string parser: whatever an outside request names as an item. A
// parsed item stays within the grammar's limits and reads the same when it is
// written out again.
#include <string>

#include "platform/error.h"
#include "platform/itemstring.h"
#include "support.h"

using namespace corvel;
using corvel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ItemString item;
    try {
        item = parseItem(text);
    } catch (const PlatformError& e) {
        require(e.number() == err::InvalidCall, "a malformed item is error 5");
        return 0;
    }
    require(!item.topic.empty() && !item.ranges.empty(), "an item has a topic and a range");
    long cells = 0;
    for (const CellRange& r : item.ranges) {
        for (const CellRef& c : {r.first, r.last}) {
            require(c.column >= 1 && c.column <= maxColumn, "columns a to zz");
            require(c.row >= 1 && c.row <= maxRow, "rows 1 to 65535");
        }
        require(r.first.column <= r.last.column && r.first.row <= r.last.row,
                "a range runs from its first to its last corner");
        cells += r.cells();
    }
    require(cells <= maxItemCells, "an item names at most maxItemCells cells");
    require(item.valueCount() == cells, "the value count is the cells of all ranges");
    require(static_cast<long>(item.cellsInValueOrder().size()) == cells,
            "one value per cell");

    const ItemString again = parseItem(item.text());
    require(again.topic == item.topic && again.ranges.size() == item.ranges.size(),
            "the written form parses to the same item");
    for (size_t k = 0; k < item.ranges.size(); ++k)
        require(again.ranges[k].first == item.ranges[k].first &&
                    again.ranges[k].last == item.ranges[k].last,
                "the written form keeps every range");
    return 0;
}
