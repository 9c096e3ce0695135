#include "host/station/panel.h"

#include <spdlog/spdlog.h>

#include "host/station/jsonvalue.h"
#include "host/station/linkjson.h"
#include "host/station/release_flags.h"
#include "machine/items.h"

namespace corvel::host {

using nlohmann::json;

Variant stored(const Widget& w, Prop p, int sub) {
    auto it = w.properties().find({p, sub});
    return it == w.properties().end() ? Variant() : it->second;
}

bool storedFlag(const Widget& w, Prop p, bool fallback, int sub) {
    Variant v = stored(w, p, sub);
    if (v.isEmpty()) return fallback;
    return v.tryToBool().value_or(fallback);
}

double numberOf(const Variant& v, double fallback) {
    return v.isEmpty() ? fallback : v.tryToDouble().value_or(fallback);
}

void logFailure(const char* what, const std::exception& e) { spdlog::error("{} failed: {}", what, e.what()); }

// ---- the module's services, answering for the panel in scope -------------------------

bool isPanelVariable(const std::string& name) { return name == accessLevelVariable || name == machineVariable; }

Variant PanelVariables::ReadVariable(const std::string& name) {
    const VariableStore& store = current_.panel && isPanelVariable(name) ? current_.panel->own : *store_;
    auto it = store.find(name);
    return it == store.end() ? Variant() : it->second;
}

void PanelVariables::WriteVariable(const std::string& name, const Variant& value) {
    if (current_.panel && isPanelVariable(name))
        current_.panel->own[name] = value;
    else
        (*store_)[name] = value;
}

// A message shown right after a failed data-server call carries its reason,
// in the panel's language, as the second line.
void PanelMessageBox::show(const std::string& text) {
    if (Panel* p = current_.panel; p && p->blockWrites && p->blockWrites->stopped()) {
        spdlog::info("panel {}: the write stopped at a block changed in the controller; not shown: {}", p->number, text);
        p->failure.reset();
        return;
    }
    if (Panel* p = current_.panel) {
        std::string reason = p->failure ? failureLine(*p->failure, p->language) : "";
        p->failure.reset();
        p->dialogs.show(text, reason);
    } else
        spdlog::warn("message box of no panel: {}", text);
}

std::string PanelLanguage::text(const std::string& key) {
    return (current_.panel ? current_.panel->language : fallback_).text(key);
}

namespace {

class PanelDataServer : public DataServer {
public:
    PanelDataServer(std::unique_ptr<DataServer> inner, PanelScope::Current& current, Panel* panel, Busy& busy,
                    const PanelDataServers& factory)
        : inner_(std::move(inner)),
          current_(current),
          panel_(panel),
          busy_(busy),
          after_(factory.afterNewData),
          failed_(factory.failed()),
          releases_(factory.releases) {
        inner_->setOnNewData([this] {
            {
                PanelScope scope(current_, panel_);
                raiseOnNewData();
            }
            if (panel_) panel_->failure.reset();
            if (panel_ && after_) after_(*panel_, *inner_);
        });
    }
    // GetRangeValues and Unsubscribe never wait on a controller; these may.
    void SubscribeItem(const std::string& item, int32_t flags, int32_t timeout) override {
        auto waiting = busy_.enter("SubscribeItem", item);
        noting([&] { inner_->SubscribeItem(item, flags, timeout); });
    }
    void Unsubscribe() override { noting([&] { inner_->Unsubscribe(); }); }
    void GetRangeValues(int16_t range, Variant& values, int32_t a, int32_t b, int32_t c) override {
        noting([&] { inner_->GetRangeValues(range, values, a, b, c); });
    }
    void ReadItem(const std::string& item, Variant& result, int32_t timeout, int32_t flags) override {
        if (std::string topic = releaseFlagTopic(item); !topic.empty() && releases_)
            return noting([&] { result = followedFlag(topic); });
        auto waiting = busy_.enter("ReadItem", item);
        noting([&] { inner_->ReadItem(item, result, timeout, flags); });
    }
    // The audit trail learns each write's outcome, with the data server's reason.
    void WriteItem(const std::string& item, const Variant& values, int32_t timeout) override {
        auto waiting = busy_.enter("WriteItem", item);
        try {
            noting([&] {
                BlockWrites* blocks = panel_ ? panel_->blockWrites : nullptr;
                if (blocks && values.isArray() && blocks->write(item, values.array().items, timeout)) return;
                inner_->WriteItem(item, values, timeout);
            });
        } catch (const PlatformError& e) {
            if (panel_ && panel_->writesSeen) panel_->writesSeen->push_back({item, false, e.description()});
            throw;
        } catch (const std::exception& e) {
            if (panel_ && panel_->writesSeen) panel_->writesSeen->push_back({item, false, e.what()});
            throw;
        }
        if (panel_ && panel_->writesSeen) panel_->writesSeen->push_back({item, true, ""});
    }

private:
    // The flag as its shared poll last brought it: nothing while its first poll is
    // under way (the component then keeps input locked, and the station applies the
    // flag once it arrives), the poll's failure when it could not be read.
    Variant followedFlag(const std::string& topic) {
        const ReleaseFlags::Flag& f = releases_->flag(topic);
        if (panel_) panel_->releasePending = f.state == ReleaseFlags::Flag::State::Unknown;
        if (f.failure) std::rethrow_exception(f.failure);
        return f.value;
    }

