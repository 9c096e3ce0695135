// The controller table file as it may be found on a disk: any bytes. A file
// that is no table is refused with the file access error; one that is read
// holds only cells a table can keep, and writing it out reads back the same.
#include <string>

#include "dataserver/atomicfile.h"
#include "dataserver/tablefile.h"
#include "platform/error.h"
#include "support.h"

using namespace corvel;
using namespace corvel::dataserver;
using corvel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Topics topics;
    try {
        topics = parseTable(text, "fuzz.json");
    } catch (const PlatformError& e) {
        require(e.number() == fileAccessError, "a file that is no table is error 75");
        return 0;
    }
    for (const auto& [topic, cells] : topics)
        for (const auto& [ref, value] : cells) {
            try {
                checkStorable(value);
            } catch (const PlatformError&) {
                require(false, "a table read from a file holds only storable values");
            }
        }
    const Topics again = parseTable(formatTable(topics), "again.json");
    require(again == topics, "a table written out reads back the same");
    return 0;
}
