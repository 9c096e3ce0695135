// The controller links as the station shows them. One JSON form of a link's
// state serves the header of every panel, /api/screen, /api/health and any
// overview of the plant: build it here and nowhere else.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "dataserver/links.h"

namespace corvel::host {

// {"backend", "controller", "topics", "status" ("unknown", "connected",
// "unreachable", "refusing"), "since" ("12:00:01", local time; null before the
// first contact), "text" (the header's words in `language`), "reason" (the
// operator's line, null while connected), "kind" and "description" (the
// failure's kind and full description for the log, null while connected)}.
nlohmann::json linkJson(const dataserver::LinkState& state, const std::string& language);

}  // namespace corvel::host
