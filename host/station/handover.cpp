// The authority changing hands. A panel holds a machine while it edits
// (authority.h); it is held by an operator acting: after authorityIdleSeconds
// without a press it goes, and a panel of authorityTakeoverLevel may take it
// over after a question. Either way the holder's pending edits are kept as a
// draft on the trail, offered to it and to the taker. After a write the
// machine's other panels show the written plan.
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "audit/format.h"
#include "host/plant/plant.h"
#include "host/station/station.h"

namespace corvel::host {

using nlohmann::json;

namespace {

// "Montag 2. Schicht Beginn: 14:00": a draft's cells as the grid names and shows them.
std::vector<std::string> draftLines(const LanguageTables& words, const std::vector<audit::Change>& cells) {
    std::vector<std::string> lines;
    for (const audit::Change& c : cells) {
        auto block = audit::blockNamed(c.field);
        if (!block) continue;
        PlanField field = *block == audit::Block::Start    ? PlanField::Start
                          : *block == audit::Block::Switch ? PlanField::Switch
                                                           : PlanField::Target;
        std::string value = c.after;
        if (field == PlanField::Switch)
            if (auto on = audit::parseSwitch(c.after)) value = valueText(field, *on ? 1 : 0, words);
        lines.push_back(cellName(words, {c.cell, field}) + ": " + value);
    }
    return lines;
}

}  // namespace

void Station::settleAuthority(Panel& panel, bool wrote) {
    switch (authority_.settle(panel)) {
        case AuthorityTable::Change::Taken:
            trail_.authorityTaken(panel, panel.machine());
            break;
        case AuthorityTable::Change::Returned:
            trail_.authorityReturned(panel, panel.machine(), wrote ? "written" : "nothing left to write");
            if (wrote) showWrittenPlan(panel);
            break;
        case AuthorityTable::Change::None:
            break;
    }
}

void Station::releaseAuthority(Panel& panel, const std::string& why) {
    for (int machine : authority_.release(panel, why)) trail_.authorityReturned(panel, machine, why);
}

void Station::showNewPlan(int machine, Panel* writer) {
    loop_.runPosted();
    plant_->reload(machine);
    const std::string why = writer ? "plan written at " + writer->displayName() : "plan written by the calendar";
    for (Panel& panel : panels_)
        if (&panel != writer && panel.running() && !panel.planning && panel.machine() == machine && !panel.editing())
            recreate(panel, why);
}

void Station::releaseIdleAuthority() {
    const int idle = project_.settings.authorityIdleSeconds;
    std::vector<Panel*> holders;
    for (Panel* p : authority_.holderPanels())
        if (now() - p->lastPress >= std::chrono::seconds(idle)) holders.push_back(p);
    for (Panel* p : holders)
        endEditing(*p, "no press for " + std::to_string(idle) + " s",
                   p->language.say("Station.authority.releasedIdle", {{"seconds", std::to_string(idle)}}), nullptr);
}

void Station::shareAuthority(pgstore::Connection& store) {
    CORVEL_REQUIRE_UI_THREAD(loop_);
    const auto lease = std::chrono::seconds(project_.settings.authorityLeaseSeconds);
    LeaseTimes times;
    times.lease = lease;
    times.round = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000), lease / 3);
    authority_.shareAcrossStations(
        storeAuthority(store, stationName(project_.settings), links_, loop_, busy_, [this] { releaseLostLeases(); }, times));
}

void Station::releaseLostLeases() {
    for (Panel* p : authority_.leasesLost())
        endEditing(*p, "the shared store did not renew the lease in time", p->language.say("Station.authority.leaseLost"),
                   nullptr);
}

void Station::endEditing(Panel& holder, const std::string& why, const std::string& told, Panel* taker) {
    TrailRecorder::Draft draft = trail_.keepDraft(holder, why);
    recreate(holder, why);  // gives the authority back; the new instance shows the controller's plan
    tellDraft(holder, draft, told);
    if (taker && draft.entry)
        offerDraft(*taker, draft, taker->language.say("Station.draft.of", {{"who", holder.displayName()}}));
}

void Station::tellDraft(Panel& p, const TrailRecorder::Draft& draft, const std::string& told) {
    if (draft.cells.empty()) return p.dialogs.show(told);
    offerDraft(p, draft, told + " " + p.language.say(draft.entry ? "Station.draft.kept" : "Station.draft.lost"));
}

void Station::offerDraft(Panel& p, const TrailRecorder::Draft& draft, const std::string& text) {
    if (!draft.entry) return p.dialogs.show(text + " " + draft.problem);
    const LanguageTables& words = p.language;
    p.dialogs.notify(draftNotice, text, draftLines(words, draft.cells),
                     {{"loadDraft", words.say("Station.draft.load")}, {"dismiss", words.say("Station.dismiss")}},
                     draft.entry);
}

bool Station::offerTakeOver(Panel& p, const json& press) {
    Panel* holder = authority_.holder(p.machine());
    if (!holder || holder == &p || p.accessLevel() < project_.settings.authorityTakeoverLevel) return false;
    const LanguageTables& words = p.language;
    p.takeOverPress = press;
    p.dialogs.ask(takeOverQuestion,
                  words.say("Station.authority.takeOverAsk",
                            {{"who", holder->displayName()}, {"machine", std::to_string(p.machine())}}),
                  {}, {{"takeOver", words.say("Station.authority.takeOver")}, {"cancel", words.say("Station.cancel")}});
    return true;
}

// The question's answer: the holder's edits become a draft, and the press that was
// refused is done now, as if it came again.
Station::Handled Station::takeOver(Panel& p) {
    if (p.accessLevel() < project_.settings.authorityTakeoverLevel)
        refuse(409, code::authority,
               "taking over needs access level " + std::to_string(project_.settings.authorityTakeoverLevel));
    p.dialogs.withdrawQuestion(takeOverQuestion);
    json press = std::exchange(p.takeOverPress, nullptr);
    Panel* holder = authority_.holder(p.machine());
    if (holder && holder != &p) {
        spdlog::info("{} takes over machine {} from {}", p.displayName(), p.machine(), holder->displayName());
        endEditing(*holder, "taken over by " + p.displayName(),
                   holder->language.say("Station.authority.takenOver", {{"who", p.displayName()}}), &p);
    }
    if (press.is_object()) return dispatch(p, press);
    return {};
}

}  // namespace corvel::host
