#include "host/plant/plant.h"

#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include "audit/store.h"
#include "host/calendar/calendar.h"
#include "dataserver/links.h"
#include "host/net/api.h"
#include "host/net/query.h"
#include "host/station/jsonvalue.h"
#include "host/station/linkjson.h"
#include "host/station/planstate.h"
#include "host/project/projectfiles.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

namespace {

// A value's text; "" for none and for one without a text form.
std::string textValue(const Variant& v) {
    if (v.isEmpty() || v.isNull() || v.isArray()) return "";
    try {
        return v.toString();
    } catch (const std::exception&) {
        return "";
    }
}

std::string textOf(const Widget& w) {
    return textValue(stored(w, Prop::Text));
}

// "06:00" from the hours and minutes the grid shows; "??" stays as shown.
std::string startText(Corvel& c, int cell) {
    auto two = [](std::string s) { return s.size() == 1 ? "0" + s : s; };
    return two(textOf(c.Stunden(cell))) + ":" + two(textOf(c.Minuten(cell)));
}

// A target the grid shows as a number is one in JSON.
json targetOf(Corvel& c, int cell) {
    std::string text = textOf(c.Ziel(cell));
    try {
        size_t used = 0;
        double value = std::stod(text, &used);
        if (used == text.size()) return value == static_cast<long long>(value) ? json(static_cast<long long>(value)) : json(value);
    } catch (const std::exception&) {
    }
    return text;
}

// The shift the component marks as running, while it marks one (a valid plan).
json runningOf(Corvel& c) {
    int cell = c.runningCell();
    if (!cell) return nullptr;
    int next = cell % grid::cells + 1;
    return {{"day", grid::dayOf(cell)},
            {"shift", grid::shiftOf(cell)},
            {"start", startText(c, cell)},
            {"end", startText(c, next)},
            {"target", targetOf(c, cell)},
            {"on", c.shiftEnabled(cell - 1)}};
}

// What tells a changed audit file: the times and sizes of it and its WAL.
std::string fileStamp(const std::filesystem::path& file) {
    std::string stamp;
    for (const std::string& name : {file.string(), file.string() + "-wal"}) {
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) {
            stamp += "-;";
            continue;
        }
        stamp += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "/" +
                 std::to_string(st.st_size) + ";";
    }
    return stamp;
}

HttpResponse jsonAnswer(const Reply& r) {
    if (r.text) return {r.status, "application/json", *r.text, {}, {}};
    return {r.status, "application/json", dumpJson(r.body), {}, {}};
}

// The page a printer gets instead of a plan: what is wrong, in the language the
// request asks for ("de" or "en"), in both where it asks for none.
HttpResponse errorPage(int status, const std::string& language, const std::string& german, const std::string& english) {
    struct Words {
        const char *title, *heading, *back;
    };
    const Words de{"Druck", "Kein Plan zum Drucken", "Anlagenübersicht"}, en{"Print", "No plan to print", "Plant overview"};
    const bool both = language != "de" && language != "en";
    auto pick = [&](const char* Words::*w) {
        if (both) return std::string(de.*w) + " · " + en.*w;
        return std::string(language == "en" ? en.*w : de.*w);
    };
    std::string lines = both ? "  <p lang=\"de\">" + german + "</p>\n  <p lang=\"en\">" + english + "</p>\n"
                             : "  <p>" + (language == "en" ? english : german) + "</p>\n";
    std::string body =
        "<!doctype html>\n<html lang=\"" + (both ? std::string("de") : language) + "\">\n<head>\n  <meta charset=\"utf-8\">\n"
        "  <title>Corvel – " + pick(&Words::title) + "</title>\n  <link rel=\"icon\" href=\"data:,\">\n"
        "  <link rel=\"stylesheet\" href=\"/palette.css\">\n  <link rel=\"stylesheet\" href=\"/print.css\">\n</head>\n<body class=\"print-error\">\n"
        "  <h1>" + pick(&Words::heading) + "</h1>\n" + lines +
        "  <a href=\"/plant\">" + pick(&Words::back) + "</a>\n</body>\n</html>\n";
    return {status, "text/html; charset=utf-8", std::move(body), {}, {}};
}

