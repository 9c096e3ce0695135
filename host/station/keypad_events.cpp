// The keypad (input mask Eingabemaske): a value into the edited variable, and
// the end of the input.
#include <cmath>
#include <cstdlib>
#include <optional>

#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

// A limit the component wrote as text ("23"); none when it is empty or no number.
std::optional<double> limitOf(const Variant& v) {
    if (v.isEmpty()) return std::nullopt;
    if (!v.isString()) return v.tryToDouble();
    const std::string& s = *v.stringIf();
    const char* begin = s.c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    while (*end == ' ') ++end;
    if (*end != '\0' || !std::isfinite(d)) return std::nullopt;
    return d;
}

Station::Handled Station::keypad(Panel& p, const json& body) {
    std::string event = textField(body, "event");
    if (event != "EingabeAenderung" && event != "Eingabefertig")
        refuse(400, code::badRequest, "control Eingabemaske has no event \"" + event + "\"");
    Corvel& c = p.component();
    if (!storedFlag(c.Eingabemaske, Prop::Active, false)) refuse(409, code::notOpen, "the input mask is not open");
    authority_.require(p);
    if (event == "Eingabefertig") {
        p.run("Eingabemaske_Eingabefertig", [&] { c.Eingabemaske_Eingabefertig(); });
        return {};
    }
    double value = numberField(body, "value");
    if (value != std::floor(value)) refuse(422, code::limits, formatGeneral(value) + " is not a whole number");
    auto lower = limitOf(stored(c.Pseudo, Prop::LowerLimit));
    auto upper = limitOf(stored(c.Pseudo, Prop::UpperLimit));
    if (lower && value < *lower)
        refuse(422, code::limits, formatGeneral(value) + " is below the lower limit " + formatGeneral(*lower));
    if (upper && value > *upper)
        refuse(422, code::limits, formatGeneral(value) + " is above the upper limit " + formatGeneral(*upper));
    if (std::fabs(value) > 2147483647.0) refuse(422, code::limits, formatGeneral(value) + " is too large");
    c.Pseudo.set(Prop::Value, Variant(value));
    p.run("Eingabemaske_EingabeAenderung", [&] { c.Eingabemaske_EingabeAenderung(); });
    return {};
}

}  // namespace corvel::host
