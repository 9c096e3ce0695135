#include "dataserver/modbus/itemplan.h"

#include <algorithm>

#include "platform/error.h"

namespace corvel::modbus {

namespace {

const char* const source = "ModbusDataServer";

[[noreturn]] void refuse(const std::string& what) {
    throw PlatformError(err::InvalidCall, what, source);
}

std::string cellWithType(const Slot& s) {
    return "cell " + cellName(s.cell) + " (" + nameOf(s.type) + ", register " +
           std::to_string(s.address) + ")";
}

}  // namespace

std::string Run::text() const {
    return registers == 1 ? "register " + std::to_string(address)
                          : "registers " + std::to_string(address) + "-" +
                                std::to_string(address + registers - 1);
}

std::vector<Run> RangePlan::runsOf(int maxRegisters) const {
    std::vector<Run> runs;
    for (size_t k = 0; k < slots.size(); ++k) {
        int width = registersOf(slots[k].type);
        bool extends = !runs.empty() && runs.back().address + runs.back().registers == slots[k].address &&
                       runs.back().registers + width <= maxRegisters;
        if (!extends) runs.push_back({slots[k].address, 0, k, 0});
        runs.back().registers += width;
        ++runs.back().slots;
    }
    return runs;
}

std::vector<ReadRequest> coalescedReads(const std::vector<const ItemPlan*>& plans, int maxRegisters) {
    std::vector<ReadRequest> cells;  // one per slot, then merged
    for (const ItemPlan* p : plans)
        for (const RangePlan& r : p->ranges)
            for (const Slot& s : r.slots) cells.push_back({p->topic.unit, s.address, registersOf(s.type)});
    std::sort(cells.begin(), cells.end(), [](const ReadRequest& a, const ReadRequest& b) {
        return a.unit != b.unit ? a.unit < b.unit : a.address < b.address;
    });
    std::vector<ReadRequest> out;
    for (const ReadRequest& c : cells) {
        if (!out.empty()) {
            ReadRequest& last = out.back();
            int end = std::max(last.address + last.registers, c.address + c.registers);
            if (last.unit == c.unit && c.address <= last.address + last.registers &&
                end - last.address <= maxRegisters) {
                last.registers = end - last.address;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

size_t requestOf(const Slot& slot, int unit, const std::vector<ReadRequest>& requests) {
    int width = registersOf(slot.type);
    for (size_t k = 0; k < requests.size(); ++k)
        if (requests[k].holds(unit, slot.address, width)) return k;
    throw PlatformError(err::InvalidCall, "no read request holds " + cellWithType(slot), source);
}

std::vector<uint16_t> rangeRegisters(const RangePlan& range, int unit, const std::vector<ReadRequest>& requests,
                                     const std::vector<std::vector<uint16_t>>& answers) {
    std::vector<uint16_t> out;
    for (const Slot& s : range.slots) {
        size_t k = requestOf(s, unit, requests);
        auto first = answers[k].begin() + (s.address - requests[k].address);
        out.insert(out.end(), first, first + registersOf(s.type));
    }
    return out;
}

ItemPlan planItem(const Mapping& mapping, const std::string& item) {
    ItemPlan plan;
    plan.item = parseItem(item);
    const TopicMapping* topic = mapping.find(plan.item.topic);
    if (!topic)
        refuse("Item \"" + item + "\": the topic " + plan.item.topic + " is not in the Modbus mapping");
    plan.topic = *topic;
    for (const CellRange& r : plan.item.ranges) {
        RangePlan range{r, {}};
        for (int row = r.first.row; row <= r.last.row; ++row)
            for (int col = r.first.column; col <= r.last.column; ++col) {
                CellRef cell{col, row};
                const Block* b = topic->blockOf(cell);
                if (!b)
                    refuse("Item \"" + item + "\": the cell " + cellName(cell) +
                           " is not mapped to a register of " + topic->controllerText());
                range.slots.push_back({cell, b->type, b->registerOf(cell)});
            }
        plan.ranges.push_back(std::move(range));
    }
    return plan;
}

std::vector<Variant> decodeRange(const RangePlan& range, WordOrder order,
                                 const std::vector<uint16_t>& registers) {
    std::vector<Variant> values;
    values.reserve(range.slots.size());
    size_t at = 0;
    for (const Slot& s : range.slots) {
        try {
            values.push_back(decodeValue(s.type, order, registers.data() + at));
        } catch (const PlatformError& e) {
            throw PlatformError(e.number(), cellWithType(s) + ": " + e.description(), source);
        }
        at += static_cast<size_t>(registersOf(s.type));
    }
    return values;
}

std::vector<uint16_t> encodeRun(const RangePlan& range, const Run& run, WordOrder order,
                                const std::vector<Variant>& values) {
    std::vector<uint16_t> registers(static_cast<size_t>(run.registers));
    size_t at = 0;
    for (size_t k = run.firstSlot; k < run.firstSlot + run.slots; ++k) {
        const Slot& s = range.slots[k];
        try {
            encodeValue(s.type, order, values[k], registers.data() + at);
        } catch (const PlatformError& e) {
            refuse(cellWithType(s) + " cannot take \"" + values[k].describe() + "\": " + e.description());
        }
        at += static_cast<size_t>(registersOf(s.type));
    }
    return registers;
}

std::vector<uint16_t> encodeRange(const RangePlan& range, WordOrder order, const std::vector<Variant>& values) {
    Run whole{0, 0, 0, range.slots.size()};
    for (const Slot& s : range.slots) whole.registers += registersOf(s.type);
    return encodeRun(range, whole, order, values);
}

}  // namespace corvel::modbus
