// What the displays get: the screen of a panel with the station's keys beside
// the component's controls (authority, link, marks, trail notice), the
// snapshot a display gets when it connects, and after each event the diff of
// what changed; health and the screen as GET requests read them.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "host/calendar/calendar.h"
#include "host/plant/plant.h"
#include "host/station/jsonvalue.h"
#include "host/station/linkjson.h"
#include "host/station/planstate.h"
#include "host/station/station.h"
#include "platform/version.h"

namespace corvel::host {

using nlohmann::json;


void Station::setBroadcast(std::function<void(const std::string&)> sink) {
    setPanelBroadcast([this, sink = std::move(sink)](int panel, const std::string& m) {
        if (panels_.local() && panel == panels_.local()->number) sink(m);
    });
}

void Station::send(Panel& panel, const json& message) {
    if (broadcast_) broadcast_(panel.number, dumpJson(message));
}

void Station::finish() {
    loop_.runPosted();
    flush();
}

void Station::finish(Panel& first) {
    loop_.runPosted();
    flushPanel(first);
    plant_->refresh();
    // The other panels' displays get what changed for them (the authority's
    // notice) right after this answer, so it waits for none of them.
    if (panels_.size() > 1)
        loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) flush();
        });
}

void Station::flush() {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    for (Panel& panel : panels_) flushPanel(panel);
    plant_->refresh();
}

void Station::flushPanel(Panel& panel) {
    // The pictures a diff shows, as of one moment: the files are asked once for all.
    const MGlobal::PicturePass pictures(*module_);
    writer_.showNotice(panel);
    calendar_->showAlarm(panel);
    json diff = panel.takeDiff();
    auto extend = [&diff](const char* key, json value) {
        if (diff.is_null()) diff = {{"type", "diff"}, {"controls", json::array()}};
        diff[key] = std::move(value);
    };
    auto changed = [&](const char* key, json& sent, json now) {
        if (now == sent) return;
        extend(key, now);
        sent = std::move(now);
    };
    Panel::Sent& sent = panel.sent;
    changed("authority", sent.authority, authorityOf(panel));
    changed("plan", sent.plan, planStateJson(panel));
    // The link is built again only when it changed, or the panel's machine or language did.
    std::string linkFor = topicOf(panel) + "|" + panel.language.current();
    if (sent.linkStale || linkFor != sent.linkFor) {
        sent.linkStale = false;
        sent.linkFor = std::move(linkFor);
        changed("link", sent.link, linkOf(panel));
    }
    changed("marked", sent.marked, PlanWriter::marked(panel));
    // The notice of an unfinished write comes and goes with the next write.
    changed("trailNotice", sent.trailNotice, trail_.notice(panel.machine()));
    if (panel.planning || !sent.planning.is_null()) changed("planning", sent.planning, calendar_->planningKey(panel));
    if (!diff.is_null()) send(panel, diff);
}

std::string Station::topicOf(Panel& panel) { return panel.running() ? panel.component().dcsTopic : ""; }

json Station::linkOf(Panel& panel) {
    std::string topic = topicOf(panel);
    if (!links_ || topic.empty()) return nullptr;
    try {
        const dataserver::LinkState state = links_->linkStateOf(topic);
        return keptLinks_.of(state, panel.language.current(), [&] {
            json link = linkJson(state, panel.language);
            projectRelative(project_.root, link);
            return link;
        });
    } catch (const PlatformError&) {
        return nullptr;  // a topic no back end holds: the component reports it
    }
}

void Station::linkChanged(const dataserver::LinkState& state) {
    spdlog::info("controller {} ({}): {}", state.controller, state.backend, linkText(state, logWords_));
    for (Panel& panel : panels_) {
        const std::string topic = topicOf(panel);
        bool holds = state.topics.empty() ||
                     std::find(state.topics.begin(), state.topics.end(), topic) != state.topics.end();
        if (holds) panel.sent.linkStale = true;
    }
}

json Station::authorityOf(Panel& panel) {
    json a = authority_.of(panel);
    if (a.is_object() && !a["mine"].get<bool>() && panel.accessLevel() >= project_.settings.authorityTakeoverLevel)
        a["takeOver"] = true;
    return a;
}

