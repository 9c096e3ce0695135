// Weeks as the calendar page and the changeover see them: which plan a week of a
// machine gets, its exception days and why, and how far its changeover came.
//
// The plan of a planned week is its template's or its edited plan with the week's
// exception days applied. A week without an entry stays unchanged and nothing is
// written; its exception days are shown, not applied. Only after a planned week
// whose exception days changed its plan does the next unplanned week continue
// that week's template or plan (with its own exception days), so that the days
// made off or changed for one week do not stay in the controller.
//
// One exception per day wins: a machine's hand entry, then a plant-wide hand
// entry, then an imported event (the machine's before plant-wide), then a public
// holiday of the plant's region.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "calendar/holidays.h"
#include "calendar/model.h"

namespace corvel::calendar {

// How far back an unplanned week looks for the planned week it may continue.
inline constexpr int continuationLookbackWeeks = 26;

struct DayException {
    enum class Source { HandEntry, Imported, PublicHoliday };
    Source source = Source::HandEntry;
    std::string name;         // the entry's note, the event's summary or the holiday's German name
    std::string englishName;  // the holiday's English name; otherwise as name
    DayRule rule;
    int64_t entry = 0;     // the exception entry; 0 for a public holiday
    bool applied = false;  // the week's plan follows it (false in an unchanged week)
};

struct ResolvedWeek {
    enum class Choice { Unchanged, Template, Edited, Continued };
    int machine = 0;
    Week week;
    Choice choice = Choice::Unchanged;
    std::string templateName;        // Template, or Continued from a template week
    Week continuedFrom;              // Continued: the planned week it continues
    std::optional<PlanValues> plan;  // to be written; none when unchanged or with a problem
    std::array<std::optional<DayException>, grid::days> exceptions;  // [day - 1]
    std::string plannedBy;
    Instant plannedAt;
    Changeover changeover;
    std::string problem;  // why a planned week has no plan or a day was not applied

    bool planned() const { return choice != Choice::Unchanged; }
};
const char* choiceName(ResolvedWeek::Choice c);  // "unchanged", "template", "edited", "continued"

// The loaded calendar with its look-ups built once; resolving a week reads only.
class CalendarView {
public:
    explicit CalendarView(CalendarData data);

    ResolvedWeek week(int machine, Week w) const;
    // The weeks asked for when loading, in order.
    std::vector<ResolvedWeek> weeks(int machine) const;
    const CalendarData& data() const { return data_; }
    // A machine's own template of the name, else the plant-wide one, else none.
    const Template* findTemplate(int machine, const std::string& name) const;

private:
    const WeekEntry* entry(int machine, Week w) const;
    std::array<std::optional<DayException>, grid::days> exceptionsOf(int machine, Week w) const;
    std::optional<DayException> exceptionOn(int machine, Day d) const;
    bool changesPlan(int machine, Week w) const;
    const WeekEntry* continuedEntry(int machine, Week w) const;
    void applyExceptions(ResolvedWeek& r) const;

    CalendarData data_;
    std::map<std::pair<int, Week>, const WeekEntry*> entries_;
    std::map<std::pair<int, Week>, const Changeover*> changeovers_;
    std::map<std::pair<int, std::string>, const Template*> templates_;
    std::unordered_map<long long, std::vector<const ExceptionEntry*>> exceptionDays_;  // by day number
    std::unordered_map<long long, Holiday> holidays_;
};

}  // namespace corvel::calendar
