#include "host/net/api.h"

#include <cctype>
#include <map>
#include <set>

#include <boost/asio/ip/address.hpp>

#include "host/station/jsonvalue.h"
#include "host/station/metrics.h"
#include "host/calendar/calendar_routes.h"
#include "host/plant/plant.h"
#include "host/project/projectfiles.h"
#include "host/net/query.h"

namespace corvel::host {

using nlohmann::json;

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The peer of a request is this machine: a loopback address (also one mapped
// into IPv6), or a caller in this process.
bool loopbackPeer(const std::string& address) {
    if (address.empty()) return true;
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(address, ec);
    if (ec) return false;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) return ip.to_v6().to_v4().is_loopback();
    return ip.is_loopback();
}

}  // namespace

HttpResponse refusalResponse(const Refused& r) { return {r.status, "application/json", refusalText(r), {}, {}}; }

bool sameOrigin(const std::string& origin, const std::string& host, bool secure) {
    if (origin.empty()) return true;
    std::string o = lower(origin);
    size_t scheme = o.find("://");
    if (scheme == std::string::npos) return false;  // also "null"
    if (secure && o.compare(0, scheme, "https") != 0) return false;
    // The whole host:port: "evil.localhost:8080" is not "localhost:8080".
    return !host.empty() && o.substr(scheme + 3) == lower(host);
}

bool ownHost(const std::string& host, const std::string& listen, uint16_t port, const std::vector<std::string>& names) {
    if (host.empty()) return true;  // a caller in this process; the server refuses a request without a Host
    std::string h = lower(host);
    std::string name = h, portText;
    if (h.front() == '[') {
        size_t close = h.find(']');
        if (close == std::string::npos) return false;
        name = h.substr(1, close - 1);
        if (close + 1 < h.size()) {
            if (h[close + 1] != ':') return false;
            portText = h.substr(close + 2);
        }
    } else if (size_t colon = h.find(':'); colon != std::string::npos) {
        name = h.substr(0, colon);
        portText = h.substr(colon + 1);
    }
    if (!portText.empty()) {
        for (char c : portText)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        if (port != 0 && portText != std::to_string(port)) return false;
    }
    if (name == "localhost" || name == lower(listen)) return true;
    for (const auto& n : names)
        if (name == lower(n)) return true;
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(name, ec);
    if (ec) return false;
    if (ip.is_loopback()) return true;
    // Listening on every address: any address literal of the machine names the station.
    auto own = boost::asio::ip::make_address(listen, ec);
    return !ec && own.is_unspecified();
}

std::vector<std::string> cookieValues(const std::string& header, const std::string& name) {
    std::vector<std::string> values;
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(pos, end - pos);
        size_t start = pair.find_first_not_of(' ');
        if (start != std::string::npos) pair = pair.substr(start);
        size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) values.push_back(pair.substr(eq + 1));
        pos = end + 1;
    }
    return values;
}

const char* panelCookieName(bool secure) { return secure ? panelCookieOverTls : panelCookie; }

std::string panelCookieHeader(const std::string& token, bool secure) {
    return std::string(panelCookieName(secure)) + "=" + token + "; HttpOnly; " + (secure ? "Secure; " : "") +
           "SameSite=Strict; Path=/";
}

PanelName panelNameOf(const HttpRequest& request) {
    if (request.panel) return {PanelName::By::Header, *request.panel, request.address};
    std::vector<std::string> cookies = cookieValues(request.cookie, panelCookieName(request.secure));
    if (cookies.size() > 1)
        refuse(400, code::badRequest,
               std::string("the request carries the cookie ") + panelCookieName(request.secure) +
                   " more than once; a page of another site may have set one: remove the cookies of this address");
    if (cookies.empty()) return {};
    return {PanelName::By::Cookie, cookies.front(), request.address};
}

Panel& requestPanel(Station& station, const HttpRequest& request) {
    Panel* panel = station.panelFor(panelNameOf(request));
    if (!panel) throw noSuchPanel();
    return *panel;
}

Api::Api(Station& station, std::optional<std::filesystem::path> webRoot, Options options)
    : station_(station), webRoot_(std::move(webRoot)), options_(options) {}

