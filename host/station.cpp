#include "host/station.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include <spdlog/spdlog.h>

#include "host/jsonvalue.h"
#include "host/projectfiles.h"

namespace corvel::host {

using nlohmann::json;

namespace {

constexpr const char* accessLevelVariable = hostvar::accessLevel;
constexpr const char* machineVariable = hostvar::currentMachine;
constexpr const char* machineCountVariable = hostvar::machineCount;
constexpr size_t maxPinLength = 64;

// A property as stored, without the failure injection of Widget::get.
Variant stored(const Widget& w, Prop p, int sub = 0) {
    auto it = w.properties().find({p, sub});
    return it == w.properties().end() ? Variant() : it->second;
}

bool storedFlag(const Widget& w, Prop p, bool fallback, int sub = 0) {
    Variant v = stored(w, p, sub);
    if (v.isEmpty()) return fallback;
    return v.tryToBool().value_or(fallback);
}

// A limit the component wrote as text ("23"); none when it is empty or no number.
std::optional<double> limitOf(const Variant& v) {
    if (v.isEmpty()) return std::nullopt;
    if (!v.isString()) return v.tryToDouble();
    const std::string& s = *v.stringIf();
    const char* begin = s.c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    while (*end == ' ') ++end;
    if (*end != '\0' || !std::isfinite(d)) return std::nullopt;
    return d;
}

// A request the station does not carry out: HTTP status and reason.
struct Refused {
    int status;
    std::string message;
    std::string code = {};  // stable name of the reason, for the page's own words
};

[[noreturn]] void refuse(int status, const std::string& message, const std::string& code = {}) {
    throw Refused{status, message, code};
}

// Changes with every start, so a display that reconnects can tell a restarted station.
std::string startId() {
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string id(16, '0');
    for (char& c : id) c = "0123456789abcdef"[digit(random)];
    return id;
}

double numberOf(const Variant& v, double fallback) {
    return v.isEmpty() ? fallback : v.tryToDouble().value_or(fallback);
}

}  // namespace

Station::Station(Project project, Environment platform, UiLoop& loop, ControllerCells* controller)
    : project_(std::move(project)),
      loop_(loop),
      controller_(controller),
      language_(project_.texts, project_.settings.languages, project_.settings.language),
      variables_(std::make_shared<VariableStore>(project_.variables)),
      login_(project_.settings.users),
      started_(startId()) {
    Environment env = std::move(platform);
    env.messageBox = &dialogs_;
    env.language = &language_;
    env.createProcessVariables = [store = variables_] { return std::make_unique<StoreVariables>(store); };
    env.ownFileName = project_.settings.ocxName;
    module_ = std::make_unique<MGlobal>(std::move(env));
    timer_ = loop_.makeTimer();
    loop_.setAfterPosted([this] { flush(); });
}

Station::~Station() {
    loop_.setAfterPosted(nullptr);
    if (corvel_) stop();
}

// ---- the component's life -----------------------------------------------------

template <class F>
void Station::run(const char* what, F&& f) {
    // The component traps its own failures; anything that still escapes is a
    // fault of the station's request, not a reason to stop the station.
    try {
        f();
    } catch (const std::exception& e) {
        spdlog::error("{} failed: {}", what, e.what());
        throw Refused{500, std::string(what) + " failed: " + e.what()};
    }
}

ScreenView::Resolvers Station::resolvers() {
    return {
        [this](const std::string& key) { return language_.text(key); },
        [this](int number, int key) { return language_.footerText(number, key); },
        [this](const std::string& picture) { return pictureUrl(picture); },
        [this] {
            return json{{"languages", language_.languages()},
                        {"language", language_.current()},
                        {"machine", corvel_->currentMachine},
                        {"machineName", corvel_->machineName}};
        },
    };
}

void Station::createComponent() {
    corvel_ = std::make_unique<Corvel>(*module_);
    Widget& timer = corvel_->Timer;
    timerEnabled_ = storedFlag(timer, Prop::Enabled, false);
    timerInterval_ = static_cast<int32_t>(numberOf(stored(timer, Prop::Interval), 1000));
    corvel_->screen().setWriteObserver(
        [this](Widget& w, Prop p, int, const Variant& v) { timerWritten(w, p, v); });
    // The timer runs from creation on, as its design-time Enabled says.
    if (timerEnabled_) armTimer();
    auto step = [this](const char* what, auto f) {
        try {
            f();
        } catch (const std::exception& e) {
            spdlog::error("{} failed: {}", what, e.what());
        }
    };
    step("UserControl_Initialize", [this] { corvel_->UserControl_Initialize(); });
    step("UserControl_Resize", [this] { corvel_->UserControl_Resize(); });
    step("UserControl_Show", [this] { corvel_->UserControl_Show(); });
    view_ = std::make_unique<ScreenView>(resolvers());
    view_->controls(corvel_->screen());
    corvel_->screen().takeChanges();
    spdlog::info("component created for machine {} ({}), access level {}", corvel_->currentMachine,
                 corvel_->machineName, corvel_->accessLevel);
}

void Station::destroyComponent() {
    if (!corvel_) return;
    try {
        corvel_->UserControl_Terminate();
    } catch (const std::exception& e) {
        spdlog::error("UserControl_Terminate failed: {}", e.what());
    }
    ++timerGeneration_;
    timer_->cancel();
    timerEnabled_ = false;
    view_.reset();
    corvel_.reset();
}

void Station::start() {
    if (!corvel_) createComponent();
}

void Station::stop() {
    loop_.runPosted();
    destroyComponent();
}

void Station::recreate(const std::string& why) {
    spdlog::info("re-creating the component: {}", why);
    // Work queued for the old instance (its data-server notifications) runs first.
    loop_.runPosted();
    destroyComponent();
    createComponent();
    broadcast({{"type", "snapshot"}, {"screen", screenJson()}});
}

// ---- the container timer -----------------------------------------------------------

void Station::timerWritten(Widget& w, Prop p, const Variant& v) {
    if (!corvel_ || &w != &corvel_->Timer) return;
    if (p == Prop::Enabled) {
        timerEnabled_ = storedFlag(w, Prop::Enabled, false);
        if (timerEnabled_)
            armTimer();
        else
            timer_->cancel();
    } else if (p == Prop::Interval) {
        timerInterval_ = static_cast<int32_t>(numberOf(v, timerInterval_));
        if (timerEnabled_) armTimer();
    }
}

void Station::armTimer() {
    if (timerInterval_ <= 0) {
        timer_->cancel();
        return;
    }
    unsigned generation = timerGeneration_;
    timer_->start(std::chrono::milliseconds(timerInterval_), [this, generation] { tick(generation); });
}

void Station::tick(unsigned generation) {
    if (generation != timerGeneration_ || !corvel_) return;
    // A timer keeps firing while it is enabled; the component's own stop and
    // start inside the tick restart the interval.
    if (timerEnabled_) armTimer();
    try {
        run("Timer_Timer", [this] { corvel_->Timer_Timer(); });
    } catch (const Refused&) {
    }
    finish();
}

// ---- displays ---------------------------------------------------------------------

void Station::broadcast(const json& message) {
    if (broadcast_) broadcast_(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Station::finish() {
    loop_.runPosted();
    flush();
}

void Station::flush() {
    if (!corvel_ || !view_) return;
    json controls = view_->changes(corvel_->screen(), textsChanged_);
    textsChanged_ = false;
    bool dialogsChanged = dialogs_.takeChanged();
    if (controls.empty() && !dialogsChanged) return;
    json message = {{"type", "diff"}, {"controls", std::move(controls)}};
    if (dialogsChanged) message["dialogs"] = dialogs_.toJson();
    broadcast(message);
}

json Station::screenJson() {
    const Widget& uc = corvel_->UserControl;
    float twips = module_->twipsPerPixelX > 0 ? module_->twipsPerPixelX : module_->env().twipsPerPixelX;
    dialogs_.takeChanged();
    return {{"width", toJson(stored(uc, Prop::Width))},
            {"height", toJson(stored(uc, Prop::Height))},
            {"twipsPerPixel", toJson(Variant(static_cast<double>(twips)))},
            {"resolution", module_->resolution},
            {"accessLevel", corvel_->accessLevel},
            {"operator", operatorName_ ? json(*operatorName_) : json(nullptr)},
            {"started", started_},
            {"controls", view_->controls(corvel_->screen())},
            {"dialogs", dialogs_.toJson()}};
}

std::string Station::snapshotMessage() {
    if (!corvel_) return json{{"type", "error"}, {"error", "the station is not running"}}.dump();
    flush();
    json message = {{"type", "snapshot"}, {"screen", screenJson()}};
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Station::pictureUrl(const std::string& picture) {
    return projectPictureUrl(project_.root, picture, [this](const std::string& name) {
        return module_->pathService().ResolvePath(name);
    });
}

// ---- reading ----------------------------------------------------------------------

Reply Station::health() {
    json body = {{"status", "ok"},
                 {"machine", corvel_ ? corvel_->currentMachine : 0},
                 {"accessLevel", corvel_ ? corvel_->accessLevel : 0},
                 {"backend", project_.settings.backend},
                 {"language", language_.current()},
                 {"startPage", project_.settings.startPage},
                 {"navigations", navigations_},
                 {"started", started_}};
    // Presets that could not be read lock their quantities: the station runs, but not fully.
    if (corvel_ && !corvel_->presetsProblem.empty()) {
        body["status"] = "degraded";
        body["reason"] = "presets unreadable: " + corvel_->presetsProblem;
    }
    return {200, body};
}

Reply Station::screen() {
    if (!corvel_) return {503, {{"error", "the station is not running"}}};
    flush();
    return {200, screenJson()};
}

// ---- request checks -----------------------------------------------------------------

namespace {

const json& field(const json& body, const char* name) {
    if (!body.contains(name)) refuse(400, std::string("\"") + name + "\" is missing");
    return body.at(name);
}

std::string textField(const json& body, const char* name) {
    const json& v = field(body, name);
    if (!v.is_string()) refuse(400, std::string("\"") + name + "\" must be a string");
    return v.get<std::string>();
}

bool isWhole(const json& v) {
    if (v.is_number_integer()) return true;
    return v.is_number_float() && std::isfinite(v.get<double>()) && v.get<double>() == std::floor(v.get<double>());
}

long long wholeField(const json& body, const char* name, long long lo, long long hi) {
    const json& v = field(body, name);
    if (!isWhole(v) || v.get<double>() < static_cast<double>(lo) || v.get<double>() > static_cast<double>(hi))
        refuse(400, std::string("\"") + name + "\" must be a whole number from " + std::to_string(lo) +
                        " to " + std::to_string(hi));
    return static_cast<long long>(v.get<double>());
}

double numberField(const json& body, const char* name) {
    const json& v = field(body, name);
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        refuse(400, std::string("\"") + name + "\" must be a number");
    return v.get<double>();
}

}  // namespace


void Station::requireEvent(const json& body, const char* control, const char* event) {
    if (textField(body, "event") != event)
        refuse(400, std::string("control ") + control + " has no event \"" + body.at("event").get<std::string>() + "\"");
}

void Station::requireUsable(Widget& w) {
    std::string name = w.name() + (w.index() ? "(" + std::to_string(w.index()) + ")" : "");
    if (!storedFlag(w, Prop::Visible, true)) refuse(409, name + " is not visible", "disabled");
    if (!storedFlag(w, Prop::Enabled, true)) refuse(409, name + " is disabled", "disabled");
}

void Station::requireNoEditInProgress() {
    if (storedFlag(corvel_->Eingabemaske, Prop::Active, false) ||
        storedFlag(corvel_->IniEingabe, Prop::Active, false))
        refuse(409, "an input is open; close it first", "input-open");
    if (corvel_->changesPending || corvel_->confirmKeysActive)
        refuse(409, "the plan has changes that are neither written nor discarded; accept or discard them first",
               "changes-pending");
}

// ---- events ---------------------------------------------------------------------------

Reply Station::event(const json& body) {
    static const std::map<std::string, Handler> handlers = {
        {"Stunden", &Station::gridPress},       {"Minuten", &Station::gridPress},
        {"Sollwert", &Station::gridPress},      {"Ziel", &Station::gridPress},
        {"SchichtAuffuellen", &Station::fillClick}, {"ZielAuffuellen", &Station::fillClick},
        {"Fußzeile", &Station::footerKey},      {"Eingabemaske", &Station::keypad},
        {"IniEingabe", &Station::parameterInput}, {"Header", &Station::header},
        {"Dialog", &Station::dialog},           {"Login", &Station::login},
        {"Logout", &Station::logout},
    };
    try {
        if (!body.is_object()) refuse(400, "an event must be a JSON object");
        std::string control = textField(body, "control");
        auto it = handlers.find(control);
        if (it == handlers.end()) refuse(400, "unknown control \"" + control + "\"");
        if (!corvel_) refuse(503, "the station is not running");
        (this->*(it->second))(body);
    } catch (const Refused& r) {
        // Nothing changed before a refusal; after a component fault the
        // displays still get what it did change.
        finish();
        json error = {{"error", r.message}};
        if (!r.code.empty()) error["code"] = r.code;
        return {r.status, std::move(error)};
    }
    finish();
    return {200, {{"ok", true}}};
}

void Station::gridPress(const json& body) {
    using Press = void (Corvel::*)(int16_t, int16_t, int16_t, float, float);
    static const std::map<std::string, Press> presses = {
        {"Stunden", &Corvel::Stunden_MouseDown},
        {"Minuten", &Corvel::Minuten_MouseDown},
        {"Sollwert", &Corvel::Sollwert_MouseDown},
        {"Ziel", &Corvel::Ziel_MouseDown},
    };
    std::string control = body.at("control").get<std::string>();
    requireEvent(body, control.c_str(), "MouseDown");
    auto index = static_cast<int16_t>(wholeField(body, "index", 1, grid::cells));
    auto button = static_cast<int16_t>(body.contains("button") ? wholeField(body, "button", 1, 4) : 1);
    auto shift = static_cast<int16_t>(body.contains("shift") ? wholeField(body, "shift", 0, 7) : 0);
    float x = body.contains("x") ? static_cast<float>(numberField(body, "x")) : 0.0f;
    float y = body.contains("y") ? static_cast<float>(numberField(body, "y")) : 0.0f;
    requireUsable(corvel_->screen().find(control, index));
    run((control + "_MouseDown").c_str(),
        [&] { ((*corvel_).*(presses.at(control)))(index, button, shift, x, y); });
}

void Station::fillClick(const json& body) {
    std::string control = body.at("control").get<std::string>();
    requireEvent(body, control.c_str(), "Click");
    requireUsable(corvel_->screen().find(control));
    if (control == "SchichtAuffuellen")
        run("SchichtAuffuellen_Click", [&] { corvel_->SchichtAuffuellen_Click(); });
    else
        run("ZielAuffuellen_Click", [&] { corvel_->ZielAuffuellen_Click(); });
}

void Station::footerKey(const json& body) {
    requireEvent(body, "Fußzeile", "TasteClick");
    int key = static_cast<int>(wholeField(body, "key", 1, footer::keyCount));
    if (!storedFlag(corvel_->Fußzeile, Prop::KeyEnabled, false, key))
        refuse(409, "footer key " + std::to_string(key) + " is disabled", "disabled");
    bool switchesMachine = key == footer::nextMachineKey && numberOf(variable(machineCountVariable), 0) > 1;
    if (switchesMachine) requireNoEditInProgress();
    // Key 11 is the discard key only while the confirm keys are armed; the
    // handler may disarm them, so the state before the press decides.
    bool confirming = corvel_->confirmKeysActive;
    run("Fußzeile_TasteClick", [&] { corvel_->Fußzeile_TasteClick(static_cast<int16_t>(key)); });
    if (key == footer::loginKey) dialogs_.openLogin();
    if (switchesMachine) switchMachine();
    if (key == footer::discardKey && !confirming) navigate();
}

Variant Station::variable(const std::string& name) const {
    auto it = variables_->find(name);
    return it == variables_->end() ? Variant() : it->second;
}

void Station::switchMachine() {
    int count = static_cast<int>(numberOf(variable(machineCountVariable), 1));
    int current = static_cast<int>(numberOf(variable(machineVariable), 1));
    int next = current >= 1 && current < count ? current + 1 : 1;
    (*variables_)[machineVariable] = Variant(static_cast<int16_t>(next));
    recreate("machine " + std::to_string(next));
}

void Station::navigate() {
    ++navigations_;
    spdlog::info("operator leaves for the start page {}", project_.settings.startPage);
    broadcast({{"type", "navigate"}, {"url", project_.settings.startPage}});
}

void Station::keypad(const json& body) {
    std::string event = textField(body, "event");
    if (event != "EingabeAenderung" && event != "Eingabefertig")
        refuse(400, "control Eingabemaske has no event \"" + event + "\"");
    if (!storedFlag(corvel_->Eingabemaske, Prop::Active, false)) refuse(409, "the input mask is not open");
    if (event == "Eingabefertig") {
        run("Eingabemaske_Eingabefertig", [&] { corvel_->Eingabemaske_Eingabefertig(); });
        return;
    }
    double value = numberField(body, "value");
    if (value != std::floor(value)) refuse(422, formatGeneral(value) + " is not a whole number");
    auto lower = limitOf(stored(corvel_->Pseudo, Prop::LowerLimit));
    auto upper = limitOf(stored(corvel_->Pseudo, Prop::UpperLimit));
    if (lower && value < *lower)
        refuse(422, formatGeneral(value) + " is below the lower limit " + formatGeneral(*lower));
    if (upper && value > *upper)
        refuse(422, formatGeneral(value) + " is above the upper limit " + formatGeneral(*upper));
    if (std::fabs(value) > 2147483647.0) refuse(422, formatGeneral(value) + " is too large");
    corvel_->Pseudo.set(Prop::Value, Variant(value));
    run("Eingabemaske_EingabeAenderung", [&] { corvel_->Eingabemaske_EingabeAenderung(); });
}

void Station::parameterInput(const json& body) {
    std::string event = textField(body, "event");
    if (event == "LostFocus") {
        run("IniEingabe_LostFocus", [&] { corvel_->IniEingabe_LostFocus(); });
        return;
    }
    if (event != "EingabeFertig") refuse(400, "control IniEingabe has no event \"" + event + "\"");
    Widget& input = corvel_->IniEingabe;
    if (!storedFlag(input, Prop::Active, false)) refuse(409, "the parameter input is not open");
    std::optional<int16_t> level;
    if (body.contains("level")) level = static_cast<int16_t>(wholeField(body, "level", 0, 32767));
    bool limitsMode = storedFlag(input, Prop::LimitsMode, false);
    bool hasLimits = body.contains("lower") || body.contains("upper");
    if (hasLimits && !limitsMode) refuse(422, "this parameter has no limits to edit, only a level");
    double lower = body.contains("lower") ? numberField(body, "lower") : numberOf(stored(input, Prop::LowerLimit), 0);
    double upper = body.contains("upper") ? numberField(body, "upper") : numberOf(stored(input, Prop::UpperLimit), 0);
    if (hasLimits) {
        auto absLower = limitOf(stored(input, Prop::AbsLowerLimit));
        auto absUpper = limitOf(stored(input, Prop::AbsUpperLimit));
        if (absLower && lower < *absLower)
            refuse(422, "the lower limit " + formatGeneral(lower) + " is below the absolute limit " + formatGeneral(*absLower));
        if (absUpper && upper > *absUpper)
            refuse(422, "the upper limit " + formatGeneral(upper) + " is above the absolute limit " + formatGeneral(*absUpper));
        if (lower > upper)
            refuse(422, "the lower limit " + formatGeneral(lower) + " is above the upper limit " + formatGeneral(upper));
    }
    if (level) input.set(Prop::RequiredLevel, Variant(*level));
    if (body.contains("lower")) input.set(Prop::LowerLimit, Variant(lower));
    if (body.contains("upper")) input.set(Prop::UpperLimit, Variant(upper));
    run("IniEingabe_EingabeFertig", [&] { corvel_->IniEingabe_EingabeFertig(); });
}

void Station::header(const json& body) {
    requireEvent(body, "Header", "SpracheGeandert");
    std::string code = textField(body, "language");
    if (!language_.select(code)) refuse(422, "the station has no language \"" + code + "\"");
    textsChanged_ = true;
    spdlog::info("language {}", code);
    run("Header_SpracheGeandert", [&] { corvel_->Header_SpracheGeandert(); });
}

void Station::dialog(const json& body) {
    requireEvent(body, "Dialog", "OK");
    int id = static_cast<int>(wholeField(body, "id", 1, 2147483647));
    if (!dialogs_.close(id)) refuse(404, "no open dialog " + std::to_string(id));
}

void Station::login(const json& body) {
    std::string pin = textField(body, "pin");
    if (pin.empty() || pin.size() > maxPinLength)
        refuse(400, "\"pin\" must hold 1 to " + std::to_string(maxPinLength) + " characters");
    std::optional<std::string> name;
    if (body.contains("name")) name = textField(body, "name");
    requireNoEditInProgress();
    auto result = login_.attempt(pin, name);
    if (result.outcome == OperatorLogin::Outcome::LockedOut) {
        std::string why = "too many wrong PINs; try again in " + std::to_string(result.secondsLeft) + " s";
        dialogs_.refuseLogin(why);
        refuse(429, why, "locked");
    }
    if (result.outcome == OperatorLogin::Outcome::Refused) {
        spdlog::warn("login refused: wrong PIN");
        dialogs_.refuseLogin("wrong PIN");
        refuse(403, "wrong PIN", "wrong-pin");
    }
    spdlog::info("operator {} logged in at level {}", result.user->name, result.user->level);
    (*variables_)[accessLevelVariable] = Variant(result.user->level);
    operatorName_ = result.user->name;
    dialogs_.closeLogins();
    recreate("login of " + result.user->name);
}

void Station::logout(const json& body) {
    requireNoEditInProgress();
    auto initial = project_.variables.find(accessLevelVariable);
    (*variables_)[accessLevelVariable] = initial != project_.variables.end() ? initial->second : Variant(int16_t{0});
    operatorName_.reset();
    dialogs_.closeLogins();
    recreate("logout");
}

// ---- method calls and the controller -----------------------------------------------------

Reply Station::call(const json& body) {
    if (!body.is_object() || !body.contains("method") || !body.at("method").is_string())
        return {400, {{"error", "a call needs \"method\" (a string) and \"args\" (a list)"}}};
    std::vector<Variant> args;
    if (body.contains("args")) {
        if (!body.at("args").is_array()) return {400, {{"error", "\"args\" must be a list"}}};
        for (const json& a : body.at("args")) {
            try {
                args.push_back(toVariant(a));
            } catch (const std::invalid_argument& e) {
                return {400, {{"error", std::string("an argument is not a single value: ") + e.what()}}};
            }
        }
    }
    if (!corvel_) return {503, {{"error", "the station is not running"}}};
    std::string method = body.at("method").get<std::string>();
    try {
        corvel_->Invoke(method, std::move(args));
    } catch (const PlatformError& e) {
        return {400, {{"error", method + ": " + e.description()}}};
    } catch (const std::exception& e) {
        spdlog::error("call of {} failed: {}", method, e.what());
        finish();
        return {500, {{"error", method + " failed: " + e.what()}}};
    }
    finish();
    return {200, {{"ok", true}}};
}

Reply Station::readController(const std::string& item) {
    if (!controller_) return {409, {{"error", "the controller table is only readable with the embedded back end"}}};
    if (item.empty()) return {400, {{"error", "\"item\" is missing"}}};
    try {
        json values = json::array();
        for (const auto& v : controller_->read(item)) values.push_back(toJson(v));
        return {200, {{"item", item}, {"values", std::move(values)}}};
    } catch (const PlatformError& e) {
        return {e.number() == err::InvalidCall ? 400 : 500, {{"error", e.description()}}};
    }
}

Reply Station::writeController(const json& body) {
    if (!controller_) return {409, {{"error", "the controller table can only be set with the embedded back end"}}};
    if (!body.is_object() || !body.contains("item") || !body.at("item").is_string() ||
        !body.contains("values") || !body.at("values").is_array())
        return {400, {{"error", "a controller write needs \"item\" (a string) and \"values\" (a list)"}}};
    std::vector<Variant> values;
    for (const json& v : body.at("values")) {
        if (!v.is_number() && !v.is_boolean())
            return {400, {{"error", "controller values must be numbers"}}};
        values.push_back(toVariant(v));
    }
    try {
        controller_->write(body.at("item").get<std::string>(), values);
    } catch (const PlatformError& e) {
        // A bad item or value is the request's fault; a table that cannot be written is ours.
        if (e.number() != err::InvalidCall) spdlog::error("controller write failed: {}", e.description());
        return {e.number() == err::InvalidCall ? 400 : 500, {{"error", e.description()}}};
    }
    finish();
    return {200, {{"ok", true}}};
}

}  // namespace corvel::host
