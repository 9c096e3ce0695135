#include "host/station/station.h"

#include "host/plant/several_stations.h"

#include <algorithm>
#include <map>
#include <random>

#include <spdlog/spdlog.h>

#include "dataserver/links.h"
#include "host/calendar/calendar.h"
#include "host/plant/plant.h"
#include "host/project/projectfiles.h"
#include "host/station/jsonvalue.h"

namespace corvel::host {

using nlohmann::json;

namespace {

dataserver::ControllerLinks* linksOf(DataServerFactory* factory) {
    return factory ? dataserver::controllerLinksOf(*factory) : nullptr;
}

}  // namespace

Station::Station(Project project, Environment platform, UiLoop& loop, ControllerCells* controller)
    : project_(std::move(project)),
      loop_(loop),
      controller_(controller),
      links_(linksOf(platform.dataServers)),
      texts_(std::make_shared<const TextTable>(project_.texts)),
      sharedStore_(openSharedStore(project_)),
      fallbackLanguage_(texts_, project_.settings.languages, project_.settings.language),
      variables_(std::make_shared<VariableStore>()),
      gate_(project_.settings.users, loop),
      // The UI thread waits for the plant's store only as long as a controller's call would.
      trail_(project_, sharedStore_, loop, panels_, metrics_.auditRowHook(),
             [this](const std::string& what) { return std::make_shared<Busy::Scope>(busy_.enter(what, "")); }),
      writer_(links_, busy_, trail_, metrics_) {
    // The panel variables live in each panel; the store holds the rest.
    for (const auto& [name, value] : project_.variables)
        if (!isPanelVariable(name)) (*variables_)[name] = value;
    Environment env = std::move(platform);
    messageBox_ = std::make_unique<PanelMessageBox>(current_);
    languageRouter_ = std::make_unique<PanelLanguage>(current_, fallbackLanguage_);
    if (env.dataServers) {
        metrics_.setLinks(links_);
        busy_.setLinks(links_);
        // The component shows its data-server message without a report; the
        // station puts the failure's full description into its error log.
        dataServers_ = std::make_unique<PanelDataServers>(
            *env.dataServers, current_, busy_, [this](const dataserver::DataServerError& e) { logDataServerFailure(e); });
        dataServers_->afterNewData = [this](Panel& p, DataServer& s) { writer_.planArrived(p, s); };
        releaseFlags_ = std::make_unique<ReleaseFlags>(*env.dataServers,
                                                       [this](const std::string& topic) { releaseChanged(topic); });
        dataServers_->releases = releaseFlags_.get();
        env.dataServers = dataServers_.get();
    }
    busy_.setSnapshot([this] {
        std::vector<Busy::PanelHealth> all;
        for (Panel& panel : panels_)
            all.push_back({panel.issued, &panel == panels_.local(), health(panel).body, topicOf(panel), panel.language});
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
    calendar_ = std::make_unique<Calendar>(*this);
    writer_.setPlanRead([this](int machine, const PlanValues& plan) { calendar_->planWritten(machine, plan); });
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
    *alive_ = false;
    loop_.setAfterPosted(nullptr);
    bool running = false;
    for (Panel& panel : panels_) running = running || panel.running();
    if (running) stop();
    calendar_->stop();
    plant_->stop();
}

// ---- life ----------------------------------------------------------------------------

void Station::start() {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    trail_.open();
    if (!panels_.local()) panels_.setLocal(addPanel("", false));
    localPanel().create();
    trail_.tellIfUnwritable(localPanel());
    calendar_->start();
    // A station on the plant's broker publishes its machines from the start: their
    // instances made one per turn of the UI loop, as for a watcher of /plant.
    if (plant_->publisher()) plant_->whenStarted([this] { plant_->refresh(); });
}

void Station::stop() {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    loop_.runPosted();
    calendar_->stop();
    for (Panel& panel : panels_) panel.destroy();
    plant_->stop();
    if (releaseFlags_) releaseFlags_->stop();
    authority_.clear();
}

std::string Station::topicOfMachine(int machine) {
    return module_->LoadIniString(dcs::machineSection(machine), "Topic", dcs::configuration, false, true);
}

std::string Station::startId() {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string id(16, '0');
    for (char& c : id) c = "0123456789abcdef"[digit(random)];
    return id;
}

std::string Station::pictureUrl(const std::string& picture) {
    return pictureUrls_.of(project_.root, picture, [this](const std::string& name) {
        return module_->pathService().ResolvePath(name);
    });
}

VariableStore Station::variables() const {
    VariableStore all = *variables_;
    if (Panel* local = panels_.local())
        for (const auto& [name, value] : local->own) all[name] = value;
    return all;
}

Variant Station::variable(const std::string& name) const {
    auto it = variables_->find(name);
    return it == variables_->end() ? Variant() : it->second;
}

// ---- request checks -----------------------------------------------------------------

void Station::requireUsable(Widget& w) {
    std::string name = w.name() + (w.index() ? "(" + std::to_string(w.index()) + ")" : "");
    if (!storedFlag(w, Prop::Visible, true)) refuse(409, code::disabled, name + " is not visible");
    if (!storedFlag(w, Prop::Enabled, true)) refuse(409, code::disabled, name + " is disabled");
}

void Station::requireNoEditInProgress(Panel& p) {
    if (p.inputOpen()) throw inputIsOpen();
    if (p.changesPending())
        refuse(409, code::changesPending,
               "the plan has changes that are neither written nor discarded; accept or discard them first");
}

// ---- events ---------------------------------------------------------------------------

Reply Station::event(const json& body) {
    Reply out = refusalReply({500, code::failed, "no answer"});
    event(localPanel(), body, "", [&out](Reply r) { out = std::move(r); }, true);
    return out;
}

void Station::event(Panel& panel, const json& body, const std::string& address, Done done, bool here) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    auto timing = metrics_.timeEvent();
    panel.lastRequest = panel.lastPress = now();
    if (!address.empty()) panel.address = address;
    Handled handled;
    try {
        if (!body.is_object()) refuse(400, code::badRequest, "an event must be a JSON object");
        std::string control = textField(body, "control");
        if (control == "Login") {
            if (!panel.running()) throw notRunning();
            login(panel, body, address, done, here);
            return;
        }
        handled = dispatch(panel, body);
    } catch (const Refused& r) {
        // Nothing changed before a refusal; after a component fault the
        // displays still get what it did change. A press refused for the authority
        // may be asked to take it over.
        Refused refusal = r;
        if (r.code == code::authority && offerTakeOver(panel, body)) refusal.extra["takeOver"] = true;
        settleAuthority(panel, false);
        finish(panel);
        done(refusalReply(refusal));
        return;
    }
    settleAuthority(panel, handled.planWritten);
    finish(panel);
    done({200, {{"ok", true}}});
}

Station::Handled Station::dispatch(Panel& panel, const json& body) {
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
    if (!panel.running()) throw notRunning();
    return (this->*(it->second))(panel, body);
}

// ---- dialogs ---------------------------------------------------------------------------

Station::Handled Station::dialog(Panel& p, const json& body) {
    if (body.is_object() && body.value("event", json()) == "Answer") return answerDialog(p, body);
    requireEvent(body, "Dialog", "OK");
    int id = static_cast<int>(wholeField(body, "id", 1, 2147483647));
    if (const Dialog* d = p.dialogs.find(id); d && d->kind == "notice")
        refuse(409, code::disabled, "a notice stays while what it tells holds; it is answered with \"Answer\"");
    if (!p.dialogs.close(id)) refuse(404, code::notFound, "no open dialog " + std::to_string(id));
    return {};
}

Station::Handled Station::answerDialog(Panel& p, const json& body) {
    int id = static_cast<int>(wholeField(body, "id", 1, 2147483647));
    std::string answer = textField(body, "answer");
    const Dialog* open = p.dialogs.find(id);
    if (!open) refuse(404, code::notFound, "no open dialog " + std::to_string(id));
    bool offered = std::any_of(open->answers.begin(), open->answers.end(),
                               [&](const DialogAnswer& a) { return a.answer == answer; });
    if (!offered) refuse(409, code::disabled, "dialog " + std::to_string(id) + " offers no answer \"" + answer + "\"");
    Dialog d = *open;
    if (d.name == writeConflictQuestion || d.name == faultyPlanQuestion) {
        if (answer != "cancel") authority_.require(p);
        return {writer_.answer(p, d, answer) == PlanWriter::Outcome::Written};
    }
    if (d.name == planChangedNotice) {
        requireNoEditInProgress(p);
        recreate(p, "reload of the plan changed in the controller");
    } else if (d.name == takeOverQuestion) {
        if (answer == "takeOver") return takeOver(p);
        p.dialogs.close(d.id);
        p.takeOverPress = nullptr;
    } else if (d.name == draftNotice) {
        if (answer == "loadDraft") loadEntry(p, d.entry);
        p.dialogs.withdraw(draftNotice);
    } else if (d.name == changeoverAlarmNotice) {
        calendar_->answerNotice(p, answer);
    } else if (d.name == idleLogoutQuestion) {
        p.dialogs.close(d.id);  // the answer was a press: the login goes on
    }
    return {};
}

// ---- method calls and the controller -----------------------------------------------------

Reply Station::call(Panel& panel, const json& body) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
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
        if (!panel.running()) throw notRunning();
        // A method may open an input or change the plan: it needs the machine.
        authority_.require(panel);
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
    CORVEL_REQUIRE_UI_THREAD(loop_);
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
    CORVEL_REQUIRE_UI_THREAD(loop_);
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
