#include "host/station/request.h"

#include <cmath>

#include "host/station/jsonvalue.h"

namespace corvel::host {

using nlohmann::json;

void refuse(int status, code::Code code, const std::string& message) { throw Refused{status, code, message}; }

Refused notRunning() { return {503, code::unavailable, "the station is not running"}; }

Refused noSuchPanel() { return {401, code::unknownPanel, "no such panel; open one with POST /api/panel"}; }

Refused notJson() { return {400, code::badRequest, "the body is not valid JSON"}; }

Refused inputIsOpen() { return {409, code::inputOpen, "an input is open; close it first"}; }

Refused loginBeingChecked() { return {409, code::busy, "a login of this panel is being checked"}; }

Refused methodNotAllowed(const std::string& method, const std::string& path) {
    return {405, code::method, method + " is not allowed on " + path};
}

Refused otherSite() { return {403, code::forbidden, "requests from the page of another site are refused"}; }

Refused noSuchFile(const std::string& path) { return {404, code::notFound, "no such file " + path}; }

Refused bodyTooLarge() { return {413, code::tooLarge, "the body is larger than 64 KiB"}; }

json refusalBody(const Refused& r) {
    json body = r.extra;
    body["error"] = r.message;
    if (r.code.text) body["code"] = r.code.text;
    return body;
}

Reply refusalReply(const Refused& r) { return {r.status, refusalBody(r)}; }

std::string refusalText(const Refused& r) { return dumpJson(refusalBody(r)); }

std::string errorMessage(const Reply& r) {
    json m = r.body;
    m["type"] = "error";
    m["status"] = r.status;
    return dumpJson(m);
}

std::string refusalMessage(const Refused& r) {
    if (r.code.text) return errorMessage(refusalReply(r));
    json m = refusalBody(r);
    m["type"] = "error";
    return dumpJson(m);
}

const json& field(const json& body, const char* name) {
    if (!body.is_object()) refuse(400, code::badRequest, "the body must be a JSON object");
    if (!body.contains(name)) refuse(400, code::badRequest, std::string("\"") + name + "\" is missing");
    return body.at(name);
}

std::string textField(const json& body, const char* name) {
    const json& v = field(body, name);
    if (!v.is_string()) refuse(400, code::badRequest, std::string("\"") + name + "\" must be a string");
    return v.get<std::string>();
}

namespace {
bool isWhole(const json& v) {
    if (v.is_number_integer()) return true;
    return v.is_number_float() && std::isfinite(v.get<double>()) && v.get<double>() == std::floor(v.get<double>());
}
}  // namespace

long long wholeField(const json& body, const char* name, long long lo, long long hi) {
    const json& v = field(body, name);
    if (!isWhole(v) || v.get<double>() < static_cast<double>(lo) || v.get<double>() > static_cast<double>(hi))
        refuse(400, code::badRequest,
               std::string("\"") + name + "\" must be a whole number from " + std::to_string(lo) + " to " +
                   std::to_string(hi));
    return static_cast<long long>(v.get<double>());
}

double numberField(const json& body, const char* name) {
    const json& v = field(body, name);
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        refuse(400, code::badRequest, std::string("\"") + name + "\" must be a number");
    return v.get<double>();
}

void requireEvent(const json& body, const char* control, const char* event) {
    std::string e = textField(body, "event");
    if (e != event) refuse(400, code::badRequest, std::string("control ") + control + " has no event \"" + e + "\"");
}

}  // namespace corvel::host