// The machine a query names: a whole number of the project's machines.
struct MachineParameter {
    int machine = 0;
    int status = 200;     // 400: a query that does not read, no machine or not a number; 404: no such machine
    std::string problem;  // why 400
};

MachineParameter machineParameter(const std::string& query, int count) {
    QueryParameters params;
    try {
        params = queryParameters(query);
    } catch (const BadQuery& e) {
        return {0, 400, e.what()};
    }
    auto it = params.find("machine");
    if (it == params.end() || it->second.empty() || it->second.size() > 6 ||
        it->second.find_first_not_of("0123456789") != std::string::npos)
        return {0, 400, "\"machine\" must be a whole number"};
    int machine = std::stoi(it->second);
    if (machine < 1 || machine > count) return {machine, 404, ""};
    return {machine, 200, ""};
}

// The language a page asks for with lang=, else the language of the panel the request
// names; "" for neither.
std::string requestLanguage(Station& station, const HttpRequest& request, const std::string& query) {
    try {
        QueryParameters params = queryParameters(query);
        if (auto it = params.find("lang"); it != params.end()) return it->second;
        PanelName name = panelNameOf(request);
        if (name.by == PanelName::By::Nothing) return "";
        if (Panel* p = station.panelFor(name)) return p->language.current();
    } catch (const BadQuery&) {
        // a query that does not read names no language
    } catch (const Refused&) {
        // nor a panel name that does not
    }
    return "";
}

}  // namespace

// ---- conversions ---------------------------------------------------------------------

// The component's plan check as its screen shows it: the message line, shown
// while the check found a fault, with the station's words of that fault in
// every station language (the overview speaks its panel's). Without valid plan
// data the check does not run, and there is no message of it (the link tells why).
json planStateOf(Panel& p) {
    Corvel& c = p.component();
    if (!c.planValid()) return {{"clean", false}, {"valid", false}, {"message", nullptr}};
    if (!storedFlag(c.FehlerText, Prop::Visible, false)) return {{"clean", true}, {"valid", true}, {"message", ""}};
    json state = {{"clean", false}, {"valid", true}, {"message", textOf(c.FehlerText)}};
    if (std::optional<PlanFault> fault = shownFault(c)) {
        json text = json::object(), advice = json::object();
        for (const std::string& code : p.language.languages()) {
            LanguageTables words = p.language.in(code);
            text[code] = faultText(words, *fault);
            advice[code] = faultAdvice(words, *fault);
        }
        state["fault"] = {{"cell", fault->cell}, {"kind", fault->kind}, {"text", text}, {"advice", advice}};
    }
    return state;
}

json plantLinkJson(const dataserver::LinkState& state, const LanguageTables& words) {
    json link = linkJson(state, words);
    json text = json::object();
    for (const std::string& language : words.languages()) text[language] = linkText(state, words.in(language));
    link["text"] = std::move(text);
    return link;
}

json lastChangeInAudit(const std::filesystem::path& file, int machine) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    audit::StoreOptions options;
    options.readOnly = true;
    audit::AuditStore store(file.string(), options);
    audit::RowFilter filter;
    filter.machine = machine;
    filter.limit = 500;
    try {
        for (const audit::Row& row : store.rows(filter)) {
            if (row.kind != audit::kind::WriteIntent && row.kind != audit::kind::ChangedElsewhere) continue;
            std::string who = !row.operatorName.empty() ? row.operatorName : row.panel;
            return {{"who", who.empty() ? json(nullptr) : json(who)}, {"when", row.localTime()}, {"kind", row.kind}};
        }
    } catch (const std::exception& e) {
        spdlog::warn("the audit trail could not be read for the plant overview: {}", e.what());
    }
    return nullptr;
}

// ---- the plant instances ---------------------------------------------------------------

Plant::Plant(Station& station) : station_(station) {}

Plant::~Plant() { stop(); }

int Plant::machineCount() const {
    return std::max(1, static_cast<int>(numberOf(station_.variable(hostvar::machineCount), 1)));
}

void Plant::start() {
    bool made = false;
    while (makeNext()) made = true;
    // Their first controller data, as a panel's comes before its first answer.
    if (made) station_.loop_.runPosted();
}