HttpResponse Api::answer(const Reply& r) const {
    if (r.stream) return {r.status, "application/json", "", {}, {}, r.stream};
    if (r.status < 400 && r.text) return {r.status, "application/json", "", {}, {}, nullptr, r.text};
    if (r.status < 400) return {r.status, "application/json", dumpJson(r.body), {}, {}};
    // Error texts name files by their place in the project, never by the machine's path.
    json body = r.body;
    projectRelative(station_.project().root, body);
    HttpResponse res{r.status, "application/json", dumpJson(body), {}, {}};
    // A refusal that says when to come again says it in the header as well.
    if (body.contains("retryAfter")) res.headers.emplace_back("Retry-After", body["retryAfter"].dump());
    return res;
}

std::optional<HttpResponse> Api::checkHost(const std::string& host) const {
    const auto& s = station_.project().settings;
    if (ownHost(host, s.listen, port_, s.hosts)) return std::nullopt;
    return refusalResponse({403, code::forbidden, "the Host header names no address of this station"});
}

std::optional<HttpResponse> Api::healthWhileBusy(const HttpRequest& request) const {
    if (request.method != "GET" || request.target.substr(0, request.target.find('?')) != "/api/health")
        return std::nullopt;
    if (!station_.busy().current()) return std::nullopt;
    if (auto refused = checkHost(request.host)) return refused;
    PanelName name;
    try {
        name = panelNameOf(request);
    } catch (const Refused& r) {
        return answer(refusalReply(r));
    }
    bool known = false;
    std::optional<json> body = station_.busy().healthWhileBusy(name, known);
    if (!body) return std::nullopt;  // the wait ended meanwhile
    if (!known) return refusalResponse(noSuchPanel());
    return HttpResponse{200, "application/json", dumpJson(*body), {}, {}};
}

std::optional<std::string> Api::pong(const std::string& text) {
    if (text.size() > maxBody) return std::nullopt;
    json body = json::parse(text, nullptr, false);
    if (!body.is_object() || body.value("type", "") != "ping") return std::nullopt;
    return dumpJson(json{{"type", "pong"}, {"id", body.value("id", json())}});
}

namespace {

// Seconds after which a refused request may come again.
constexpr int retryWaitingAfter = 1;

Refused tooManyWaitingRefusal(Station& station, size_t waiting) {
    std::string why = "the station is busy: " + std::to_string(waiting) + " requests wait for it";
    if (auto wait = station.busy().current()) why += " while it waits for " + station.busy().describe(*wait);
    return Refused{503, code::unavailable, why + "; try again in " + std::to_string(retryWaitingAfter) + " s"}.with(
        "retryAfter", retryWaitingAfter);
}

}  // namespace

HttpResponse Api::tooManyWaiting(size_t waiting) const {
    HttpResponse r = refusalResponse(tooManyWaitingRefusal(station_, waiting));
    r.headers.emplace_back("Retry-After", std::to_string(retryWaitingAfter));
    return r;
}

std::string Api::tooManyWaitingMessage(size_t waiting) const {
    return refusalMessage(tooManyWaitingRefusal(station_, waiting));
}

Panel& Api::displayPanel(const HttpRequest& upgrade) {
    CORVEL_REQUIRE_UI_THREAD(station_.uiLoop());
    return requestPanel(station_, upgrade);
}

HttpResponse Api::handle(const HttpRequest& request) {
    HttpResponse out = refusalResponse({500, code::failed, "no answer"});
    route(request, [&out](HttpResponse r) { out = std::move(r); }, true);
    if (out.text) {
        out.body = *out.text;
        out.text = nullptr;
    }
    return out;
}

void Api::handle(const HttpRequest& request, std::function<void(HttpResponse)> done) {
    route(request, std::move(done), false);
}

