// Panel life: opening one for a display, finding it by its token, ending it
// when no display and no request came for panelIdleSeconds, and the idle
// logout after loginIdleSeconds without a press.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "host/plant/plant.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

namespace {

// A panel never bound to a display and without a request this long ends.
constexpr std::chrono::seconds unboundPanelLife{60};
constexpr auto guessWindow = std::chrono::minutes(10);
// The countdown before an idle logout (at most half the login's idle time).
constexpr std::chrono::seconds logoutWarning{30};
constexpr size_t guessLimit = 20;              // wrong PINs of one address in guessWindow
constexpr size_t panelsPerMinuteOfGuesser = 3;  // new panels of such an address

void forgetBefore(std::deque<Station::TimePoint>& times, Station::TimePoint since) {
    while (!times.empty() && times.front() < since) times.pop_front();
}

}  // namespace

Panel& Station::addPanel(const std::string& address, bool cookie) {
    VariableStore own;
    for (const auto& [name, value] : project_.variables)
        if (isPanelVariable(name)) own[name] = value;
    Panel::Services services;
    services.module = module_.get();
    services.current = &current_;
    services.loop = &loop_;
    services.pictureUrl = [this](const std::string& picture) { return pictureUrl(picture); };
    services.projectRoot = project_.root;
    // A tick changes its own panel only; work it posted may touch others.
    services.ticked = [this](Panel& p) {
        metrics_.tick();
        if (loop_.runPosted())
            flush();
        else
            flushPanel(p);
    };
    int number = nextNumber_++;
    auto panel = std::make_unique<Panel>(number, PanelIssue{newPanelToken(), cookie, address}, texts_,
                                         project_.settings, std::move(own), services);
    panel->address = address;
    panel->lastRequest = panel->lastPress = now();
    Panel& p = *panel;
    panels_[number] = std::move(panel);
    metrics_.setPanels(panels_.size());
    return p;
}

Panel* Station::panelFor(const PanelName& name) {
    if (name.by == PanelName::By::Nothing) return local_;
    for (auto& [number, panel] : panels_)
        if (panel->answersTo(name)) {
            panel->lastRequest = now();
            return panel.get();
        }
    return nullptr;
}

Panel* Station::panelFor(const std::optional<std::string>& token) {
    return panelFor(token ? PanelName{PanelName::By::Header, *token, ""} : PanelName{});
}

Panel* Station::displayPanel(int number, const std::optional<std::string>& token) {
    Panel* p = panelByNumber(number);
    if (!p) return nullptr;
    if (!token) return p == local_ ? p : nullptr;
    return p->answersTo({PanelName::By::Header, *token, ""}) ? p : nullptr;
}

// A token someone else made a browser carry would otherwise act with the level
// of whoever logs in: the login makes the panel a new one, the old one ends, and
// the displays that came with it go (the page follows with the new one).
void Station::renewToken(Panel& p) {
    if (&p == local_) return;  // named by no token
    p.issued.token = newPanelToken();
    spdlog::info("panel {}: a new token for the login; its displays connect again", p.number);
    if (displaysEnd_) displaysEnd_(p.number);
}

Panel* Station::panelByNumber(int number) {
    auto it = panels_.find(number);
    return it == panels_.end() ? nullptr : it->second.get();
}

void Station::wrongPinFrom(const std::string& address) {
    auto& times = wrongPins_[address];
    times.push_back(now());
    forgetBefore(times, now() - guessWindow);
}

bool Station::guessing(const std::string& address) {
    auto it = wrongPins_.find(address);
    if (it == wrongPins_.end()) return false;
    forgetBefore(it->second, now() - guessWindow);
    if (it->second.empty()) {
        wrongPins_.erase(it);
        return false;
    }
    return it->second.size() >= guessLimit;
}

