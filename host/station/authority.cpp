#include "host/station/authority.h"

#include <string>

#include <spdlog/spdlog.h>

#include "host/station/request.h"

namespace corvel::host {

using nlohmann::json;

Panel* AuthorityTable::holder(int machine) {
    auto it = holders_.find(machine);
    return it == holders_.end() ? nullptr : panels_.byNumber(it->second);
}

std::string AuthorityTable::topicOf(Panel& panel) const { return panel.running() ? panel.component().dcsTopic : ""; }

SharedAuthority::Holder AuthorityTable::leaseHolder(Panel& panel) const {
    return {station_, "Panel " + std::to_string(panel.number), panel.operatorName.value_or("")};
}

std::optional<AuthorityTable::Holding> AuthorityTable::holding(int machine, const std::string& topic) {
    if (Panel* h = holder(machine)) return Holding{h->displayName(), station_, h};
    if (!shared_ || topic.empty()) return std::nullopt;
    if (auto other = shared_->elsewhere(topic)) return Holding{other->who(), other->station, nullptr};
    return std::nullopt;
}

json AuthorityTable::of(Panel& panel) {
    if (panel.planning) return nullptr;
    auto h = holding(panel.machine(), topicOf(panel));
    if (!h) return nullptr;
    json a = {{"holder", h->who}, {"mine", h->panel == &panel}};
    if (!h->panel)
        a.update({{"station", h->station},
                  {"text", panel.language.say("Station.authority.heldAt", {{"station", h->station}, {"who", h->who}})}});
    return a;
}

json AuthorityTable::holders() {
    json machines = json::object();
    for (const auto& [machine, number] : holders_)
        if (Panel* h = panels_.byNumber(number)) machines[std::to_string(machine)] = h->displayName();
    return machines;
}

std::vector<Panel*> AuthorityTable::holderPanels() {
    std::vector<Panel*> list;
    for (const auto& [machine, number] : holders_)
        if (Panel* h = panels_.byNumber(number)) list.push_back(h);
    return list;
}

void AuthorityTable::require(Panel& panel) {
    if (panel.planning) return;  // it edits a scratch table of its own
    const int machine = panel.machine();
    Panel* h = holder(machine);
    if (h && h != &panel)
        throw Refused{409, code::authority,
                      h->displayName() + " is operating machine " + std::to_string(machine) +
                          "; the plan is read-only here until it is written or discarded there"}
            .with("holder", h->displayName());
    const std::string topic = topicOf(panel);
    if (!shared_ || !shared_->shared(topic)) return;
    if (auto it = leased_.find(machine); it != leased_.end() && it->second.panel == panel.number) {
        if (shared_->holds(topic, it->second.holder)) return;
        throw Refused{503, code::store,
                      "the shared store did not renew the lease of machine " + std::to_string(machine) + " in time"}
            .with("text", panel.language.say("Station.authority.storeAway"));
    }
    const SharedAuthority::Holder me = leaseHolder(panel);
    const SharedAuthority::Take take = shared_->take(topic, me);
    switch (take.outcome) {
        case SharedAuthority::Take::Outcome::Taken:
            leased_[machine] = {topic, me, panel.number};
            spdlog::info("{} takes the lease of machine {} ({})", panel.displayName(), machine, topic);
            return;
        case SharedAuthority::Take::Outcome::HeldElsewhere: {
            const std::string who = take.holder.who(), at = take.holder.station;
            throw Refused{409, code::authority,
                          who + " is operating machine " + std::to_string(machine) + " at station " + at +
                              "; the plan is read-only here until it is written or discarded there"}
                .with("holder", who)
                .with("station", at)
                .with("text", panel.language.say("Station.authority.heldAt", {{"station", at}, {"who", who}}));
        }
        case SharedAuthority::Take::Outcome::Unavailable:
            throw Refused{503, code::store,
                          "machine " + std::to_string(machine) +
                              " is shared with other stations, and the shared store cannot say who operates it: " +
                              take.reason}
                .with("text", panel.language.say("Station.authority.storeAway"));
    }
}

void AuthorityTable::giveBack(int machine) {
    auto it = leased_.find(machine);
    if (it == leased_.end()) return;
    Leased lease = std::move(it->second);
    leased_.erase(it);
    if (shared_) shared_->giveBack(lease.topic, lease.holder);
}

AuthorityTable::Change AuthorityTable::settle(Panel& panel) {
    if (panel.planning) return Change::None;
    int machine = panel.machine();
    auto it = holders_.find(machine);
    if (panel.editing()) {
        if (it != holders_.end()) return Change::None;
        holders_[machine] = panel.number;
        spdlog::info("{} takes the operating authority of machine {}", panel.displayName(), machine);
        return Change::Taken;
    }
    if (it == holders_.end() || it->second != panel.number) {
        // A lease taken for a press that started no edit.
        if (auto l = leased_.find(machine); l != leased_.end() && l->second.panel == panel.number) giveBack(machine);
        return Change::None;
    }
    holders_.erase(it);
    giveBack(machine);
    spdlog::info("{} gives back the operating authority of machine {}", panel.displayName(), machine);
    return Change::Returned;
}

std::vector<int> AuthorityTable::release(Panel& panel, const std::string& why) {
    std::vector<int> machines;
    for (auto it = holders_.begin(); it != holders_.end();)
        if (it->second == panel.number) {
            spdlog::info("{} gives back the operating authority of machine {} ({})", panel.displayName(), it->first, why);
            machines.push_back(it->first);
            it = holders_.erase(it);
        } else {
            ++it;
        }
    std::vector<int> leased;
    for (const auto& [machine, lease] : leased_)
        if (lease.panel == panel.number) leased.push_back(machine);
    for (int machine : leased) giveBack(machine);
    return machines;
}

std::vector<Panel*> AuthorityTable::leasesLost() {
    std::vector<Panel*> panels;
    if (!shared_) return panels;
    for (const SharedAuthority::Lost& lost : shared_->lost())
        for (auto it = leased_.begin(); it != leased_.end(); ++it) {
            if (it->second.topic != lost.topic || !(it->second.holder == lost.holder)) continue;
            if (Panel* h = holder(it->first); h && h->number == it->second.panel) panels.push_back(h);
            leased_.erase(it);
            break;
        }
    return panels;
}

void AuthorityTable::clear() {
    holders_.clear();
    leased_.clear();
    if (shared_) shared_->giveBackAll();
}

}  // namespace corvel::host
