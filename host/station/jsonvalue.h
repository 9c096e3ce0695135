// Variants to JSON and back, for the screen, the controller and method calls,
// and the one text form of what the station sends.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/variant.h"

namespace corvel::host {

// Empty and Null give null, dates their serial number, arrays nested lists
// (a two-dimensional array as a list of columns); whole doubles are written as integers.
nlohmann::json toJson(const Variant& v);

// A JSON scalar as a variant: null is Null (a caller's explicit "no value"), whole numbers in the 32-bit range
// are Long, other numbers Double. Lists and objects throw std::invalid_argument.
Variant toVariant(const nlohmann::json& j);

// A JSON value as the station sends it: compact, invalid UTF-8 replaced (never thrown).
std::string dumpJson(const nlohmann::json& j);

}  // namespace corvel::host
