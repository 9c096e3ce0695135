// Public holidays of a region named by its ISO 3166-2 code: the 16 German states
// ("DE-BW" ... "DE-TH"), each with the holidays its law names for the whole
// state, the fixed ones and those that follow Easter, from the year a rule took
// effect, one-off days in the year they were declared.
//
// Holidays that the law gives only some municipalities are left out, with one
// exception: DE-BY has Mariä Himmelfahrt, which holds in the municipalities with
// a mainly Catholic population (most of Bavaria, Munich among them); a plant in
// one of the others enters the day as a working day by hand. Fronleichnam in
// parts of Saxony and Thuringia and the Augsburger Friedensfest (city of Augsburg)
// are not given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calendar/days.h"

namespace corvel::calendar {

struct Holiday {
    Day day;
    const char* name;         // German, as the law names it: "Christi Himmelfahrt"
    const char* englishName;  // "Ascension Day"
};

// The years holidays are computed for.
inline constexpr int firstHolidayYear = 1995;  // Buß- und Bettag ended outside Saxony with 1994
inline constexpr int lastHolidayYear = 2199;

// A year's holidays in date order. Refuses an unknown region (UnknownRegion) and a
// year outside the range above (BadValue).
std::vector<Holiday> publicHolidays(std::string_view region, int year);
bool isKnownRegion(std::string_view region);
// Every region holidays are known for, by their codes.
std::vector<std::string> knownRegions();
// Refuses (UnknownRegion) a region that is not known.
void requireKnownRegion(std::string_view region);

// Easter Sunday of a year of the Gregorian calendar.
Day easterSunday(int year);

}  // namespace corvel::calendar
