#include "dataserver/modbus/simulator.h"

#include <algorithm>
#include <cstdlib>

#include "dataserver/modbus/itemplan.h"
#include "platform/error.h"

namespace corvel::modbus {

namespace {

const char* const source = "ControllerSimulator";
const CellRef writeCodeCell{2, 1};  // b1: the code a block write ends with

constexpr int readHoldingRegisters = 0x03;
constexpr int writeSingleRegister = 0x06;
constexpr int writeMultipleRegisters = 0x10;
constexpr int maxReadCount = 125;
constexpr int maxWriteCount = 123;

// The exception codes this controller answers with.
constexpr int illegalFunction = 1;
constexpr int illegalDataAddress = 2;
constexpr int illegalDataValue = 3;
constexpr int deviceFailure = 4;
constexpr int gatewayTargetFailed = 11;

uint8_t high(int v) { return static_cast<uint8_t>(v >> 8); }
uint8_t low(int v) { return static_cast<uint8_t>(v); }

int word(const uint8_t* p) { return (p[0] << 8) | p[1]; }

std::string registersText(int address, int count) {
    return count == 1 ? "register " + std::to_string(address)
                      : "registers " + std::to_string(address) + "-" + std::to_string(address + count - 1);
}

std::string rangeText(const CellRange& r) {
    return r.first == r.last ? cellName(r.first) : cellName(r.first) + "-" + cellName(r.last);
}

// The k-th cell of a block in value order.
CellRef cellAt(const Block& b, int k) {
    return {b.cells.first.column + k % b.cells.columns(), b.cells.first.row + k / b.cells.columns()};
}

// What a part of a block is called in the log: the block, one cell, or first..last.
std::string partText(const Block& b, int firstCell, int cells) {
    if (cells == b.cells.cells()) return rangeText(b.cells);
    std::string first = cellName(cellAt(b, firstCell));
    return cells == 1 ? first : first + ".." + cellName(cellAt(b, firstCell + cells - 1));
}

// A value text of a command: a number, else the text itself ("06:00").
Variant valueOfText(const std::string& text) {
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (!text.empty() && end && *end == '\0') return Variant(d);
    return Variant(text);
}

std::string join(const std::vector<std::string>& parts, const std::string& by) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : by) + p;
    return out;
}

}  // namespace

Frame answerFrame(const uint8_t* request, const std::vector<uint8_t>& pdu) {
    int length = static_cast<int>(pdu.size()) + 1;
    Frame out(mbapHeader + pdu.size());
    const uint8_t header[mbapHeader] = {request[0], request[1], 0, 0, high(length), low(length), request[mbapHeader - 1]};
    std::copy(header, header + mbapHeader, out.begin());
    std::copy(pdu.begin(), pdu.end(), out.begin() + mbapHeader);
    return out;
}

Frame exceptionFrame(const uint8_t* request, int code) {
    return answerFrame(request, {static_cast<uint8_t>(request[mbapHeader] | 0x80), static_cast<uint8_t>(code)});
}

SimulatedController::SimulatedController(Mapping mapping,
                                         std::shared_ptr<dataserver::ControllerTable> table, Log log)
    : mapping_(std::move(mapping)), table_(std::move(table)), log_(std::move(log)) {
    for (const auto& [name, topic] : mapping_.topics)
        for (const Block& b : topic.blocks) {
            Unit& unit = units_[topic.unit];
            for (const auto& [first, other] : unit.blocks)
                if (first <= b.lastRegister() && b.firstRegister <= other.block->lastRegister())
                    throw PlatformError(err::InvalidCall,
                                        "The simulator serves every topic on one port, and the " +
                                            registersText(b.firstRegister, b.registerCount()) + " of " +
                                            name + " " + rangeText(b.cells) + " overlap those of " +
                                            other.topic->topic + " " + rangeText(other.block->cells) +
                                            " on unit " + std::to_string(topic.unit),
                                        source);
            unit.blocks[b.firstRegister] = {&topic, &b};
        }
    for (auto& [id, unit] : units_) {
        unit.start = unit.blocks.begin()->first;
        int end = 0;
        for (const auto& [first, p] : unit.blocks) end = std::max(end, p.block->lastRegister() + 1);
        unit.registers.assign(static_cast<size_t>(end - unit.start), 0);
    }
    load();
}

