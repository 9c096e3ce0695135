// Public holidays against a published list.
//
// Source: the table "Übersicht aller Feiertage" of the German Wikipedia article
// "Gesetzliche Feiertage in Deutschland" (which holiday holds in which state, and
// from when), with Easter Sunday on 20 April 2025 and 28 March 2027; the one-off
// Tag der Befreiung in Berlin (2020, 2025) as the Berlin Senate announced it.
#include "calendar/holidays.h"

#include <map>

#include "calendar/refusal.h"
#include "tests/calendar/calendar_fixture.h"

namespace corvel::calendar::testing {
namespace {

std::vector<std::string> listed(const char* region, int year) {
    std::vector<std::string> out;
    for (const Holiday& h : publicHolidays(region, year)) out.push_back(dayText(h.day).substr(5) + " " + h.name);
    return out;
}

TEST(Holidays, TwoStatesInTwoYearsAsPublished) {
    const std::map<std::pair<std::string, int>, std::vector<std::string>> published = {
        {{"DE-BY", 2025},
         {"01-01 Neujahr", "01-06 Heilige Drei Könige", "04-18 Karfreitag", "04-21 Ostermontag", "05-01 Tag der Arbeit",
          "05-29 Christi Himmelfahrt", "06-09 Pfingstmontag", "06-19 Fronleichnam", "08-15 Mariä Himmelfahrt",
          "10-03 Tag der Deutschen Einheit", "11-01 Allerheiligen", "12-25 1. Weihnachtstag",
          "12-26 2. Weihnachtstag"}},
        {{"DE-BY", 2027},
         {"01-01 Neujahr", "01-06 Heilige Drei Könige", "03-26 Karfreitag", "03-29 Ostermontag", "05-01 Tag der Arbeit",
          "05-06 Christi Himmelfahrt", "05-17 Pfingstmontag", "05-27 Fronleichnam", "08-15 Mariä Himmelfahrt",
          "10-03 Tag der Deutschen Einheit", "11-01 Allerheiligen", "12-25 1. Weihnachtstag",
          "12-26 2. Weihnachtstag"}},
        {{"DE-SN", 2025},
         {"01-01 Neujahr", "04-18 Karfreitag", "04-21 Ostermontag", "05-01 Tag der Arbeit", "05-29 Christi Himmelfahrt",
          "06-09 Pfingstmontag", "10-03 Tag der Deutschen Einheit", "10-31 Reformationstag", "11-19 Buß- und Bettag",
          "12-25 1. Weihnachtstag", "12-26 2. Weihnachtstag"}},
        {{"DE-SN", 2027},
         {"01-01 Neujahr", "03-26 Karfreitag", "03-29 Ostermontag", "05-01 Tag der Arbeit", "05-06 Christi Himmelfahrt",
          "05-17 Pfingstmontag", "10-03 Tag der Deutschen Einheit", "10-31 Reformationstag", "11-17 Buß- und Bettag",
          "12-25 1. Weihnachtstag", "12-26 2. Weihnachtstag"}},
    };
    for (const auto& [key, days] : published)
        EXPECT_EQ(listed(key.first.c_str(), key.second), days) << key.first << " " << key.second;
    const Holiday first = publicHolidays("DE-BY", 2027)[6];
    EXPECT_STREQ(first.englishName, "Whit Monday");
}

TEST(Holidays, EveryStateHasItsNumberOfHolidaysIn2027) {
    // The table's totals as the laws stand in 2027; Brandenburg names Easter and Whit Sunday too.
    const std::map<std::string, size_t> totals = {{"DE-BW", 12}, {"DE-BY", 13}, {"DE-BE", 10}, {"DE-BB", 12},
                                                  {"DE-HB", 10}, {"DE-HH", 10}, {"DE-HE", 10}, {"DE-MV", 11},
                                                  {"DE-NI", 10}, {"DE-NW", 11}, {"DE-RP", 11}, {"DE-SL", 12},
                                                  {"DE-SN", 11}, {"DE-ST", 11}, {"DE-SH", 10}, {"DE-TH", 11}};
    for (const auto& [region, count] : totals) EXPECT_EQ(publicHolidays(region, 2027).size(), count) << region;
}

TEST(Holidays, RulesHoldFromTheYearTheyTookEffectAndOneOffsOnlyOnce) {
    struct Case {
        const char* region;
        int year;
        const char* day;  // MM-DD name
        bool holds;
    } cases[] = {
        {"DE-BE", 2018, "03-08 Internationaler Frauentag", false},
        {"DE-BE", 2019, "03-08 Internationaler Frauentag", true},
        {"DE-MV", 2022, "03-08 Internationaler Frauentag", false},
        {"DE-MV", 2023, "03-08 Internationaler Frauentag", true},
        {"DE-BE", 2020, "05-08 Tag der Befreiung", true},
        {"DE-BE", 2025, "05-08 Tag der Befreiung", true},
        {"DE-BE", 2027, "05-08 Tag der Befreiung", false},
        {"DE-MV", 2025, "05-08 Tag der Befreiung", false},
        {"DE-NI", 2017, "10-31 Reformationstag", true},  // 500 years, everywhere
        {"DE-BW", 2017, "10-31 Reformationstag", true},
        {"DE-BW", 2018, "10-31 Reformationstag", false},
        {"DE-NI", 2018, "10-31 Reformationstag", true},
        {"DE-TH", 2018, "09-20 Weltkindertag", false},
        {"DE-TH", 2019, "09-20 Weltkindertag", true},
        {"DE-SL", 2027, "08-15 Mariä Himmelfahrt", true},
        {"DE-BB", 2027, "03-28 Ostersonntag", true},
        {"DE-BB", 2027, "05-16 Pfingstsonntag", true},
        {"DE-HE", 2027, "03-28 Ostersonntag", false},
        {"DE-HE", 2027, "05-27 Fronleichnam", true},
        {"DE-SN", 2027, "05-27 Fronleichnam", false},
        {"DE-ST", 2027, "01-06 Heilige Drei Könige", true},
        {"DE-SN", 2028, "11-22 Buß- und Bettag", true},  // the 23rd is a Thursday
        {"DE-SN", 2033, "11-16 Buß- und Bettag", true},  // the 23rd is a Wednesday itself
    };
    for (const Case& c : cases) {
        const auto days = listed(c.region, c.year);
        EXPECT_EQ(std::find(days.begin(), days.end(), c.day) != days.end(), c.holds)
            << c.region << " " << c.year << " " << c.day;
    }
}

TEST(Holidays, EasterSundayAndRefusals) {
    for (const auto& [year, date] :
         {std::pair{2024, "2024-03-31"}, std::pair{2025, "2025-04-20"}, std::pair{2027, "2027-03-28"},
          std::pair{2038, "2038-04-25"}, std::pair{2285, "2285-03-22"}})
        EXPECT_EQ(dayText(easterSunday(year)), date);
    for (const char* region : {"DE-XX", "de-by", "DE", "AT-9", ""}) {
        EXPECT_FALSE(isKnownRegion(region));
        try {
            publicHolidays(region, 2027);
            ADD_FAILURE() << region;
        } catch (const CalendarRefused& e) {
            EXPECT_EQ(e.why(), Refusal::UnknownRegion);
        }
    }
    try {
        publicHolidays("DE-BY", 1990);
        ADD_FAILURE();
    } catch (const CalendarRefused& e) {
        EXPECT_EQ(e.why(), Refusal::BadValue);
        EXPECT_STREQ(e.what(), "Public holidays are known for the years 1995 to 2199");
    }
}

}  // namespace
}  // namespace corvel::calendar::testing
