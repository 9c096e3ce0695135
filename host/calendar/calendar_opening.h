// Where the station keeps its calendar, opened in one place: the SQLite file
// <ocxName>/calendar.sqlite beside the audit trail. A store shared by the
// stations of a plant takes its place here, chosen by the station's settings.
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