std::optional<HttpResponse> Api::handleAnyThread(const HttpRequest& request) const {
    std::string path = request.target.substr(0, request.target.find('?'));
    if (path != "/metrics") return std::nullopt;
    // Only settings and atomics are read here: the UI thread may be busy meanwhile.
    const auto& s = station_.project().settings;
    if (auto refused = checkHost(request.host)) return refused;
    if (!s.metrics)
        return refusalResponse({404, code::notFound, "the metrics are switched off (metrics.enabled in host/station.json)"});
    if (request.method != "GET") return refusalResponse(methodNotAllowed(request.method, path));
    if (!s.metricsAllowRemote && !loopbackPeer(request.address))
        return refusalResponse({403, code::forbidden,
                                "the metrics are served to this machine only; set metrics.allowRemote in "
                                "host/station.json to serve them to others"});
    return HttpResponse{200, metricsContentType, station_.metrics().text(), {}, {}};
}

// The station's page asks for its panel from its own origin (a browser sends Origin with
// every POST): its token goes out in the cookie, and a reload's cookie brings it back.
// A program (no Origin) gets a panel it names by the header; a cookie never names that one.
HttpResponse Api::openPanel(const HttpRequest& request) {
    bool browser = !request.origin.empty();
    PanelName name = panelNameOf(request);
    std::optional<std::string> resume;
    if (browser && name.by == PanelName::By::Cookie) resume = name.token;
    Reply r = station_.openPanel(request.address, resume, browser);
    HttpResponse res = answer(r);
    if (r.status == 200 && browser)
        res.headers.emplace_back("Set-Cookie", panelCookieHeader(r.body["panel"].get<std::string>(), request.secure));
    return res;
}

bool Api::namesAPanel(const HttpRequest& request) {
    try {
        requestPanel(station_, request);
        return true;
    } catch (const Refused&) {
        return false;
    }
}

void Api::route(const HttpRequest& request, std::function<void(HttpResponse)> done, bool here) {
    CORVEL_REQUIRE_UI_THREAD(station_.uiLoop());
    std::string path = request.target;
    std::string query;
    if (size_t q = path.find('?'); q != std::string::npos) {
        query = path.substr(q + 1);
        path = path.substr(0, q);
    }
    if (request.body.size() > maxBody) return done(refusalResponse(bodyTooLarge()));
    if (auto refused = checkHost(request.host)) return done(*refused);
    if (auto now = handleAnyThread(request)) return done(std::move(*now));
    // The overview's instances are made first, in turns of the UI loop, so that the
    // panels' requests go on meanwhile.
    if (!here && request.method == "GET" && (path == "/api/plant" || path == "/api/plant/screen") &&
        namesAPanel(request))
        return station_.plant().whenStarted([this, request, done] { route(request, done, true); });
    if (auto plant = plantRoute(station_, webRoot_, request, path, query)) return done(*plant);
    if (auto calendar = calendarRoute(station_, webRoot_, request, path, query)) return done(std::move(*calendar));

    static const std::map<std::string, std::set<std::string>> methods = {
        {"/api/health", {"GET"}}, {"/api/screen", {"GET"}},          {"/api/event", {"POST"}},
        {"/api/call", {"POST"}},  {"/api/controller", {"GET", "POST"}}, {"/api/panel", {"POST"}},
        {"/api/audit", {"GET"}},  {"/api/audit.csv", {"GET"}},          {"/api/audit/version", {"GET"}},
    };
    if (auto m = methods.find(path); m != methods.end()) {
        if (!m->second.count(request.method))
            return done(refusalResponse(methodNotAllowed(request.method, path)));
        if (request.method != "GET" && !sameOrigin(request.origin, request.host, request.secure))
            return done(refusalResponse(otherSite()));
        Panel* panel = nullptr;
        try {
            if (path == "/api/panel") return done(openPanel(request));
            panel = &requestPanel(station_, request);
        } catch (const Refused& r) {
            return done(answer(refusalReply(r)));
        }
        if (request.method == "GET") {
            if (path == "/api/health") return done(answer(station_.health(*panel)));
            if (path == "/api/screen") return done(answer(station_.servedScreen(*panel)));
            QueryParameters params;
            try {
                params = queryParameters(query);
            } catch (const BadQuery& e) {
                return done(refusalResponse({400, code::badRequest, e.what()}));
            }
            // The audit trail is read as the screen is: by a panel of this station.
            if (path == "/api/audit") return done(answer(station_.trailRecorder().history(params)));
            if (path == "/api/audit/version") return done(answer(station_.trailRecorder().version(params)));
            if (path == "/api/audit.csv") {
                station_.trailRecorder().csv(params, [this, done](Reply r) {
                    HttpResponse res = answer(r);
                    if (r.status == 200) {
                        res.contentType = "text/csv; charset=utf-8";
                        res.headers.emplace_back("Content-Disposition", "attachment; filename=\"audit.csv\"");
                    }
                    done(res);
                }, here);
                return;
            }
            return done(answer(station_.readController(params["item"])));
        }
        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return done(refusalResponse(notJson()));
        if (path == "/api/event") {
            // A login renews the panel's token: a browser gets the new one in its cookie.
            bool cookie = panel->issued.cookie;
            station_.event(*panel, body, request.address, [this, done, cookie, secure = request.secure](Reply r) {
                HttpResponse res = answer(r);
                if (r.status == 200 && cookie && r.body.contains("panel"))
                    res.headers.emplace_back("Set-Cookie", panelCookieHeader(r.body["panel"].get<std::string>(), secure));
                done(res);
            }, here);
            return;
        }
        if (path == "/api/call") return done(answer(station_.call(*panel, body)));
        if (!options_.allowControllerWrites)
            return done(refusalResponse({403, code::forbidden,
                                         "controller writes are a commissioning hook: start the station with "
                                         "--allow-controller-writes"}));
        return done(answer(station_.writeController(body)));
    }
    if (path.rfind("/api/", 0) == 0) return done(refusalResponse({404, code::notFound, "no such resource " + path}));
    if (request.method != "GET") return done(refusalResponse(methodNotAllowed(request.method, path)));

    std::optional<std::filesystem::path> file;
    if (path.rfind("/project/", 0) == 0) {
        file = projectFile(station_.project().root, path.substr(9), [this](const std::string& name) {
            return station_.module().pathService().ResolvePath(name);
        });
    } else if (webRoot_) {
        file = pageFile(*webRoot_, path);
    }
    if (!file) return done(refusalResponse(noSuchFile(path)));
    return done({200, contentTypeOf(*file), "", file, {}});
}

