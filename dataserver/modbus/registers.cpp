/*
 * Converts one cell value to the 16-bit words of its registers and back. encodeValue and
 * decodeValue pick the layout by type and keep no state, so the caller supplies a buffer of
 * registersOf(type) words. A value or register content that does not fit goes through cannotHold,
 * which throws. Word order matters to Float32 alone, the one type with two registers.
 */
#include "dataserver/modbus/registers.h"

#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "platform/error.h"

namespace corvel::modbus {

namespace {

const char* const source = "ModbusRegisters";

[[noreturn]] void cannotHold(int number, const std::string& what) {
    throw PlatformError(number, what, source);
}

// The double a reader of the float expects: 0.1f comes back as 0.1, not as
// 0.100000001490116, because its shortest decimal form is "0.1".
double plainDouble(float f) {
    // to_chars writes no terminator, so one byte is kept back for the '\0' strtod needs.
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, f);
    *end = '\0';
    return std::strtod(text, nullptr);
}

void encodeFloat(WordOrder order, const Variant& value, uint16_t* out) {
    double d = value.toDouble();
    // Checked before the cast, because converting a double beyond the float range is undefined
    // behaviour.
    if (!std::isfinite(d) || std::fabs(d) > FLT_MAX)
        cannotHold(err::Overflow, "beyond the range of a 32-bit float");
    // 1.0 has the bits 0x3F800000: HighFirst gives 0x3F80, 0x0000 and LowFirst the reverse.
    uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(d));
    uint16_t high = static_cast<uint16_t>(bits >> 16), low = static_cast<uint16_t>(bits);
    out[0] = order == WordOrder::HighFirst ? high : low;
    out[1] = order == WordOrder::HighFirst ? low : high;
}

Variant decodeFloat(WordOrder order, const uint16_t* in) {
    uint32_t high = order == WordOrder::HighFirst ? in[0] : in[1];
    uint32_t low = order == WordOrder::HighFirst ? in[1] : in[0];
    float f = std::bit_cast<float>((high << 16) | low);
    if (!std::isfinite(f)) cannotHold(err::Overflow, "the registers hold no finite 32-bit float");
    return Variant(plainDouble(f));
}

uint16_t encodeSwitch(const Variant& value) {
    if (value.type() == Variant::Type::Boolean) return value.toBool() ? 1 : 0;
    double d = value.toDouble();
    // Nothing is rounded: 0.5, 2 and NaN fail both comparisons and throw.
    if (d == 0.0 || d == 1.0) return static_cast<uint16_t>(d);
    cannotHold(err::Overflow, "a switch is 0 or 1");
}

}  // namespace

// Callers use this as the stride between cells. SimulatedController::set() encodes into a buffer
// of two words, so a wider type needs that buffer enlarged.
int registersOf(ValueType type) { return type == ValueType::Float32 ? 2 : 1; }

std::string nameOf(ValueType type) {
    switch (type) {
        case ValueType::Time: return "time";
        case ValueType::Switch: return "switch";
        case ValueType::Int16: return "int16";
        case ValueType::Float32: return "float32";
    }
    return "?";
}

bool parseValueType(const std::string& name, ValueType& type) {
    // A new type must join this list as well as nameOf, or its name is not recognised.
    for (ValueType t : {ValueType::Time, ValueType::Switch, ValueType::Int16, ValueType::Float32})
        if (name == nameOf(t)) {
            type = t;
            return true;
        }
    return false;
}

void encodeValue(ValueType type, WordOrder order, const Variant& value, uint16_t* out) {
    // An empty value is an error here, not 0; a caller that wants to skip unset cells tests first,
    // as load() does.
    if (value.isEmpty() || value.isNull() || value.isArray())
        cannotHold(err::TypeMismatch, "a register holds a number");
    switch (type) {
        case ValueType::Time: {
            Date d = value.toDate();
            // 06:30 becomes 390; seconds are not stored.
            out[0] = static_cast<uint16_t>(hourOf(d) * 60 + minuteOf(d));
            return;
        }
        case ValueType::Switch: out[0] = encodeSwitch(value); return;
        // Negative numbers keep their two's complement bits: -1 is stored as 0xFFFF, and
        // decodeValue casts it back.
        case ValueType::Int16: out[0] = static_cast<uint16_t>(value.toInt16()); return;
        case ValueType::Float32: encodeFloat(order, value, out); return;
    }
}

Variant decodeValue(ValueType type, WordOrder order, const uint16_t* in) {
    switch (type) {
        case ValueType::Time:
            if (in[0] >= minutesPerDay)
                cannotHold(err::Overflow, "the register holds " + std::to_string(in[0]) +
                                              ", beyond the 1439 minutes of a day");
            // The whole count goes in as minutes, and timeSerial carries it into hours: 390 gives
            // 06:30.
            return Variant(timeSerial(0, in[0], 0));
        case ValueType::Switch: return Variant(in[0] != 0 ? 1.0 : 0.0);
        case ValueType::Int16: return Variant(static_cast<int16_t>(in[0]));
        case ValueType::Float32: return decodeFloat(order, in);
    }
    return Variant();
}

}  // namespace corvel::modbus
