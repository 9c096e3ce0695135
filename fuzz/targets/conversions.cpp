// The text conversions every outside value passes through: label texts typed
// by operators, controller cells, INI values and process variables. None may
// crash, and each either gives a value or throws the platform's error.
#include <cmath>
#include <string>

#include "platform/error.h"
#include "platform/variant.h"
#include "support.h"

using namespace corvel;
using corvel::fuzz::require;

namespace {

template <class F>
void convertsOrFails(F&& f) {
    try {
        f();
    } catch (const PlatformError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const double number = in.ConsumeFloatingPoint<double>();
    const std::string text = in.ConsumeRemainingBytesAsString();
    const Variant v(text);

    // A leading number beyond the double range is the overflow error, as in the traps.
    double leading = 0;
    try {
        leading = numericValueOf(text);
        require(std::isfinite(leading), "the numeric value of a text is a finite number");
    } catch (const PlatformError& e) {
        require(e.number() == err::Overflow, "only an overflow stops a numeric value");
    }
    convertsOrFails([&] { (void)v.toDouble(); });
    convertsOrFails([&] { (void)v.toInt16(); });
    convertsOrFails([&] { (void)v.toInt32(); });
    convertsOrFails([&] { (void)v.toBool(); });
    convertsOrFails([&] { (void)v.toDate(); });
    convertsOrFails([&] { (void)toInt16Rounded(leading); });
    (void)upperCase(text);
    (void)v.describe();

    // The general form of a number reads back as the same number (15 digits; the
    // last of them may round a number at the end of the double range past it).
    if (std::isfinite(number) && std::fabs(number) < 1e300) {
        const std::string shown = formatGeneral(number);
        const double back = numericValueOf(shown);
        require(back == number || std::fabs(back - number) <= std::fabs(number) * 1e-14,
                "the general form of a number reads back as that number");
    } else {
        (void)formatGeneral(number);
    }
    convertsOrFails([&] {
        const Date d = Variant(number).toDate();
        (void)hourOf(d);
        (void)minuteOf(d);
        (void)secondOf(d);
        (void)weekdayOf(d);
        (void)timeOfDay(d);
    });
    convertsOrFails([&] { (void)Variant(number).toString(); });
    return 0;
}
