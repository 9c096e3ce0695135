#include "host/station/station.h"

#include <algorithm>
#include <map>
#include <random>

#include <spdlog/spdlog.h>

#include "dataserver/links.h"
#include "host/station/jsonvalue.h"
#include "host/station/linkjson.h"
#include "host/station/planstate.h"
#include "host/threads/pinchecker.h"
#include "host/plant/plant.h"
#include "host/project/projectfiles.h"
#include "platform/version.h"

namespace corvel::host {

using nlohmann::json;

Station::Station(Project project, Environment platform, UiLoop& loop, ControllerCells* controller)
    : project_(std::move(project)),
      loop_(loop),
      controller_(controller),
      texts_(std::make_shared<const TextTable>(project_.texts)),
      fallbackLanguage_(texts_, project_.settings.languages, project_.settings.language),
      variables_(std::make_shared<VariableStore>()),
      pins_(std::make_unique<PinChecker>()) {
    // The panel variables live in each panel; the store holds the rest.
    for (const auto& [name, value] : project_.variables)
        if (!isPanelVariable(name)) (*variables_)[name] = value;
    Environment env = std::move(platform);
    messageBox_ = std::make_unique<PanelMessageBox>(current_);
    languageRouter_ = std::make_unique<PanelLanguage>(current_, fallbackLanguage_);
    if (env.dataServers) {
        links_ = dataserver::controllerLinksOf(*env.dataServers);
        metrics_.setLinks(links_);
        busy_.setLinks(links_);
        // The component shows its data-server message without a report; the
        // station puts the failure's full description into its error log.
        dataServers_ = std::make_unique<PanelDataServers>(
            *env.dataServers, current_, busy_, [this](const dataserver::DataServerError& e) {
                if (module_)
                    module_->ErrMessage(static_cast<double>(e.number()), e.description(), e.source(),
                                        "DataServer." + e.reason().operation);
            });
        dataServers_->afterNewData = [this](Panel& p, DataServer& s) { planArrived(p, s); };
        env.dataServers = dataServers_.get();
    }
    busy_.setSnapshot([this] {
        std::vector<Busy::PanelHealth> all;
        for (auto& [number, panel] : panels_) all.push_back({panel->token, panel.get() == local_, health(*panel).body});
        return all;
    });
    env.messageBox = messageBox_.get();
    env.language = languageRouter_.get();
    env.createProcessVariables = [store = variables_, current = &current_] {
        return std::make_unique<PanelVariables>(store, *current);
    };
    env.ownFileName = project_.settings.ocxName;
    module_ = std::make_unique<MGlobal>(std::move(env));
    plant_ = std::make_unique<Plant>(*this);
    loop_.setAfterPosted([this] { flush(); });
    if (links_) {
        // Any thread: the station log only.
        links_->setFailureListener([](const dataserver::FailureReason& r) {
            spdlog::warn("data server {} \"{}\" failed: {}", r.operation, r.item, r.description);
        });
        // Posted to this thread; the displays get it with the flush after the posted work.
        links_->setLinkListener([this, alive = std::weak_ptr<bool>(alive_)](const dataserver::LinkState& s) {
            if (alive.lock()) linkChanged(s);
        });
    }
}

// The listeners stay with the factory (which may end first): they hold nothing of
// the station but what alive_ guards.
Station::~Station() {
    pins_.reset();
    trailReader_.reset();
    *alive_ = false;
    loop_.setAfterPosted(nullptr);
    bool running = false;
    for (auto& [number, panel] : panels_) running = running || panel->running();
    if (running) stop();
    plant_->stop();
}

// ---- life ----------------------------------------------------------------------------

void Station::start() {
    openTrail();
    if (!local_) local_ = &addPanel();
    local_->create();
}

void Station::stop() {
    loop_.runPosted();
    for (auto& [number, panel] : panels_) panel->destroy();
    plant_->stop();
    authority_.clear();
}

void Station::recreate(Panel& panel, const std::string& why) {
    spdlog::info("panel {}: re-creating the component: {}", panel.number, why);
    // Work queued for the old instance (its data-server notifications) runs first.
    loop_.runPosted();
    releaseAuthority(panel);
    // The new instance takes over the controller's plan: nothing differs, nothing is marked.
    panel.changedElsewhere.clear();
    panel.notTaken.clear();
    panel.dialogs.withdraw(planChangedNotice);
    panel.destroy();
    panel.create();
    send(panel, {{"type", "snapshot"}, {"screen", screenBody(panel)}});
}

// ---- displays ---------------------------------------------------------------------

void Station::setBroadcast(std::function<void(const std::string&)> sink) {
    setPanelBroadcast([this, sink = std::move(sink)](int panel, const std::string& m) {
        if (local_ && panel == local_->number) sink(m);
    });
}

void Station::send(Panel& panel, const json& message) {
    if (broadcast_) broadcast_(panel.number, message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Station::finish() {
    loop_.runPosted();
    flush();
}

void Station::finish(Panel& first) {
    loop_.runPosted();
    flushPanel(first);
    plant_->refresh();
    // The other panels' displays get what changed for them (the authority's
    // notice) right after this answer, so it waits for none of them.
    if (panels_.size() > 1)
        loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) flush();
        });
}

