#include "host/threads/busy.h"

#include <spdlog/spdlog.h>

#include "dataserver/links.h"
#include "host/station/linkjson.h"

namespace corvel::host {

namespace {

std::string verbOf(const std::string& operation) {
    if (operation == "ReadItem") return "reading";
    if (operation == "WriteItem") return "writing";
    if (operation == "SubscribeItem") return "subscribing to";
    return operation;
}

}  // namespace

Busy::Scope Busy::enter(std::string operation, std::string item) {
    if (depth_++ > 0) return Scope(this);
    std::vector<PanelHealth> health;
    try {
        if (snapshot_) health = snapshot_();
    } catch (const std::exception& e) {
        spdlog::error("the health snapshot failed: {}", e.what());
    }
    std::function<void()> began;
    {
        std::lock_guard lock(mutex_);
        wait_ = Wait{std::move(operation), std::move(item), std::chrono::steady_clock::now()};
        health_ = std::move(health);
        began = began_;
    }
    if (began) began();
    return Scope(this);
}

void Busy::leave() {
    if (--depth_ > 0) return;
    std::lock_guard lock(mutex_);
    wait_.reset();
    health_.clear();
}

void Busy::setBegan(std::function<void()> began) {
    std::lock_guard lock(mutex_);
    began_ = std::move(began);
}

std::optional<Busy::Wait> Busy::current() const {
    std::lock_guard lock(mutex_);
    return wait_;
}

std::optional<nlohmann::json> Busy::healthWhileBusy(const PanelName& name, bool& known) const {
    std::optional<Wait> wait;
    std::optional<PanelHealth> panel;
    known = false;
    {
        std::lock_guard lock(mutex_);
        if (!wait_) return std::nullopt;
        wait = wait_;
        for (const PanelHealth& p : health_)
            if (name.by == PanelName::By::Nothing ? p.local : names(name, p.issued)) {
                known = true;
                panel = p;
            }
    }
    if (!known) return nlohmann::json::object();
    nlohmann::json& body = panel->body;
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wait->since);
    body["busy"] = true;
    body["busyWith"] = describe(*wait);
    body["busyMs"] = waited.count();
    body["slow"] = waited >= slowAfter;
    putLinks(body, *panel, *wait, waited);
    return body;
}

void Busy::putLinks(nlohmann::json& body, const PanelHealth& panel, const Wait& wait,
                    std::chrono::milliseconds waited) const {
    if (!links_ || !panel.words) return;
    std::optional<dataserver::CallUnderWay> call = callOf(wait);
    const LanguageTables& words = *panel.words;
    auto live = [&](const dataserver::LinkState& s) {
        nlohmann::json link = linkJson(s, words);
        if (call && call->backend == s.backend && call->controller == s.controller) markWaiting(link, waited, words);
        return link;
    };
    nlohmann::json links = nlohmann::json::array();
    for (const dataserver::LinkState& s : links_->linkStates()) links.push_back(live(s));
    body["links"] = std::move(links);
    if (panel.topic.empty()) return;
    try {
        body["link"] = live(links_->linkStateOf(panel.topic));
    } catch (const std::exception&) {
        body["link"] = nullptr;  // a topic no back end holds
    }
}

std::optional<dataserver::CallUnderWay> Busy::callOf(const Wait& wait) const {
    if (!links_) return std::nullopt;
    for (const dataserver::CallUnderWay& c : links_->callsUnderWay())
        if (c.item == wait.item && !c.controller.empty()) return c;
    return std::nullopt;
}

std::string Busy::describe(const Wait& wait) const {
    // A wait of no data-server call (the plant's store) is said by its operation alone.
    std::string text = wait.item.empty() ? wait.operation : verbOf(wait.operation) + " " + wait.item;
    // The back end knows where the call went: the controller and unit of the item.
    std::optional<dataserver::CallUnderWay> c = callOf(wait);
    if (!c) return text;
    const char* towards = wait.operation == "WriteItem" ? " to " : wait.operation == "ReadItem" ? " from " : " at ";
    if (c->backend == "modbus") return text + towards + "controller " + c->controller + " unit " + std::to_string(c->unit);
    if (c->backend == "embedded") return text + towards + "the embedded controller table";
    return text;
}

}  // namespace corvel::host
