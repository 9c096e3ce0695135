// Taking over new controller data.
#include <cmath>

#include "shell/corvel.h"

namespace corvel {

namespace {

// Ranges of the subscribed item and the shape of each: shifts x days.
constexpr int16_t timesRange = 0;
constexpr int16_t targetsRange = 1;
constexpr int16_t switchesRange = 2;

PlatformError notFinite() { return PlatformError(err::Overflow, "Overflow"); }

// A controller value as a number; NaN and infinities cannot be taken over.
double finiteDouble(const Variant& v) {
    double d = v.toDouble();
    if (!std::isfinite(d)) throw notFinite();
    return d;
}

Date finiteDate(const Variant& v) {
    Date d = v.toDate();
    if (!std::isfinite(d.serial)) throw notFinite();
    return d;
}

// A range must be columns x rows from 0 and fit the 4 x 7 cells of the plan; one
// that does not is refused as a whole, before any of its values is stored.
void checkShape(const VariantArray& a) {
    bool fits = a.dimensions() == 2 && a.lowerBound(0) == 0 && a.lowerBound(1) == 0 &&
                a.upperBound(0) < grid::shiftsPerDay && a.upperBound(1) < grid::days;
    if (fits) return;
    std::string shape;
    for (int d = 0; d < a.dimensions(); ++d)
        shape += (d ? " x " : "") + std::to_string(a.extent[d]);
    throw PlatformError(err::SubscriptOutOfRange,
                        "A range of " + shape + " values does not fit the plan of " +
                            std::to_string(grid::shiftsPerDay) + " x " + std::to_string(grid::days) + " cells");
}

// Fetches one range of the subscription and stores it cell by cell (element
// (shift - 1, day - 1) into cell index grid::cellOf(day, shift) - 1); a result that
// is no array stores zeros everywhere. Cells the array does not cover keep their values.
template <class Store>
void takeOverRange(DataServer& server, int16_t range, Store store) {
    Variant v;
    server.GetRangeValues(range, v, -1, 1, 0);
    if (!v.isArray()) {
        for (int c = 0; c < grid::cells; ++c) store(c, Variant());
        return;
    }
    const VariantArray& a = v.array();
    checkShape(a);
    for (int32_t i = 0; i <= a.upperBound(1); ++i)
        for (int32_t j = 0; j <= a.upperBound(0); ++j) store(grid::cellOf(i + 1, j + 1) - 1, a.at(j, i));
}

}  // namespace

// With time input allowed only the first data set that leaves the plan valid is
// taken over; a first event whose fetches failed lets the next one try again.
void Corvel::StaticDcs_OnNewData() {
    Trap trap(m_.reportAs("StaticDcs_OnNewData"));
    if (timeInputAllowed && initialDataLoaded) return;
    targetsValid = true;
    timesValid = true;
    enablesValid = true;

    trap.setDisplay([this](const PlatformError&) {
        m_.showDataServerMessage();
        targetsValid = false;
        timesValid = false;
        enablesValid = false;
    });
    auto subscription = [&]() -> DataServer& {
        if (!StaticDcs) throw PlatformError(err::ObjectMissing, "Object variable not set");
        return *StaticDcs;
    };
    trap.step([&] {
        takeOverRange(subscription(), timesRange,
                      [&](int c, const Variant& x) { shiftTimes(c) = finiteDate(x); });
    });
    trap.step([&] {
        takeOverRange(subscription(), targetsRange,
                      [&](int c, const Variant& x) { shiftTargets(c) = finiteDouble(x); });
    });
    trap.step([&] {
        takeOverRange(subscription(), switchesRange, [&](int c, const Variant& x) {
            shiftEnableValues(c) = finiteDouble(x) > 0.5 ? 1.0 : 0.0;
        });
    });
    if (planValid()) initialDataLoaded = true;

    trap.setDisplay(m_.reportAs("StaticDcs_OnNewData"));
    trap.step([&] { WerteZeigen(); });
}

}  // namespace corvel
