#include "host/api.h"

#include <cctype>
#include <map>
#include <set>

#include "host/projectfiles.h"

namespace corvel::host {

using nlohmann::json;

namespace {

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

HttpResponse jsonResponse(const Reply& r) { return {r.status, "application/json", dump(r.body), {}}; }

HttpResponse error(int status, const std::string& message) {
    return {status, "application/json", errorBody(message), {}};
}

std::map<std::string, std::string> queryOf(const std::string& query) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(pos, end - pos);
        size_t eq = pair.find('=');
        std::string key = pair.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        for (auto& c : value)
            if (c == '+') c = ' ';
        auto k = urlDecode(key);
        auto v = urlDecode(value);
        if (k && v && !k->empty()) out[*k] = *v;
        pos = end + 1;
    }
    return out;
}

}  // namespace

std::string errorBody(const std::string& message) { return dump(json{{"error", message}}); }

bool sameOrigin(const std::string& origin, const std::string& host) {
    if (origin.empty()) return true;
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string o = lower(origin);
    size_t scheme = o.find("://");
    if (scheme == std::string::npos) return false;  // also "null"
    return !host.empty() && o.substr(scheme + 3) == lower(host);
}

Api::Api(Station& station, std::optional<std::filesystem::path> webRoot)
    : station_(station), webRoot_(std::move(webRoot)) {}

HttpResponse Api::handle(const HttpRequest& request) {
    std::string path = request.target;
    std::string query;
    if (size_t q = path.find('?'); q != std::string::npos) {
        query = path.substr(q + 1);
        path = path.substr(0, q);
    }
    if (request.body.size() > maxBody) return error(413, "the body is larger than 64 KiB");

    static const std::map<std::string, std::set<std::string>> methods = {
        {"/api/health", {"GET"}}, {"/api/screen", {"GET"}}, {"/api/event", {"POST"}},
        {"/api/call", {"POST"}},  {"/api/controller", {"GET", "POST"}},
    };
    if (auto m = methods.find(path); m != methods.end()) {
        if (!m->second.count(request.method))
            return error(405, request.method + " is not allowed on " + path);
        if (request.method == "GET") {
            if (path == "/api/health") return jsonResponse(station_.health());
            if (path == "/api/screen") return jsonResponse(station_.screen());
            return jsonResponse(station_.readController(queryOf(query)["item"]));
        }
        if (!sameOrigin(request.origin, request.host))
            return error(403, "requests from the page of another site are refused");
        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return error(400, "the body is not valid JSON");
        if (path == "/api/event") return jsonResponse(station_.event(body));
        if (path == "/api/call") return jsonResponse(station_.call(body));
        return jsonResponse(station_.writeController(body));
    }
    if (path.rfind("/api/", 0) == 0) return error(404, "no such resource " + path);
    if (request.method != "GET")
        return error(405, request.method + " is not allowed on " + path);

    std::optional<std::filesystem::path> file;
    if (path.rfind("/project/", 0) == 0) {
        file = projectFile(station_.project().root, path.substr(9), [this](const std::string& name) {
            return station_.module().pathService().ResolvePath(name);
        });
    } else if (webRoot_) {
        file = pageFile(*webRoot_, path);
    }
    if (!file) return error(404, "no such file " + path);
    return {200, contentTypeOf(*file), "", file};
}

std::optional<std::string> Api::message(const std::string& text) {
    if (text.size() > maxBody) return dump(json{{"type", "error"}, {"error", "the message is larger than 64 KiB"}});
    json body = json::parse(text, nullptr, false);
    if (body.is_discarded())
        return dump(json{{"type", "error"}, {"error", "the message is not valid JSON"}});
    // A display's ping only asks whether the station still answers.
    if (body.is_object() && body.value("type", "") == "ping")
        return dump(json{{"type", "pong"}, {"id", body.value("id", json())}});
    Reply r = station_.event(body);
    if (r.status == 200) return std::nullopt;
    json error = {{"type", "error"}, {"status", r.status}, {"error", r.body.value("error", "refused")}};
    if (r.body.contains("code")) error["code"] = r.body["code"];
    return dump(error);
}

}  // namespace corvel::host
