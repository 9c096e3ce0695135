// Item strings turned into register requests: every cell of an item has its
// place in the mapping, and consecutive registers go out as one request; the
// reads of several items share their requests where their registers touch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dataserver/modbus/mapping.h"
#include "platform/itemstring.h"
#include "platform/variant.h"

namespace corvel::modbus {

// The protocol's limits per request.
constexpr int maxReadRegisters = 125;
constexpr int maxWriteRegisters = 123;

// Where one value of an item sits.
struct Slot {
    CellRef cell;
    ValueType type;
    int address;
};

// Consecutive registers of consecutive slots: one request.
struct Run {
    int address = 0;
    int registers = 0;
    size_t firstSlot = 0;
    size_t slots = 0;
    std::string text() const;  // "registers 10-37"
};

struct RangePlan {
    CellRange range;
    std::vector<Slot> slots;  // value order
    std::vector<Run> runsOf(int maxRegisters) const;
};

struct ItemPlan {
    ItemString item;
    TopicMapping topic;
    std::vector<RangePlan> ranges;
    int valueCount() const { return item.valueCount(); }
};

// One read request: registers address .. address + registers - 1 of a unit.
struct ReadRequest {
    int unit = 0;
    int address = 0;
    int registers = 0;
    Run run() const { return {address, registers, 0, 0}; }
    bool holds(int unitId, int first, int count) const {
        return unit == unitId && address <= first && first + count <= address + registers;
    }
};

// The fewest read requests for every cell of the plans (items of one
// controller): per unit, the cells' registers in ascending order, those that
// touch or overlap in one request while it holds at most maxRegisters.
std::vector<ReadRequest> coalescedReads(const std::vector<const ItemPlan*>& plans,
                                        int maxRegisters = maxReadRegisters);
// A range's registers in slot order, taken from the answers (one per request).
std::vector<uint16_t> rangeRegisters(const RangePlan& range, int unit, const std::vector<ReadRequest>& requests,
                                     const std::vector<std::vector<uint16_t>>& answers);
// The request holding a slot's registers (requests from coalescedReads of a plan with the slot).
size_t requestOf(const Slot& slot, int unit, const std::vector<ReadRequest>& requests);

// The plan of an item. A malformed item, a topic the mapping does not name or
// a cell it does not map throws PlatformError 5 naming the item and the cell.
ItemPlan planItem(const Mapping& mapping, const std::string& item);

// A range's registers (in its slots' order) as values in value order; a
// register that holds no value of its type throws PlatformError naming the cell.
std::vector<Variant> decodeRange(const RangePlan& range, WordOrder order,
                                 const std::vector<uint16_t>& registers);
// The registers of a run for values (one per slot of the range, value order);
// a value the cell's type cannot hold throws PlatformError 5 naming the cell.
std::vector<uint16_t> encodeRun(const RangePlan& range, const Run& run, WordOrder order,
                                const std::vector<Variant>& values);
// The registers of a whole range in slot order, as rangeRegisters gives them.
std::vector<uint16_t> encodeRange(const RangePlan& range, WordOrder order, const std::vector<Variant>& values);

}  // namespace corvel::modbus
