#include "platform/variant.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/error.h"

namespace corvel {

namespace {

PlatformError typeMismatch() { return PlatformError(err::TypeMismatch, "Type mismatch"); }
PlatformError overflow() { return PlatformError(err::Overflow, "Overflow"); }
PlatformError subscript() { return PlatformError(err::SubscriptOutOfRange, "Subscript out of range"); }

// Parses a whole text as a number ("  12.5 ", "-3", "1e3", "&H1F"); false if it is not one.
bool parseWholeNumber(const std::string& text, double& out) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    if (b == e) return false;
    std::string t = text.substr(b, e - b);
    if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h')) {
        char* end = nullptr;
        long v = std::strtol(t.c_str() + 2, &end, 16);
        if (*end != '\0') return false;
        out = static_cast<double>(v);
        return true;
    }
    // Only plain decimal forms: no "inf", "nan" or hexadecimal floats.
    for (char c : t) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == 'e' || c == 'E'))
            return false;
    }
    char* end = nullptr;
    out = std::strtod(t.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

double roundHalfEven(double v) { return std::nearbyint(v); }  // default mode rounds half to even

// Parses "h:mm" or "h:mm:ss" as a time of day; false if the text is not one.
bool parseTime(const std::string& text, double& out) {
    int h = 0, m = 0, s = 0;
    char rest = 0;
    int n = std::sscanf(text.c_str(), " %d:%d:%d %c", &h, &m, &s, &rest);
    if (n == 2 || n == 3) {
        if (h < 0 || m < 0 || m > 59 || s < 0 || s > 59) return false;
        out = (h * 3600.0 + m * 60.0 + s) / 86400.0;
        return true;
    }
    return false;
}

}  // namespace

int32_t VariantArray::lowerBound(int d) const {
    if (d < 0 || d >= dimensions()) throw subscript();
    return lower[d];
}
int32_t VariantArray::upperBound(int d) const {
    if (d < 0 || d >= dimensions()) throw subscript();
    return lower[d] + extent[d] - 1;
}
const Variant& VariantArray::at(int32_t i) const {
    if (dimensions() != 1) throw subscript();
    int64_t k = static_cast<int64_t>(i) - lower[0];
    if (k < 0 || k >= extent[0]) throw subscript();
    return items[static_cast<size_t>(k)];
}
const Variant& VariantArray::at(int32_t i, int32_t j) const {
    return const_cast<VariantArray*>(this)->at(i, j);
}
Variant& VariantArray::at(int32_t i, int32_t j) {
    if (dimensions() != 2) throw subscript();
    int64_t a = static_cast<int64_t>(i) - lower[0];
    int64_t b = static_cast<int64_t>(j) - lower[1];
    if (a < 0 || a >= extent[0] || b < 0 || b >= extent[1]) throw subscript();
    return items[static_cast<size_t>(a + b * extent[0])];
}

Variant Variant::array1(std::vector<Variant> items, int32_t lower) {
    auto a = std::make_shared<VariantArray>();
    a->lower = {lower};
    a->extent = {static_cast<int32_t>(items.size())};
    a->items = std::move(items);
    return Variant(std::move(a));
}

Variant Variant::array2(int32_t columns, int32_t rows, std::vector<Variant> items) {
    auto a = std::make_shared<VariantArray>();
    a->lower = {0, 0};
    a->extent = {columns, rows};
    items.resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    a->items = std::move(items);
    return Variant(std::move(a));
}

Variant::Type Variant::type() const {
    switch (v_.index()) {
        case 0: return Type::Empty;
        case 1: return Type::Null;
        case 2: return Type::Boolean;
        case 3: return Type::Integer;
        case 4: return Type::Long;
        case 5: return Type::Double;
        case 6: return Type::Date;
        case 7: return Type::String;
        default: return Type::Array;
    }
}

bool Variant::isNumeric() const {
    switch (type()) {
        case Type::Boolean:
        case Type::Integer:
        case Type::Long:
        case Type::Double:
        case Type::Date: return true;
        default: return false;
    }
}

