// The memory of a simulated controller: the holding registers of every unit the
// Modbus mapping names, kept in the embedded controller's table file. A write
// reaches the file (replaced atomically) before it is answered; a request that
// touches a register no block maps, splits a 32-bit value or carries a value
// its cell cannot hold is refused with an exception response, as a controller
// refuses it. Answers are built as frames and handed back, so that the caller
// sends them outside any lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataserver/modbus/mapping.h"
#include "dataserver/table.h"

namespace corvel::modbus {

// A Modbus TCP frame: the MBAP header (transaction, protocol, length, unit),
// then the function code and its data.
using Frame = std::vector<uint8_t>;
constexpr int mbapHeader = 7;

// The exception answer to a request: its function code with the high bit set
// (a code that has it already keeps it), then the exception code.
Frame exceptionFrame(const uint8_t* request, int code);
// The answer to a request with the protocol data unit pdu (function code first).
Frame answerFrame(const uint8_t* request, const std::vector<uint8_t>& pdu);

class SimulatedController {
public:
    using Log = std::function<void(const std::string&)>;

    // Loads the registers from the table; a cell whose value its register cannot
    // hold throws PlatformError naming the cell and the file.
    SimulatedController(Mapping mapping, std::shared_ptr<dataserver::ControllerTable> table, Log log);
    SimulatedController(const SimulatedController&) = delete;
    SimulatedController& operator=(const SimulatedController&) = delete;

    // The answer to one request frame of length bytes: reads, single and
    // multiple register writes; anything else is refused. Not thread-safe.
    Frame answer(const uint8_t* request, int length);

    // Sets an item's cells as the machine would: one value text per cell
    // ("0.25", "06:00", "1"). Throws PlatformError for an unmapped cell or a
    // value the cell cannot hold; nothing changes then.
    void set(const std::string& item, const std::vector<std::string>& values);

private:
    struct Placed {
        const TopicMapping* topic;
        const Block* block;
    };
    struct Unit {
        std::vector<uint16_t> registers;  // from the first mapped register on
        int start = 0;
        std::map<int, Placed> blocks;            // by first register
    };
    // The cells of one topic touched by a write, and their new values.
    struct Change {
        ItemString cells;
        std::vector<Variant> values;
        std::vector<std::string> parts;  // the blocks written, as the log names them
        std::optional<Variant> writeCode;
    };

    // One request as received.
    struct Request {
        const uint8_t* bytes;
        int length;
        int header;  // bytes before the function code
        int unit;
        int function;
        int address;
    };

    void load();
    Frame refuse(const Request& r, int code, const std::string& why);
    Frame answerRead(const Request& r, const Unit& unit);
    std::vector<uint16_t> writtenValues(const Request& r);
    Frame answerWrite(const Request& r, Unit& unit, const std::vector<uint16_t>& values);
    int checkWrite(int unit, int address, const std::vector<uint16_t>& values,
                   std::map<std::string, Change>& changes);
    const Placed* blockAt(const Unit& unit, int address) const;
    bool mapped(const Unit& unit, int address, int count) const;
    void logWrite(int unit, int address, int count, const std::map<std::string, Change>& changes);

    Mapping mapping_;
    std::shared_ptr<dataserver::ControllerTable> table_;
    Log log_;
    std::map<int, Unit> units_;
    std::map<std::string, std::string> lastBlock_;  // per topic: the last block written before its write code
};

}  // namespace corvel::modbus
