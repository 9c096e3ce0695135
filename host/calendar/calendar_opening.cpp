#include "host/calendar/calendar_opening.h"

namespace corvel::host {

std::filesystem::path calendarFile(const Project& project) {
    return project.root / project.settings.ocxName / "calendar.sqlite";
}

std::unique_ptr<calendar::CalendarStore> openCalendarStore(const Project& project, calendar::Clock now) {
    return calendar::openSqliteCalendar(calendarFile(project).string(), std::move(now));
}

}  // namespace corvel::host