void SimulatedController::load() {
    for (const auto& [name, topic] : mapping_.topics)
        for (const Block& b : topic.blocks) {
            std::vector<Variant> values = table_->values(ItemString{name, {b.cells}});
            Unit& unit = units_[topic.unit];
            uint16_t* regs = unit.registers.data() + (b.firstRegister - unit.start);
            int width = registersOf(b.type);
            for (size_t k = 0; k < values.size(); ++k) {
                if (values[k].isEmpty()) continue;  // a cell never set reads as 0
                try {
                    encodeValue(b.type, topic.words, values[k], regs + k * width);
                } catch (const PlatformError& e) {
                    throw PlatformError(err::InvalidCall,
                                        table_->path() + ": the cell " + name + " " +
                                            cellName(cellAt(b, static_cast<int>(k))) + " holds \"" +
                                            values[k].describe() + "\", which a " + nameOf(b.type) +
                                            " register cannot hold: " + e.description(),
                                        source);
                }
            }
        }
}

const SimulatedController::Placed* SimulatedController::blockAt(const Unit& unit, int address) const {
    auto it = unit.blocks.upper_bound(address);
    if (it == unit.blocks.begin()) return nullptr;
    --it;
    return address <= it->second.block->lastRegister() ? &it->second : nullptr;
}

bool SimulatedController::mapped(const Unit& unit, int address, int count) const {
    for (int r = address; r < address + count;) {
        const Placed* p = blockAt(unit, r);
        if (!p) return false;
        r = p->block->lastRegister() + 1;
    }
    return true;
}

// The checks in the protocol's order: the unit, the function (before any
// length), the quantity, the addresses.
Frame SimulatedController::answer(const uint8_t* bytes, int length) {
    const int h = mbapHeader;
    Request r{bytes, length, h, bytes[h - 1], bytes[h], length >= h + 3 ? word(bytes + h + 1) : 0};
    auto unit = units_.find(r.unit);
    if (unit == units_.end()) return refuse(r, gatewayTargetFailed, "no such unit");
    if (r.function != readHoldingRegisters && r.function != writeSingleRegister &&
        r.function != writeMultipleRegisters)
        return refuse(r, illegalFunction, "function " + std::to_string(r.function));
    if (length < h + 5) return refuse(r, illegalDataValue, "a request too short");
    if (r.function == readHoldingRegisters) return answerRead(r, unit->second);
    std::vector<uint16_t> values = writtenValues(r);
    if (values.empty()) return refuse(r, illegalDataValue, "a malformed write");
    return answerWrite(r, unit->second, values);
}

Frame SimulatedController::refuse(const Request& r, int code, const std::string& why) {
    if (log_)
        log_("refused unit " + std::to_string(r.unit) + ": " + why + " (exception " + std::to_string(code) + ")");
    return exceptionFrame(r.bytes, code);
}

Frame SimulatedController::answerRead(const Request& r, const Unit& unit) {
    int count = word(r.bytes + r.header + 3);
    if (count < 1 || count > maxReadCount)
        return refuse(r, illegalDataValue, "read of " + std::to_string(count) + " registers");
    if (!mapped(unit, r.address, count))
        return refuse(r, illegalDataAddress, "read of unmapped " + registersText(r.address, count));
    std::vector<uint8_t> pdu = {static_cast<uint8_t>(readHoldingRegisters), static_cast<uint8_t>(2 * count)};
    for (int k = 0; k < count; ++k) {
        uint16_t v = unit.registers[static_cast<size_t>(r.address - unit.start + k)];
        pdu.push_back(high(v));
        pdu.push_back(low(v));
    }
    return answerFrame(r.bytes, pdu);
}

// The registers a write carries; none for a write that is not well formed.
std::vector<uint16_t> SimulatedController::writtenValues(const Request& r) {
    const uint8_t* body = r.bytes + r.header + 3;
    if (r.function == writeSingleRegister) return {static_cast<uint16_t>(word(body))};
    int count = word(body);
    if (count < 1 || count > maxWriteCount || r.length != r.header + 6 + 2 * count ||
        body[2] != 2 * count)
        return {};
    std::vector<uint16_t> values;
    for (int k = 0; k < count; ++k) values.push_back(static_cast<uint16_t>(word(body + 3 + 2 * k)));
    return values;
}

// The write reaches the table file before it is answered. The answer of a
// single write repeats the request; that of a multiple one its address and count.
Frame SimulatedController::answerWrite(const Request& r, Unit& unit, const std::vector<uint16_t>& values) {
    int count = static_cast<int>(values.size());
    std::string registers = registersText(r.address, count);
    if (!mapped(unit, r.address, count))
        return refuse(r, illegalDataAddress, "write of unmapped " + registers);
    std::map<std::string, Change> changes;
    if (int code = checkWrite(r.unit, r.address, values, changes))
        return refuse(r, code, "write of " + registers + " with a value its cell cannot hold");
    try {
        for (const auto& [topic, change] : changes) table_->setCells(change.cells, change.values);
    } catch (const PlatformError& e) {
        return refuse(r, deviceFailure, e.description());
    }
    std::copy(values.begin(), values.end(), unit.registers.begin() + (r.address - unit.start));
    logWrite(r.unit, r.address, count, changes);
    const uint8_t* pdu = r.bytes + r.header;
    return answerFrame(r.bytes, std::vector<uint8_t>(pdu, pdu + 5));
}

