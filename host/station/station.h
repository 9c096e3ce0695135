// One HMI station: the router of browsers' and other programs' requests over
// the parts that own the station's state and say what they do:
//   the panel set (panel_set.h)       every operator display's panel, and the tokens naming them
//   the login gate (login_gate.h)     PIN checks off the UI thread, guesses per address
//   the authority table (authority.h) which panel operates which machine (handed over: handover.cpp)
//   the plan writer (plan_writer.h)   the plan against the controller's: compare, write, read back
//   the trail recorder (host/trail/trail_recorder.h)  the audit trail of what the panels do
//   the plant (host/plant/plant.h)    every machine at a glance
//   the calendar (host/calendar/calendar.h)  weeks planned ahead, their changeovers, planning panels
// The station routes each event to the handler of its control (the files
// *_events.cpp, named after the companions of the page), settles the authority
// after it and sends every panel's displays what changed (screen_model.cpp).
//
// Threads: everything here runs on the UI thread, the one that runs the UiLoop,
// and debug builds check that at the public entry points (CORVEL_REQUIRE_UI_THREAD,
// uiloop.h); the parts rely on it and check nothing themselves. Only busy(),
// metrics() and uiLoop() may be used from any thread; UiLoop::post hands work here.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar/days.h"
#include "dataserver/links.h"
#include "host/project/project.h"
#include "host/project/projectfiles.h"
#include "host/station/authority.h"
#include "host/station/linkjson.h"
#include "host/station/login_gate.h"
#include "host/station/metrics.h"
#include "host/station/panel.h"
#include "host/station/panel_set.h"
#include "host/station/plan_writer.h"
#include "host/station/release_flags.h"
#include "host/station/request.h"
#include "host/station/texttables.h"
#include "host/station/variables.h"
#include "host/threads/busy.h"
#include "host/threads/uiloop.h"
#include "host/trail/trail_recorder.h"
#include "shell/corvel.h"

namespace corvel::pgstore {
class Connection;
}

namespace corvel::host {

class Plant;
class Calendar;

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
    // The wall clock of the calendar: week boundaries, shift ends, holidays.
    using WallClock = std::function<calendar::Instant()>;

    // platform: the Linux layers and the data-server factory; the station adds its
    // message box, language tables and process variables. controller: the embedded
    // back end's cells, or none. The thread that makes the station is its UI thread
    // until the loop runs on one.
    Station(Project project, Environment platform, UiLoop& loop, ControllerCells* controller = nullptr);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Opens the trail, creates the local panel (the one of requests that name none) and its component.
    void start();
    // Ends every panel's component.
    void stop();

    // ---- panels (panel_life.cpp) ------------------------------------------------------
    // A new panel for a display at `address`, or the live one named by `resume` (a
    // page reload's cookie): {"panel": token}. cookie: for a browser, whose token
    // goes out in the panel cookie; false: for a program, which names it by the
    // header only (panelname.h). 503 beyond maxPanels, 429 for an address that
    // guessed too many PINs and keeps asking.
    Reply openPanel(const std::string& address, const std::optional<std::string>& resume = std::nullopt,
                    bool cookie = true);
    // The panel a request names; the local panel for none; nullptr for an unknown or ended one.
    Panel* panelFor(const PanelName& name);
    // The same by the header's token alone.
    Panel* panelFor(const std::optional<std::string>& token);
    // The panel of a display that connected with this token (none: the local panel's),
    // while that token still names it; nullptr once it ended or got a new one.
    Panel* displayPanel(int number, const std::optional<std::string>& token);
    Panel& localPanel() { return *panels_.local(); }
    Panel* panelByNumber(int number) { return panels_.byNumber(number); }
    size_t panelCount() const { return panels_.size(); }
    // A display of the panel connected (true) or went away (false).
    void displayConnected(Panel& panel, bool connected);
    // Ends idle panels and logs out idle logins; corvel-hmi calls it every second.
    void sweep();
    // The clock of idle times and lockouts (tests set their own).
    void setClock(Clock clock) { clock_ = std::move(clock); }
    TimePoint now() const { return clock_(); }
    // The wall clock the calendar plans by (tests set their own, as does libfaketime).
    void setWallClock(WallClock clock) { wallClock_ = std::move(clock); }
    calendar::Instant wallNow() const { return wallClock_(); }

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
    Reply health() { return health(localPanel()); }
    Reply screen() { return screen(localPanel()); }
    Reply event(const nlohmann::json& body);
    Reply call(const nlohmann::json& body) { return call(localPanel(), body); }
    std::string snapshotMessage() { return snapshotMessage(localPanel()); }