void Plant::whenStarted(std::function<void()> then) {
    waiting_.push_back(std::move(then));
    if (making_) return;
    making_ = true;
    if (!maker_) maker_ = station_.loop_.makeTimer();
    maker_->start(std::chrono::milliseconds(0), [this] { makeInTurns(); });
}

// One instance per turn of the UI loop: what the panels asked for meanwhile runs between two.
void Plant::makeInTurns() {
    if (makeNext()) {
        maker_->start(std::chrono::milliseconds(0), [this] { makeInTurns(); });
        return;
    }
    making_ = false;
    station_.loop_.runPosted();
    std::vector<std::function<void()>> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& then : waiting) then();
}

bool Plant::makeNext() {
    Station& s = station_;
    if (!s.panels_.local() || !s.panels_.local()->running()) return false;  // not before the station, nor after it
    int machine = 1;
    while (machine <= machineCount() && instances_.count(machine)) ++machine;
    if (machine > machineCount()) return false;
    VariableStore own = s.panelVariables();
    own[machineVariable] = Variant(static_cast<int16_t>(machine));
    // Numbered below the panels: it is never one of them and no display names it.
    auto panel = s.makePanel(-machine, PanelIssue{}, std::move(own), [this, machine](Panel&) {
        if (station_.loop_.runPosted())
            station_.flush();
        else
            refresh(machine);
    });
    panel->create();
    instances_[machine] = std::move(panel);
    return true;
}

void Plant::stop() {
    if (maker_) maker_->cancel();
    for (auto& [machine, panel] : instances_) panel->destroy();
    instances_.clear();
    sent_.clear();
    // Who waited for the instances gets the overview as it is now: without them.
    making_ = false;
    std::vector<std::function<void()>> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& then : waiting) then();
}

Panel* Plant::instance(int machine) {
    auto it = instances_.find(machine);
    return it == instances_.end() || !it->second->running() ? nullptr : it->second.get();
}

void Plant::reload(int machine) {
    Panel* p = instance(machine);
    if (!p) return;
    station_.loop_.runPosted();
    p->destroy();
    p->plan.changedElsewhere.clear();
    p->create();
    station_.loop_.runPosted();
}

void Plant::forEachInstance(const std::function<void(Panel&)>& f) {
    for (auto& [machine, panel] : instances_)
        if (panel->running()) f(*panel);
}

// ---- the overview ----------------------------------------------------------------------

json Plant::lastChange(int machine) {
    const Project& project = station_.project_;
    std::filesystem::path file = project.root / project.settings.ocxName / "audit.sqlite";
    std::string stamp = fileStamp(file);
    if (stamp != auditSeen_) {
        auditSeen_ = stamp;
        lastChanges_.clear();
    }
    auto it = lastChanges_.find(machine);
    if (it == lastChanges_.end()) it = lastChanges_.emplace(machine, lastChangeInAudit(file, machine)).first;
    return it->second;
}

json Plant::entry(int machine) {
    Panel* p = instance(machine);
    // A panel asks its operator before it shows a plan changed in the controller;
    // nobody operates a plant instance, so it takes the controller's plan at once.
    if (p && !p->plan.changedElsewhere.empty()) {
        reload(machine);
        p = instance(machine);
    }
    Panel* holder = station_.authorityHolder(machine);
    std::string name = textValue(station_.variable(hostvar::machineName(machine)));
    json e = {{"machine", machine},
              {"name", name},
              {"link", nullptr},
              {"running", nullptr},
              {"plan", nullptr},
              {"pending", holder != nullptr && holder->changesPending()},
              {"authority", holder ? json(holder->displayName()) : json(nullptr)},
              {"lastChange", lastChange(machine)},
              {"changeover", station_.calendar().plantEntry(machine)},
              {"waiting", false}};
    if (!p) return e;
    p->takeDiff();  // nobody shows it: what changed is not kept for a display
    Corvel& c = p->component();
    if (station_.links_ && !c.dcsTopic.empty()) {
        e["link"] = plantLinkJson(station_.links_->linkStateOf(c.dcsTopic), station_.fallbackLanguage_);
        // The embedded table is a file of the project: named by its place there, never by the machine's path.
        projectRelative(station_.project_.root, e["link"]);
    }
    e["running"] = runningOf(c);
    e["plan"] = planStateOf(*p);
    // Until the controller's first data arrived (its first poll under way, a
    // controller that takes long to answer), the machine waits for them.
    e["waiting"] = !c.initialDataLoaded;
    return e;
}

