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

}  // namespace corvel::host