    Reply readController(const std::string& item);
    Reply writeController(const nlohmann::json& body);

    // Every message for the live displays (diffs, snapshots after a re-creation,
    // navigation) goes to the sink with the number of its panel.
    void setPanelBroadcast(std::function<void(int panel, const std::string&)> sink) { broadcast_ = std::move(sink); }
    // A sink of the local panel's messages only.
    void setBroadcast(std::function<void(const std::string&)> sink);
    // The displays of the panel end: its token was renewed (they connect again with the new one).
    void setDisplaysEnd(std::function<void(int panel)> end) { displaysEnd_ = std::move(end); }
    // Sends the changes of every panel's screen and dialogs to its displays.
    void flush();

    // The local panel's.
    Corvel& component() { return localPanel().component(); }
    Dialogs& dialogs() { return localPanel().dialogs; }
    LanguageTables& language() { return localPanel().language; }
    // The shared variables with the local panel's own values.
    VariableStore variables() const;
    int navigations() const { return panels_.local() ? panels_.local()->navigations : 0; }

    MGlobal& module() { return *module_; }
    VariableStore& sharedVariables() { return *variables_; }
    const Project& project() const { return project_; }
    // Project-relative URL of a picture (a resolved path or a short name), "" for none.
    std::string pictureUrl(const std::string& picture);

    // The panel that holds the machine's operating authority, or nullptr.
    Panel* authorityHolder(int machine) { return authority_.holder(machine); }
    // The machines other stations reach too are operated under leases in the
    // plant's shared store (before start(); the store outlives the station).
    void shareAuthority(pgstore::Connection& store);
    // The station's connection to the plant's shared store (none on "sqlite"): the
    // trail's, and the one joinPlant gives the leases.
    pgstore::Connection* sharedStore() { return sharedStore_.get(); }

    // The links of the data servers, nullptr for a factory without them.
    dataserver::ControllerLinks* links() { return links_; }
    // The link to the controller of the panel's machine (linkJson), null when
    // the data servers tell none.
    nlohmann::json linkOf(Panel& panel);

    // ---- the parts ------------------------------------------------------------------------
    PlanWriter& planWriter() { return writer_; }
    // The audit trail (docs/audit.md): GET /api/audit, /api/audit.csv, /api/audit/version.
    TrailRecorder& trailRecorder() { return trail_; }
    // The trail's store, or nullptr before start().
    audit::AuditStore* trail() { return trail_.store(); }
    // Every machine at a glance (host/plant/plant.cpp).
    Plant& plant() { return *plant_; }
    // The weeks planned ahead and their changeovers (host/calendar/calendar.h).
    Calendar& calendar() { return *calendar_; }
    // The data-server topic of a machine, as its component reads it ("" for none).
    std::string topicOfMachine(int machine);

    // ---- any thread ------------------------------------------------------------------------
    // The loop whose thread is the station's UI thread; post() hands work to it.
    UiLoop& uiLoop() { return loop_; }
    // What the UI thread waits for, and the health published as the wait began
    // (busy.h says which of its members the I/O thread may use).
    Busy& busy() { return busy_; }
    // What GET /metrics shows; any thread may add to it or read it.
    Metrics& metrics() { return metrics_; }

private:
    friend class Plant;
    friend class Calendar;
    // What an event did that the station settles after it: key 10 wrote the plan
    // (the authority goes back as "written", the machine's other panels show it).
    struct Handled {
        bool planWritten = false;
    };
    using Handler = Handled (Station::*)(Panel&, const nlohmann::json&);

