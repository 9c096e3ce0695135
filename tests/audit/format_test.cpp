// Plan values as an operator reads them, and the cells a block changes.
#include <gtest/gtest.h>

#include "audit/format.h"

namespace corvel::audit {
namespace {

TEST(AuditFormat, ValuesReadAsOnTheScreen) {
    struct Case {
        Block field;
        double value;
        const char* text;
    } cases[] = {
        {Block::Start, 14.0 / 24, "14:00"},
        {Block::Start, 0, "00:00"},
        {Block::Start, (6 * 60 + 29.6) / 1440, "06:30"},  // rounded to the minute
        {Block::Start, 1.0, "24:00"},                     // a whole day stays visible as such
        {Block::Switch, 1, "on"},
        {Block::Switch, -1, "on"},
        {Block::Switch, 0, "off"},
        {Block::Target, 1500, "1500"},
        {Block::Target, 12.5, "12.5"},
        {Block::Target, 0.1, "0.1"},
        {Block::Target, -0.0, "0"},
        {Block::Target, 123456789012, "123456789012"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatValue(c.field, c.value), c.text) << c.value;
}

TEST(AuditFormat, TextsReadBackForLoadingAVersion) {
    // An assertion that ends the test, because the next lines dereference the result.
    ASSERT_TRUE(parseStart("14:05"));
    EXPECT_EQ(parseStart("14:05")->hour, 14);
    EXPECT_EQ(parseStart("14:05")->minute, 5);
    for (const char* bad : {"", "14", "14:5", "14:60", "ab:cd", "14:05x"})
        EXPECT_FALSE(parseStart(bad)) << bad;
    EXPECT_EQ(parseSwitch("on"), true);
    EXPECT_EQ(parseSwitch("off"), false);
    EXPECT_FALSE(parseSwitch("1"));
    EXPECT_EQ(parseNumber("1500"), 1500);
    // EXPECT_EQ compares the doubles exactly, so the text must carry enough digits to give back
    // the same value.
    EXPECT_EQ(parseNumber(formatNumber(0.1)), 0.1);
    EXPECT_FALSE(parseNumber("15 00"));
    EXPECT_FALSE(parseNumber(""));
}

TEST(AuditFormat, ChangedCellsAreThoseAnOperatorSeesChange) {
    BlockValues before{}, after{};
    before.fill(6.0 / 24);
    after = before;
    // The array counts from 0 and cells from 1: index 5 is cell 6, the second of the four shifts
    // of day 2.
    after[5] = 14.0 / 24;               // Monday shift 2
    after[27] = 6.0 / 24 + 0.1 / 1440;  // a tenth of a minute: reads the same
    auto changes = changedCells(Block::Start, before, after);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (Change{6, "start", "06:00", "14:00"}));
    EXPECT_EQ(cellLabel(6), "Mon 2");
    EXPECT_EQ(cellLabel(1), "Sun 1");
    EXPECT_EQ(cellLabel(28), "Sat 4");
    // Cell 0 stands for no cell of the plan, so its change is described without a day and shift.
    EXPECT_EQ(describeChanges({changes[0], {0, "level", "3", "4"}}),
              "Mon 2 start 06:00 \u2192 14:00; level 3 \u2192 4");
}

}  // namespace
}  // namespace corvel::audit
