// The project's own files as a station finds them: settings, language tables
// and variables of any content. Each parser takes the file or refuses it with
// a ProjectError naming it; nothing else escapes.
#include <string>

#include "host/project/project.h"
#include "support.h"

using namespace corvel::host;
using corvel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int which = in.ConsumeIntegralInRange(0, 2);
    const std::string text = in.ConsumeRemainingBytesAsString();
    try {
        if (which == 0) {
            StationSettings s = parseStationSettings(text, "station.json");
            for (const Operator& o : s.users)
                require(o.iterations > 0 && !o.salt.empty() && !o.hash.empty(),
                        "an operator has a salted hash");
        } else if (which == 1) {
            (void)parseTexts(text, "texts.json");
        } else {
            (void)parseVariables(text, "variables.json");
        }
    } catch (const ProjectError& e) {
        require(std::string(e.what()).find(".json") != std::string::npos, "the error names the file");
    }
    return 0;
}
