// The controller links as the station shows them, and the operator's words
// of why a data-server call failed. The data servers give the structure (the
// link's state, the failure's kind, controller, registers, errno); every word
// comes from the station's text tables, in the panel's language. One JSON form
// of a link's state serves the header of every panel, /api/screen,
// /api/health and the plant overview: build it here and nowhere else.
#pragma once

#include <functional>
#include <chrono>
#include <string>
#include <vector>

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

// The JSON make() gives of the states last asked for, kept per controller and
// language: the same state gives the kept JSON again, and another state replaces it.
class KeptLinks {
public:
    const nlohmann::json& of(const dataserver::LinkState& state, const std::string& language,
                             const std::function<nlohmann::json()>& make);

private:
    struct Kept {
        dataserver::LinkState state;
        std::string language;
        nlohmann::json link;
    };
    std::vector<Kept> kept_;
};
// A call of the UI thread has waited this long on the link's controller: the link
// gets "waitingMs", and from slowAfter on "status" "slow" with its words: the
// last request was answered, but the one under way is late. A healthy
// controller answers within milliseconds, a poll gives up after its time-out
// (1 s by default): a wait of a second is no longer a controller at work.
inline constexpr std::chrono::milliseconds slowAfter{1000};
void markWaiting(nlohmann::json& link, std::chrono::milliseconds waited, const LanguageTables& words);

}  // namespace corvel::host
