// One operator display: its own component instance, companions, dialogs,
// language, access level and machine. All panels share the module state, the
// texts, the presets and the data server; the module's shared services answer
// for the panel the UI thread now runs component code for (PanelScope).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dataserver/links.h"
#include "host/threads/busy.h"
#include "host/station/dialogs.h"
#include "host/station/login.h"
#include "host/station/plandiff.h"
#include "host/station/request.h"
#include "host/station/screenview.h"
#include "host/station/texttables.h"
#include "host/threads/uiloop.h"
#include "host/station/variables.h"
#include "platform/design_facts.h"
#include "shell/corvel.h"

namespace corvel::host {

class Panel;

// The panel component code runs for; set around every call into a component.
class PanelScope {
public:
    struct Current {
        Panel* panel = nullptr;
    };
    PanelScope(Current& current, Panel* panel) : current_(current), previous_(current.panel) {
        current.panel = panel;
    }
    ~PanelScope() { current_.panel = previous_; }
    PanelScope(const PanelScope&) = delete;
    PanelScope& operator=(const PanelScope&) = delete;

private:
    Current& current_;
    Panel* previous_;
};

// The process variables each panel has a value of its own for: the component
// reads them at creation, so each panel's instance sees its own.
bool isPanelVariable(const std::string& name);
inline constexpr const char* accessLevelVariable = hostvar::accessLevel;
inline constexpr const char* machineVariable = hostvar::currentMachine;

// The module's process-variable object: the panel's own value of a panel
// variable, the shared store for everything else.
class PanelVariables : public ProcessVariables {
public:
    PanelVariables(std::shared_ptr<VariableStore> store, PanelScope::Current& current)
        : store_(std::move(store)), current_(current) {}
    Variant ReadVariable(const std::string& name) override;
    void WriteVariable(const std::string& name, const Variant& value) override;

private:
    std::shared_ptr<VariableStore> store_;
    PanelScope::Current& current_;
};

// Message boxes go to the dialogs of the panel in scope.
class PanelMessageBox : public MessageBox {
public:
    explicit PanelMessageBox(PanelScope::Current& current) : current_(current) {}
    void show(const std::string& text) override;

private:
    PanelScope::Current& current_;
};

// Texts in the language of the panel in scope.
class PanelLanguage : public Language {
public:
    PanelLanguage(PanelScope::Current& current, LanguageTables& fallback) : current_(current), fallback_(fallback) {}
    std::string text(const std::string& key) override;

private:
    PanelScope::Current& current_;
    LanguageTables& fallback_;
};

// Data-server objects that raise their notifications for the panel that made
// them, and mark the UI thread busy around each call that may wait on a controller.
// A failed call hands its reason to `failed` (the component's error log) and
// keeps it on the panel for the message box the component shows next.
class PanelDataServers : public DataServerFactory {
public:
    using Failed = std::function<void(const dataserver::DataServerError&)>;
    PanelDataServers(DataServerFactory& inner, PanelScope::Current& current, Busy& busy, Failed failed = nullptr)
        : inner_(inner), current_(current), busy_(busy), failed_(std::move(failed)) {}
    std::unique_ptr<DataServer> create() override;
    // Runs after the component handled a new-data notification of a data server
    // of the panel (its subscription): the station compares the plans then.
    std::function<void(Panel&, DataServer&)> afterNewData;

private:
    DataServerFactory& inner_;
    PanelScope::Current& current_;
    Busy& busy_;
    Failed failed_;
};

class Panel {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Services {
        MGlobal* module = nullptr;
        PanelScope::Current* current = nullptr;
        UiLoop* loop = nullptr;
        std::function<std::string(const std::string&)> pictureUrl;
        // Runs after a timer tick of the panel's component.
        std::function<void(Panel&)> ticked;
    };

    Panel(int number, std::string token, std::shared_ptr<const TextTable> texts, const StationSettings& settings,
          VariableStore own, Services services);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    const int number;         // "Panel n"
    const std::string token;  // names the panel in requests