    // Keeps the reason of a failed call for the message box the component shows next.
    template <class F>
    void noting(F&& call) {
        if (panel_) panel_->failure.reset();
        try {
            call();
        } catch (const dataserver::DataServerError& e) {
            if (failed_) failed_(e);
            if (panel_) panel_->failure = e.reason();
            throw;
        }
    }

    std::unique_ptr<DataServer> inner_;
    PanelScope::Current& current_;
    Panel* panel_;  // the data server lives inside the panel's component
    Busy& busy_;
    const std::function<void(Panel&, DataServer&)>& after_;  // the factory's, which outlives it
    const PanelDataServers::Failed& failed_;                  // the station's, the same
    ReleaseFlags* releases_;                                  // the station's, the same
};

}  // namespace

std::unique_ptr<DataServer> PanelDataServers::create() {
    // A planning component's servers are its scratch table's.
    Panel* p = current_.panel;
    DataServerFactory& from = p && p->dataServers ? *p->dataServers : inner_;
    return std::make_unique<PanelDataServer>(from.create(), current_, p, busy_, *this);
}

// ---- the panel --------------------------------------------------------------------

Panel::Panel(int n, PanelIssue i, std::shared_ptr<const TextTable> texts, const StationSettings& settings,
             VariableStore ownVariables, Services services)
    : number(n),
      issued(std::move(i)),
      language(std::move(texts), settings.languages, settings.language),
      own(std::move(ownVariables)),
      s_(std::move(services)) {
    timer_ = s_.loop->makeTimer();
}

Panel::~Panel() { destroy(); }

ScreenView::Resolvers Panel::resolvers() {
    return {
        [this](const std::string& key) { return language.text(key); },
        [this](int number, int key) { return language.footerText(number, key); },
        s_.pictureUrl,
        [this] {
            // Put in place one by one: a list of pairs would copy every value once more.
            json header = json::object();
            header["languages"] = language.languages();
            header["language"] = language.current();
            header["machine"] = corvel_->currentMachine;
            header["machineName"] = corvel_->machineName;
            header["operator"] = operatorName ? json(*operatorName) : json(nullptr);
            header["accessLevel"] = corvel_->accessLevel;
            return header;
        },
    };
}

void Panel::create() {
    if (corvel_) return;
    PanelScope scope(*s_.current, this);
    corvel_ = std::make_unique<Corvel>(*s_.module);
    Widget& timer = corvel_->Timer;
    timerEnabled_ = storedFlag(timer, Prop::Enabled, false);
    timerInterval_ = static_cast<int32_t>(numberOf(stored(timer, Prop::Interval), 1000));
    corvel_->screen().setWriteObserver(
        [this](Widget& w, Prop p, int, const Variant& v) { timerWritten(w, p, v); });
    // The timer runs from creation on, as its design-time Enabled says.
    if (timerEnabled_) armTimer();
    auto step = [](const char* what, auto f) {
        try {
            f();
        } catch (const std::exception& e) {
            logFailure(what, e);
        }
    };
    step("UserControl_Initialize", [this] { corvel_->UserControl_Initialize(); });
    step("UserControl_Resize", [this] { corvel_->UserControl_Resize(); });
    step("UserControl_Show", [this] { corvel_->UserControl_Show(); });
    view_ = std::make_unique<ScreenView>(resolvers());
    view_->controls(corvel_->screen());
    corvel_->screen().takeChanges();
    spdlog::info("panel {}: component created for machine {} ({}), access level {}", number,
                 corvel_->currentMachine, corvel_->machineName, corvel_->accessLevel);
}

void Panel::destroy() {
    if (!corvel_) return;
    {
        PanelScope scope(*s_.current, this);
        try {
            corvel_->UserControl_Terminate();
        } catch (const std::exception& e) {
            logFailure("UserControl_Terminate", e);
        }
    }
    ++timerGeneration_;
    timer_->cancel();
    timerEnabled_ = false;
    view_.reset();
    corvel_.reset();
    planBasis_.reset();
}

// ---- the container timer -----------------------------------------------------------

void Panel::timerWritten(Widget& w, Prop p, const Variant& v) {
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

void Panel::armTimer() {
    if (timerInterval_ <= 0) {
        timer_->cancel();
        return;
    }
    unsigned generation = timerGeneration_;
    timer_->start(std::chrono::milliseconds(timerInterval_), [this, generation] { tick(generation); });
}

void Panel::tick(unsigned generation) {
    if (generation != timerGeneration_ || !corvel_) return;
    // A timer keeps firing while it is enabled; the component's own stop and
    // start inside the tick restart the interval.
    if (timerEnabled_) armTimer();
    try {
        run("Timer_Timer", [this] { corvel_->Timer_Timer(); });
    } catch (const Refused&) {
    }
    if (s_.ticked) s_.ticked(*this);
}

// ---- what the displays see -----------------------------------------------------------

json Panel::takeDiff() {
    if (!corvel_ || !view_) return nullptr;
    json controls = view_->changes(corvel_->screen(), textsChanged);
    textsChanged = false;
    bool dialogsChanged = dialogs.takeChanged();
    if (dialogsChanged) view_->screenChanged();
    if (controls.empty() && !dialogsChanged) return nullptr;
    json message = {{"type", "diff"}, {"controls", std::move(controls)}};
    if (dialogsChanged) message["dialogs"] = dialogs.toJson(s_.projectRoot);
    return message;
}

json Panel::screenJson() {
    const Widget& uc = corvel_->UserControl;
    MGlobal& m = *s_.module;
    float twips = m.twipsPerPixelX > 0 ? m.twipsPerPixelX : m.env().twipsPerPixelX;
    dialogs.takeChanged();
    return {{"width", toJson(stored(uc, Prop::Width))},
            {"height", toJson(stored(uc, Prop::Height))},
            {"twipsPerPixel", toJson(Variant(static_cast<double>(twips)))},
            {"resolution", m.resolution},
            {"controls", view_->controls(corvel_->screen())},
            {"dialogs", dialogs.toJson(s_.projectRoot)}};
}

std::shared_ptr<const std::string> Panel::servedScreen(const json& keys) {
    return view_->servedWith(keys, [this] { return screenJson(); });
}

const json& Panel::componentPlan() {
    if (!corvel_ || !view_) {
        planBasis_.reset();
        plan_ = nullptr;
        return plan_;
    }
    const Corvel& c = *corvel_;
    PlanBasis basis{view_->controlsVersion(), takenOverPlan(c), {}, c.planValid(), c.runningCell()};
    for (int i = 0; i < grid::cells; ++i) basis.switches[static_cast<size_t>(i)] = c.shiftEnabled(i);
    if (planBasis_ == basis) return plan_;
    json changed = json::array();
    for (PlanCell at : c.changedCells()) changed.push_back({{"cell", at.cell}, {"field", fieldName(at.field)}});
    plan_ = {{"running", basis.running ? json(basis.running) : json(nullptr)}, {"changed", std::move(changed)}};
    planBasis_ = std::move(basis);
    return plan_;
}

bool Panel::inputOpen() const {
    return corvel_ && (storedFlag(corvel_->Eingabemaske, Prop::Active, false) ||
                       storedFlag(corvel_->IniEingabe, Prop::Active, false));
}

bool Panel::changesPending() const { return corvel_ && (corvel_->changesPending || corvel_->confirmKeysActive); }

int Panel::machine() const {
    if (corvel_) return corvel_->currentMachine;
    auto it = own.find(machineVariable);
    return it == own.end() ? 1 : static_cast<int>(numberOf(it->second, 1));
}

int Panel::accessLevel() const {
    if (corvel_) return corvel_->accessLevel;
    auto it = own.find(accessLevelVariable);
    return it == own.end() ? 0 : static_cast<int>(numberOf(it->second, 0));
}

std::string Panel::displayName() const { return operatorName ? *operatorName : "Panel " + std::to_string(number); }

}  // namespace corvel::host
