// The one way the station refuses a request and checks its fields: a handler
// throws Refused before it changes anything (refuse(), or a named refusal
// below), and the caller turns it into the answer with refusalBody, the one
// function that makes an error body: {"error": "<one sentence>", "code":
// "<stable code>"} with its status, over HTTP and over the WebSocket alike.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/threads/chunkqueue.h"

namespace corvel::host {

// The answer to one request: an HTTP status and a JSON body ({"error": ...} for 4xx/5xx).
struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
    // The body as sent, when it was kept as text (then body is not looked at).
    std::shared_ptr<const std::string> text = nullptr;
    // A body made while it is sent (an export of the trail; then neither of the above is).
    std::shared_ptr<ChunkQueue::Reader> stream = nullptr;
};

// Stable codes of refusals, for pages that show them in their own language.
// A code is one of these constants; nothing else makes one.
namespace code {
struct Code {
    const char* text;  // nullptr: the body has no code
    bool operator==(const Code&) const = default;  // the same constant
};
inline constexpr Code badRequest{"bad-request"};     // 400: malformed or wrong fields
inline constexpr Code unknownPanel{"unknown-panel"};  // 401
inline constexpr Code wrongPin{"wrong-pin"};          // 403
inline constexpr Code forbidden{"forbidden"};         // 403: origin, host, hook
inline constexpr Code notFound{"not-found"};          // 404
inline constexpr Code method{"method"};               // 405
inline constexpr Code disabled{"disabled"};           // 409: hidden or disabled control
inline constexpr Code notReleased{"not-released"};    // 409: the controller does not release input
inline constexpr Code notOpen{"not-open"};            // 409: the input is not open
inline constexpr Code inputOpen{"input-open"};        // 409: an input is open
inline constexpr Code changesPending{"changes-pending"};  // 409
inline constexpr Code authority{"authority"};         // 409: another panel holds the machine
inline constexpr Code busy{"busy"};                   // 409: a login of the panel is being checked
inline constexpr Code backend{"backend"};             // 409: not the embedded back end
inline constexpr Code tooLarge{"too-large"};          // 413
inline constexpr Code limits{"limits"};               // 422: refused by limits
inline constexpr Code unknownLanguage{"unknown-language"};  // 422
inline constexpr Code locked{"locked"};               // 429: wrong PINs
inline constexpr Code failed{"failed"};               // 500
inline constexpr Code unavailable{"unavailable"};     // 503
inline constexpr Code auditUnavailable{"audit"};      // 503: the audit trail cannot be written
// The calendar (docs/calendar.md).
inline constexpr Code level{"level"};                       // 403: the panel's access level is too low
inline constexpr Code unknownRegion{"unknown-region"};      // 404: no public holidays known for the region
inline constexpr Code unknownTemplate{"unknown-template"};  // 404
inline constexpr Code overlap{"overlap"};                   // 409: exception days that overlap others
inline constexpr Code inUse{"in-use"};                      // 409: a template weeks or days still follow
inline constexpr Code closed{"closed"};                     // 409: a week begun, or beyond the horizon
inline constexpr Code badFile{"bad-file"};                  // 422: an iCalendar file that cannot be read
inline constexpr Code calendarUnavailable{"calendar"};      // 503: the calendar cannot be read or written
inline constexpr Code store{"store"};                 // 503: the shared store cannot say who operates a machine
// A WebSocket message that is no JSON at all: answered with its text alone,
// as there is no request to give a status or code to.
inline constexpr Code none{nullptr};
}  // namespace code

struct Refused {
    int status;
    code::Code code;
    std::string message;
    nlohmann::json extra = nlohmann::json::object();  // more fields of the body (retryAfter, holder)

    // The same refusal with one more field of its body.
    Refused with(const char* key, nlohmann::json value) const {
        Refused r = *this;
        r.extra[key] = std::move(value);
        return r;
    }
};

[[noreturn]] void refuse(int status, code::Code code, const std::string& message);

// Refusals made in more than one place.
Refused notRunning();    // 503: the station (or its panel's component) is not running
Refused noSuchPanel();   // 401: a token of no live panel
Refused notJson();       // 400: a body that is no JSON
Refused inputIsOpen();   // 409: a press while an input is open
Refused loginBeingChecked();  // 409: the panel's PIN is being checked
Refused methodNotAllowed(const std::string& method, const std::string& path);  // 405
Refused otherSite();     // 403: a request from the page of another site
Refused noSuchFile(const std::string& path);  // 404
Refused bodyTooLarge();  // 413: a body beyond the 64 KiB a request may have

// The error body of a refusal: the one place it is made.
nlohmann::json refusalBody(const Refused& r);
Reply refusalReply(const Refused& r);
// The body as sent.
std::string refusalText(const Refused& r);
// The WebSocket form of an error answer: its body with "type": "error" and its "status".
std::string errorMessage(const Reply& r);
// The same of a refusal (without a status for code::none).
std::string refusalMessage(const Refused& r);

// Field checks: each refuses with 400 and the field's name.
const nlohmann::json& field(const nlohmann::json& body, const char* name);
std::string textField(const nlohmann::json& body, const char* name);
long long wholeField(const nlohmann::json& body, const char* name, long long lo, long long hi);
double numberField(const nlohmann::json& body, const char* name);
// The body is an object whose "event" is `event`, or 400.
void requireEvent(const nlohmann::json& body, const char* control, const char* event);

}  // namespace corvel::host
