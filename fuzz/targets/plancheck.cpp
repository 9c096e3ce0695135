// The plan check and the shift clock over whatever the grid shows: start-time
// texts as an operator may have typed them, any switch states, any language
// texts in the position names, any time of the week. The check builds and
// scans its record lists from these; a tick always restarts the timer, and a
// grid of numbers with texts free of the record mark is checked without a
// single failure.
#include <array>
#include <string>

#include "support.h"

using namespace corvel;
using corvel::fuzz::require;

namespace {

bool converts(const std::string& text) {
    try {
        (void)Variant(text).toDouble();
        return true;
    } catch (const PlatformError&) {
        return false;
    }
}

const std::array<const char*, 12> nameKeys = {
    "@Corvel.10", "@Corvel.11", "@Corvel.12", "@Corvel.13", "@Corvel.14", "@Corvel.21",
    "@Corvel.22", "@Corvel.23", "@Corvel.24", "@Corvel.25", "@Corvel.26", "@Corvel.27"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ComponentStation station;
    Corvel& c = *station.corvel;
    FuzzedDataProvider in(data, size);

    bool expectClean = true;
    for (const char* key : nameKeys) {
        std::string text = in.ConsumeRandomLengthString(16);
        expectClean &= text.find('#') == std::string::npos;
        station.kit.language.texts[key] = std::move(text);
    }
    const int day = in.ConsumeIntegralInRange(1, 7);
    const int hour = in.ConsumeIntegralInRange(0, 23);
    const int minute = in.ConsumeIntegralInRange(0, 59);
    const int second = in.ConsumeIntegralInRange(0, 59);
    station.kit.clock.set(2024, 1, 6 + day, hour, minute, second);
    for (int cell = 1; cell <= 28; ++cell) {
        c.shiftEnabled(cell - 1) = in.ConsumeBool();
        for (const ControlArray* part : {&c.Stunden, &c.Minuten}) {
            std::string text = in.ConsumeRandomLengthString(8);
            expectClean &= converts(text);
            (*part)(cell).setText(text);
        }
    }
    c.timesValid = c.enablesValid = c.targetsValid = true;

    c.Timer_Timer();
    if (in.ConsumeBool()) c.Header_SpracheGeandert();

    require(c.Timer.get(Prop::Enabled).toBool(), "a tick restarts the timer");
    // A cell is dark red exactly when its list holds a record, and the message
    // shows when any cell has one.
    bool anyRecord = false;
    for (int cell = 1; cell <= 28; ++cell) {
        const bool timeRecord = !c.timeErrors(cell).empty();
        const bool switchRecord = !c.enableErrors(cell).empty();
        anyRecord |= timeRecord || switchRecord;
        require((c.Stunden(cell).backColor() == colour::DarkRed) == timeRecord,
                "a time cell is red exactly when it has a record");
        require((c.Sollwert(cell).backColor() == colour::DarkRed) == switchRecord,
                "a switch is red exactly when it has a record");
    }
    if (c.FehlerText.visible() != anyRecord) {
        for (int p = 0; p <= 33; ++p)
            if (!c.timeErrors(p).empty() || !c.enableErrors(p).empty())
                std::fprintf(stderr, "%d: [%s] [%s]\n", p, c.timeErrors(p).c_str(),
                             c.enableErrors(p).c_str());
        std::fprintf(stderr, "message [%s]\n", c.FehlerText.text().c_str());
    }
    require(c.FehlerText.visible() == anyRecord, "the message shows exactly when there are records");
    for (int p = 31; p <= 33; ++p)
        require(c.timeErrors(p).empty() && c.enableErrors(p).empty(),
                "positions 31 to 33 are never written");
    if (expectClean) {
        if (!station.kit.errorLog->reports.empty())
            std::fprintf(stderr, "report: %s / %s\n",
                         station.kit.errorLog->reports[0].description.c_str(),
                         station.kit.errorLog->reports[0].text.c_str());
        require(station.kit.errorLog->reports.empty(),
                "a grid of numbers is checked without a failure");
    }
    station.forget();
    return 0;
}
