// One HMI station: the process's module state, shared by the panels (one per
// operator display, each with its own component instance), the operating
// authority per machine, and the requests of browsers and other programs.
// Everything here runs on the UI thread; only UiLoop::post and busy() may be
// used from elsewhere. The handlers of the companions live in files named after them
// (keypad.cpp, parameterinput.cpp, footer.cpp, header.cpp, login.cpp, grid.cpp),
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

#include "host/busy.h"
#include "host/dialogs.h"
#include "host/login.h"
#include "host/panel.h"
#include "host/project.h"
#include "host/request.h"
#include "host/screenview.h"
#include "host/texts.h"
#include "host/uiloop.h"
#include "host/variables.h"
#include "shell/corvel.h"

namespace corvel::host {

class PinChecker;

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

    // What the UI thread waits for, and the health published as the wait began;
    // the one member the I/O thread may use (busy.h says which of its own).
    Busy& busy() { return busy_; }

private:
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
    nlohmann::json authorityOf(Panel& panel);
    void dispatch(Panel& panel, const nlohmann::json& body);

    // Authority (authority.cpp).
    void requireAuthority(Panel& panel);
    void settleAuthority(Panel& panel, bool wrote);
    void releaseAuthority(Panel& panel);
    void showWrittenPlan(Panel& writer);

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

    void requireUsable(Widget& w);
    void requireNoEditInProgress(Panel& p);
    Variant variable(const std::string& name) const;
    void switchMachine(Panel& p);
    void navigate(Panel& p);

    Project project_;
    UiLoop& loop_;
    ControllerCells* controller_;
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
    int nextNumber_ = 1;
    std::map<int, int> authority_;  // machine -> panel number
    std::function<void(int, const std::string&)> broadcast_;
    Clock clock_ = std::chrono::steady_clock::now;
    std::map<std::string, std::deque<TimePoint>> wrongPins_;     // by address
    std::map<std::string, std::deque<TimePoint>> panelsOpened_;  // by address, while guessing
    std::unique_ptr<PinChecker> pins_;
    bool pinHere_ = false;
    bool wrote_ = false;  // the event wrote the plan (key 10)  // a local call checks the PIN on this thread
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Changes with every start, so a display that reconnects can tell a restarted station.
    static std::string startId();
    std::string started_ = startId();
};

}  // namespace corvel::host
