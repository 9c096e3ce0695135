// The controller links as the station shows them, and the operator's words
// of why a data-server call failed. The data servers give the structure (the
// link's state, the failure's kind, controller, registers, errno); every word
// comes from the station's text tables, in the panel's language. One JSON form
// of a link's state serves the header of every panel, /api/screen,
// /api/health and the plant overview: build it here and nowhere else.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "dataserver/links.h"
#include "host/station/texttables.h"

namespace corvel::host {

// The operator's line of a failure: "Zeitüberschreitung nach 5000 ms: Steuerung
// 127.0.0.1:1502 Einheit 1, Register 10–37".
std::string failureLine(const dataserver::FailureReason& reason, const LanguageTables& words);

// The header's words of a link: "verbunden", "nicht erreichbar seit 12:00:01",
// "lehnt ab: <the failure's line>".
std::string linkText(const dataserver::LinkState& state, const LanguageTables& words);

// {"backend", "controller", "topics", "status" ("unknown", "connected",
// "unreachable", "refusing"), "since" ("12:00:01", local time; null before the
// first contact), "text" (the header's words), "reason" (the operator's line,
// null while connected), "kind" and "description" (the failure's kind and full
// description for the log, null while connected)}.
nlohmann::json linkJson(const dataserver::LinkState& state, const LanguageTables& words);

}  // namespace corvel::host
