// One HMI station: the process's module state, shared by the panels (one per
// operator display, each with its own component instance), the operating
// authority per machine, and the requests of browsers and other programs.
// Everything here runs on the UI thread; only UiLoop::post and busy() may be
// used from elsewhere. The handlers of the companions live in files named after them
// (keypad_events.cpp, parameter_events.cpp, footer_events.cpp, header_events.cpp, login.cpp, grid_events.cpp),
// panel life in panels.cpp, authority in authority.cpp.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit/store.h"
#include "dataserver/links.h"
#include "host/threads/busy.h"
#include "host/station/dialogs.h"
#include "host/station/login.h"
#include "host/station/metrics.h"
#include "host/station/panel.h"
#include "host/project/project.h"
#include "host/station/request.h"
#include "host/station/screenview.h"
#include "host/station/texttables.h"
#include "host/threads/uiloop.h"
#include "host/station/variables.h"
#include "shell/corvel.h"

namespace corvel::host {

class PinChecker;
class Plant;

// Cells of the embedded controller table, as the machine sees them.
class ControllerCells {
public:
    virtual ~ControllerCells() = default;
    // The item's values in value order; throws PlatformError for a bad item.
    virtual std::vector<Variant> read(const std::string& item) = 0;
    // Sets the item's cells in value order and tells the subscribers; throws for a bad item
    // or a wrong number of values.
    virtual void write(const std::string& item, const std::vector<Variant>& values) = 0;
};

class Station {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    using Done = std::function<void(Reply)>;

    // platform: the Linux layers and the data-server factory; the station adds its
    // message box, language tables and process variables. controller: the embedded
    // back end's cells, or none.
    Station(Project project, Environment platform, UiLoop& loop, ControllerCells* controller = nullptr);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Creates the local panel, the one of requests that name none, and its component.
    void start();
    // Ends every panel's component.
    void stop();

    // ---- panels ---------------------------------------------------------------------
    // A new panel for a display at `address`, or the live one named by `resume` (a
    // page reload): {"panel": token}. 503 beyond maxPanels, 429 for an address
    // that guessed too many PINs and keeps asking.
    Reply openPanel(const std::string& address, const std::optional<std::string>& resume = std::nullopt);
    // The panel of a token; the local panel for none; nullptr for an unknown or ended one.
    Panel* panelFor(const std::optional<std::string>& token);
    Panel& localPanel() { return *local_; }
    Panel* panelByNumber(int number);
    size_t panelCount() const { return panels_.size(); }
    // A display of the panel connected (true) or went away (false).
    void displayConnected(Panel& panel, bool connected);
    // Ends idle panels and logs out idle logins; corvel-hmi calls it every second.
    void sweep();
    // The clock of idle times and lockouts (tests set their own).
    void setClock(Clock clock) { clock_ = std::move(clock); }
    TimePoint now() const { return clock_(); }

    // ---- requests of one panel -----------------------------------------------------------
    // The one place the health body is built; "busy" is false here (the UI thread answers).
    Reply health(Panel& panel);
    Reply screen(Panel& panel);
    // The same as GET /api/screen sends it: the screen's text kept since its last change.
    Reply servedScreen(Panel& panel);
    // One event; `done` gets the answer, at once or (a login) once the PIN is checked
    // off the UI thread. address: where the request came from ("" for none).
    // here: check a PIN on this thread (a caller that cannot wait for a later answer).
    void event(Panel& panel, const nlohmann::json& body, const std::string& address, Done done, bool here = false);
    Reply call(Panel& panel, const nlohmann::json& body);
    // The snapshot message a display of the panel gets when it connects.
    std::string snapshotMessage(Panel& panel);

    // The same for the local panel, answered before they return (a PIN checked on this thread).
    Reply health() { return health(*local_); }
    Reply screen() { return screen(*local_); }
    Reply event(const nlohmann::json& body);
    Reply call(const nlohmann::json& body) { return call(*local_, body); }
    std::string snapshotMessage() { return snapshotMessage(*local_); }

    Reply readController(const std::string& item);
    Reply writeController(const nlohmann::json& body);

    // Every message for the live displays (diffs, snapshots after a re-creation,
    // navigation) goes to the sink with the number of its panel.
    void setPanelBroadcast(std::function<void(int panel, const std::string&)> sink) { broadcast_ = std::move(sink); }
    // A sink of the local panel's messages only.
    void setBroadcast(std::function<void(const std::string&)> sink);
    // Sends the changes of every panel's screen and dialogs to its displays.
    void flush();

    // The local panel's.
    Corvel& component() { return local_->component(); }
    Dialogs& dialogs() { return local_->dialogs; }
    LanguageTables& language() { return local_->language; }
    // The shared variables with the local panel's own values.
    VariableStore variables() const;
    int navigations() const { return local_ ? local_->navigations : 0; }

