// The station's HTTP routes and WebSocket messages, without any socket: the
// server hands each request in and sends back what comes out. Everything
// reaches the station on the UI thread (handle, message and displayPanel check
// it in debug builds); an answer may come later (a login waits for its PIN
// check), through the `done` callback. The few members the I/O thread calls
// itself say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/station/station.h"

namespace corvel::host {

// Fields a request leaves out are empty (callers in this process name only the first few).
struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query
    std::string body{};
    std::string origin{};  // the Origin header, "" when there is none
    std::string host{};    // the Host header
    std::optional<std::string> panel{};  // the X-Corvel-Panel header (none: not given; "" is given and empty)
    std::string cookie{};   // the Cookie header
    std::string address{};  // of the peer ("" for a caller in this process)
    bool secure = false;    // it came over TLS
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::optional<std::filesystem::path> file;  // sent instead of body
    std::vector<std::pair<std::string, std::string>> headers;  // more headers (Set-Cookie)
    std::shared_ptr<ChunkQueue::Reader> stream = nullptr;      // sent instead of body, chunk by chunk as it is made
    // The body as the station keeps it, sent instead of body without a copy.
    std::shared_ptr<const std::string> text = nullptr;
};

// The cookie the page keeps its panel in; over TLS with the __Host- prefix, which a
// browser takes only from a secure page of this very host, for the whole site.
inline constexpr const char* panelCookie = "corvel_panel";
inline constexpr const char* panelCookieOverTls = "__Host-corvel_panel";
const char* panelCookieName(bool secure);
// The Set-Cookie value that hands a browser its panel's token.
std::string panelCookieHeader(const std::string& token, bool secure);

// How the request names its panel (panelname.h): the X-Corvel-Panel header, else the
// panel cookie, else nothing (the local panel). Two panel cookies are refused (400):
// a page of another port may have added one, and neither is known to be the station's.
PanelName panelNameOf(const HttpRequest& request);
// The live panel the request names, or 401 (Refused); a malformed name 400.
Panel& requestPanel(Station& station, const HttpRequest& request);

class Api {
public:
    // Bodies and WebSocket messages above this size are refused.
    static constexpr size_t maxBody = 64 * 1024;

    struct Options {
        // POST /api/controller, the commissioning and test hook.
        bool allowControllerWrites = false;
    };

    // webRoot: the folder of the browser page, or none.
    Api(Station& station, std::optional<std::filesystem::path> webRoot, Options options);
    Api(Station& station, std::optional<std::filesystem::path> webRoot) : Api(station, std::move(webRoot), Options{}) {}

    // The port the station listens on, for the Host check (0: any).
    void setPort(uint16_t port) { port_ = port; }

    void handle(const HttpRequest& request, std::function<void(HttpResponse)> done);
    // The answer of a request that needs nothing of the UI thread (GET /metrics),
    // made on the calling thread; none for every other request.
    std::optional<HttpResponse> handleAnyThread(const HttpRequest& request) const;
    // The same, answered before it returns (a PIN is checked on this thread), its body
    // always in body.
    HttpResponse handle(const HttpRequest& request);

    // The panel a WebSocket upgrade names (its X-Corvel-Panel header, its cookie);
    // refuses as requestPanel does.
    Panel& displayPanel(const HttpRequest& upgrade);
    // A refusal of the request's Host header, or none.
    std::optional<HttpResponse> checkHost(const std::string& host) const;

    // One WebSocket message of a panel's display; `done` gets the reply to send back, if any.
    void message(Panel& panel, const std::string& text, const std::string& address,
                 std::function<void(std::optional<std::string>)> done);
    // The same for the local panel, answered before it returns.
    std::optional<std::string> message(const std::string& text);

    // ---- any thread: what the I/O thread answers without the UI thread ----------------
    // GET /api/health while the UI thread waits on a controller, from the health the
    // station published as the wait began; none for any other request, or when the
    // UI thread does not wait (the request then goes to the UI thread as every other).
    std::optional<HttpResponse> healthWhileBusy(const HttpRequest& request) const;
    // The pong of a display's ping; none for any other message.
    static std::optional<std::string> pong(const std::string& text);
    // The answer to a request beyond the requests waiting for the UI thread.
    HttpResponse tooManyWaiting(size_t waiting) const;
    // The same as a WebSocket message.
    std::string tooManyWaitingMessage(size_t waiting) const;

    Station& station() { return station_; }

private:
    void route(const HttpRequest& request, std::function<void(HttpResponse)> done, bool here);
    // Whether the request names a live panel (or none: the local panel).
    bool namesAPanel(const HttpRequest& request);
    HttpResponse openPanel(const HttpRequest& request);
    HttpResponse answer(const Reply& r) const;
    void deliver(Panel& panel, const std::string& text, const std::string& address,
                 std::function<void(std::optional<std::string>)> done, bool here);

    Station& station_;
    std::optional<std::filesystem::path> webRoot_;
    Options options_;
    uint16_t port_ = 0;
};

// The HTTP answer of a refusal: its status and refusalBody.
HttpResponse refusalResponse(const Refused& r);

// A browser names the page a request comes from: only the station's own page may
// act on it, so a page of another site in the operator's browser cannot. A
// request without an Origin (curl, scripts) is not a browser's cross-site request.
// secure: the request came over TLS, and only an https page is the station's.
bool sameOrigin(const std::string& origin, const std::string& host, bool secure = false);

// A Host header a browser sends only for the station itself: one of its own
// address (any address literal when it listens on all of them), "localhost" or
// a configured name, with the station's port when one is given (port 0: any).
// Anything else is a name that was made to point here (DNS rebinding).
bool ownHost(const std::string& host, const std::string& listen, uint16_t port, const std::vector<std::string>& names);

// The values of one cookie in a Cookie header, in their order (a browser sends a
// cookie of one name once per path and domain it was set for).
std::vector<std::string> cookieValues(const std::string& header, const std::string& name);

}  // namespace corvel::host
