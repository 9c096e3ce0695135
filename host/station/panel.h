// One operator display: its own component instance, companions, dialogs,
// language, access level and machine. All panels share the module state, the
// texts, the presets and the data server; the module's shared services answer
// for the panel the UI thread now runs component code for (PanelScope).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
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
#include "host/station/panelname.h"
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
struct PlanningSession;
class ReleaseFlags;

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
    // The release flags the station follows: a read of a flag is answered from
    // there, so that a creation never waits on a controller for it. None: read.
    ReleaseFlags* releases = nullptr;

    // The station's report of a failed call (its error log); may be empty.
    const Failed& failed() const { return failed_; }

private:
    DataServerFactory& inner_;
    PanelScope::Current& current_;
    Busy& busy_;
    Failed failed_;
};

// How the blocks the component writes at key 10 reach the controller while the
// plan writer writes (plan_writer.cpp): each as a conditional write against what
// the controller held when the plan was compared.
class BlockWrites {
public:
    virtual ~BlockWrites() = default;
    // Writes the item as WriteItem does, or throws as WriteItem fails; a block found
    // changed in the controller is not written (PlatformError), nor any after it.
    // False: the item is none of the plan's blocks, to be written as it is.
    virtual bool write(const std::string& item, const std::vector<Variant>& values, int32_t timeout) = 0;
    // A block was found changed: the component's data-server message is not shown,
    // the plan writer asks its question instead.
    virtual bool stopped() const = 0;
};

class Panel {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Services {
        MGlobal* module = nullptr;
        PanelScope::Current* current = nullptr;
        UiLoop* loop = nullptr;
        std::function<std::string(const std::string&)> pictureUrl;
        // The project folder, which the texts a browser is shown name files by their place in.
        std::filesystem::path projectRoot;
        // Runs after a timer tick of the panel's component.
        std::function<void(Panel&)> ticked;
    };

    Panel(int number, PanelIssue issued, std::shared_ptr<const TextTable> texts, const StationSettings& settings,
          VariableStore own, Services services);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    const int number;  // "Panel n"
    // Who the panel was issued to; the token names it in requests and is new at every login.
    PanelIssue issued;
    const std::string& token() const { return issued.token; }
    bool answersTo(const PanelName& name) const { return names(name, issued); }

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
    // The same as text led by the panel's keys (a JSON object), built once per change
    // of either and kept until the next.
    std::shared_ptr<const std::string> servedScreen(const nlohmann::json& keys);

    // What the component says of its plan: {"running": cell or null, "changed":
    // [{"cell", "field"}, ...]}, null without a component. Asked of the component
    // again only when the controls as sent, its taken-over plan, its switches or its
    // running cell changed since.
    const nlohmann::json& componentPlan();

    bool inputOpen() const;
    // Changes that were neither written nor discarded.
    bool changesPending() const;
    bool editing() const { return inputOpen() || changesPending(); }
    int machine() const;
    int accessLevel() const;
    // "the operator logged in there", or "Panel n".
    std::string displayName() const;

    // ---- the panel's own: its dialogs, language, variables and browser -----------------
    Dialogs dialogs;
    LanguageTables language;
    VariableStore own;    // the panel variables
    std::string address;  // of the panel's browser ("" for none), for the trail
    bool textsChanged = false;
    int navigations = 0;

    // ---- the login (login_events.cpp) -----------------------------------------------------
    std::optional<std::string> operatorName;
    LoginGuard guard;
    bool checkingPin = false;
    TimePoint lastPress{};

    // ---- its life (panel_life.cpp) ---------------------------------------------------------
    TimePoint lastRequest{};
    int displays = 0;
    bool bound = false;  // a display connected to it once

    // ---- the authority (authority.cpp) -----------------------------------------------------
    nlohmann::json takeOverPress;  // the event refused for the authority, done after a take-over

    // ---- what its displays last got (screen_model.cpp): a diff carries what changed ----------
    struct Sent {
        nlohmann::json authority;
        nlohmann::json plan;
        nlohmann::json marked;
        nlohmann::json trailNotice;
        // The link to the controller of the panel's machine (linkJson), and what it was
        // built for; a change of a link marks it stale.
        nlohmann::json link;
        std::string linkFor;
        bool linkStale = true;
        nlohmann::json planning;
        // What the notice of a changeover's alarm was made for (host/calendar/changeovers.cpp):
        // the calendar's alarms, the panel's machine, level and language.
        uint64_t alarms = 0;
        int alarmsMachine = -1;
        int alarmsLevel = -1;
        uint64_t alarmsLanguage = 0;
    } sent;

    // ---- the plan writer's (plan_writer.cpp) -----------------------------------------------
    PlanWatch plan;

    // ---- the controller's release flag (release_follow.cpp) ---------------------------------
    // The component was created while its release flag was not known yet: the
    // flag's first outcome is the creation's (its message, when it failed).
    bool releasePending = false;
    // What the component had painted green (changed) when the controller took
    // the release away: green again when it gives it back ("Stunden", 6).
    std::vector<std::pair<std::string, int>> greenWhileLocked;

    // ---- its data servers' -------------------------------------------------------------------
    // The reason of the data-server call that failed last, until a message
    // box of the component shows it as its second line or the call's work ends.
    std::optional<dataserver::FailureReason> failure;
    // While key 10 writes: the outcome of each item the component wrote (the trail recorder's).
    struct ItemWrite {
        std::string item;
        bool ok = true;
        std::string reason;
    };
    std::vector<ItemWrite>* writesSeen = nullptr;
    // While key 10 writes: the plan writer's way for the component's block writes.
    BlockWrites* blockWrites = nullptr;

    // ---- planning (host/calendar/planning.cpp) -------------------------------------------------
    // What the panel plans while its component is a planning component (a week or a template
    // of the calendar); none while it shows the machine. Its data servers are then those of a
    // scratch table of its own, never the controller's.
    std::shared_ptr<PlanningSession> planning;
    DataServerFactory* dataServers = nullptr;  // the scratch table's; nullptr: the station's

private:
    void timerWritten(Widget& w, Prop p, const Variant& v);
    void armTimer();
    void tick(unsigned generation);
    ScreenView::Resolvers resolvers();

    Services s_;
    // What componentPlan() was built from, and what it built.
    struct PlanBasis {
        uint64_t controls = 0;
        PlanValues takenOver;
        std::array<bool, grid::cells> switches{};
        bool valid = false;
        int running = 0;
        bool operator==(const PlanBasis&) const = default;
    };
    std::optional<PlanBasis> planBasis_;
    nlohmann::json plan_;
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
