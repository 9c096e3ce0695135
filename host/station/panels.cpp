// Panel life: opening one for a display, finding it by its token, ending it
// when no display and no request came for panelIdleSeconds, and the idle
// logout after loginIdleSeconds without a press.
#include <openssl/crypto.h>
#include <sys/random.h>

#include <stdexcept>

#include <spdlog/spdlog.h>

#include "host/plant/plant.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

namespace {

// 192 random bits as hex, from the kernel's generator: the crypto library's would
// load all of its providers with the first panel, long before a login needs them.
std::string newToken() {
    unsigned char bytes[24];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw std::runtime_error("no random bytes for a panel token");
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

constexpr auto guessWindow = std::chrono::minutes(10);
constexpr size_t guessLimit = 20;              // wrong PINs of one address in guessWindow
constexpr size_t panelsPerMinuteOfGuesser = 3;  // new panels of such an address

// Compared in constant time: the answer time tells nothing of a token's beginning.
bool sameToken(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void forgetBefore(std::deque<Station::TimePoint>& times, Station::TimePoint since) {
    while (!times.empty() && times.front() < since) times.pop_front();
}

}  // namespace

Panel& Station::addPanel() {
    VariableStore own;
    for (const auto& [name, value] : project_.variables)
        if (isPanelVariable(name)) own[name] = value;
    Panel::Services services;
    services.module = module_.get();
    services.current = &current_;
    services.loop = &loop_;
    services.pictureUrl = [this](const std::string& picture) { return pictureUrl(picture); };
    // A tick changes its own panel only; work it posted may touch others.
    services.ticked = [this](Panel& p) {
        metrics_.tick();
        if (loop_.runPosted())
            flush();
        else
            flushPanel(p);
    };
    int number = nextNumber_++;
    auto panel = std::make_unique<Panel>(number, newToken(), texts_, project_.settings, std::move(own), services);
    panel->lastRequest = panel->lastPress = now();
    Panel& p = *panel;
    panels_[number] = std::move(panel);
    metrics_.setPanels(panels_.size());
    return p;
}

Panel* Station::panelFor(const std::optional<std::string>& token) {
    if (!token) return local_;
    for (auto& [number, panel] : panels_)
        if (sameToken(panel->token, *token)) {
            panel->lastRequest = now();
            return panel.get();
        }
    return nullptr;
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

Reply Station::openPanel(const std::string& address, const std::optional<std::string>& resume) {
    if (resume)
        for (auto& [number, panel] : panels_)
            if (sameToken(panel->token, *resume) && panel.get() != local_) {
                panel->lastRequest = now();
                return {200, {{"panel", panel->token}, {"number", panel->number}}};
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
    if (static_cast<int>(panels_.size()) >= project_.settings.maxPanels)
        return refusalReply({503, code::unavailable,
                             "the station has its most panels (" + std::to_string(project_.settings.maxPanels) +
                                 "); close a display or wait until an idle one ends"});
    Panel& panel = addPanel();
    panel.address = address;
    if (suspect) panel.guard.lockFromStart(now());
    panel.create();
    finish();
    spdlog::info("panel {} opened ({} panels)", panel.number, panels_.size());
    return {200, {{"panel", panel.token}, {"number", panel.number}}};
}

void Station::displayConnected(Panel& panel, bool connected) {
    panel.displays += connected ? 1 : -1;
    if (connected) plant_->unwatch(panel);  // it shows the overview once it asks
    if (panel.displays < 0) panel.displays = 0;
    panel.lastRequest = now();
}

void Station::endPanel(Panel& panel, const std::string& why) {
    if (panel.changesPending() || panel.inputOpen())
        spdlog::warn("panel {} ends ({}): its changes that were not written are thrown away", panel.number, why);
    else
        spdlog::info("panel {} ends ({})", panel.number, why);
    loop_.runPosted();
    releaseAuthority(panel);
    if (panel.operatorName)
        record(&panel, [&](audit::AuditStore& trail) { trail.automaticLogout(actorOf(panel), "the panel ended: " + why); });
    int number = panel.number;
    panel.destroy();
    panels_.erase(number);
    metrics_.setPanels(panels_.size());
    flush();  // the other panels learn that its authority is free
}

void Station::sweep() {
    auto t = now();
    std::vector<Panel*> idle;
    for (auto& [number, panel] : panels_) {
        Panel& p = *panel;
        if (&p != local_ && p.displays == 0 && t - p.lastRequest >= std::chrono::seconds(project_.settings.panelIdleSeconds)) {
            idle.push_back(&p);
            continue;
        }
        if (p.operatorName && t - p.lastPress >= std::chrono::seconds(project_.settings.loginIdleSeconds) &&
            !p.checkingPin) {
            std::string why = "no press for " + std::to_string(project_.settings.loginIdleSeconds) + " s";
            record(&p, [&](audit::AuditStore& trail) { trail.automaticLogout(actorOf(p), why); });
            logoutPanel(p, why);
        }
    }
    for (Panel* p : idle) endPanel(*p, "idle for " + std::to_string(project_.settings.panelIdleSeconds) + " s");
    pruneTrailDaily();
    finish();
}

}  // namespace corvel::host
