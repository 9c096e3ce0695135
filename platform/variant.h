// The value type every layer shares: host variables, data-server ranges and
// control properties are all variants. Conversions live here, each once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvel {

// A date/time value: days since 1899-12-30, the fraction is the time of day.
struct Date {
    double serial = 0.0;
    bool operator==(const Date&) const = default;
};

struct Empty {
    bool operator==(const Empty&) const = default;
};
struct Null {
    bool operator==(const Null&) const = default;
};

class Variant;

// One- or two-dimensional array with lower bounds. Element (i, j) of a
// two-dimensional array is stored at (i - lower0) + (j - lower1) * extent0,
// so the first index runs fastest, as in the data server's ranges.
struct VariantArray {
    std::vector<int32_t> lower;   // one entry per dimension
    std::vector<int32_t> extent;  // elements per dimension
    std::vector<Variant> items;

    int dimensions() const { return static_cast<int>(extent.size()); }
    // Upper bound of dimension d (0-based): lower + extent - 1. Throws on a bad d.
    int32_t upperBound(int d) const;
    int32_t lowerBound(int d) const;
    // Throws PlatformError 9 (subscript out of range).
    const Variant& at(int32_t i) const;
    const Variant& at(int32_t i, int32_t j) const;
    Variant& at(int32_t i, int32_t j);
};

class Variant {
public:
    enum class Type { Empty, Null, Boolean, Integer, Long, Double, Date, String, Array };

    Variant() = default;
    Variant(Empty) {}
    Variant(Null v) : v_(v) {}
    Variant(bool b) : v_(b) {}
    Variant(int16_t i) : v_(i) {}
    Variant(int32_t i) : v_(i) {}
    Variant(double d) : v_(d) {}
    Variant(Date d) : v_(d) {}
    Variant(std::string s) : v_(std::move(s)) {}
    Variant(const char* s) : v_(std::string(s)) {}
    Variant(std::shared_ptr<VariantArray> a) : v_(std::move(a)) {}

    // Builders for arrays.
    static Variant array1(std::vector<Variant> items, int32_t lower = 0);
    // columns x rows, first index = column; items in column-fastest order.
    static Variant array2(int32_t columns, int32_t rows, std::vector<Variant> items);

    Type type() const;
    bool isEmpty() const { return type() == Type::Empty; }
    bool isNull() const { return type() == Type::Null; }
    bool isArray() const { return type() == Type::Array; }
    bool isString() const { return type() == Type::String; }
    bool isNumeric() const;  // Boolean, Integer, Long, Double, Date

    const VariantArray& array() const;  // throws 13 when not an array
    const std::string* stringIf() const { return std::get_if<std::string>(&v_); }

    bool operator==(const Variant& o) const;

    // The conversions (each throws PlatformError 13 type mismatch or 6 overflow).
    double toDouble() const {        // numbers directly, texts by their numeric form
        // The kit's colours and positions without a call; every other kind below.
        if (const auto* l = std::get_if<int32_t>(&v_)) return *l;
        if (const auto* d = std::get_if<double>(&v_)) return *d;
        return anyToDouble();
    }
    int16_t toInt16() const;         // nearest integer, halves to even, overflow error 6
    int32_t toInt32() const;
    bool toBool() const {            // 0 is False; texts "True"/"False" or numeric
        if (const auto* b = std::get_if<bool>(&v_)) return *b;
        return anyToBool();
    }
    std::string toString() const;    // general number form, "True"/"False", dates as text
    Date toDate() const;             // numbers as day serials, texts as numbers or h:mm[:ss]

    // The same conversions where a caller has a fallback: no value exactly where
    // the form above throws. value_or(fallback) gives the fallback.
    std::optional<double> tryToDouble() const;
    std::optional<int16_t> tryToInt16() const;
    std::optional<int32_t> tryToInt32() const;
    std::optional<bool> tryToBool() const;

    // A short description for logs and diagnostics.
    std::string describe() const;

private:
    double anyToDouble() const;
    bool anyToBool() const;
    std::variant<Empty, Null, bool, int16_t, int32_t, double, Date, std::string,
                 std::shared_ptr<VariantArray>>
        v_;
};

// ---- the conversions of the component, each once -------------------------

// Numeric value of a text: the number at its start, blanks ignored; 0 if none.
double numericValueOf(const std::string& text);
// Round to the nearest integer, halves to even, then check the 16-bit range.
int16_t toInt16Rounded(double value);  // throws PlatformError 6
// The general number-to-text form: up to 15 significant digits, no leading blank,
// no fixed decimals ("1500", "0.5", "-3", "1E+16").
std::string formatGeneral(double value);
// Time of day from hours, minutes, seconds with carry into the next unit.
Date timeSerial(int32_t hours, int32_t minutes, int32_t seconds);
// Hour and minute of a date/time value (of its time of day).
int hourOf(Date d);
int minuteOf(Date d);
int secondOf(Date d);
// Weekday with Sunday = 1 ... Saturday = 7.
int weekdayOf(Date d);
// Time of day of a date/time value as a day fraction in [0, 1).
double timeOfDay(Date d);
// Upper-case form used for text comparisons that ignore case.
std::string upperCase(const std::string& text);
// "0" before a single digit: 7 -> "07", 10 -> "10".
std::string twoDigits(int value);

}  // namespace corvel
