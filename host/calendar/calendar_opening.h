// Where the station keeps its calendar, opened in one place: the SQLite file
// <ocxName>/calendar.sqlite beside the audit trail, or, when the station's
// settings name a PostgreSQL `store`, the plant's store as the rows of `station`
// (a connection of its own, beside the trail's).
#pragma once

#include <filesystem>
#include <memory>

#include "calendar/calendar_store.h"
#include "host/project/project.h"

namespace corvel::host {

std::filesystem::path calendarFile(const Project& project);

// Never throws: a store that cannot be used says why (problem()) and tries again at every call.
std::unique_ptr<calendar::CalendarStore> openCalendarStore(const Project& project, calendar::Clock now);

}  // namespace corvel::host
