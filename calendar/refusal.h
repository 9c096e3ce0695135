// The one way the calendar refuses: a reason the station turns into its status
// and code, and a sentence it can show as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace corvel::calendar {

enum class Refusal {
    BadValue,         // a malformed date, week, range, name or plan value
    UnknownRegion,    // no public holidays are known for the region
    UnknownTemplate,  // no template of that name for the machine (nor plant-wide)
    UnknownEntry,     // no such exception entry
    Overlap,          // a hand entry overlaps another of the same machine
    InUse,            // a template that a coming week or an exception day still follows
    Closed,           // the week has begun, or lies beyond the planning horizon
    BadFile,          // an iCalendar text that cannot be read
    Unavailable,      // the store cannot be read or written
};

// A stable word for each reason ("unknown-template"), for pages that show it in their own language.
const char* refusalCode(Refusal r);

class CalendarRefused : public std::runtime_error {
public:
    CalendarRefused(Refusal why, const std::string& message) : std::runtime_error(message), why_(why) {}
    Refusal why() const { return why_; }

private:
    Refusal why_;
};

}  // namespace corvel::calendar
