// Panel life: opening one for a display or a program, finding it by the name a
// request gives it, a new token at a login, re-creating its component (a login,
// a machine switch, a reload), ending it when no display and no request came
// for panelIdleSeconds (a minute when no display ever took it), and the idle
// logout after loginIdleSeconds without a press, with a countdown first.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "host/plant/plant.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

namespace {

// A panel never bound to a display and without a request this long ends.
constexpr std::chrono::seconds unboundPanelLife{60};
// The countdown before an idle logout (at most half the login's idle time).
constexpr std::chrono::seconds logoutWarning{30};

}  // namespace

VariableStore Station::panelVariables() const {
    VariableStore own;
    for (const auto& [name, value] : project_.variables)
        if (isPanelVariable(name)) own[name] = value;
    return own;
}

std::unique_ptr<Panel> Station::makePanel(int number, PanelIssue issued, VariableStore own,
                                          std::function<void(Panel&)> ticked) {
    Panel::Services services;
    services.module = module_.get();
    services.current = &current_;
    services.loop = &loop_;
    services.pictureUrl = [this](const std::string& picture) { return pictureUrl(picture); };
    services.projectRoot = project_.root;
    services.ticked = std::move(ticked);
    return std::make_unique<Panel>(number, std::move(issued), texts_, project_.settings, std::move(own), services);
}

Panel& Station::addPanel(const std::string& address, bool cookie) {
    Panel& p = panels_.add([&](int number) {
        // A tick changes its own panel only; work it posted may touch others.
        return makePanel(number, PanelIssue{newPanelToken(), cookie, address}, panelVariables(), [this](Panel& ticked) {
            metrics_.tick();
            if (loop_.runPosted())
                flush();
            else
                flushPanel(ticked);
        });
    });
    p.address = address;
    p.lastRequest = p.lastPress = now();
    metrics_.setPanels(panels_.size());
    return p;
}

Panel* Station::panelFor(const PanelName& name) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    if (name.by == PanelName::By::Nothing) return panels_.local();
    Panel* panel = panels_.byName(name);
    if (panel) panel->lastRequest = now();
    return panel;
}

Panel* Station::panelFor(const std::optional<std::string>& token) {
    return panelFor(token ? PanelName{PanelName::By::Header, *token, ""} : PanelName{});
}

Panel* Station::displayPanel(int number, const std::optional<std::string>& token) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    Panel* p = panels_.byNumber(number);
    if (!p) return nullptr;
    if (!token) return p == panels_.local() ? p : nullptr;
    return p->answersTo({PanelName::By::Header, *token, ""}) ? p : nullptr;
}

void Station::renewToken(Panel& p) {
    if (&p == panels_.local()) return;  // named by no token
    p.issued.token = newPanelToken();
    spdlog::info("panel {}: a new token for the login; its displays connect again", p.number);
    if (displaysEnd_) displaysEnd_(p.number);
}

Reply Station::openPanel(const std::string& address, const std::optional<std::string>& resume, bool cookie) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    if (resume && cookie)
        if (Panel* panel = panels_.byName({PanelName::By::Cookie, *resume, address}); panel && panel != panels_.local()) {
            panel->lastRequest = now();
            return {200, {{"panel", panel->token()}, {"number", panel->number}}};
        }
    if (!panels_.local()) return refusalReply(notRunning());
    LoginGate::Admission admission = gate_.admit(address, now());
    if (admission.refused) return refusalReply(*admission.refused);
    if (Reply full = panelRoomFor(address); full.status != 200) return full;
    Panel& panel = addPanel(address, cookie);
    if (admission.locked) panel.guard.lockFromStart(now());
    panel.create();
    finish();
    spdlog::info("panel {} opened ({} panels)", panel.number, panels_.size());
    return {200, {{"panel", panel.token()}, {"number", panel.number}}};
}

// One address holds a share of the panels, and the last free one is kept for an
// address that has none: one display of another address can always connect. An
// address at its share first gives up its oldest panel that no display shows and
// that holds nothing (a closed tab's): only panels in use keep its new ones out.
Reply Station::panelRoomFor(const std::string& address) {
    const StationSettings& s = project_.settings;
    int held = 0;
    Panel* spare = nullptr;
    for (Panel& p : panels_) {
        if (&p == panels_.local() || p.issued.address != address) continue;
        ++held;
        if (p.displays == 0 && !p.editing() && !p.operatorName && (!spare || p.lastRequest < spare->lastRequest))
            spare = &p;
    }
    if (held >= s.maxPanelsPerAddress && spare) {
        endPanel(*spare, "a new panel of its address took its place");
        --held;
    }
    int free = s.maxPanels - static_cast<int>(panels_.size());
    Refused r{503, code::unavailable, ""};
    r.extra["retryAfter"] = std::chrono::duration_cast<std::chrono::seconds>(unboundPanelLife).count();
    if (held >= s.maxPanelsPerAddress)
        r.message = "this address has its most panels (" + std::to_string(s.maxPanelsPerAddress) +
                    "); close one of its displays or wait until an idle one ends";
    else if (free <= 0 || (free == 1 && held > 0))
        r.message = "the station has its most panels (" + std::to_string(s.maxPanels) +
                    "); close a display or wait until an idle one ends";
    else
        return {};
    return refusalReply(r);
}

