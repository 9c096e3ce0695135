// The one way the station refuses a request and checks its fields: a handler
// throws Refused before it changes anything, and the caller turns it into the
// answer {"error": "<one sentence>", "code": "<stable code>"} with its status.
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
namespace code {
inline constexpr const char* badRequest = "bad-request";     // 400: malformed or wrong fields
inline constexpr const char* unknownPanel = "unknown-panel";  // 401
inline constexpr const char* wrongPin = "wrong-pin";          // 403
inline constexpr const char* forbidden = "forbidden";         // 403: origin, host, hook
inline constexpr const char* notFound = "not-found";          // 404
inline constexpr const char* method = "method";               // 405
inline constexpr const char* disabled = "disabled";           // 409: hidden or disabled control
inline constexpr const char* notReleased = "not-released";    // 409: the controller does not release input
inline constexpr const char* notOpen = "not-open";            // 409: the input is not open
inline constexpr const char* inputOpen = "input-open";        // 409: an input is open
inline constexpr const char* changesPending = "changes-pending";  // 409
inline constexpr const char* authority = "authority";         // 409: another panel holds the machine
inline constexpr const char* busy = "busy";                   // 409: a login of the panel is being checked
inline constexpr const char* backend = "backend";             // 409: not the embedded back end
inline constexpr const char* tooLarge = "too-large";          // 413
inline constexpr const char* limits = "limits";               // 422: refused by limits
inline constexpr const char* unknownLanguage = "unknown-language";  // 422
inline constexpr const char* locked = "locked";               // 429: wrong PINs
inline constexpr const char* failed = "failed";               // 500
inline constexpr const char* unavailable = "unavailable";     // 503
inline constexpr const char* auditUnavailable = "audit";      // 503: the audit trail cannot be written
}  // namespace code

struct Refused {
    int status;
    std::string code;
    std::string message;
    nlohmann::json extra = nlohmann::json::object();  // more fields of the body (retryAfter)
};

[[noreturn]] void refuse(int status, const char* code, const std::string& message);

// The error body of a refusal.
nlohmann::json refusalBody(const Refused& r);
Reply refusalReply(const Refused& r);

// Field checks: each refuses with 400 and the field's name.
const nlohmann::json& field(const nlohmann::json& body, const char* name);
std::string textField(const nlohmann::json& body, const char* name);
long long wholeField(const nlohmann::json& body, const char* name, long long lo, long long hi);
double numberField(const nlohmann::json& body, const char* name);
// The body is an object whose "event" is `event`, or 400.
void requireEvent(const nlohmann::json& body, const char* control, const char* event);

}  // namespace corvel::host