    MGlobal& module() { return *module_; }
    VariableStore& sharedVariables() { return *variables_; }
    const Project& project() const { return project_; }
    // Project-relative URL of a picture (a resolved path or a short name), "" for none.
    std::string pictureUrl(const std::string& picture);

    // The panel that holds the machine's operating authority, or nullptr.
    Panel* authorityHolder(int machine);

    // The links of the data servers, nullptr for a factory without them.
    dataserver::ControllerLinks* links() { return links_; }
    // The link to the controller of the panel's machine (linkJson), null when
    // the data servers tell none.
    nlohmann::json linkOf(Panel& panel);

    // What the UI thread waits for, and the health published as the wait began;
    // one of the two members the I/O thread may use, with metrics() (busy.h says
    // which of its own).
    Busy& busy() { return busy_; }

    // What the controller holds after key 10 wrote: read back and compared with
    // the grid. failure: why it could not be read ("" when it was).
    struct ReadBack {
        std::vector<PlanDifference> mismatches;
        std::string failure;
    };
    // The last step of key 10 (plancompare.cpp): the cells the controller did not
    // take as written stay marked until the next write or reload, with a message.
    ReadBack readBackAfterWrite(Panel& panel);
    // ---- the audit trail (host/trail/station_trail.cpp, docs/audit.md) -------------------------------------------
    // GET /api/audit and /api/audit.csv with the query's parameters; 400 for a bad one.
    Reply auditHistory(const std::map<std::string, std::string>& params);
    Reply auditCsv(const std::map<std::string, std::string>& params);
    // The same off the UI thread (an export may be long), from a store of its own opened for
    // reading; `done` gets the answer on the UI thread. here: answer on this thread.
    void auditCsv(const std::map<std::string, std::string>& params, Done done, bool here);
    // GET /api/audit/version?entry=ID: the week as it was after the entry.
    Reply auditVersion(const std::map<std::string, std::string>& params);
    // The machine's last write that read back ok: {"operator", "panel", "time", "localTime",
    // "entry"}, or null when the trail knows none (the plant overview shows it).
    nlohmann::json lastChange(int machine);
    // A plan change of the controller that no write of this station made.
    void recordChangedElsewhere(int machine, const std::vector<audit::Change>& cells);
    // The store, or nullptr before start().
    audit::AuditStore* trail() { return trail_.get(); }
    // Measurements set a station without its trail beside one with it: from here on
    // nothing is recorded. Never called by corvel-hmi.
    void closeTrailForMeasurement() { trail_.reset(); }

    // What GET /metrics shows; any thread may add to it or read it.
    Metrics& metrics() { return metrics_; }

    // Every machine at a glance (host/plant/plant.cpp).
    Plant& plant() { return *plant_; }

private:
    friend class Plant;
    using Handler = void (Station::*)(Panel&, const nlohmann::json&);

    Panel& addPanel();
    void endPanel(Panel& panel, const std::string& why);
    void recreate(Panel& panel, const std::string& why);
    void finish();
    // Sends the panel's changes first, the other panels' right after.
    void finish(Panel& first);
    void flushPanel(Panel& panel);
    void send(Panel& panel, const nlohmann::json& message);
    nlohmann::json panelKeys(Panel& panel);
    // The screen with the panel's keys, as it is now (no diff sent first).
    nlohmann::json screenBody(Panel& panel);
    // The panel's displays got a screen with these keys: the next diff sends what differs from them.
    void rememberSent(Panel& panel, const nlohmann::json& keys);
    nlohmann::json authorityOf(Panel& panel);
    // A link changed: the panels of its machines send it with their next diff.
    void linkChanged(const dataserver::LinkState& state);
    std::string topicOf(Panel& panel);
    void dispatch(Panel& panel, const nlohmann::json& body);

    // Authority (authority.cpp).
    void requireAuthority(Panel& panel);
    void settleAuthority(Panel& panel, bool wrote);
    void releaseAuthority(Panel& panel);
    void showWrittenPlan(Panel& writer);

    // The plan against the controller's (plancompare.cpp). Key 10 goes askBeforeFaultyWrite
    // -> compareBeforeWrite -> (the questions, confirmed) -> writePlan -> readBackAfterWrite.
    void planArrived(Panel& p, DataServer& subscription);
    void showPlanNotice(Panel& p);
    PlanValues readControllerPlan(Panel& p);
    bool askBeforeFaultyWrite(Panel& p);
    bool compareBeforeWrite(Panel& p);
    void writePlan(Panel& p);
    void answerDialog(Panel& p, const nlohmann::json& body);
    nlohmann::json markedControls(Panel& p);

