// The parameter input (IniEingabe): the required level and, for targets, the
// limits of an input, checked against the absolute limits.
#include <optional>

#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

std::optional<double> limitOf(const Variant& v);  // keypad_events.cpp

Station::Handled Station::parameterInput(Panel& p, const json& body) {
    std::string event = textField(body, "event");
    Corvel& c = p.component();
    if (event == "LostFocus") {
        p.run("IniEingabe_LostFocus", [&] { c.IniEingabe_LostFocus(); });
        return {};
    }
    if (event != "EingabeFertig") refuse(400, code::badRequest, "control IniEingabe has no event \"" + event + "\"");
    Widget& input = c.IniEingabe;
    if (!storedFlag(input, Prop::Active, false)) refuse(409, code::notOpen, "the parameter input is not open");
    authority_.require(p);
    std::optional<int16_t> level;
    if (body.contains("level")) level = static_cast<int16_t>(wholeField(body, "level", 0, 32767));
    bool limitsMode = storedFlag(input, Prop::LimitsMode, false);
    bool hasLimits = body.contains("lower") || body.contains("upper");
    if (hasLimits && !limitsMode) refuse(422, code::limits, "this parameter has no limits to edit, only a level");
    double lower = body.contains("lower") ? numberField(body, "lower") : numberOf(stored(input, Prop::LowerLimit), 0);
    double upper = body.contains("upper") ? numberField(body, "upper") : numberOf(stored(input, Prop::UpperLimit), 0);
    if (hasLimits) {
        auto absLower = limitOf(stored(input, Prop::AbsLowerLimit));
        auto absUpper = limitOf(stored(input, Prop::AbsUpperLimit));
        if (absLower && lower < *absLower)
            refuse(422, code::limits,
                   "the lower limit " + formatGeneral(lower) + " is below the absolute limit " + formatGeneral(*absLower));
        if (absUpper && upper > *absUpper)
            refuse(422, code::limits,
                   "the upper limit " + formatGeneral(upper) + " is above the absolute limit " + formatGeneral(*absUpper));
        if (lower > upper)
            refuse(422, code::limits,
                   "the lower limit " + formatGeneral(lower) + " is above the upper limit " + formatGeneral(upper));
    }
    if (level) input.set(Prop::RequiredLevel, Variant(*level));
    if (body.contains("lower")) input.set(Prop::LowerLimit, Variant(lower));
    if (body.contains("upper")) input.set(Prop::UpperLimit, Variant(upper));
    TrailRecorder::ParameterValues before = TrailRecorder::parameterValues(p);
    // What the input asks for, as the component takes it over: kept for the trail, whether it saves or not.
    TrailRecorder::ParameterValues attempted = before;
    try {
        attempted.level = toInt16Rounded(numberOf(stored(input, Prop::RequiredLevel), before.level));
    } catch (const PlatformError&) {
    }
    attempted.lower = lower;
    attempted.upper = upper;
    p.run("IniEingabe_EingabeFertig", [&] { c.IniEingabe_EingabeFertig(); });
    trail_.parameter(p, before, attempted);
    return {};
}

}  // namespace corvel::host