const VariantArray& Variant::array() const {
    auto p = std::get_if<std::shared_ptr<VariantArray>>(&v_);
    if (!p || !*p) throw typeMismatch();
    return **p;
}

bool Variant::operator==(const Variant& o) const {
    if (type() == Type::Array || o.type() == Type::Array) {
        if (type() != o.type()) return false;
        const auto& a = array();
        const auto& b = o.array();
        return a.lower == b.lower && a.extent == b.extent && a.items == b.items;
    }
    return v_ == o.v_;
}

double Variant::anyToDouble() const {
    switch (type()) {
        case Type::Empty: return 0.0;
        case Type::Boolean: return std::get<bool>(v_) ? -1.0 : 0.0;
        case Type::Integer: return std::get<int16_t>(v_);
        case Type::Long: return std::get<int32_t>(v_);
        case Type::Double: return std::get<double>(v_);
        case Type::Date: return std::get<Date>(v_).serial;
        case Type::String: {
            double d;
            if (parseWholeNumber(std::get<std::string>(v_), d)) return d;
            throw typeMismatch();
        }
        default: throw typeMismatch();  // Null and arrays
    }
}

int16_t Variant::toInt16() const {
    if (type() == Type::Integer) return std::get<int16_t>(v_);
    if (type() == Type::Boolean) return std::get<bool>(v_) ? -1 : 0;
    return toInt16Rounded(toDouble());
}

int32_t Variant::toInt32() const {
    if (type() == Type::Long) return std::get<int32_t>(v_);
    double r = toDouble();
    if (std::isnan(r)) throw overflow();
    r = roundHalfEven(r);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        throw overflow();
    return static_cast<int32_t>(r);
}

bool Variant::anyToBool() const {
    switch (type()) {
        case Type::Empty: return false;
        case Type::Boolean: return std::get<bool>(v_);
        case Type::String: {
            std::string u = upperCase(std::get<std::string>(v_));
            size_t b = u.find_first_not_of(' '), e = u.find_last_not_of(' ');
            u = b == std::string::npos ? "" : u.substr(b, e - b + 1);
            if (u == "TRUE") return true;
            if (u == "FALSE") return false;
            double d;
            if (parseWholeNumber(u, d)) return d != 0.0;
            throw typeMismatch();
        }
        default: {
            double d = toDouble();
            if (std::isnan(d)) throw typeMismatch();
            return d != 0.0;
        }
    }
}

namespace {
template <class T, class Convert>
std::optional<T> withoutError(Convert convert) {
    try {
        return convert();
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}
}  // namespace

std::optional<double> Variant::tryToDouble() const {
    return withoutError<double>([this] { return toDouble(); });
}
std::optional<int16_t> Variant::tryToInt16() const {
    return withoutError<int16_t>([this] { return toInt16(); });
}
std::optional<int32_t> Variant::tryToInt32() const {
    return withoutError<int32_t>([this] { return toInt32(); });
}
std::optional<bool> Variant::tryToBool() const {
    return withoutError<bool>([this] { return toBool(); });
}

std::string Variant::toString() const {
    switch (type()) {
        case Type::Empty: return "";
        case Type::Boolean: return std::get<bool>(v_) ? "True" : "False";
        case Type::Integer: return std::to_string(std::get<int16_t>(v_));
        case Type::Long: return std::to_string(std::get<int32_t>(v_));
        case Type::Double: return formatGeneral(std::get<double>(v_));
        case Type::Date: {
            Date d = std::get<Date>(v_);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hourOf(d), minuteOf(d), secondOf(d));
            return buf;
        }
        case Type::String: return std::get<std::string>(v_);
        default: throw typeMismatch();
    }
}

Date Variant::toDate() const {
    switch (type()) {
        case Type::Date: return std::get<Date>(v_);
        case Type::String: {
            double d;
            if (parseTime(std::get<std::string>(v_), d)) return Date{d};
            if (parseWholeNumber(std::get<std::string>(v_), d)) return Date{d};
            throw typeMismatch();
        }
        default: {
            double d = toDouble();
            // The date range of the platform: years 100 to 9999.
            if (!std::isfinite(d) || d < -657434.0 || d > 2958465.999999) throw overflow();
            return Date{d};
        }
    }
}