json Plant::overview() {
    CORVEL_REQUIRE_UI_THREAD(station_.loop_);
    start();
    json machines = json::array();
    for (int machine = 1; machine <= machineCount(); ++machine) machines.push_back(entry(machine));
    json others = json::array();
    for (const auto& [key, state] : others_) others.push_back(otherEntry(key.first, state));
    return {{"machines", std::move(machines)}, {"others", std::move(others)}};
}

// ---- the plant on the broker -------------------------------------------------------------

void Plant::publishTo(std::unique_ptr<mqtt::Publisher> publisher) {
    publisher_ = std::move(publisher);
    station_.writer_.setReport([this](int machine, json e) { event(machine, std::move(e)); });
}

void Plant::event(int machine, json e) {
    if (!publisher_) return;
    e["station"] = stationName(station_.project_.settings);
    e["machine"] = machine;
    e["time"] = audit::isoTime(audit::Clock::now());
    publisher_->publishEvent(std::to_string(machine), e);
}

json Plant::otherEntry(const std::string& station, const json& state) const {
    json e = state;
    e["station"] = station;
    auto status = otherStatus_.find(station);
    const bool known = status != otherStatus_.end();
    e["online"] = known && status->second.value("state", "") == "online";
    // Browsers follow it: only a web address, never a script's.
    std::string page;
    if (known && status->second.contains("page") && status->second["page"].is_string()) page = status->second["page"];
    e["page"] = page.rfind("http://", 0) == 0 || page.rfind("https://", 0) == 0 ? json(page) : json(nullptr);
    return e;
}

void Plant::otherStation(const mqtt::PlantMessage& m) {
    CORVEL_REQUIRE_UI_THREAD(station_.loop_);
    if (m.station == stationName(station_.project_.settings)) return;
    json changed = json::array();
    if (m.machine.empty()) {
        if (m.payload.is_null())
            otherStatus_.erase(m.station);
        else
            otherStatus_[m.station] = m.payload;
        // The station's machines go on- or offline with it.
        for (const auto& [key, state] : others_)
            if (key.first == m.station) changed.push_back(otherEntry(key.first, state));
    } else if (m.payload.is_null()) {
        // An emptied retained state: the machine is served there no more.
        if (others_.erase({m.station, m.machine}))
            changed.push_back({{"station", m.station}, {"machine", m.machine}, {"gone", true}});
    } else {
        json& state = others_[{m.station, m.machine}];
        if (state == m.payload) return;
        state = m.payload;
        changed.push_back(otherEntry(m.station, state));
    }
    if (!changed.empty()) send({{"machines", json::array()}, {"others", std::move(changed)}});
}

Reply Plant::planScreen(int machine, const std::string& language) {
    CORVEL_REQUIRE_UI_THREAD(station_.loop_);
    start();
    Panel* p = instance(machine);
    if (machine < 1 || machine > machineCount() || !p)
        return refusalReply({404, code::notFound, "the plant has no machine " + std::to_string(machine)});
    // The labels' texts in the asked language; the instance keeps its own for its component.
    const std::string own = p->language.current();
    bool other = p->language.select(language) && language != own;
    json body = p->screenJson();
    if (other) {
        p->language.select(own);
        p->textsChanged = true;
    }
    body["plan"] = planStateJson(*p);
    body["machine"] = entry(machine);
    return {200, body};
}

std::string Plant::watch(Panel& panel) {
    CORVEL_REQUIRE_UI_THREAD(station_.loop_);
    watchers_.insert(panel.number);
    json all = overview();
    for (const json& e : all["machines"]) sent_[e["machine"].get<int>()] = e;
    return dumpJson(json{{"type", "plant"}, {"full", true}, {"machines", all["machines"]}, {"others", all["others"]}});
}

void Plant::unwatch(const Panel& panel) { watchers_.erase(panel.number); }

void Plant::refresh() { refresh(std::nullopt); }