    // ---- panels (panel_life.cpp) ----
    // A panel of this station's module; `ticked` runs after each timer tick of its component.
    std::unique_ptr<Panel> makePanel(int number, PanelIssue issued, VariableStore own,
                                     std::function<void(Panel&)> ticked);
    // The project's initial values of the variables each panel has its own of.
    VariableStore panelVariables() const;
    // address: where the panel's browser or program is; cookie: whether its token goes out in a cookie.
    Panel& addPanel(const std::string& address, bool cookie);
    // {} (200) while a new panel of the address fits, else the 503 why not.
    Reply panelRoomFor(const std::string& address);
    // A token someone else made a browser carry would otherwise act with the level of
    // whoever logs in: the login makes the panel a new one, and its old displays go.
    void renewToken(Panel& p);
    void endPanel(Panel& panel, const std::string& why);
    void recreate(Panel& panel, const std::string& why);
    // A login without a press for loginIdleSeconds logs out, after a countdown.
    void watchIdleLogin(Panel& p);

    // ---- what the displays get (screen_model.cpp) ----
    void finish();
    // Sends the panel's changes first, the other panels' right after.
    void finish(Panel& first);
    void flushPanel(Panel& panel);
    void send(Panel& panel, const nlohmann::json& message);
    // The panel's keys of health and the screen.
    nlohmann::json panelKeys(Panel& panel);
    // The authority of the panel's machine as the panel sees it: with "takeOver": true where
    // another panel holds it and this one's level may take it over.
    nlohmann::json authorityOf(Panel& panel);
    // The same with what only the screen has (the component's plan).
    nlohmann::json screenKeys(Panel& panel);
    // The panel's keys as the displays now have them.
    void keysSent(Panel& panel, const nlohmann::json& keys);
    // The screen with the panel's keys, as it is now (no diff sent first).
    nlohmann::json screenBody(Panel& panel);
    // A link changed: the panels of its machines send it with their next diff.
    void linkChanged(const dataserver::LinkState& state);
    std::string topicOf(Panel& panel);

    // ---- events ----
    Handled dispatch(Panel& panel, const nlohmann::json& body);
    void requireUsable(Widget& w);
    void requireNoEditInProgress(Panel& p);
    Variant variable(const std::string& name) const;

    // ---- the authority changing hands (handover.cpp) ----
    // The authority after an event of the panel, recorded in the trail.
    void settleAuthority(Panel& panel, bool wrote);
    void releaseAuthority(Panel& panel, const std::string& why);
    // With time input allowed a component takes only the first controller data,
    // so the other panels of the machine show the written plan by a new instance.
    void showWrittenPlan(Panel& writer) { showNewPlan(writer.machine(), &writer); }
    // The same after a write of the station's own (a planned week's changeover): the
    // machine's panels without edits and its plant instance take the plan the controller holds.
    void showNewPlan(int machine, Panel* writer);
    // Holders without a press for authorityIdleSeconds let go (the sweep).
    void releaseIdleAuthority();
    // Holders whose lease the shared store did not renew in time let go.
    void releaseLostLeases();
    // The holder stops editing: its pending edits kept as a draft (offered to it, and
    // to the taker when another panel takes over), its component made anew.
    void endEditing(Panel& holder, const std::string& why, const std::string& told, Panel* taker);
    // A press refused for the authority, at a panel whose level may take it over: the
    // question, which does the press once answered. True when it was asked.
    bool offerTakeOver(Panel& p, const nlohmann::json& press);
    Handled takeOver(Panel& p);
    // The notice that offers a draft to load ("Entwurf laden"), or the message that it was lost.
    void offerDraft(Panel& p, const TrailRecorder::Draft& draft, const std::string& text);
    // After `told` (what happened, in the panel's language): the draft, or told alone without edits.
    void tellDraft(Panel& p, const TrailRecorder::Draft& draft, const std::string& told);

