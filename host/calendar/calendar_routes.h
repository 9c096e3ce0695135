// The routes of the calendar: the page /calendar, GET /api/calendar (the overview),
// /api/calendar/week, /api/calendar/screen, /api/calendar/templates,
// /api/calendar/exceptions, /api/calendar/holidays, /api/calendar/settings,
// /api/calendar.ics, and the changes (POST) of weeks, templates, exception days,
// imports, settings, a changeover's alarm and planning panels (docs/host.md).
// None for every other path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/net/api.h"

namespace corvel::host {

class Station;

std::optional<HttpResponse> calendarRoute(Station& station, const std::optional<std::filesystem::path>& webRoot,
                                          const HttpRequest& request, const std::string& path,
                                          const std::string& query);

}  // namespace corvel::host
