// The controller links as the station shows them. One JSON form of a link's
// state serves the header of every panel, /api/screen, /api/health and any
// overview of the plant: build it here and nowhere else.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dataserver/links.h"

namespace corvel::host {

// {"backend", "controller", "topics", "status" ("unknown", "connected",
// "unreachable", "refusing"), "since" ("12:00:01", local time; null before the
// first contact), "text" (the header's words in `language`), "reason" (the
// operator's line, null while connected), "kind" and "description" (the
// failure's kind and full description for the log, null while connected)}.
nlohmann::json linkJson(const dataserver::LinkState& state, const std::string& language);

// linkJson of the states last asked for, kept per controller and language: the same
// state gives the kept JSON again, and another state replaces it.
class KeptLinks {
public:
    const nlohmann::json& of(const dataserver::LinkState& state, const std::string& language);

private:
    struct Kept {
        dataserver::LinkState state;
        std::string language;
        nlohmann::json link;
    };
    std::vector<Kept> kept_;
};

}  // namespace corvel::host
