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

json AuthorityTable::of(Panel& panel) {
    Panel* h = holder(panel.machine());
    if (!h) return nullptr;
    return {{"holder", h->displayName()}, {"mine", h == &panel}};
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
    Panel* h = holder(panel.machine());
    if (!h || h == &panel) return;
    throw Refused{409, code::authority,
                  h->displayName() + " is operating machine " + std::to_string(panel.machine()) +
                      "; the plan is read-only here until it is written or discarded there"}
        .with("holder", h->displayName());
}

AuthorityTable::Change AuthorityTable::settle(Panel& panel) {
    int machine = panel.machine();
    auto it = holders_.find(machine);
    if (panel.editing()) {
        if (it != holders_.end()) return Change::None;
        holders_[machine] = panel.number;
        spdlog::info("{} takes the operating authority of machine {}", panel.displayName(), machine);
        return Change::Taken;
    }
    if (it == holders_.end() || it->second != panel.number) return Change::None;
    holders_.erase(it);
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
    return machines;
}

}  // namespace corvel::host