void Plant::refresh(std::optional<int> only) {
    const bool watched = !watchers_.empty() && station_.broadcast_;
    if ((!watched && !publisher_) || refreshing_) return;
    refreshing_ = true;
    json changed = json::array();
    for (int machine = only.value_or(1); machine <= (only ? *only : machineCount()); ++machine) {
        json e = entry(machine);
        // The publisher sends a state only when it differs from the last one.
        if (publisher_) publisher_->publishState(std::to_string(machine), e);
        json& before = sent_[machine];
        if (!watched || e == before) continue;
        before = e;
        changed.push_back(std::move(e));
    }
    refreshing_ = false;
    if (!changed.empty()) send({{"machines", std::move(changed)}});
}

void Plant::send(json changed) {
    if (watchers_.empty() || !station_.broadcast_) return;
    changed["type"] = "plant";
    std::string message = dumpJson(changed);
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        if (!station_.panelByNumber(*it)) {
            it = watchers_.erase(it);
            continue;
        }
        station_.broadcast_(*it, message);
        ++it;
    }
}

Reply Plant::show(Panel& panel, const json& body) {
    CORVEL_REQUIRE_UI_THREAD(station_.loop_);
    try {
        if (!body.is_object()) refuse(400, code::badRequest, "the body must be a JSON object");
        int machine = static_cast<int>(wholeField(body, "machine", 1, 1000000));
        if (machine > machineCount()) refuse(404, code::notFound, "the plant has no machine " + std::to_string(machine));
        if (!panel.running()) throw notRunning();
        if (panel.planning) refuse(409, code::disabled, "the panel plans a week; leave the planning first");
        panel.lastRequest = panel.lastPress = station_.now();  // a tap of the operator's
        station_.requireNoEditInProgress(panel);
        if (panel.checkingPin) throw loginBeingChecked();
        if (panel.machine() != machine) {
            panel.own[machineVariable] = Variant(static_cast<int16_t>(machine));
            station_.recreate(panel, "machine " + std::to_string(machine) + " chosen in the plant overview");
        }
        station_.finish(panel);
        return {200, {{"ok", true}, {"machine", machine}}};
    } catch (const Refused& r) {
        return refusalReply(r);
    }
}

// ---- routes --------------------------------------------------------------------------

std::optional<HttpResponse> plantRoute(Station& station, const std::optional<std::filesystem::path>& webRoot,
                                       const HttpRequest& request, const std::string& path, const std::string& query) {
    Plant& plant = station.plant();
    auto language = [&] { return requestLanguage(station, request, query); };
    if (path == "/plant" || path == "/print") {
        if (request.method != "GET") return refusalResponse(methodNotAllowed(request.method, path));
        if (path == "/print") {
            MachineParameter m = machineParameter(query, plant.machineCount());
            if (m.status == 400)
                return errorPage(400, language(), "Die Adresse nennt keine Maschine: /print?machine=1 druckt den Plan von Maschine 1.",
                                 "The address names no machine: /print?machine=1 prints the plan of machine 1.");
            if (m.status == 404)
                return errorPage(404, language(), "Maschine " + std::to_string(m.machine) + " gibt es in dieser Anlage nicht.",
                                 "This plant has no machine " + std::to_string(m.machine) + ".");
        }
        if (!webRoot) return refusalResponse(noSuchFile(path));
        auto file = pageFile(*webRoot, path + ".html");
        if (!file) return refusalResponse(noSuchFile(path));
        return HttpResponse{200, contentTypeOf(*file), "", file, {}};
    }
    if (path != "/api/plant" && path != "/api/plant/screen" && path != "/api/plant/show") return std::nullopt;

    bool post = path == "/api/plant/show";
    if (request.method != (post ? "POST" : "GET"))
        return refusalResponse(methodNotAllowed(request.method, path));
    if (post && !sameOrigin(request.origin, request.host))
        return refusalResponse(otherSite());
    Panel* panel = nullptr;
    try {
        panel = &requestPanel(station, request);
    } catch (const Refused& r) {
        return refusalResponse(r);
    }
    if (path == "/api/plant") return jsonAnswer({200, plant.overview()});
    if (path == "/api/plant/screen") {
        MachineParameter m = machineParameter(query, plant.machineCount());
        if (m.status == 400) return refusalResponse({400, code::badRequest, m.problem});
        return jsonAnswer(plant.planScreen(m.machine, language()));
    }
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return refusalResponse(notJson());
    return jsonAnswer(plant.show(*panel, body));
}

}  // namespace corvel::host
