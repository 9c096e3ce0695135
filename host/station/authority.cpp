// Operating authority: at most one panel at a time may change a machine's plan.
// A panel takes it with the first press that opens an input or changes a
// value, keeps it while it has an open input or pending changes, and gives it
// back when they are written or discarded, at logout and at its end.
#include <spdlog/spdlog.h>

#include "host/plant/plant.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

Panel* Station::authorityHolder(int machine) {
    auto it = authority_.find(machine);
    return it == authority_.end() ? nullptr : panelByNumber(it->second);
}

json Station::authorityOf(Panel& panel) {
    Panel* holder = authorityHolder(panel.machine());
    if (!holder) return nullptr;
    return {{"holder", holder->displayName()}, {"mine", holder == &panel}};
}

void Station::requireAuthority(Panel& panel) {
    Panel* holder = authorityHolder(panel.machine());
    if (!holder || holder == &panel) return;
    Refused r{409, code::authority,
              holder->displayName() + " is operating machine " + std::to_string(panel.machine()) +
                  "; the plan is read-only here until it is written or discarded there"};
    r.extra["holder"] = holder->displayName();
    throw r;
}

void Station::settleAuthority(Panel& panel, bool wrote) {
    int machine = panel.machine();
    auto it = authority_.find(machine);
    bool mine = it != authority_.end() && it->second == panel.number;
    if (panel.editing()) {
        if (it == authority_.end()) {
            authority_[machine] = panel.number;
            spdlog::info("{} takes the operating authority of machine {}", panel.displayName(), machine);
            record(&panel, [&](audit::AuditStore& trail) { trail.authorityTaken(actorOf(panel), machine); });
        }
        return;
    }
    if (!mine) return;
    authority_.erase(it);
    spdlog::info("{} gives back the operating authority of machine {}", panel.displayName(), machine);
    record(&panel, [&](audit::AuditStore& trail) {
        trail.authorityReturned(actorOf(panel), machine, wrote ? "written" : "nothing left to write");
    });
    if (wrote) showWrittenPlan(panel);
}

void Station::releaseAuthority(Panel& panel) {
    for (auto it = authority_.begin(); it != authority_.end();)
        if (it->second == panel.number) {
            spdlog::info("{} gives back the operating authority of machine {}", panel.displayName(), it->first);
            record(&panel, [&](audit::AuditStore& trail) {
                trail.authorityReturned(actorOf(panel), it->first, "its component ended, unwritten changes thrown away");
            });
            it = authority_.erase(it);
        } else {
            ++it;
        }
}

// With time input allowed a component takes only the first controller data,
// so the other panels of the machine show the written plan by a new instance.
void Station::showWrittenPlan(Panel& writer) {
    loop_.runPosted();
    plant_->reload(writer.machine());
    for (auto& [number, panel] : panels_)
        if (panel.get() != &writer && panel->running() && panel->machine() == writer.machine() && !panel->editing())
            recreate(*panel, "plan written at " + writer.displayName());
}

}  // namespace corvel::host
