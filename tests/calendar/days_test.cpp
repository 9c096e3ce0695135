// Dates and weeks as the API names them, and local times on the nights the clock changes.
#include "calendar/days.h"

#include "calendar/refusal.h"
#include "tests/calendar/calendar_fixture.h"

namespace corvel::calendar::testing {
namespace {

TEST(Days, DatesAndWeeksAreReadStrictly) {
    EXPECT_EQ(dayText(parseDay("2027-03-28")), "2027-03-28");
    EXPECT_EQ(weekdayOf(parseDay("2027-03-28")), 1);  // a Sunday
    EXPECT_EQ(weekdayOf(parseDay("2027-04-03")), 7);
    EXPECT_EQ(weekText(weekOf(parseDay("2027-04-03"))), "2027-03-28");
    EXPECT_EQ(weekText(weekOf(parseDay("2027-03-28"))), "2027-03-28");
    EXPECT_EQ(dayText(dayOf(week("2027-12-26"), 7)), "2028-01-01");
    for (const char* bad : {"2027-02-29", "2027-13-01", "2027-3-28", "27-03-28", "2027-03-28 ", "2027/03/28", "",
                            "2027-03-2x", "+027-03-28"}) {
        try {
            parseDay(bad);
            ADD_FAILURE() << "'" << bad << "' was taken as a date";
        } catch (const CalendarRefused& e) {
            EXPECT_EQ(e.why(), Refusal::BadValue) << bad;
        }
    }
    EXPECT_EQ(dayText(parseDay("2028-02-29")), "2028-02-29");
    try {
        parseWeek("2027-03-29");
        ADD_FAILURE() << "a Monday named a week";
    } catch (const CalendarRefused& e) {
        EXPECT_EQ(std::string(e.what()), "A week is named by its Sunday: 2027-03-29 is not a Sunday");
    }
}

TEST(Days, LocalTimesOnTheNightsTheClockChanges) {
    struct Case {
        const char* day;
        int hour, minute;
        const char* instant;
    } cases[] = {
        {"2027-03-27", 22, 0, "2027-03-27 22:00:00 +0100"},
        {"2027-03-28", 1, 59, "2027-03-28 01:59:00 +0100"},
        {"2027-03-28", 2, 30, "2027-03-28 03:00:00 +0200"},  // skipped: the jump
        {"2027-03-28", 3, 0, "2027-03-28 03:00:00 +0200"},
        {"2027-03-28", 6, 0, "2027-03-28 06:00:00 +0200"},
        {"2027-10-31", 2, 30, "2027-10-31 02:30:00 +0200"},  // shown twice: the first time
        {"2027-10-31", 3, 0, "2027-10-31 03:00:00 +0100"},
        {"2027-10-30", 30, 0, "2027-10-31 06:00:00 +0100"},  // a start past midnight
    };
    for (const Case& c : cases)
        EXPECT_EQ(localText(localInstant(parseDay(c.day), c.hour * 3600 + c.minute * 60)), c.instant)
            << c.day << " " << c.hour << ":" << c.minute;
    // The hours between the two nights' midnights.
    EXPECT_EQ(weekStart(week("2027-04-04")) - weekStart(week("2027-03-28")), std::chrono::hours(7 * 24 - 1));
    EXPECT_EQ(weekStart(week("2027-11-07")) - weekStart(week("2027-10-31")), std::chrono::hours(7 * 24 + 1));
    EXPECT_EQ(dayText(localDayOf(localAt("2027-10-31 02:30"))), "2027-10-31");
}

}  // namespace
}  // namespace corvel::calendar::testing