    // The controllers' release flags (release_follow.cpp): every component of a
    // topic follows its flag, as it took it at its creation, colours included.
    void releaseChanged(const std::string& topic);
    void followRelease(Panel& p, const ReleaseFlags::Flag& flag);
    void showCreationFailure(Panel& p, const std::exception_ptr& failure);
    // A data-server failure into the component's error log.
    void logDataServerFailure(const dataserver::DataServerError& e);

    // Handlers by control.
    Handled gridPress(Panel& p, const nlohmann::json& body);      // grid_events.cpp
    Handled fillClick(Panel& p, const nlohmann::json& body);      // grid_events.cpp
    Handled footerKey(Panel& p, const nlohmann::json& body);      // footer_events.cpp
    Handled keypad(Panel& p, const nlohmann::json& body);         // keypad_events.cpp
    Handled parameterInput(Panel& p, const nlohmann::json& body);  // parameter_events.cpp
    Handled header(Panel& p, const nlohmann::json& body);         // header_events.cpp
    Handled dialog(Panel& p, const nlohmann::json& body);        // station.cpp
    Handled answerDialog(Panel& p, const nlohmann::json& body);
    Handled loadVersion(Panel& p, const nlohmann::json& body);    // history_events.cpp
    // A trail entry loaded as pending edits through the press and keypad handlers: the
    // week after it, or for a draft its cells as meant.
    void loadEntry(Panel& p, int64_t entry);
    void switchMachine(Panel& p);
    void navigate(Panel& p);
    // Login (login_events.cpp): checked by the gate, finished on the UI thread.
    void login(Panel& p, const nlohmann::json& body, const std::string& address, Done done, bool here);
    void loginChecked(int panel, const std::optional<Operator>& user, const std::string& address, Done done);
    Handled logout(Panel& p, const nlohmann::json& body);
    void logoutPanel(Panel& p, const std::string& why);

    // ---- constant after construction ----
    Project project_;
    UiLoop& loop_;
    ControllerCells* controller_;                   // the embedded table's cells, or none
    dataserver::ControllerLinks* links_ = nullptr;  // the current values of the controllers, or none
    std::shared_ptr<const TextTable> texts_;
    // Changes with every start, so a display that reconnects can tell a restarted station.
    static std::string startId();
    const std::string started_ = startId();

    // ---- any thread ----
    Busy busy_;        // its own lock; before the data servers, which mark it
    Metrics metrics_;  // atomics
    // Work posted to the UI thread runs only while the station lives.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Before the trail and the leases that use it, so it ends after them.
    std::shared_ptr<pgstore::Connection> sharedStore_;

    // ---- UI thread: the module, and its services that answer for the panel in scope ----
    LanguageTables fallbackLanguage_;
    const LanguageTables logWords_ = fallbackLanguage_.in("en");  // the log's: English
    PanelScope::Current current_;
    std::shared_ptr<VariableStore> variables_;
    std::unique_ptr<PanelMessageBox> messageBox_;
    std::unique_ptr<PanelLanguage> languageRouter_;
    std::unique_ptr<PanelDataServers> dataServers_;
    std::unique_ptr<ReleaseFlags> releaseFlags_;  // of the data servers the station was given
    std::unique_ptr<MGlobal> module_;
    KeptLinks keptLinks_;      // the links' JSON, built again only for another state
    PictureUrls pictureUrls_;  // the pictures' URLs, looked for again only after a change

    // ---- UI thread: the parts ----
    PanelSet panels_;  // their components use the module: ended before it
    AuthorityTable authority_{panels_, stationName(project_.settings)};
    LoginGate gate_;
    TrailRecorder trail_;
    PlanWriter writer_;
    std::unique_ptr<Plant> plant_;  // its instances use the module: ended before it
    std::unique_ptr<Calendar> calendar_;  // its planning components use the module, too
    std::function<void(int, const std::string&)> broadcast_;
    std::function<void(int)> displaysEnd_;
    Clock clock_ = std::chrono::steady_clock::now;
    WallClock wallClock_ = [] { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); };
};

}  // namespace corvel::host
