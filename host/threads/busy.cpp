#include "host/threads/busy.h"

#include <spdlog/spdlog.h>

#include "dataserver/links.h"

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
    nlohmann::json body;
    known = false;
    {
        std::lock_guard lock(mutex_);
        if (!wait_) return std::nullopt;
        wait = wait_;
        for (const PanelHealth& p : health_)
            if (name.by == PanelName::By::Nothing ? p.local : names(name, p.issued)) {
                known = true;
                body = p.body;
            }
    }
    if (!known) return nlohmann::json::object();
    auto waited = std::chrono::steady_clock::now() - wait->since;
    body["busy"] = true;
    body["busyWith"] = describe(*wait);
    body["busyMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    return body;
}

std::string Busy::describe(const Wait& wait) const {
    std::string text = verbOf(wait.operation) + " " + wait.item;
    if (!links_) return text;
    // The back end knows where the call went: the controller and unit of the item.
    for (const dataserver::CallUnderWay& c : links_->callsUnderWay()) {
        if (c.item != wait.item) continue;
        const char* towards = wait.operation == "WriteItem" ? " to " : wait.operation == "ReadItem" ? " from " : " at ";
        if (c.backend == "modbus" && !c.controller.empty())
            return text + towards + "controller " + c.controller + " unit " + std::to_string(c.unit);
        if (c.backend == "embedded") return text + towards + "the embedded controller table";
    }
    return text;
}

}  // namespace corvel::host
