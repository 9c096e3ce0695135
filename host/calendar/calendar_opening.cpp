#include "host/calendar/calendar_opening.h"

#include "calendar/postgres_calendar.h"
#include "pgstore/settings.h"

namespace corvel::host {

std::filesystem::path calendarFile(const Project& project) {
    return project.root / project.settings.ocxName / "calendar.sqlite";
}

std::unique_ptr<calendar::CalendarStore> openCalendarStore(const Project& project, calendar::Clock now) {
    const StationSettings& settings = project.settings;
    if (pgstore::isPostgres(settings.store))
        return calendar::openPostgresCalendar(std::make_shared<pgstore::Connection>(storeSettings(settings, project.root)),
                                              stationName(settings), std::move(now));
    return calendar::openSqliteCalendar(calendarFile(project).string(), std::move(now));
}

}  // namespace corvel::host
