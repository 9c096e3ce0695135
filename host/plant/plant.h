// The plant overview: every machine of the project at a glance, and the page
// of one machine's plan for printing. Each machine has a plant instance of its
// own: a component that no display shows, created, ticked and fed by the
// controller like a panel's, so that the running shift and the plan check are
// the component's own and no second implementation of them. The overview adds
// what the station knows besides: the controller link, pending edits and the
// operating authority, and the last change in the audit trail.
//
// Displays that watch the overview get {"type": "plant", "machines": [...]}
// once in full, then only the machines whose entry changed: a steady plant
// sends nothing. On a plant's MQTT broker each machine's entry is its state,
// sent when it changes, beside the events of its plan; what the plant's other
// stations publish joins the overview, each entry naming the station that
// serves it. UI thread only (overview, planScreen, show and watch check it in
// debug builds).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/station/panel.h"
#include "host/station/request.h"
#include "mqtt/plant_reader.h"
#include "mqtt/publisher.h"

namespace corvel::dataserver {
class ControllerLinks;
struct LinkState;
}  // namespace corvel::dataserver

namespace corvel::host {

class Station;
struct HttpRequest;
struct HttpResponse;

class Plant {
public:
    explicit Plant(Station& station);
    ~Plant();
    Plant(const Plant&) = delete;
    Plant& operator=(const Plant&) = delete;

    // One plant instance per machine of the project (parameter<.maschinenanzahl>),
    // made when the overview is first asked for: a station whose overview nobody
    // looks at runs no more components than its panels.
    void start();
    // The same in turns of the UI loop, one instance each, so that no request of a
    // panel waits for more than one creation; `then` runs once every machine has its
    // instance (or the plant stopped meanwhile).
    void whenStarted(std::function<void()> then);
    void stop();

    int machineCount() const;
    // {"machines": [entry, ...]} as GET /api/plant answers.
    nlohmann::json overview();
    // The screen of the machine's plant instance, as GET /api/screen shows a panel's, its
    // texts in `language` (a station language; else the instance's), with the machine's
    // overview entry (the print page). 404 for no such machine.
    Reply planScreen(int machine, const std::string& language = "");
    // Key 9's way to a machine from the overview: the panel's component shows the
    // machine's plan. Refused while the panel has an open input or pending changes.
    Reply show(Panel& panel, const nlohmann::json& body);

    // The panel's displays get the overview's changes from now on; the answer is the
    // whole overview, the first message.
    std::string watch(Panel& panel);
    // A new display of the panel shows another page until it asks again.
    void unwatch(const Panel& panel);
    // Sends the watchers the machines whose entry changed.
    void refresh();
    // A plan was written for the machine: its instance takes the written plan.
    void reload(int machine);
    // Each running plant instance, as the station's panels are gone through.
    void forEachInstance(const std::function<void(Panel&)>& f);

    // ---- the plant on the broker ----------------------------------------------------------
    // From now on each machine's entry goes out as its state when it changes, and
    // the plan's events as they come (before start(), which then makes the instances).
    void publishTo(std::unique_ptr<mqtt::Publisher> publisher);
    mqtt::Publisher* publisher() { return publisher_.get(); }
    // An event of the machine's plan, with the station, the machine and the time added.
    void event(int machine, nlohmann::json event);
    // A state or status another station published: its machines join the overview
    // as they are said (a station's own are left out).
    void otherStation(const mqtt::PlantMessage& message);

private:
    // Sends the watchers and the broker the entries that changed: of one machine
    // (its instance ticked), or of all.
    void refresh(std::optional<int> only);
    void send(nlohmann::json changed);
    // Another station's machine as the overview shows it: its state, the station's
    // page and whether it is online.
    nlohmann::json otherEntry(const std::string& station, const nlohmann::json& state) const;
    // Makes the instance of the first machine without one; false when every machine has one.
    bool makeNext();
    void makeInTurns();
    nlohmann::json entry(int machine);
    Panel* instance(int machine);
    nlohmann::json lastChange(int machine);

    Station& station_;
    std::map<int, std::unique_ptr<Panel>> instances_;  // by machine
    std::map<int, nlohmann::json> sent_;                // the watchers' entries, by machine
    std::set<int> watchers_;                            // panel numbers
    bool refreshing_ = false;
    // The audit file as last read: its (and its WAL's) modification time and size.
    std::string auditSeen_;
    std::map<int, nlohmann::json> lastChanges_;
    std::unique_ptr<mqtt::Publisher> publisher_;
    // What the plant's other stations published: states by station and machine, statuses by station.
    std::map<std::pair<std::string, std::string>, nlohmann::json> others_;
    std::map<std::string, nlohmann::json> otherStatus_;
    std::unique_ptr<UiTimer> maker_;  // the turns of whenStarted
    bool making_ = false;
    std::vector<std::function<void()>> waiting_;
};

// ---- one place for each conversion: swapped for the station's own where it has one ----

// The link to the machine's controller as the header has it (linkJson), with
// its words in every station language: "text": {"de": "…", "en": "…"}.
nlohmann::json plantLinkJson(const dataserver::LinkState& state, const LanguageTables& words);
// The component's plan check as its screen shows it: {"clean", "valid", "message"}, the
// message line shown while the check found a fault. Without valid plan data the check
// does not run, and there is no message of it (the link tells why).
nlohmann::json planStateOf(Panel& p);
// The newest change of the machine's plan in the audit file at `file`: a write
// (write_intent) or a change at the controller (changed_elsewhere), as
// {"who": "…", "when": "2026-12-24T05:05:06.123+01:00", "kind": "…"}; null when
// the file or such a row does not exist. Opens the file read-only: never creates it.
nlohmann::json lastChangeInAudit(const std::filesystem::path& file, int machine);

// The routes of the overview: GET /api/plant, GET /api/plant/screen?machine=N,
// POST /api/plant/show, and the pages /plant and /print?machine=N (an error page
// for a bad machine). None for every other path.
std::optional<HttpResponse> plantRoute(Station& station, const std::optional<std::filesystem::path>& webRoot,
                                       const HttpRequest& request, const std::string& path,
                                       const std::string& query);

}  // namespace corvel::host