    // Construction, Initialize, Resize, Show as a container does.
    void create();
    // The end event; the component is gone afterwards.
    void destroy();
    bool running() const { return corvel_ != nullptr; }
    Corvel& component() { return *corvel_; }

    // Runs component code for this panel: a failure that escapes the component
    // is a 500 of the request.
    template <class F>
    void run(const char* what, F&& f);

    // The diff message of what changed since the last one, or null.
    nlohmann::json takeDiff();
    // The screen as GET /api/screen shows it, without the panel's own keys.
    nlohmann::json screenJson();
    // The same as text, built once per change of the screen and kept until the next.
    std::shared_ptr<const std::string> servedScreen();

    bool inputOpen() const;
    // Changes that were neither written nor discarded.
    bool changesPending() const;
    bool editing() const { return inputOpen() || changesPending(); }
    int machine() const;
    int accessLevel() const;
    // "the operator logged in there", or "Panel n".
    std::string displayName() const;

    Dialogs dialogs;
    LanguageTables language;
    VariableStore own;  // the panel variables
    bool textsChanged = false;
    int navigations = 0;

    // Login.
    std::optional<std::string> operatorName;
    LoginGuard guard;
    bool checkingPin = false;
    TimePoint lastPress{};
    // Life.
    TimePoint lastRequest{};
    int displays = 0;
    nlohmann::json authoritySent;  // as the displays last got it
    // The link to the controller of the panel's machine, as the displays last
    // got it (linkJson), and what it was built for; a change of a link marks it stale.
    nlohmann::json linkSent;
    std::string linkFor;
    bool linkStale = true;
    // The reason of the data-server call that failed last, until a message
    // box of the component shows it as its second line or the call's work ends.
    std::optional<dataserver::FailureReason> failure;
    // The plan against the controller's (plancompare.cpp).
    std::vector<PlanDifference> changedElsewhere;  // the controller's plan vs the take-over, at the last new data
    std::vector<PlanCell> notTaken;                // read back after the last write: what the controller did not take
    nlohmann::json markedSent;                     // the marks as the displays last got them
    std::vector<PlanCell> overwriteConfirmed;      // cells the operator agreed to write over (the open question's)
    nlohmann::json planSent;                       // the plan's state as the displays last got it (planstate.h)
    int writes = 0;                                // plans this panel wrote with key 10
    int writtenCount = 0;                          // values the last of them changed
    // The audit trail (host/trail/station_trail.cpp): the address of the panel's browser, the
    // notice of an unfinished write as the displays last got it, and while
    // key 10 writes, the outcome of each item the component wrote.
    std::string address;
    nlohmann::json trailNoticeSent;
    struct ItemWrite {
        std::string item;
        bool ok = true;
        std::string reason;
    };
    std::vector<ItemWrite>* writesSeen = nullptr;

private:
    void timerWritten(Widget& w, Prop p, const Variant& v);
    void armTimer();
    void tick(unsigned generation);
    ScreenView::Resolvers resolvers();

    Services s_;
    std::unique_ptr<Corvel> corvel_;
    std::unique_ptr<ScreenView> view_;
    std::unique_ptr<UiTimer> timer_;
    bool timerEnabled_ = false;
    int32_t timerInterval_ = 1000;
    unsigned timerGeneration_ = 0;
};

// A property as stored, without the failure injection of Widget::get.
Variant stored(const Widget& w, Prop p, int sub = 0);
bool storedFlag(const Widget& w, Prop p, bool fallback, int sub = 0);
double numberOf(const Variant& v, double fallback);
void logFailure(const char* what, const std::exception& e);

template <class F>
void Panel::run(const char* what, F&& f) {
    PanelScope scope(*s_.current, this);
    struct Forget {
        Panel& p;
        ~Forget() { p.failure.reset(); }
    } forget{*this};
    // The component traps its own failures; anything that still escapes is a
    // fault of the station's request, not a reason to stop the station.
    try {
        f();
    } catch (const Refused&) {
        throw;
    } catch (const std::exception& e) {
        logFailure(what, e);
        throw Refused{500, code::failed, std::string(what) + " failed: " + e.what()};
    }
}

}  // namespace corvel::host
