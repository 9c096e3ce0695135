// Days, weeks and instants in the station's local time zone (the process's TZ).
//
// A day is a calendar date without a zone; a week runs Sunday to Saturday, as the
// grid shows it (day 1 = Sunday ... 7 = Saturday), and is named by its Sunday,
// "2027-03-28". Turning a local date and time into an instant happens here only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvel::calendar {

using Day = std::chrono::local_days;
using Instant = std::chrono::sys_seconds;

struct Week {
    Day sunday;
    auto operator<=>(const Week&) const = default;
};

// 1 = Sunday ... 7 = Saturday.
int weekdayOf(Day d);
Week weekOf(Day d);
inline Week weeksAfter(Week w, int n) { return Week{w.sunday + std::chrono::days(7 * n)}; }
// Day 1 (Sunday) to 7 (Saturday) of a week.
inline Day dayOf(Week w, int day) { return w.sunday + std::chrono::days(day - 1); }

// "2027-03-28". Parsing refuses (BadValue) anything but a real date in that form, and
// for a week anything but a Sunday.
std::string dayText(Day d);
inline std::string weekText(Week w) { return dayText(w.sunday); }
Day parseDay(std::string_view text);
Week parseWeek(std::string_view text);

// The instant the station's clock first shows `seconds` after the midnight that
// starts `day` (more than a day's seconds run into the days after). A time the
// clock skips when it goes forward is the instant of the jump; a time it shows
// twice when it goes back is its first showing.
Instant localInstant(Day day, long long seconds);
// The local date at an instant.
Day localDayOf(Instant t);
// The week's first instant: its Sunday's midnight.
inline Instant weekStart(Week w) { return localInstant(w.sunday, 0); }

}  // namespace corvel::calendar
