// What both of the calendar's back ends (its SQLite file, the plant's PostgreSQL
// store) keep alike: a plan as 84 little-endian doubles (the starts as day
// fractions, the switches, the targets, each in cell order), times as whole
// seconds, and the refusals a back end finds in its rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "calendar/calendar_store.h"

namespace corvel::calendar::stored {

std::string planBytes(const PlanValues& plan);
// Nothing when the bytes are not a plan's.
std::optional<PlanValues> planOf(const void* bytes, size_t size);

inline int64_t secondsOf(Instant t) { return t.time_since_epoch().count(); }
inline Instant instantOf(int64_t s) { return Instant(std::chrono::seconds(s)); }

// "plant-wide", "of machine 2".
std::string whose(int machine);

[[noreturn]] void noTemplateToFollow(const std::string& name, int machine);
[[noreturn]] void noTemplate(const std::string& name, int machine);
[[noreturn]] void noTemplateForMachine(const std::string& name, int machine);
[[noreturn]] void templatePlanned(const std::string& name, int machine, Week week, int plannedMachine);
[[noreturn]] void templateFollowedByDays(const std::string& name, int machine, Day first);
[[noreturn]] void templateFollowedOnHolidays(const std::string& name, int machine);
[[noreturn]] void overlapping(const std::string& note, Day first, Day last);
[[noreturn]] void noEntry(int64_t id);

}  // namespace corvel::calendar::stored