// The cells a write touches, decoded; 0, or the exception code that refuses it.
int SimulatedController::checkWrite(int unitId, int address, const std::vector<uint16_t>& values,
                                    std::map<std::string, Change>& changes) {
    const Unit& unit = units_.at(unitId);
    int end = address + static_cast<int>(values.size());
    for (int r = address; r < end;) {
        const Placed& p = *blockAt(unit, r);
        const Block& b = *p.block;
        int width = registersOf(b.type);
        int lo = r, hi = std::min(end, b.lastRegister() + 1);
        if ((lo - b.firstRegister) % width || (hi - b.firstRegister) % width)
            return illegalDataValue;  // half of a 32-bit value
        Change& change = changes[p.topic->topic];
        change.cells.topic = p.topic->topic;
        int firstCell = (lo - b.firstRegister) / width, cells = (hi - lo) / width;
        for (int k = firstCell; k < firstCell + cells; ++k) {
            CellRef cell = cellAt(b, k);
            const uint16_t* regs = values.data() + (b.firstRegister + k * width - address);
            if (b.type == ValueType::Switch && regs[0] > 1) return illegalDataValue;
            try {
                change.values.push_back(decodeValue(b.type, p.topic->words, regs));
            } catch (const PlatformError&) {
                return illegalDataValue;
            }
            change.cells.ranges.push_back({cell, cell});
            if (cell == writeCodeCell) change.writeCode = change.values.back();
        }
        if (!(b.cells.first == writeCodeCell && b.cells.cells() == 1))
            change.parts.push_back(partText(b, firstCell, cells));
        r = hi;
    }
    return 0;
}

void SimulatedController::logWrite(int unitId, int address, int count,
                                   const std::map<std::string, Change>& changes) {
    for (const auto& [topic, change] : changes) {
        std::string cells = join(change.parts, ",");
        std::string line = "write " + topic + " " + (cells.empty() ? cellName(writeCodeCell) : cells) +
                           " (unit " + std::to_string(unitId) + ", " + registersText(address, count) +
                           "): " + std::to_string(change.values.size()) +
                           (change.values.size() == 1 ? " value" : " values");
        if (change.writeCode) {
            std::string after = cells.empty() ? lastBlock_[topic] : cells;
            line += "; write code " + change.writeCode->toString() + (after.empty() ? "" : " after " + after);
        }
        if (!cells.empty()) lastBlock_[topic] = cells;
        if (log_) log_(line);
    }
}

void SimulatedController::set(const std::string& item, const std::vector<std::string>& texts) {
    ItemPlan plan = planItem(mapping_, item);
    if (static_cast<int>(texts.size()) != plan.valueCount())
        throw PlatformError(err::InvalidCall,
                            "\"" + item + "\" takes " + std::to_string(plan.valueCount()) + " values, not " +
                                std::to_string(texts.size()),
                            source);
    std::vector<Variant> values;
    std::vector<std::pair<int, uint16_t>> registers;  // address, value
    size_t k = 0;
    for (const RangePlan& range : plan.ranges)
        for (const Slot& s : range.slots) {
            uint16_t regs[2];
            try {
                encodeValue(s.type, plan.topic.words, valueOfText(texts[k]), regs);
            } catch (const PlatformError& e) {
                throw PlatformError(err::InvalidCall, "the cell " + cellName(s.cell) + " (" + nameOf(s.type) +
                                                          ") cannot take \"" + texts[k] + "\": " + e.description(),
                                    source);
            }
            values.push_back(decodeValue(s.type, plan.topic.words, regs));
            for (int w = 0; w < registersOf(s.type); ++w) registers.push_back({s.address + w, regs[w]});
            ++k;
        }
    table_->setCells(plan.item, values);
    Unit& unit = units_.at(plan.topic.unit);
    for (auto [address, value] : registers) unit.registers[static_cast<size_t>(address - unit.start)] = value;
    if (log_) log_("set " + item + ": " + std::to_string(values.size()) + (values.size() == 1 ? " value" : " values"));
}

}  // namespace corvel::modbus
