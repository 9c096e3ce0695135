// The station's HTTP routes and WebSocket messages, without any socket: the
// server hands each request in and sends back what comes out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "host/station.h"

namespace corvel::host {

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query
    std::string body;
    std::string origin;  // the Origin header, "" when there is none
    std::string host;    // the Host header
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::optional<std::filesystem::path> file;  // sent instead of body
};

class Api {
public:
    // Bodies and WebSocket messages above this size are refused.
    static constexpr size_t maxBody = 64 * 1024;

    // webRoot: the folder of the browser page, or none.
    Api(Station& station, std::optional<std::filesystem::path> webRoot);

    HttpResponse handle(const HttpRequest& request);
    // One WebSocket message of a browser; the reply to send back, if any.
    std::optional<std::string> message(const std::string& text);

private:
    Station& station_;
    std::optional<std::filesystem::path> webRoot_;
};

// The body of an error answer.
std::string errorBody(const std::string& message);

// A browser names the page a request comes from: only the station's own page may
// act on it, so a page of another site in the operator's browser cannot. A
// request without an Origin (curl, scripts) is not a browser's cross-site request.
bool sameOrigin(const std::string& origin, const std::string& host);

}  // namespace corvel::host