void Station::displayConnected(Panel& panel, bool connected) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    if (connected) panel.bound = true;
    panel.displays += connected ? 1 : -1;
    if (connected) plant_->unwatch(panel);  // it shows the overview once it asks
    if (panel.displays < 0) panel.displays = 0;
    panel.lastRequest = now();
}

void Station::recreate(Panel& panel, const std::string& why) {
    spdlog::info("panel {}: re-creating the component: {}", panel.number, why);
    // Work queued for the old instance (its data-server notifications) runs first.
    loop_.runPosted();
    releaseAuthority(panel, why);
    // The new instance takes over the controller's plan: nothing differs, nothing is marked.
    panel.plan.changedElsewhere.clear();
    panel.plan.notTaken.clear();
    panel.dialogs.withdraw(planChangedNotice);
    panel.destroy();
    panel.create();
    send(panel, {{"type", "snapshot"}, {"screen", screenBody(panel)}});
}

void Station::endPanel(Panel& panel, const std::string& why) {
    spdlog::info("panel {} ends ({})", panel.number, why);
    loop_.runPosted();
    trail_.keepDraft(panel, "the panel ended: " + why);
    releaseAuthority(panel, "the panel ended: " + why);
    if (panel.operatorName) trail_.automaticLogout(panel, "the panel ended: " + why);
    panel.destroy();
    panels_.remove(panel);
    metrics_.setPanels(panels_.size());
    flush();  // the other panels learn that its authority is free
}

// A countdown with "Weiter" comes first, and what was not written is kept as a
// draft and said so after.
void Station::watchIdleLogin(Panel& p) {
    const int limit = project_.settings.loginIdleSeconds;
    auto idle = now() - p.lastPress;
    auto warnFor = std::min<std::chrono::seconds>(logoutWarning, std::chrono::seconds(limit / 2));
    const LanguageTables& words = p.language;
    if (idle >= std::chrono::seconds(limit)) {
        std::string why = "no press for " + std::to_string(limit) + " s";
        TrailRecorder::Draft draft = trail_.keepDraft(p, why);
        trail_.automaticLogout(p, why);
        p.dialogs.withdrawQuestion(idleLogoutQuestion);
        logoutPanel(p, why);
        tellDraft(p, draft, words.say("Station.login.loggedOutIdle", {{"seconds", std::to_string(limit)}}));
        return;
    }
    if (idle < std::chrono::seconds(limit) - warnFor) return p.dialogs.withdrawQuestion(idleLogoutQuestion);
    auto left = std::chrono::ceil<std::chrono::seconds>(std::chrono::seconds(limit) - idle).count();
    std::string text = words.say("Station.login.idleLogoutSoon", {{"seconds", std::to_string(left)}});
    if (!p.dialogs.named(idleLogoutQuestion)) {
        std::vector<std::string> lines;
        if (p.changesPending()) lines.push_back(words.say("Station.login.idleLogoutDraft"));
        p.dialogs.ask(idleLogoutQuestion, text, lines, {{"continue", words.say("Station.login.continue")}});
    }
    p.dialogs.countDown(idleLogoutQuestion, text, static_cast<int>(left));
}

void Station::sweep() {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    auto t = now();
    const StationSettings& s = project_.settings;
    std::vector<Panel*> idle;
    for (Panel& p : panels_) {
        // A panel no display ever took is let go soon: opening panels costs nothing.
        auto life = p.bound ? std::chrono::seconds(s.panelIdleSeconds) : unboundPanelLife;
        if (&p != panels_.local() && p.displays == 0 && t - p.lastRequest >= life) {
            idle.push_back(&p);
            continue;
        }
        if (p.operatorName && !p.checkingPin) watchIdleLogin(p);
    }
    for (Panel* p : idle)
        endPanel(*p, p->bound ? "idle for " + std::to_string(s.panelIdleSeconds) + " s" : "no display came for it");
    releaseIdleAuthority();
    releaseLostLeases();
    trail_.pruneDaily();
    trail_.checkFile(t);
    finish();
}

}  // namespace corvel::host
