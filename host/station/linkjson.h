// The controller links as the station shows them. One JSON form of a link's
// state serves the header of every panel, /api/screen, /api/health and any
// overview of the plant: build it here and nowhere else.
#pragma once

#include <chrono>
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

// A call of the UI thread has waited this long on the link's controller: the link
// gets "waitingMs", and from slowAfter on "status" "slow" with its words in
// `language`: the last request was answered, but the one under way is late.
// A healthy controller answers within milliseconds, a poll gives up after its
// time-out (1 s by default): a wait of a second is no longer a controller at work.
inline constexpr std::chrono::milliseconds slowAfter{1000};
void markWaiting(nlohmann::json& link, std::chrono::milliseconds waited, const std::string& language);

}  // namespace corvel::host
