// Operating authority: at most one panel at a time may change a machine's plan.
// A panel takes it with the first press that opens an input or changes a
// value, keeps it while it has an open input or pending changes, and gives it
// back when they are written or discarded, at logout and at its end. It is held
// by an operator acting: after authorityIdleSeconds without a press it goes, and
// a panel of authorityTakeoverLevel may take it over after a question; either
// way the holder's pending edits are kept as a draft on the trail.
#include <utility>
#include <vector>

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

void Station::releaseAuthority(Panel& panel, const std::string& why) {
    for (auto it = authority_.begin(); it != authority_.end();)
        if (it->second == panel.number) {
            spdlog::info("{} gives back the operating authority of machine {} ({})", panel.displayName(), it->first, why);
            record(&panel, [&](audit::AuditStore& trail) { trail.authorityReturned(actorOf(panel), it->first, why); });
            it = authority_.erase(it);
        } else {
            ++it;
        }
}

void Station::releaseIdleAuthority() {
    const int idle = project_.settings.authorityIdleSeconds;
    std::vector<Panel*> holders;
    for (const auto& [machine, number] : authority_)
        if (Panel* p = panelByNumber(number); p && now() - p->lastPress >= std::chrono::seconds(idle)) holders.push_back(p);
    for (Panel* p : holders)
        endEditing(*p, "no press for " + std::to_string(idle) + " s",
                   planText("releasedIdle", p->language.current(), {std::to_string(idle)}), nullptr);
}

void Station::endEditing(Panel& holder, const std::string& why, const std::string& told, Panel* taker) {
    Draft draft = keepDraft(holder, why);
    recreate(holder, why);  // gives the authority back; the new instance shows the controller's plan
    tellDraft(holder, draft, told);
    if (taker && draft.entry)
        offerDraft(*taker, draft, planText("draftOf", taker->language.current(), {holder.displayName()}));
}

// What became of the panel's edits, after what happened (`told`, in its language).
void Station::tellDraft(Panel& p, const Draft& draft, const std::string& told) {
    if (draft.cells.empty()) return p.dialogs.show(told);
    offerDraft(p, draft, told + " " + planText(draft.entry ? "draftKept" : "draftLost", p.language.current()));
}

bool Station::offerTakeOver(Panel& p, const json& press) {
    Panel* holder = authorityHolder(p.machine());
    if (!holder || holder == &p || p.accessLevel() < project_.settings.authorityTakeoverLevel) return false;
    const std::string& language = p.language.current();
    p.takeOverPress = press;
    p.dialogs.ask(takeOverQuestion,
                  planText("takeOverAsk", language, {holder->displayName(), std::to_string(p.machine())}), {},
                  {{"takeOver", planText("takeOver", language)}, {"cancel", planText("cancel", language)}});
    return true;
}

// The question's answer: the holder's edits become a draft, and the press that was
// refused is done now, as if it came again.
void Station::takeOver(Panel& p) {
    if (p.accessLevel() < project_.settings.authorityTakeoverLevel)
        refuse(409, code::authority, "taking over needs access level " +
                                         std::to_string(project_.settings.authorityTakeoverLevel));
    p.dialogs.withdrawQuestion(takeOverQuestion);
    json press = std::exchange(p.takeOverPress, nullptr);
    Panel* holder = authorityHolder(p.machine());
    if (holder && holder != &p) {
        spdlog::info("{} takes over machine {} from {}", p.displayName(), p.machine(), holder->displayName());
        endEditing(*holder, "taken over by " + p.displayName(),
                   planText("takenOver", holder->language.current(), {p.displayName()}), &p);
    }
    if (press.is_object()) dispatch(p, press);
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