void Api::message(Panel& panel, const std::string& text, const std::string& address,
                  std::function<void(std::optional<std::string>)> done) {
    deliver(panel, text, address, std::move(done), false);
}

std::optional<std::string> Api::message(const std::string& text) {
    std::optional<std::string> out;
    deliver(station_.localPanel(), text, "", [&out](std::optional<std::string> r) { out = std::move(r); }, true);
    return out;
}

void Api::deliver(Panel& panel, const std::string& text, const std::string& address,
                  std::function<void(std::optional<std::string>)> done, bool here) {
    CORVEL_REQUIRE_UI_THREAD(station_.uiLoop());
    if (text.size() > maxBody) return done(refusalMessage({413, code::tooLarge, "the message is larger than 64 KiB"}));
    json body = json::parse(text, nullptr, false);
    if (body.is_discarded()) return done(refusalMessage({400, code::none, "the message is not valid JSON"}));
    // A display's ping only asks whether the station still answers.
    if (auto answer = pong(text)) return done(answer);
    // The plant overview's page asks for the overview and its changes.
    if (body.is_object() && body.value("type", "") == "plant") {
        if (here) return done(station_.plant().watch(panel));
        return station_.plant().whenStarted([this, number = panel.number, done] {
            Panel* p = station_.panelByNumber(number);
            done(p ? std::optional(station_.plant().watch(*p)) : std::nullopt);
        });
    }
    // A login renews the panel's token, which only an HTTP answer can hand over.
    if (body.is_object() && body.value("control", json()) == "Login")
        return done(refusalMessage(
            {400, code::badRequest, "log in with POST /api/event: its answer carries the panel's new token"}));
    station_.event(panel, body, address, [done, root = station_.project().root](Reply r) {
        if (r.status == 200) return done(std::nullopt);
        projectRelative(root, r.body);
        done(errorMessage(r));
    }, here);
}

}  // namespace corvel::host