void Station::flush() {
    for (auto& [number, panel] : panels_) flushPanel(*panel);
    plant_->refresh();
}

void Station::flushPanel(Panel& panel) {
    showPlanNotice(panel);
    json diff = panel.takeDiff();
    auto extend = [&diff](const char* key, json value) {
        if (diff.is_null()) diff = {{"type", "diff"}, {"controls", json::array()}};
        diff[key] = std::move(value);
    };
    json authority = authorityOf(panel);
    if (authority != panel.authoritySent) {
        extend("authority", authority);
        panel.authoritySent = std::move(authority);
    }
    // The link is built again only when it changed, or the panel's machine or language did.
    std::string linkFor = topicOf(panel) + "|" + panel.language.current();
    if (panel.linkStale || linkFor != panel.linkFor) {
        panel.linkStale = false;
        panel.linkFor = std::move(linkFor);
        json link = linkOf(panel);
        if (link != panel.linkSent) {
            extend("link", link);
            panel.linkSent = std::move(link);
        }
    }
    json plan = planStateJson(panel);
    if (plan != panel.planSent) {
        extend("plan", plan);
        panel.planSent = std::move(plan);
    }
    json marked = markedControls(panel);
    if (marked != panel.markedSent) {
        if (diff.is_null()) diff = {{"type", "diff"}, {"controls", json::array()}};
        diff["marked"] = marked;
        panel.markedSent = std::move(marked);
    }
    // The notice of an unfinished write comes and goes with the next write.
    json notice = trailNotice(panel);
    if (notice != panel.trailNoticeSent) {
        if (diff.is_null()) diff = {{"type", "diff"}, {"controls", json::array()}};
        diff["trailNotice"] = notice;
        panel.trailNoticeSent = std::move(notice);
    }
    if (!diff.is_null()) send(panel, diff);
}

std::string Station::topicOf(Panel& panel) { return panel.running() ? panel.component().dcsTopic : ""; }

json Station::linkOf(Panel& panel) {
    std::string topic = topicOf(panel);
    if (!links_ || topic.empty()) return nullptr;
    try {
        return linkJson(links_->linkStateOf(topic), panel.language.current());
    } catch (const PlatformError&) {
        return nullptr;  // a topic no back end holds: the component reports it
    }
}

void Station::linkChanged(const dataserver::LinkState& state) {
    spdlog::info("controller {} ({}): {}", state.controller, state.backend, state.text("en"));
    for (auto& [number, panel] : panels_) {
        const std::string topic = topicOf(*panel);
        bool holds = state.topics.empty() ||
                     std::find(state.topics.begin(), state.topics.end(), topic) != state.topics.end();
        if (holds) panel->linkStale = true;
    }
}

std::string Station::startId() {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string id(16, '0');
    for (char& c : id) c = "0123456789abcdef"[digit(random)];
    return id;
}

json Station::panelKeys(Panel& panel) {
    return {{"panel", panel.number},
            {"accessLevel", panel.accessLevel()},
            {"operator", panel.operatorName ? json(*panel.operatorName) : json(nullptr)},
            {"machine", panel.machine()},
            {"authority", authorityOf(panel)},
            {"link", linkOf(panel)},
            {"marked", markedControls(panel)},
            {"trailNotice", trailNotice(panel)},
            {"plan", planStateJson(panel)},
            {"started", started_}};
}

