// The Modbus mapping file as a plant may write it. A mapping that is taken
// keeps the protocol's limits and has no two blocks on the same cells or on
// the same registers of one controller's unit; anything else is refused with
// error 5 naming the file and the line.
#include <string>
#include <vector>

#include "dataserver/modbus/mapping.h"
#include "platform/error.h"
#include "support.h"

using namespace corvel;
using namespace corvel::modbus;
using corvel::fuzz::require;

namespace {

bool cellsOverlap(const CellRange& a, const CellRange& b) {
    return a.first.column <= b.last.column && b.first.column <= a.last.column &&
           a.first.row <= b.last.row && b.first.row <= a.last.row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Mapping mapping;
    try {
        mapping = parseMapping(text, "modbus.ini");
    } catch (const PlatformError& e) {
        require(e.number() == err::InvalidCall, "a malformed mapping is error 5");
        require(e.description().rfind("modbus.ini", 0) == 0, "the error names the file first");
        return 0;
    }
    struct Placed {
        const TopicMapping* topic;
        const Block* block;
    };
    std::vector<Placed> all;
    for (const auto& [name, topic] : mapping.topics) {
        require(!topic.blocks.empty() && !topic.endpoint.address.empty(),
                "a topic has an address and blocks");
        require(topic.endpoint.port >= 1 && topic.endpoint.port <= 65535, "a port");
        for (const Block& b : topic.blocks) {
            require(b.firstRegister >= 0 && b.lastRegister() <= maxRegister, "registers 0 to 65535");
            require(b.registerCount() >= 1 && b.registerCount() <= maxBlockRegisters,
                    "a block fits one request");
            require(topic.blockOf(b.cells.first) == &b && topic.blockOf(b.cells.last) == &b,
                    "a block's cells are found in it");
            all.push_back({&topic, &b});
        }
    }
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j) {
            const Placed &a = all[i], &b = all[j];
            if (a.topic == b.topic)
                require(!cellsOverlap(a.block->cells, b.block->cells), "no cell in two blocks");
            if (a.topic->endpoint == b.topic->endpoint && a.topic->unit == b.topic->unit)
                require(a.block->lastRegister() < b.block->firstRegister ||
                            b.block->lastRegister() < a.block->firstRegister,
                        "no register of a unit in two blocks");
        }
    return 0;
}
