// The calendar's routes, the page /calendar and /api/calendar…, with the same
// rules as every route: the Host check before (Api::route), a panel of the
// station (the header or the cookie, the local panel without either), the
// Origin check for every request but a GET, the level where something changes.
#include "host/calendar/calendar_routes.h"

#include <map>
#include <set>

#include "host/calendar/calendar.h"
#include "host/net/query.h"
#include "host/project/projectfiles.h"
#include "host/station/jsonvalue.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

namespace {

HttpResponse jsonAnswer(Station& station, const Reply& r) {
    json body = r.body;
    if (r.status >= 400) projectRelative(station.project().root, body);
    return {r.status, "application/json", dumpJson(body), {}, {}};
}

using Get = Reply (Calendar::*)(const QueryParameters&);
using Post = Reply (Calendar::*)(Panel&, const json&);

const std::map<std::string, Get>& reads() {
    static const std::map<std::string, Get> routes = {
        {"/api/calendar", &Calendar::overview},
        {"/api/calendar/week", &Calendar::week},
        {"/api/calendar/screen", &Calendar::weekScreen},
        {"/api/calendar/templates", &Calendar::templates},
        {"/api/calendar/exceptions", &Calendar::exceptions},
        {"/api/calendar/holidays", &Calendar::holidays},
    };
    return routes;
}

const std::map<std::string, Post>& changes() {
    static const std::map<std::string, Post> routes = {
        {"/api/calendar/weeks", &Calendar::planWeeks},
        {"/api/calendar/templates", &Calendar::makeTemplate},
        {"/api/calendar/templates/remove", &Calendar::removeTemplate},
        {"/api/calendar/exceptions", &Calendar::addException},
        {"/api/calendar/exceptions/remove", &Calendar::removeException},
        {"/api/calendar/settings", &Calendar::saveSettings},
        {"/api/calendar/edit", &Calendar::beginPlanning},
    };
    return routes;
}

// The changes whose body is no JSON object, or that answer otherwise.
const std::set<std::string>& otherChanges() {
    static const std::set<std::string> routes = {"/api/calendar/import", "/api/calendar/changeover",
                                                 "/api/calendar/edit/end"};
    return routes;
}

}  // namespace

std::optional<HttpResponse> calendarRoute(Station& station, const std::optional<std::filesystem::path>& webRoot,
                                          const HttpRequest& request, const std::string& path,
                                          const std::string& query) {
    if (path == "/calendar") {
        if (request.method != "GET") return refusalResponse(methodNotAllowed(request.method, path));
        auto file = webRoot ? pageFile(*webRoot, "/calendar.html") : std::nullopt;
        if (!file) return refusalResponse(noSuchFile(path));
        return HttpResponse{200, contentTypeOf(*file), "", file, {}};
    }
    const bool read = reads().count(path) || path == "/api/calendar/settings" || path == "/api/calendar.ics";
    const bool change = changes().count(path) || otherChanges().count(path);
    if (!read && !change) return std::nullopt;
    const std::string& method = request.method;
    if (!(read && method == "GET") && !(change && method == "POST"))
        return refusalResponse(methodNotAllowed(method, path));
    if (method != "GET" && !sameOrigin(request.origin, request.host, request.secure)) return refusalResponse(otherSite());
    Panel* panel = nullptr;
    QueryParameters params;
    try {
        panel = &requestPanel(station, request);
        params = queryParameters(query);
    } catch (const Refused& r) {
        return refusalResponse(r);
    } catch (const BadQuery& e) {
        return refusalResponse({400, code::badRequest, e.what()});
    }
    Calendar& calendar = station.calendar();
    if (method == "GET") {
        if (path == "/api/calendar/settings") return jsonAnswer(station, calendar.settings());
        if (path == "/api/calendar.ics") {
            std::string text;
            Reply r = calendar.shiftsIcs(params, *panel, text);
            if (r.status != 200) return jsonAnswer(station, r);
            return HttpResponse{200, "text/calendar; charset=utf-8", std::move(text), {}, {}};
        }
        return jsonAnswer(station, (calendar.*(reads().at(path)))(params));
    }
    panel->lastRequest = panel->lastPress = station.now();
    if (path == "/api/calendar/import") {
        Reply r = calendar.importIcs(*panel, params, request.body);
        station.flush();
        return jsonAnswer(station, r);
    }
    json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return refusalResponse(notJson());
    Reply r;
    try {
        if (path == "/api/calendar/changeover")
            r = calendar.answerAlarm(*panel, static_cast<int>(wholeField(body, "machine", 1, 1000000)),
                                     textField(body, "week"), textField(body, "action"));
        else if (path == "/api/calendar/edit/end")
            r = calendar.endPlanning(*panel);
        else
            r = (calendar.*(changes().at(path)))(*panel, body);
    } catch (const Refused& refused) {
        r = refusalReply(refused);
    }
    station.flush();
    return jsonAnswer(station, r);
}

}  // namespace corvel::host
