// The take-over of new controller data: whatever the data server hands back
// for the three ranges (no array, arrays of any shape and bounds, values of
// every kind, failing fetches). A plan the component takes as valid holds
// only finite times and targets and switch values 0 or 1, and the grid shows
// it; anything else leaves the plan invalid and the grid on its placeholders.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "support.h"

using namespace corvel;
using corvel::fuzz::require;

namespace {

Variant scalar(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: return Variant();
        case 1: return Variant(Null{});
        case 2: return Variant(in.ConsumeBool());
        case 3: return Variant(in.ConsumeIntegral<int16_t>());
        case 4: return Variant(in.ConsumeIntegral<int32_t>());
        case 5: return Variant(in.ConsumeFloatingPoint<double>());
        case 6: return Variant(Date{in.ConsumeFloatingPoint<double>()});
        case 7: return Variant(Date{in.ConsumeFloatingPointInRange<double>(0, 1)});
        case 8: return Variant(std::numeric_limits<double>::quiet_NaN());
        default: return Variant(in.ConsumeRandomLengthString(12));
    }
}

// An array as a data server might build one: any dimensions and bounds, each
// element one value (a nested array included).
Variant array(FuzzedDataProvider& in, int depth) {
    auto a = std::make_shared<VariantArray>();
    const int dims = in.ConsumeIntegralInRange(1, 3);
    size_t count = 1;
    for (int d = 0; d < dims; ++d) {
        a->lower.push_back(in.ConsumeIntegralInRange<int32_t>(-2, 2));
        a->extent.push_back(in.ConsumeIntegralInRange<int32_t>(0, 9));
        count *= static_cast<size_t>(a->extent.back());
    }
    for (size_t i = 0; i < count; ++i)
        a->items.push_back(depth < 1 && in.ConsumeIntegralInRange(0, 20) == 0 ? array(in, depth + 1)
                                                                               : scalar(in));
    return Variant(std::move(a));
}

Variant rangeValue(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange(0, 3) == 0 ? scalar(in) : array(in, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ComponentStation station;
    Corvel& c = *station.corvel;
    FuzzedDataProvider in(data, size);
    auto& server = *station.kit.dataServer;
    server.ranges.clear();
    server.failingRanges.clear();
    for (int16_t range = 0; range < 3; ++range) {
        if (in.ConsumeIntegralInRange(0, 15) == 0) server.failingRanges.insert(range);
        server.ranges[range] = rangeValue(in);
    }
    c.timeInputAllowed = in.ConsumeBool();
    c.initialDataLoaded = in.ConsumeBool();
    const bool ignored = c.timeInputAllowed && c.initialDataLoaded;
    const bool wasValid = c.planValid();

    c.StaticDcs_OnNewData();

    if (ignored) {
        require(c.planValid() == wasValid, "an ignored event changes nothing");
    } else if (c.planValid()) {
        for (int i = 0; i < 28; ++i) {
            require(std::isfinite(c.shiftTimes(i).serial), "a valid plan has finite times");
            require(std::isfinite(c.shiftTargets(i)), "a valid plan has finite targets");
            require(c.shiftEnableValues(i) == 0.0 || c.shiftEnableValues(i) == 1.0,
                    "a valid plan has switches 0 or 1");
            require(c.shiftEnabled(i) == (c.shiftEnableValues(i) >= 0.5), "the grid shows the switches");
        }
        require(c.Ziel(1).text() == formatGeneral(c.shiftTargets(0)), "the grid shows the targets");
    } else {
        require(c.Stunden(1).text() == "??" && c.Ziel(28).text() == "????",
                "an invalid plan shows its placeholders");
    }
    require(c.Timer.get(Prop::Enabled).toBool(), "showing ends with a tick that restarts the timer");
    station.forget();
    return 0;
}