std::string Station::snapshotMessage(Panel& panel) {
    if (!panel.running()) return json{{"type", "error"}, {"error", "the station is not running"}}.dump();
    flush();
    json message = {{"type", "snapshot"}, {"screen", screen(panel).body}};
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Station::pictureUrl(const std::string& picture) {
    return projectPictureUrl(project_.root, picture, [this](const std::string& name) {
        return module_->pathService().ResolvePath(name);
    });
}

VariableStore Station::variables() const {
    VariableStore all = *variables_;
    if (local_)
        for (const auto& [name, value] : local_->own) all[name] = value;
    return all;
}

Variant Station::variable(const std::string& name) const {
    auto it = variables_->find(name);
    return it == variables_->end() ? Variant() : it->second;
}

// ---- reading ----------------------------------------------------------------------

Reply Station::health(Panel& panel) {
    json machines = json::object();
    for (const auto& [machine, number] : authority_)
        if (Panel* holder = panelByNumber(number)) machines[std::to_string(machine)] = holder->displayName();
    json body = panelKeys(panel);
    body.update({{"status", "ok"},
                 {"version", version},
                 {"backend", project_.settings.backend},
                 {"language", panel.language.current()},
                 {"startPage", project_.settings.startPage},
                 {"navigations", panel.navigations},
                 {"panels", {{"count", panels_.size()}, {"max", project_.settings.maxPanels}, {"authority", machines}}},
                 {"busy", false}});
    // Every controller's link, in the panel's language; the panel's own is "link".
    json links = json::array();
    if (links_)
        for (const auto& s : links_->linkStates()) links.push_back(linkJson(s, panel.language.current()));
    body["links"] = std::move(links);
    // Presets that could not be read lock their quantities: the station runs, but not fully.
    if (panel.running() && !panel.component().presetsProblem.empty()) {
        body["status"] = "degraded";
        body["reason"] = "presets unreadable: " + panel.component().presetsProblem;
    }
    return {200, body};
}

Reply Station::screen(Panel& panel) {
    if (!panel.running()) return refusalReply({503, code::unavailable, "the station is not running"});
    flush();
    return {200, screenBody(panel)};
}

// GET /api/screen: the panel's own keys, then the screen's text kept since its last change,
// so that a steady screen is not built and dumped again for every request.
Reply Station::servedScreen(Panel& panel) {
    if (!panel.running()) return refusalReply({503, code::unavailable, "the station is not running"});
    flush();
    json keys = panelKeys(panel);
    rememberSent(panel, keys);
    std::shared_ptr<const std::string> screen = panel.servedScreen();
    std::string text = keys.dump(-1, ' ', false, json::error_handler_t::replace);
    text.back() = ',';
    text.append(*screen, 1, std::string::npos);
    return {200, json::object(), std::make_shared<const std::string>(std::move(text))};
}

json Station::screenBody(Panel& panel) {
    json body = panelKeys(panel);
    rememberSent(panel, body);
    body.update(panel.screenJson());
    return body;
}

void Station::rememberSent(Panel& panel, const json& keys) {
    panel.authoritySent = keys["authority"];
    panel.linkSent = keys["link"];
    panel.markedSent = keys["marked"];
    panel.trailNoticeSent = keys["trailNotice"];
    panel.planSent = keys["plan"];
}

// ---- request checks -----------------------------------------------------------------

void Station::requireUsable(Widget& w) {
    std::string name = w.name() + (w.index() ? "(" + std::to_string(w.index()) + ")" : "");
    if (!storedFlag(w, Prop::Visible, true)) refuse(409, code::disabled, name + " is not visible");
    if (!storedFlag(w, Prop::Enabled, true)) refuse(409, code::disabled, name + " is disabled");
}

void Station::requireNoEditInProgress(Panel& p) {
    if (p.inputOpen()) refuse(409, code::inputOpen, "an input is open; close it first");
    if (p.changesPending())
        refuse(409, code::changesPending,
               "the plan has changes that are neither written nor discarded; accept or discard them first");
}

// ---- events ---------------------------------------------------------------------------

Reply Station::event(const json& body) {
    Reply out{500, {{"error", "no answer"}}};
    event(*local_, body, "", [&out](Reply r) { out = std::move(r); }, true);
    return out;
}

void Station::event(Panel& panel, const json& body, const std::string& address, Done done, bool here) {
    auto timing = metrics_.timeEvent();
    panel.lastRequest = panel.lastPress = now();
    if (!address.empty()) panel.address = address;
    try {
        if (!body.is_object()) refuse(400, code::badRequest, "an event must be a JSON object");
        std::string control = textField(body, "control");
        if (control == "Login") {
            if (!panel.running()) refuse(503, code::unavailable, "the station is not running");
            login(panel, body, address, done, here);
            return;
        }
        wrote_ = false;
        dispatch(panel, body);
    } catch (const Refused& r) {
        // Nothing changed before a refusal; after a component fault the
        // displays still get what it did change.
        settleAuthority(panel, false);
        finish(panel);
        done(refusalReply(r));
        return;
    }
    settleAuthority(panel, wrote_);
    finish(panel);
    done({200, {{"ok", true}}});
}

void Station::dispatch(Panel& panel, const json& body) {
    static const std::map<std::string, Handler> handlers = {
        {"Stunden", &Station::gridPress},       {"Minuten", &Station::gridPress},
        {"Sollwert", &Station::gridPress},      {"Ziel", &Station::gridPress},
        {"SchichtAuffuellen", &Station::fillClick}, {"ZielAuffuellen", &Station::fillClick},
        {"Fußzeile", &Station::footerKey},      {"Eingabemaske", &Station::keypad},
        {"IniEingabe", &Station::parameterInput}, {"Header", &Station::header},
        {"Dialog", &Station::dialog},           {"Logout", &Station::logout},
        {"Verlauf", &Station::loadVersion},
    };
    std::string control = textField(body, "control");
    auto it = handlers.find(control);
    if (it == handlers.end()) refuse(400, code::badRequest, "unknown control \"" + control + "\"");
    if (!panel.running()) refuse(503, code::unavailable, "the station is not running");
    (this->*(it->second))(panel, body);
}

void Station::dialog(Panel& p, const json& body) {
    if (body.is_object() && body.value("event", json()) == "Answer") return answerDialog(p, body);
    requireEvent(body, "Dialog", "OK");
    int id = static_cast<int>(wholeField(body, "id", 1, 2147483647));
    if (const Dialog* d = p.dialogs.find(id); d && d->kind == "notice")
        refuse(409, code::disabled, "a notice stays while what it tells holds; it is answered with \"Answer\"");
    if (!p.dialogs.close(id)) refuse(404, code::notFound, "no open dialog " + std::to_string(id));
}

// ---- method calls and the controller -----------------------------------------------------

Reply Station::call(Panel& panel, const json& body) {
    panel.lastRequest = panel.lastPress = now();
    try {
        if (!body.is_object() || !body.contains("method") || !body.at("method").is_string())
            refuse(400, code::badRequest, "a call needs \"method\" (a string) and \"args\" (a list)");
        std::vector<Variant> args;
        if (body.contains("args")) {
            if (!body.at("args").is_array()) refuse(400, code::badRequest, "\"args\" must be a list");
            for (const json& a : body.at("args")) {
                try {
                    args.push_back(toVariant(a));
                } catch (const std::invalid_argument& e) {
                    refuse(400, code::badRequest, std::string("an argument is not a single value: ") + e.what());
                }
            }
        }
        if (!panel.running()) refuse(503, code::unavailable, "the station is not running");
        // A method may open an input or change the plan: it needs the machine.
        requireAuthority(panel);
        std::string method = body.at("method").get<std::string>();
        bool pending = panel.changesPending();
        try {
            panel.run(method.c_str(), [&] {
                try {
                    panel.component().Invoke(method, std::move(args));
                } catch (const PlatformError& e) {
                    refuse(400, code::badRequest, method + ": " + e.description());
                }
            });
        } catch (const Refused&) {
            settleAuthority(panel, false);
            finish();
            throw;
        }
        settleAuthority(panel, pending && !panel.changesPending());
    } catch (const Refused& r) {
        return refusalReply(r);
    }
    finish();
    return {200, {{"ok", true}}};
}

Reply Station::readController(const std::string& item) {
    if (!controller_)
        return refusalReply({409, code::backend, "the controller table is only readable with the embedded back end"});
    if (item.empty()) return refusalReply({400, code::badRequest, "\"item\" is missing"});
    try {
        json values = json::array();
        for (const auto& v : controller_->read(item)) values.push_back(toJson(v));
        return {200, {{"item", item}, {"values", std::move(values)}}};
    } catch (const PlatformError& e) {
        return refusalReply({e.number() == err::InvalidCall ? 400 : 500,
                             e.number() == err::InvalidCall ? code::badRequest : code::failed, e.description()});
    }
}

Reply Station::writeController(const json& body) {
    if (!controller_)
        return refusalReply({409, code::backend, "the controller table can only be set with the embedded back end"});
    if (!body.is_object() || !body.contains("item") || !body.at("item").is_string() || !body.contains("values") ||
        !body.at("values").is_array())
        return refusalReply({400, code::badRequest, "a controller write needs \"item\" (a string) and \"values\" (a list)"});
    std::vector<Variant> values;
    for (const json& v : body.at("values")) {
        if (!v.is_number() && !v.is_boolean())
            return refusalReply({400, code::badRequest, "controller values must be numbers"});
        values.push_back(toVariant(v));
    }
    try {
        controller_->write(body.at("item").get<std::string>(), values);
    } catch (const PlatformError& e) {
        // A bad item or value is the request's fault; a table that cannot be written is ours.
        bool ours = e.number() != err::InvalidCall;
        if (ours) spdlog::error("controller write failed: {}", e.description());
        return refusalReply({ours ? 500 : 400, ours ? code::failed : code::badRequest, e.description()});
    }
    finish();
    return {200, {{"ok", true}}};
}

}  // namespace corvel::host
