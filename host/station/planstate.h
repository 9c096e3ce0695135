// What the component knows of its plan, said as values for the displays, so
// that no page reads it back from colours: the cell that runs, the values that
// differ from the plan taken over, and the first fault of the plan check in the
// station's words beside the component's own message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/station/plandiff.h"
#include "host/station/texttables.h"

namespace corvel {
class Corvel;
}

namespace corvel::host {

class Panel;

// The record kinds of the plan check.
namespace faultKind {
constexpr int startsBeforePrevious = 1;
constexpr int nextStartsEarlier = 2;
constexpr int noLength = 3;  // switched on, and the next shift starts at the same time
constexpr int afterMidnight = 4;  // switched on, and it starts on the following day
}  // namespace faultKind

// The record whose message the error line shows.
struct PlanFault {
    int cell = 0;  // 1 to 28
    int kind = 0;
    std::string message;  // the component's text of it
};

// The fault the error line shows now; none while it shows none.
std::optional<PlanFault> shownFault(const Corvel& c);
// "Dienstag 2. Schicht beginnt nach der 3. Schicht.", in the tables' language.
std::string faultText(const LanguageTables& language, const PlanFault& fault);
// What the operator can do about it: "Eine Beginnzeit ändern."
std::string faultAdvice(const LanguageTables& language, const PlanFault& fault);
// {"cell", "kind", "field", "text", "advice", "message"} in the tables' language.
nlohmann::json faultJson(const LanguageTables& language, const PlanFault& fault);

// The values the plan check found fault with (start times and switches), as it paints them.
std::vector<PlanCell> faultyValues(const Corvel& c);

// The panel's componentPlan() ({"running", "changed"}) with what the station adds to it:
// {"running": cell or null, "changed": [{"cell", "field"}], "faults": [{"cell", "field"}],
//  "fault": faultJson of the first or null,
//  "edited": {"cell", "field": "hour", "minute" or "target"} the input mask edits, or null,
//  "parameterMode": whether key 4 switched parameter mode on,
//  "editable": {"times", "targets"}: whether a press on them may edit them now,
//  "written": {"count", "id"} of the panel's last write or null}.
nlohmann::json planStateJson(Panel& p);

}  // namespace corvel::host
