#include "host/station/jsonvalue.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace corvel::host {

using nlohmann::json;

namespace {
json number(double d) {
    if (!std::isfinite(d)) return nullptr;
    if (d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<long long>(d);
    return d;
}
}  // namespace

json toJson(const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Empty:
        case Variant::Type::Null: return nullptr;
        case Variant::Type::Boolean: return v.toBool();
        case Variant::Type::Integer:
        case Variant::Type::Long: return v.toInt32();
        case Variant::Type::Double: return number(v.toDouble());
        case Variant::Type::Date: return number(v.toDate().serial);
        case Variant::Type::String: return *v.stringIf();
        case Variant::Type::Array: {
            const VariantArray& a = v.array();
            json out = json::array();
            if (a.dimensions() == 1) {
                for (const auto& item : a.items) out.push_back(toJson(item));
            } else if (a.dimensions() == 2) {
                for (int32_t i = 0; i < a.extent[0]; ++i) {
                    json column = json::array();
                    for (int32_t j = 0; j < a.extent[1]; ++j)
                        column.push_back(toJson(a.items[i + j * a.extent[0]]));
                    out.push_back(std::move(column));
                }
            }
            return out;
        }
    }
    return nullptr;
}

Variant toVariant(const json& j) {
    if (j.is_null()) return Variant(Null{});
    if (j.is_boolean()) return Variant(j.get<bool>());
    if (j.is_number_unsigned() && j.get<unsigned long long>() > 0x7FFFFFFFull)
        return Variant(static_cast<double>(j.get<unsigned long long>()));
    if (j.is_number_integer()) {
        long long n = j.get<long long>();
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
            return Variant(static_cast<int32_t>(n));
        return Variant(static_cast<double>(n));
    }
    if (j.is_number()) return Variant(j.get<double>());
    if (j.is_string()) return Variant(j.get<std::string>());
    throw std::invalid_argument("a list or an object is not a single value");
}

std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace corvel::host
