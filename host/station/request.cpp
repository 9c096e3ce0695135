#include "host/station/request.h"

#include <cmath>

namespace corvel::host {

using nlohmann::json;

void refuse(int status, const char* code, const std::string& message) { throw Refused{status, code, message}; }

json refusalBody(const Refused& r) {
    json body = r.extra;
    body["error"] = r.message;
    body["code"] = r.code;
    return body;
}

Reply refusalReply(const Refused& r) { return {r.status, refusalBody(r)}; }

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