Reply Station::openPanel(const std::string& address, const std::optional<std::string>& resume, bool cookie) {
    if (resume && cookie)
        for (auto& [number, panel] : panels_)
            if (panel.get() != local_ && panel->answersTo({PanelName::By::Cookie, *resume, address})) {
                panel->lastRequest = now();
                return {200, {{"panel", panel->token()}, {"number", panel->number}}};
            }
    if (!local_) return refusalReply({503, code::unavailable, "the station is not running"});
    bool suspect = guessing(address);
    if (suspect) {
        // New panels must not multiply the guesses of an address.
        auto& opened = panelsOpened_[address];
        forgetBefore(opened, now() - std::chrono::minutes(1));
        if (opened.size() >= panelsPerMinuteOfGuesser) {
            auto wait = std::chrono::ceil<std::chrono::seconds>(opened.front() + std::chrono::minutes(1) - now());
            Refused r{429, code::locked, "too many new panels after wrong PINs from this address; try again later"};
            r.extra["retryAfter"] = std::max<long long>(1, wait.count());
            return refusalReply(r);
        }
        opened.push_back(now());
    }
    if (Reply full = panelRoomFor(address); full.status != 200) return full;
    Panel& panel = addPanel(address, cookie);
    if (suspect) panel.guard.lockFromStart(now());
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
    for (const auto& [number, panel] : panels_) {
        Panel& p = *panel;
        if (&p == local_ || p.issued.address != address) continue;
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
    if (connected) panel.bound = true;
    panel.displays += connected ? 1 : -1;
    if (connected) plant_->unwatch(panel);  // it shows the overview once it asks
    if (panel.displays < 0) panel.displays = 0;
    panel.lastRequest = now();
}

void Station::endPanel(Panel& panel, const std::string& why) {
    spdlog::info("panel {} ends ({})", panel.number, why);
    loop_.runPosted();
    keepDraft(panel, "the panel ended: " + why);
    releaseAuthority(panel, "the panel ended: " + why);
    if (panel.operatorName)
        record(&panel, [&](audit::AuditStore& trail) { trail.automaticLogout(actorOf(panel), "the panel ended: " + why); });
    int number = panel.number;
    panel.destroy();
    panels_.erase(number);
    metrics_.setPanels(panels_.size());
    flush();  // the other panels learn that its authority is free
}

// A login without a press for loginIdleSeconds logs out; a countdown with "Weiter"
// comes first, and what was not written is kept as a draft and said so after.
void Station::watchIdleLogin(Panel& p) {
    const int limit = project_.settings.loginIdleSeconds;
    auto idle = now() - p.lastPress;
    auto warnFor = std::min<std::chrono::seconds>(logoutWarning, std::chrono::seconds(limit / 2));
    const std::string& language = p.language.current();
    if (idle >= std::chrono::seconds(limit)) {
        std::string why = "no press for " + std::to_string(limit) + " s";
        Draft draft = keepDraft(p, why);
        record(&p, [&](audit::AuditStore& trail) { trail.automaticLogout(actorOf(p), why); });
        p.dialogs.withdrawQuestion(idleLogoutQuestion);
        logoutPanel(p, why);
        tellDraft(p, draft, planText("loggedOutIdle", language, {std::to_string(limit)}));
        return;
    }
    if (idle < std::chrono::seconds(limit) - warnFor) return p.dialogs.withdrawQuestion(idleLogoutQuestion);
    auto left = std::chrono::ceil<std::chrono::seconds>(std::chrono::seconds(limit) - idle).count();
    std::string text = planText("idleLogoutSoon", language, {std::to_string(left)});
    if (!p.dialogs.named(idleLogoutQuestion)) {
        std::vector<std::string> lines;
        if (p.changesPending()) lines.push_back(planText("idleLogoutDraft", language));
        p.dialogs.ask(idleLogoutQuestion, text, lines, {{"continue", planText("continue", language)}});
    }
    p.dialogs.countDown(idleLogoutQuestion, text, static_cast<int>(left));
}

void Station::sweep() {
    auto t = now();
    std::vector<Panel*> idle;
    for (auto& [number, panel] : panels_) {
        Panel& p = *panel;
        // A panel no display ever took is let go soon: opening panels costs nothing.
        auto life = p.bound ? std::chrono::seconds(project_.settings.panelIdleSeconds) : unboundPanelLife;
        if (&p != local_ && p.displays == 0 && t - p.lastRequest >= life) {
            idle.push_back(&p);
            continue;
        }
        if (p.operatorName && !p.checkingPin) watchIdleLogin(p);
    }
    for (Panel* p : idle)
        endPanel(*p, p->bound ? "idle for " + std::to_string(project_.settings.panelIdleSeconds) + " s"
                              : "no display came for it");
    releaseIdleAuthority();
    pruneTrailDaily();
    checkTrailFile();
    finish();
}

}  // namespace corvel::host
