// One HMI station: the process's module state, the one component instance of
// the current machine, its companion controls as the operator uses them, and
// the requests of browsers and other programs. Everything here runs on the UI
// thread; only UiLoop::post may be called from elsewhere.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/dialogs.h"
#include "host/login.h"
#include "host/project.h"
#include "host/screenview.h"
#include "host/texts.h"
#include "host/uiloop.h"
#include "host/variables.h"
#include "shell/corvel.h"

namespace corvel::host {

// The answer to one request: an HTTP status and a JSON body ({"error": ...} for 4xx/5xx).
struct Reply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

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
    // platform: the Linux layers and the data-server factory; the station adds its
    // message box, language tables and process variables. controller: the embedded
    // back end's cells, or none.
    Station(Project project, Environment platform, UiLoop& loop, ControllerCells* controller = nullptr);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Creates the component of the current machine as a container does:
    // construction, Initialize, Resize, Show.
    void start();
    // Raises the end event; the component is gone afterwards.
    void stop();

    Reply health();
    Reply screen();
    Reply event(const nlohmann::json& body);
    Reply call(const nlohmann::json& body);
    Reply readController(const std::string& item);
    Reply writeController(const nlohmann::json& body);

    // Every message for the live displays (diffs, snapshots after a re-creation,
    // navigation) goes to the sink.
    void setBroadcast(std::function<void(const std::string&)> sink) { broadcast_ = std::move(sink); }
    // The snapshot message a display gets when it connects.
    std::string snapshotMessage();
    // Sends the changes of the screen and the dialogs to the displays.
    void flush();

    Corvel& component() { return *corvel_; }
    MGlobal& module() { return *module_; }
    LanguageTables& language() { return language_; }
    Dialogs& dialogs() { return dialogs_; }
    VariableStore& variables() { return *variables_; }
    const Project& project() const { return project_; }
    int navigations() const { return navigations_; }
    // Project-relative URL of a picture (a resolved path or a short name), "" for none.
    std::string pictureUrl(const std::string& picture);

private:
    using Handler = void (Station::*)(const nlohmann::json&);

    void createComponent();
    void destroyComponent();
    void recreate(const std::string& why);
    void finish();
    void broadcast(const nlohmann::json& message);
    nlohmann::json screenJson();
    ScreenView::Resolvers resolvers();
    template <class F>
    void run(const char* what, F&& f);

    // Timer of the component, driven by its Enabled and Interval properties.
    void timerWritten(Widget& w, Prop p, const Variant& v);
    void armTimer();
    void tick(unsigned generation);

    // Events by control.
    void gridPress(const nlohmann::json& body);
    void fillClick(const nlohmann::json& body);
    void footerKey(const nlohmann::json& body);
    void keypad(const nlohmann::json& body);
    void parameterInput(const nlohmann::json& body);
    void header(const nlohmann::json& body);
    void dialog(const nlohmann::json& body);
    void login(const nlohmann::json& body);
    void logout(const nlohmann::json& body);

    void requireEvent(const nlohmann::json& body, const char* control, const char* event);
    void requireUsable(Widget& w);
    void requireNoEditInProgress();
    Variant variable(const std::string& name) const;
    void switchMachine();
    void navigate();

    Project project_;
    UiLoop& loop_;
    ControllerCells* controller_;
    LanguageTables language_;
    Dialogs dialogs_;
    std::shared_ptr<VariableStore> variables_;
    OperatorLogin login_;
    std::unique_ptr<MGlobal> module_;
    std::unique_ptr<Corvel> corvel_;
    std::unique_ptr<ScreenView> view_;
    std::unique_ptr<UiTimer> timer_;
    std::function<void(const std::string&)> broadcast_;

    bool timerEnabled_ = false;
    int32_t timerInterval_ = 1000;
    unsigned timerGeneration_ = 0;
    bool textsChanged_ = false;
    int navigations_ = 0;
    std::optional<std::string> operatorName_;  // who logged in last; none after a logout
    std::string started_;  // changes with every start of the station
};

}  // namespace corvel::host
