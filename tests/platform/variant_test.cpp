#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/variant.h"

namespace corvel {
namespace {

TEST(Conversions, NumericValueOfText) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"07", 7}, {" 1 4 ", 14}, {"??", 0}, {"", 0}, {"12abc", 12}, {"-3.5x", -3.5},
                 {"1500", 1500}, {"2e3", 2000}, {"2e", 2}};
    for (auto c : cases) EXPECT_DOUBLE_EQ(numericValueOf(c.text), c.value) << c.text;
}

TEST(Conversions, Int16RoundsHalvesToEvenAndOverflows) {
    EXPECT_EQ(toInt16Rounded(2.5), 2);
    EXPECT_EQ(toInt16Rounded(3.5), 4);
    EXPECT_EQ(toInt16Rounded(-2.5), -2);
    EXPECT_EQ(toInt16Rounded(32767.4), 32767);
    EXPECT_THROW(toInt16Rounded(32767.5), PlatformError);
    EXPECT_THROW(toInt16Rounded(-40000), PlatformError);
    try {
        Variant(std::string("x")).toInt16();
        FAIL();
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.number(), err::TypeMismatch);
    }
}

TEST(Conversions, GeneralNumberForm) {
    EXPECT_EQ(formatGeneral(1500), "1500");
    EXPECT_EQ(formatGeneral(0.5), "0.5");
    EXPECT_EQ(formatGeneral(-3), "-3");
    EXPECT_EQ(formatGeneral(0), "0");
    EXPECT_EQ(formatGeneral(1e16), "1E+16");
    EXPECT_EQ(formatGeneral(0.1 + 0.2), "0.3");
    // Whole numbers: digits up to fifteen of them, the exponent form from sixteen on.
    EXPECT_EQ(formatGeneral(999999999999999.0), "999999999999999");
    EXPECT_EQ(formatGeneral(-999999999999999.0), "-999999999999999");
    EXPECT_EQ(formatGeneral(1e15), "1E+15");
    EXPECT_EQ(formatGeneral(-0.0), "0");
    EXPECT_EQ(formatGeneral(2.5e14 + 0.5), "250000000000000");
}

TEST(Conversions, TimesAndWeekdays) {
    Date t = timeSerial(6, 5, 0);
    EXPECT_EQ(hourOf(t), 6);
    EXPECT_EQ(minuteOf(t), 5);
    Date carry = timeSerial(0, 90, 0);
    EXPECT_EQ(hourOf(carry), 1);
    EXPECT_EQ(minuteOf(carry), 30);
    EXPECT_EQ(hourOf(Date{0.25}), 6);
    EXPECT_EQ(weekdayOf(Date{0}), 7);       // 1899-12-30 was a Saturday
    EXPECT_EQ(weekdayOf(Date{46024.5}), 6);  // 2026-01-02, a Friday
}

TEST(Conversions, BooleanAndText) {
    EXPECT_TRUE(Variant("True").toBool());
    EXPECT_FALSE(Variant("false").toBool());
    EXPECT_TRUE(Variant(int16_t{-1}).toBool());
    EXPECT_FALSE(Variant().toBool());
    EXPECT_THROW(Variant("maybe").toBool(), PlatformError);
    EXPECT_EQ(Variant(true).toString(), "True");
    EXPECT_EQ(Variant(12.25).toString(), "12.25");
    EXPECT_DOUBLE_EQ(Variant(" 0.51 ").toDouble(), 0.51);
    EXPECT_THROW(Variant("nan").toDouble(), PlatformError);
    EXPECT_THROW(Variant(Null{}).toDouble(), PlatformError);
}

// The non-throwing forms give no value exactly where the throwing ones throw.
TEST(Conversions, TryFormsAnswerWhereTheThrowingFormsThrow) {
    const Variant cases[] = {Variant(),          Variant(Null{}),         Variant(true),
                             Variant("True"),    Variant(" 14 "),         Variant("maybe"),
                             Variant("nan"),     Variant(32767.5),        Variant(-40000.0),
                             Variant(3e9),       Variant(int32_t{70000}), Variant(2.5),
                             Variant::array1({Variant(1.0)})};
    auto same = [](auto tried, auto convert, const Variant& v) {
        try {
            auto value = convert();
            ASSERT_TRUE(tried.has_value()) << v.describe();
            EXPECT_EQ(*tried, value) << v.describe();
        } catch (const PlatformError&) {
            EXPECT_FALSE(tried.has_value()) << v.describe();
        }
    };
    for (const Variant& v : cases) {
        same(v.tryToDouble(), [&] { return v.toDouble(); }, v);
        same(v.tryToInt16(), [&] { return v.toInt16(); }, v);
        same(v.tryToInt32(), [&] { return v.toInt32(); }, v);
        same(v.tryToBool(), [&] { return v.toBool(); }, v);
    }
    EXPECT_EQ(Variant("maybe").tryToBool().value_or(true), true);
    EXPECT_EQ(Variant(" 14 ").tryToInt16(), int16_t{14});
}

TEST(Arrays, ColumnFirstIndexing) {
    std::vector<Variant> items;
    for (int i = 0; i < 6; ++i) items.emplace_back(double(i));
    Variant a = Variant::array2(3, 2, items);
    EXPECT_EQ(a.array().upperBound(0), 2);
    EXPECT_EQ(a.array().upperBound(1), 1);
    EXPECT_DOUBLE_EQ(a.array().at(1, 1).toDouble(), 4);
    EXPECT_THROW(a.array().at(3, 0), PlatformError);
    EXPECT_THROW(Variant(1.0).array(), PlatformError);
}

TEST(Trap, ReportsAndGoesOnAndRunsGuardedSteps) {
    std::vector<int> numbers;
    Trap trap([&](const PlatformError& e) { numbers.push_back(e.number()); });
    int ran = 0;
    trap.step([&] { throw PlatformError(6, "Overflow"); });
    trap.step([&] { ++ran; });
    if (trap.holds([&]() -> bool { throw PlatformError(9, "x"); })) ++ran;
    if (trap.holds([] { return false; })) ran += 100;
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(numbers, (std::vector<int>{6, 9}));
    trap.ignoreErrors();
    trap.step([] { throw std::runtime_error("ignored"); });
    EXPECT_EQ(numbers.size(), 2u);
}

}  // namespace
}  // namespace corvel
