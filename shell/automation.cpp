// The automation interface: the nine public methods by name and dispatch
// identifier, through one table. Arguments arrive as variants and are converted
// as the parameter list says; a call that cannot be made runs nothing.
#include <array>
#include <cstdio>
#include <optional>

#include "shell/corvel.h"

namespace corvel {

namespace {

constexpr int wrongArgumentCount = 450;  // "Wrong number of arguments"

enum class ParamType { Boolean, Integer, Any };

struct Param {
    const char* name;
    ParamType type;
};

// run reads its arguments by position without a check, so it relies on call() having compared
// their number with params and converted them.
struct Method {
    Corvel::MethodInfo info;
    std::vector<Param> params;
    // Runs the method on arguments already converted to their parameter types.
    void (*run)(Corvel&, std::vector<Variant>&);
};

// In the order of the interface.
const std::array<Method, 9>& dispatchTable() {
    // Built on first use and then kept. The lambdas must capture nothing, since run is a plain
    // function pointer.
    static const std::array<Method, 9> table = {{
        {{"FußzeileFreigabe", dispid::FußzeileFreigabe, 1},
         {{"Freigabe", ParamType::Boolean}},
         [](Corvel& c, std::vector<Variant>& a) { c.FußzeileFreigabe(a[0].toBool()); }},
        {{"Rahmen", dispid::Rahmen, 4},
         {{"X1", ParamType::Any}, {"Y1", ParamType::Any}, {"X2", ParamType::Any},
          {"Y2", ParamType::Integer}},
         [](Corvel& c, std::vector<Variant>& a) {
             // Y2 is the one parameter here with a fixed type; the other three reach Rahmen as the
             // caller passed them, Null included.
             int16_t y2 = a[3].toInt16();
             c.Rahmen(a[0], a[1], a[2], y2);
         }},
        {{"IniLesen", dispid::IniLesen, 0}, {}, [](Corvel& c, std::vector<Variant>&) { c.IniLesen(); }},
        {{"IniSchreiben", dispid::IniSchreiben, 0},
         {},
         [](Corvel& c, std::vector<Variant>&) { c.IniSchreiben(); }},
        {{"EingabeDarstellen", dispid::EingabeDarstellen, 1},
         {{"MitGruen", ParamType::Boolean}},
         [](Corvel& c, std::vector<Variant>& a) { c.EingabeDarstellen(a[0].toBool()); }},
        {{"WerteLesen", dispid::WerteLesen, 0}, {}, [](Corvel& c, std::vector<Variant>&) { c.WerteLesen(); }},
        {{"WerteSchreiben", dispid::WerteSchreiben, 0},
         {},
         [](Corvel& c, std::vector<Variant>&) { c.WerteSchreiben(); }},
        {{"WertGedrueckt", dispid::WertGedrueckt, 1},
         {{"Index", ParamType::Integer}},
         [](Corvel& c, std::vector<Variant>& a) { c.WertGedrueckt(a[0].toInt16()); }},
        {{"WerteZeigen", dispid::WerteZeigen, 0}, {}, [](Corvel& c, std::vector<Variant>&) { c.WerteZeigen(); }},
    }};
    return table;
}

// The cast shows a negative identifier as its 32-bit pattern, -501 as 0xFFFFFE0B. With the
// terminator that takes 11 of the 16 bytes.
std::string hex(int32_t id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(id));
    return buf;
}

Variant inType(ParamType type, const Variant& arg) {
    // Null has no Boolean or integer value: the call is refused, not run with 0.
    if (arg.isNull() && type != ParamType::Any)
        throw PlatformError(err::InvalidUseOfNull, "Invalid use of Null");
    switch (type) {
        case ParamType::Boolean: return Variant(arg.toBool());
        case ParamType::Integer: return Variant(arg.toInt16());
        case ParamType::Any: break;
    }
    return arg;
}

// The argument in its parameter's type; one that cannot be converted is named.
Variant convert(const Method& m, size_t i, const Variant& arg) {
    const Param& p = m.params[i];
    std::optional<PlatformError> failure;
    Trap trap([&](const PlatformError& e) { failure = e; });
    Variant converted = trap.value([&] { return inType(p.type, arg); }, Variant());
    // The error number is kept and the text gains the place, counted from 1: Null for the flag of
    // EingabeDarstellen still fails with InvalidUseOfNull, now naming argument 1 (MitGruen) of
    // EingabeDarstellen.
    if (failure)
        throw PlatformError(failure->number(),
                            failure->description() + ": argument " + std::to_string(i + 1) + " (" +
                                p.name + ") of " + m.info.name + " cannot take " + arg.describe());
    return converted;
}

void call(Corvel& c, const Method& m, std::vector<Variant>& args) {
    // Comes first because convert() indexes params by the argument's position and run expects a
    // full list; no parameter is optional.
    if (args.size() != m.params.size())
        throw PlatformError(wrongArgumentCount,
                            "Wrong number of arguments: " + std::string(m.info.name) + " takes " +
                                std::to_string(m.params.size()) + ", got " +
                                std::to_string(args.size()));
    // The whole list is converted before the method starts: if the fourth argument of Rahmen
    // fails, Rahmen has not run.
    for (size_t i = 0; i < args.size(); ++i) args[i] = convert(m, i, args[i]);
    m.run(c, args);
}

}  // namespace

// Copied once from the dispatch table, in its order, so the list and what Invoke() accepts cannot
// drift apart. The reference stays valid between calls.
const std::vector<Corvel::MethodInfo>& Corvel::methods() {
    static const std::vector<MethodInfo> list = [] {
        std::vector<MethodInfo> v;
        for (const Method& m : dispatchTable()) v.push_back(m.info);
        return v;
    }();
    return list;
}

// Names are compared with both sides put through upperCase(). args is taken by value because
// call() converts it in place.
void Corvel::Invoke(const std::string& method, std::vector<Variant> args) {
    const std::string wanted = upperCase(method);
    for (const Method& m : dispatchTable())
        if (upperCase(m.info.name) == wanted) return call(*this, m, args);
    throw PlatformError(err::Automation,
                        "Object doesn't support this property or method: '" + method + "'");
}

// Looks for the exact number, then takes the same path as a call by name, with the same checks and
// conversions of the arguments.
void Corvel::Invoke(int32_t dispatchId, std::vector<Variant> args) {
    for (const Method& m : dispatchTable())
        if (m.info.dispatchId == dispatchId) return call(*this, m, args);
    throw PlatformError(err::Automation, "Object doesn't support the method with dispatch identifier " +
                                             hex(dispatchId));
}

}  // namespace corvel