    // Events by control.
    void gridPress(Panel& p, const nlohmann::json& body);
    void fillClick(Panel& p, const nlohmann::json& body);
    void footerKey(Panel& p, const nlohmann::json& body);
    void keypad(Panel& p, const nlohmann::json& body);
    void parameterInput(Panel& p, const nlohmann::json& body);
    void header(Panel& p, const nlohmann::json& body);
    void dialog(Panel& p, const nlohmann::json& body);
    void logout(Panel& p, const nlohmann::json& body);
    // Login (login.cpp): checked here, hashed by `check`, finished on the UI thread.
    void login(Panel& p, const nlohmann::json& body, const std::string& address, Done done, bool here);
    void loginChecked(int panel, const std::optional<Operator>& user, const std::string& address, Done done);
    void logoutPanel(Panel& p, const std::string& why);
    void wrongPinFrom(const std::string& address);
    bool guessing(const std::string& address);

    // The audit trail (host/trail/station_trail.cpp).
    void openTrail();
    audit::Actor actorOf(Panel& p);
    // Runs one recorder call; a trail that cannot be written is logged, and shown once.
    void record(Panel* p, const std::function<void(audit::AuditStore&)>& f);
    void trailFailed(Panel* p, const std::string& why);
    // Key 10: refused before anything is read or sent while a required trail cannot be
    // written; the intent row right before the component writes, then a row per block (the
    // outcomes its data servers saw) and the closing row from readBackAfterWrite's result.
    void requireTrail(Panel& p);
    // After planArrived: the controller's change no write of this station made, once per change.
    void recordElsewhere(Panel& p);
    struct AuditedWrite {
        std::optional<audit::WriteRecord> record;  // none: not audited
        audit::Plan meant;
        std::vector<Panel::ItemWrite> seen;
    };
    // The panel's data servers report into w.seen until finishAuditedWrite.
    void beginAuditedWrite(Panel& p, AuditedWrite& w);
    // readBack: none when the write did not get that far.
    void finishAuditedWrite(Panel& p, AuditedWrite& w, const ReadBack* readBack);
    // mismatches: meant -> read; none when nothing could be read back (the reason says why).
    void recordReadBack(audit::WriteRecord& w, const std::optional<std::vector<audit::Change>>& mismatches,
                        const std::string& reason);
    nlohmann::json trailNotice(Panel& p);
    // The plan the panel's grid shows; a discard or fill recorded with the cells it changed.
    audit::Plan shownPlanOf(Panel& p);
    void recordEdit(Panel& p, const std::string& what, const audit::Plan& before);
    // The edited parameter's preset record: quantity, level, limits.
    struct ParameterValues {
        int record = 0;
        std::string quantity;
        int level = 0;
        double lower = 0, upper = 0;
    };
    ParameterValues parameterValues(Panel& p, int record = 0);
    void recordParameter(Panel& p, const ParameterValues& before);
    void loadVersion(Panel& p, const nlohmann::json& body);
    void pruneTrailDaily();

    void requireUsable(Widget& w);
    void requireNoEditInProgress(Panel& p);
    Variant variable(const std::string& name) const;
    void switchMachine(Panel& p);
    void navigate(Panel& p);

    Project project_;
    UiLoop& loop_;
    ControllerCells* controller_;
    dataserver::ControllerLinks* links_ = nullptr;  // the current values of the controllers
    std::shared_ptr<const TextTable> texts_;
    LanguageTables fallbackLanguage_;
    PanelScope::Current current_;
    std::shared_ptr<VariableStore> variables_;
    Busy busy_;  // before the data servers, which mark it
    std::unique_ptr<PanelMessageBox> messageBox_;
    std::unique_ptr<PanelLanguage> languageRouter_;
    std::unique_ptr<PanelDataServers> dataServers_;
    std::unique_ptr<MGlobal> module_;
    std::map<int, std::unique_ptr<Panel>> panels_;  // by number
    Panel* local_ = nullptr;
    std::unique_ptr<Plant> plant_;  // its instances use the module: ended before it
    int nextNumber_ = 1;
    std::map<int, int> authority_;  // machine -> panel number
    std::function<void(int, const std::string&)> broadcast_;
    Clock clock_ = std::chrono::steady_clock::now;
    std::map<std::string, std::deque<TimePoint>> wrongPins_;     // by address
    std::map<std::string, std::deque<TimePoint>> panelsOpened_;  // by address, while guessing
    std::unique_ptr<PinChecker> pins_;
    Metrics metrics_;
    bool pinHere_ = false;
    bool wrote_ = false;  // the event wrote the plan (key 10)  // a local call checks the PIN on this thread
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Changes with every start, so a display that reconnects can tell a restarted station.
    static std::string startId();
    std::string started_ = startId();
    std::unique_ptr<audit::AuditStore> trail_;
    std::unique_ptr<PinChecker> trailReader_;  // a worker of its own for exports
    std::map<int, nlohmann::json> unfinished_;  // machine -> the notice of its unfinished write
    std::map<int, audit::Plan> lastWritten_;     // machine -> what this station's last key 10 meant
    std::map<int, std::vector<audit::Change>> elsewhereRecorded_;  // machine -> the change last recorded
    bool trailFailureShown_ = false;
    std::string trailFailureLogged_;
    audit::Clock::time_point lastTrailPrune_{};
};

}  // namespace corvel::host
