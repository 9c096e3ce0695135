// The calendar's records as the API gives and takes them: one place for each
// conversion (docs/host.md lists the shapes).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "calendar/model.h"
#include "calendar/resolve.h"
#include "calendar/shifts.h"
#include "machine/planvalues.h"

namespace corvel::host {

class LanguageTables;

// "2027-03-28T06:00:00+02:00": an instant in the station's local time.
std::string localIso(calendar::Instant t);
// "28.03.2027" / "2027-03-28": a date as the words' language writes it.
std::string dateWords(calendar::Day d, const LanguageTables& words);

// {"kind": "off"}, {"kind": "as-planned"}, {"kind": "like-template-day", "template": "Normalwoche", "day": 1}.
nlohmann::json ruleJson(const calendar::DayRule& r);
// The same back; refuses (400) what is none of them.
calendar::DayRule ruleFrom(const nlohmann::json& j);

// The 28 cells: [{"cell", "day", "shift", "start": "06:00", "on", "target"}, …].
nlohmann::json planJson(const PlanValues& plan);
// The week's shifts in the station's local time: [{"cell", "day", "shift", "date", "start", "end", "on", "target"}].
nlohmann::json shiftsJson(const calendar::WeekShifts& shifts);

// A week at a glance: {"week", "choice", "template"?, "state", "reason"?, "exceptions"?: [{"day", "name",
// "englishName", "source", "rule"}]}; what a week does not have is left out.
nlohmann::json weekSummary(const calendar::ResolvedWeek& r);
// A week whole: the summary with its machine, who planned it when, its changeover, why it
// has no plan, and the plan it writes (none for an unchanged week).
nlohmann::json weekJson(const calendar::ResolvedWeek& r);

nlohmann::json templateJson(const calendar::Template& t, bool withPlan);
nlohmann::json entryJson(const calendar::ExceptionEntry& e);

}  // namespace corvel::host