json Station::panelKeys(Panel& panel) {
    // Put in place one by one: a list of pairs would copy every value once more.
    json keys = json::object();
    keys["panel"] = panel.number;
    keys["accessLevel"] = panel.accessLevel();
    keys["operator"] = panel.operatorName ? json(*panel.operatorName) : json(nullptr);
    keys["machine"] = panel.machine();
    keys["authority"] = authorityOf(panel);
    keys["link"] = linkOf(panel);
    keys["marked"] = PlanWriter::marked(panel);
    keys["trailNotice"] = panel.planning ? json(nullptr) : trail_.notice(panel.machine());
    keys["planning"] = calendar_->planningKey(panel);
    keys["started"] = started_;
    return keys;
}

json Station::screenKeys(Panel& panel) {
    json keys = panelKeys(panel);
    keys["plan"] = planStateJson(panel);
    return keys;
}

void Station::keysSent(Panel& panel, const json& keys) {
    panel.sent.authority = keys["authority"];
    panel.sent.plan = keys["plan"];
    panel.sent.link = keys["link"];
    panel.sent.marked = keys["marked"];
    panel.sent.trailNotice = keys["trailNotice"];
    panel.sent.planning = keys["planning"];
}

std::string Station::snapshotMessage(Panel& panel) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    if (!panel.running()) return refusalMessage(notRunning());
    flush();
    return dumpJson({{"type", "snapshot"}, {"screen", screen(panel).body}});
}

// ---- reading ----------------------------------------------------------------------

Reply Station::health(Panel& panel) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    json body = panelKeys(panel);
    body.update({{"status", "ok"},
                 {"version", version},
                 {"backend", project_.settings.backend},
                 {"language", panel.language.current()},
                 {"startPage", project_.settings.startPage},
                 {"navigations", panel.navigations},
                 {"panels",
                  {{"count", panels_.size()}, {"max", project_.settings.maxPanels}, {"authority", authority_.holders()}}},
                 {"busy", false}});
    // Every controller's link, in the panel's language; the panel's own is "link".
    json links = json::array();
    if (links_)
        for (const auto& s : links_->linkStates()) links.push_back(linkJson(s, panel.language));
    body["links"] = std::move(links);
    // Presets that could not be read lock their quantities: the station runs, but not fully.
    if (panel.running() && !panel.component().presetsProblem.empty()) {
        body["status"] = "degraded";
        body["reason"] = "presets unreadable: " + panel.component().presetsProblem;
    } else if (std::string calendar = calendar_->problem(); !calendar.empty()) {
        // The weeks planned ahead are neither changed over nor planned while it cannot be used.
        body["status"] = "degraded";
        body["reason"] = "calendar unusable: " + calendar;
    }
    // A station of a plant with several: the shared store's leases and the broker.
    json plant = json::object();
    if (SharedAuthority* shared = authority_.shared()) plant["store"] = shared->health();
    if (mqtt::Publisher* publisher = plant_->publisher()) {
        const mqtt::PublisherState b = publisher->state();
        plant["broker"] = {{"status", b.statusName()},
                           {"reason", b.reason.empty() ? json(nullptr) : json(b.reason)},
                           {"queuedEvents", b.queuedEvents},
                           {"droppedEvents", b.droppedEvents}};
    }
    if (!plant.empty()) {
        plant["station"] = stationName(project_.settings);
        body["plant"] = std::move(plant);
    }
    projectRelative(project_.root, body);
    return {200, body};
}

Reply Station::screen(Panel& panel) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    if (!panel.running()) return refusalReply(notRunning());
    flush();
    return {200, screenBody(panel)};
}

// GET /api/screen: the panel's own keys, then the screen's text kept since its last change,
// so that a steady screen is not built and dumped again for every request.
Reply Station::servedScreen(Panel& panel) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    if (!panel.running()) return refusalReply(notRunning());
    flush();
    json keys = screenKeys(panel);
    keysSent(panel, keys);
    return {200, json::object(), panel.servedScreen(keys)};
}

json Station::screenBody(Panel& panel) {
    json body = screenKeys(panel);
    keysSent(panel, body);
    body.update(panel.screenJson());
    return body;
}

}  // namespace corvel::host
