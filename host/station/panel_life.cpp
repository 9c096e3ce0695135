// Panel life: opening one for a display, finding it by its token, re-creating
// its component (a login, a machine switch, a reload), ending it when no
// display and no request came for panelIdleSeconds, and the idle logout after
// loginIdleSeconds without a press.
#include <spdlog/spdlog.h>

#include "host/plant/plant.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

VariableStore Station::panelVariables() const {
    VariableStore own;
    for (const auto& [name, value] : project_.variables)
        if (isPanelVariable(name)) own[name] = value;
    return own;
}

std::unique_ptr<Panel> Station::makePanel(int number, std::string token, VariableStore own,
                                          std::function<void(Panel&)> ticked) {
    Panel::Services services;
    services.module = module_.get();
    services.current = &current_;
    services.loop = &loop_;
    services.pictureUrl = [this](const std::string& picture) { return pictureUrl(picture); };
    services.ticked = std::move(ticked);
    return std::make_unique<Panel>(number, std::move(token), texts_, project_.settings, std::move(own), services);
}

Panel& Station::addPanel() {
    Panel& p = panels_.add([this](int number, std::string token) {
        // A tick changes its own panel only; work it posted may touch others.
        return makePanel(number, std::move(token), panelVariables(), [this](Panel& ticked) {
            metrics_.tick();
            if (loop_.runPosted())
                flush();
            else
                flushPanel(ticked);
        });
    });
    p.lastRequest = p.lastPress = now();
    metrics_.setPanels(panels_.size());
    return p;
}

Panel* Station::panelFor(const std::optional<std::string>& token) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    if (!token) return panels_.local();
    Panel* panel = panels_.byToken(*token);
    if (panel) panel->lastRequest = now();
    return panel;
}

Reply Station::openPanel(const std::string& address, const std::optional<std::string>& resume) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    if (resume)
        if (Panel* panel = panels_.byToken(*resume); panel && panel != panels_.local()) {
            panel->lastRequest = now();
            return {200, {{"panel", panel->token}, {"number", panel->number}}};
        }
    if (!panels_.local()) return refusalReply(notRunning());
    LoginGate::Admission admission = gate_.admit(address, now());
    if (admission.refused) return refusalReply(*admission.refused);
    if (static_cast<int>(panels_.size()) >= project_.settings.maxPanels)
        return refusalReply({503, code::unavailable,
                             "the station has its most panels (" + std::to_string(project_.settings.maxPanels) +
                                 "); close a display or wait until an idle one ends"});
    Panel& panel = addPanel();
    panel.address = address;
    if (admission.locked) panel.guard.lockFromStart(now());
    panel.create();
    finish();
    spdlog::info("panel {} opened ({} panels)", panel.number, panels_.size());
    return {200, {{"panel", panel.token}, {"number", panel.number}}};
}

void Station::displayConnected(Panel& panel, bool connected) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    panel.displays += connected ? 1 : -1;
    if (connected) plant_->unwatch(panel);  // it shows the overview once it asks
    if (panel.displays < 0) panel.displays = 0;
    panel.lastRequest = now();
}

void Station::recreate(Panel& panel, const std::string& why) {
    spdlog::info("panel {}: re-creating the component: {}", panel.number, why);
    // Work queued for the old instance (its data-server notifications) runs first.
    loop_.runPosted();
    releaseAuthority(panel);
    // The new instance takes over the controller's plan: nothing differs, nothing is marked.
    panel.plan.changedElsewhere.clear();
    panel.plan.notTaken.clear();
    panel.dialogs.withdraw(planChangedNotice);
    panel.destroy();
    panel.create();
    send(panel, {{"type", "snapshot"}, {"screen", screenBody(panel)}});
}

void Station::endPanel(Panel& panel, const std::string& why) {
    if (panel.changesPending() || panel.inputOpen())
        spdlog::warn("panel {} ends ({}): its changes that were not written are thrown away", panel.number, why);
    else
        spdlog::info("panel {} ends ({})", panel.number, why);
    loop_.runPosted();
    releaseAuthority(panel);
    if (panel.operatorName) trail_.automaticLogout(panel, "the panel ended: " + why);
    panel.destroy();
    panels_.remove(panel);
    metrics_.setPanels(panels_.size());
    flush();  // the other panels learn that its authority is free
}

void Station::sweep() {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    auto t = now();
    const StationSettings& s = project_.settings;
    std::vector<Panel*> idle;
    for (Panel& p : panels_) {
        if (&p != panels_.local() && p.displays == 0 && t - p.lastRequest >= std::chrono::seconds(s.panelIdleSeconds)) {
            idle.push_back(&p);
            continue;
        }
        if (p.operatorName && t - p.lastPress >= std::chrono::seconds(s.loginIdleSeconds) && !p.checkingPin) {
            std::string why = "no press for " + std::to_string(s.loginIdleSeconds) + " s";
            trail_.automaticLogout(p, why);
            logoutPanel(p, why);
        }
    }
    for (Panel* p : idle) endPanel(*p, "idle for " + std::to_string(s.panelIdleSeconds) + " s");
    trail_.pruneDaily();
    finish();
}

}  // namespace corvel::host
