// iCalendar (RFC 5545) through libical: exception days imported from a calendar
// program's file, and a machine's coming shifts exported for one to subscribe to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calendar/model.h"
#include "calendar/shifts.h"

namespace corvel::calendar {

// The days each event of the text covers from `from` to `to` (inclusive): an
// all-day event its dates (DTEND is the day after), a timed one the local dates
// from its start to its end, recurrences (RRULE, RDATE, EXDATE) expanded, time
// zones by their TZID. Cancelled events are left out. Refuses (BadFile) a text
// that is no calendar and rules that repeat more often than daily.
std::vector<ImportedEvent> readICalendar(std::string_view text, Day from, Day to);

struct ShiftExport {
    int machine = 1;
    std::string machineName;  // as the station names the machine: "Presse 1"
    bool english = false;     // the words of the summary: "Schicht" / "Shift", "Ziel" / "Target"
    Instant stamp;            // DTSTAMP: when the calendar was made
};

// One VEVENT per shift that is on, in UTC, with the target in the summary and the
// description. Its UID names the machine, the day in the grid and the shift, so a
// calendar program updates an event when its week is planned anew.
std::string shiftsAsICalendar(const ShiftExport& how, const std::vector<Shift>& shifts);

}  // namespace corvel::calendar
