// How a cell's value sits in a controller's holding registers. The back end
// and the controller simulator share these, so both sides agree bit for bit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/variant.h"

namespace corvel::modbus {

enum class ValueType {
    Time,     // time of day as minutes since midnight, one register (0 to 1439)
    Switch,   // 0 = off, 1 = on, one register; read back as 0.0 or 1.0
    Int16,    // signed 16-bit integer, one register
    Float32,  // IEEE single precision, two registers
};

// Order of the two registers of a 32-bit value.
enum class WordOrder { HighFirst, LowFirst };

constexpr int minutesPerDay = 24 * 60;

int registersOf(ValueType type);
// "time", "switch", "int16", "float32"; parseValueType gives false for anything else.
std::string nameOf(ValueType type);
bool parseValueType(const std::string& name, ValueType& type);

// Puts value into registersOf(type) registers at out. Throws PlatformError (13
// type mismatch, 6 overflow) saying what the register cannot hold.
void encodeValue(ValueType type, WordOrder order, const Variant& value, uint16_t* out);
// The value of registersOf(type) registers at in: a date/time value, a double or
// a 16-bit integer. Throws PlatformError for registers no value of the type has
// (a time beyond 23:59, a float that is not finite).
Variant decodeValue(ValueType type, WordOrder order, const uint16_t* in);

}  // namespace corvel::modbus