std::string Variant::describe() const {
    switch (type()) {
        case Type::Empty: return "Empty";
        case Type::Null: return "Null";
        case Type::Array: {
            const auto& a = array();
            std::string s = "Array(";
            for (int d = 0; d < a.dimensions(); ++d) {
                if (d) s += ",";
                s += std::to_string(a.extent[d]);
            }
            return s + ")";
        }
        default: return toString();
    }
}

double numericValueOf(const std::string& text) {
    // The number at the start of the text; blanks (and tabs, line feeds) are ignored anywhere.
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') t += c;
    size_t i = 0;
    std::string num;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) num += t[i++];
    bool digits = false;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        num += t[i++];
        digits = true;
    }
    if (i < t.size() && t[i] == '.') {
        num += t[i++];
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            num += t[i++];
            digits = true;
        }
    }
    if (!digits) return 0.0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        std::string ex = "e";
        if (j < t.size() && (t[j] == '-' || t[j] == '+')) ex += t[j++];
        bool expDigits = false;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            ex += t[j++];
            expDigits = true;
        }
        if (expDigits) num += ex;
    }
    double v = std::strtod(num.c_str(), nullptr);
    if (!std::isfinite(v)) throw overflow();
    return v;
}

int16_t toInt16Rounded(double value) {
    if (std::isnan(value)) throw overflow();
    double r = roundHalfEven(value);
    if (r < -32768.0 || r > 32767.0) throw overflow();
    return static_cast<int16_t>(r);
}

std::string formatGeneral(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0.0) return "0";
    // A whole number of fewer than 16 digits is its digits: no exponent, no decimals.
    if (std::fabs(value) < 1e15 && value == std::trunc(value))
        return std::to_string(static_cast<long long>(value));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    std::string s = buf;
    std::string mantissa = s, exponent;
    size_t e = s.find('E');
    if (e != std::string::npos) {
        mantissa = s.substr(0, e);
        exponent = s.substr(e);
    }
    if (mantissa.find('.') != std::string::npos) {
        while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
        if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
    }
    if (!exponent.empty()) {
        // "E+016" style exponents become "E+16".
        char sign = exponent[1];
        std::string digits = exponent.substr(2);
        while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
        exponent = std::string("E") + sign + digits;
    }
    return mantissa + exponent;
}

Date timeSerial(int32_t hours, int32_t minutes, int32_t seconds) {
    double total = hours * 3600.0 + minutes * 60.0 + seconds;
    return Date{total / 86400.0};
}

double timeOfDay(Date d) {
    double f = std::fabs(d.serial - std::trunc(d.serial));
    return f;
}

namespace {
// Seconds of the time of day, rounded to the nearest second as the platform does.
long secondsOfDay(Date d) {
    long s = std::lround(timeOfDay(d) * 86400.0);
    return s % 86400;
}
}  // namespace

int hourOf(Date d) { return static_cast<int>(secondsOfDay(d) / 3600); }
int minuteOf(Date d) { return static_cast<int>((secondsOfDay(d) / 60) % 60); }
int secondOf(Date d) { return static_cast<int>(secondsOfDay(d) % 60); }

int weekdayOf(Date d) {
    // Day 0 (1899-12-30) was a Saturday.
    long long day = static_cast<long long>(std::floor(d.serial));
    long long w = ((day + 6) % 7 + 7) % 7;
    return static_cast<int>(w) + 1;
}

std::string upperCase(const std::string& text) {
    std::string u = text;
    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The German letters of the project's texts, in UTF-8.
    static const std::pair<const char*, const char*> umlauts[] = {
        {"\xC3\xA4", "\xC3\x84"}, {"\xC3\xB6", "\xC3\x96"}, {"\xC3\xBC", "\xC3\x9C"}};
    for (auto& [lo, up] : umlauts) {
        size_t p = 0;
        while ((p = u.find(lo, p)) != std::string::npos) {
            u.replace(p, 2, up);
            p += 2;
        }
    }
    return u;
}

std::string twoDigits(int value) {
    if (value >= 0 && value < 100) return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    return std::to_string(value);
}

}  // namespace corvel
