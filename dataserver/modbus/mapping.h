// Which controller holds a topic's cells, and where: the Modbus mapping, one
// text file for the whole station (format in docs/modbus.md).
//
//   [M01]
//   address = 127.0.0.1
//   port    = 1502
//   unit    = 1
//   poll    = 250
//   b1      = 0   int16
//   b19-e25 = 10  time
//   g3-j9   = 100 float32
//
// Each block lays its range's cells, in value order (row by row, left to right),
// on consecutive registers from its first one.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dataserver/modbus/registers.h"
#include "platform/itemstring.h"

namespace corvel::modbus {

// The protocol's limits: registers are addressed with 16 bits, and one write
// request carries at most 123 registers, so a block always fits one request.
constexpr int maxRegister = 65535;
constexpr int maxBlockRegisters = 123;
constexpr int defaultPort = 502;

// A controller on the network: one connection per controller.
struct Endpoint {
    std::string address;  // IPv4, dotted
    int port = defaultPort;
    auto operator<=>(const Endpoint&) const = default;
    std::string text() const { return address + ":" + std::to_string(port); }
};

struct Block {
    CellRange cells;
    int firstRegister = 0;
    ValueType type = ValueType::Int16;
    int line = 0;  // where the mapping file defines it
    int registerCount() const { return cells.cells() * registersOf(type); }
    int lastRegister() const { return firstRegister + registerCount() - 1; }
    // The register of a cell of the block.
    int registerOf(CellRef cell) const;
};

struct TopicMapping {
    std::string topic;
    Endpoint endpoint;
    int unit = 1;
    std::chrono::milliseconds poll{500};     // between two polls of a subscription
    std::chrono::milliseconds timeout{1000}; // what a poll waits for connection and answer
    std::chrono::milliseconds backoff{5000}; // longest wait between reconnection attempts
    WordOrder words = WordOrder::HighFirst;
    std::vector<Block> blocks;
    int line = 0;

    // The block holding a cell; nullptr when the cell is not mapped.
    const Block* blockOf(CellRef cell) const;
    // "127.0.0.1:1502 unit 1", as errors name the controller.
    std::string controllerText() const;
};

struct Mapping {
    std::map<std::string, TopicMapping> topics;
    // The topic's mapping; nullptr for a topic the mapping does not name.
    const TopicMapping* find(const std::string& topic) const;
};

// Parses a mapping's text. Anything malformed, a block beyond the register space
// or larger than one request, and blocks that overlap (cells of one topic, or
// registers of one unit of a controller) throw PlatformError 5 whose description
// starts with the source and the line: "modbus.ini line 12: ...".
Mapping parseMapping(const std::string& text, const std::string& source);
// Reads and parses a file; one that cannot be read throws PlatformError 53.
Mapping loadMapping(const std::string& path);

}  // namespace corvel::modbus
