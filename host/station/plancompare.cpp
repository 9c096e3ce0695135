// The plan against the controller's. With time input allowed a component keeps
// its first take-over, so a plan changed in the controller (by the machine, by
// another station) would stay unseen and the next write would put the old
// values back. The station therefore compares at every new-data notification
// (a notice naming the cells, "Neu laden" re-creates the component), before
// key 10 writes (a question listing what would be written over) and after it
// (a message and marks for what the controller did not take).
#include <algorithm>

#include <spdlog/spdlog.h>

#include "host/station/planstate.h"
#include "host/station/station.h"
#include "machine/items.h"

namespace corvel::host {

using nlohmann::json;

namespace {

// The operator's line of why the controller could not be read.
std::string reasonLine(const std::exception& e, const std::string& language) {
    if (auto* d = dynamic_cast<const dataserver::DataServerError*>(&e)) return d->reason().operatorLine(language);
    if (auto* p = dynamic_cast<const PlatformError*>(&e)) return p->description();
    return e.what();
}

std::string joined(const std::string& first, const std::vector<std::string>& lines) {
    std::string text = first;
    for (const auto& l : lines) text += "\n" + l;
    return text;
}

}  // namespace

// ---- the notice -----------------------------------------------------------------------

void Station::planArrived(Panel& p, DataServer& subscription) {
    if (!p.running()) return;
    Corvel& c = p.component();
    // A component that follows every change shows the controller's plan itself.
    if (!c.timeInputAllowed || !c.initialDataLoaded) {
        p.changedElsewhere.clear();
        return;
    }
    try {
        std::vector<Variant> ranges(3);
        for (int16_t r = 0; r < 3; ++r) subscription.GetRangeValues(r, ranges[r], -1, 1, 0);
        p.changedElsewhere = planDifferences(controllerPlan(ranges), takenOverPlan(c));
        recordElsewhere(p);  // the audit trail (host/trail/station_trail.cpp)
    } catch (const std::exception& e) {
        // The component reports its own failed fetch; what was known stays.
        spdlog::debug("panel {}: the new data could not be compared: {}", p.number, e.what());
    }
}

void Station::showPlanNotice(Panel& p) {
    if (!p.running() || p.changedElsewhere.empty()) {
        p.dialogs.withdraw(planChangedNotice);
        return;
    }
    const std::string& language = p.language.current();
    std::vector<DialogAnswer> answers;
    // A new instance would throw pending edits away: reload only without them.
    if (!p.editing()) answers.push_back({"reload", planText("reload", language)});
    p.dialogs.notify(planChangedNotice, planText("planChanged", language), differenceLines(p.language, p.changedElsewhere),
                     std::move(answers));
}

// ---- key 10 ---------------------------------------------------------------------------

PlanValues Station::readControllerPlan(Panel& p) {
    if (!links_) throw PlatformError(err::DataServer, "the data server cannot read the controller's current values");
    Corvel& c = p.component();
    std::string item = subscriptionItem(c.dcsTopic, c.currentMachine);
    // A wait on the controller as the component's own reads are: health answers meanwhile.
    auto waiting = busy_.enter("ReadItem", item);
    return controllerPlan(links_->readCurrent(item, design::DataServerTimeout));
}

// Step 0: a plan the check finds fault with is written only when the operator
// says so; true while that question is open.
bool Station::askBeforeFaultyWrite(Panel& p) {
    std::optional<PlanFault> fault = shownFault(p.component());
    if (!fault) return false;
    spdlog::info("panel {}: the plan has faults ({}); asking before writing", p.number, fault->message);
    const std::string& language = p.language.current();
    p.dialogs.ask(faultyPlanQuestion, filledText(planText("faultyPlan", language), {faultText(p.language, *fault)}), {},
                  {{"write", planText("writeAnyway", language)}, {"cancel", planText("cancel", language)}});
    return true;
}

// Step 1: true when the write may go ahead; otherwise the question is open, or
// the message why the controller could not be read first (no blind write).
bool Station::compareBeforeWrite(Panel& p) {
    Corvel& c = p.component();
    const std::string& language = p.language.current();
    PlanValues controller;
    try {
        controller = readControllerPlan(p);
    } catch (const std::exception& e) {
        spdlog::warn("panel {}: plan not written, the controller could not be read first: {}", p.number, e.what());
        p.dialogs.show(planText("notWritten", language) + "\n" + reasonLine(e, language));
        return false;
    }
    PlanValues before = takenOverPlan(c);
    std::vector<PlanDifference> elsewhere = untouchedBy(planDifferences(controller, before), before, shownPlan(c));
    bool confirmed = std::all_of(elsewhere.begin(), elsewhere.end(), [&](const PlanDifference& d) {
        return std::find(p.overwriteConfirmed.begin(), p.overwriteConfirmed.end(), d.at) != p.overwriteConfirmed.end();
    });
    if (confirmed) return true;
    p.overwriteConfirmed.clear();
    for (const auto& d : elsewhere) p.overwriteConfirmed.push_back(d.at);
    spdlog::info("panel {}: {} cells changed in the controller since the take-over; asking before writing", p.number,
                 elsewhere.size());
    p.dialogs.ask(writeConflictQuestion, planText("writeConflict", language), differenceLines(p.language, elsewhere),
                  {{"write", planText("writeAnyway", language)}, {"cancel", planText("cancel", language)}});
    return false;
}

// Step 3: the component's own write of key 10, then step 4.
void Station::writePlan(Panel& p) {
    Corvel& c = p.component();
    p.notTaken.clear();
    p.overwriteConfirmed.clear();
    bool pending = p.changesPending();
    size_t changed = changedValues(c).size();
    // The trail's intent is on the disk before the first request goes out (host/trail/station_trail.cpp).
    AuditedWrite audited;
    beginAuditedWrite(p, audited);
    try {
        p.run("Fußzeile_TasteClick", [&] { c.Fußzeile_TasteClick(footer::acceptKey); });
    } catch (const Refused&) {
        finishAuditedWrite(p, audited, nullptr);
        throw;
    }
    // A block that failed keeps the changes pending; the component's message says so.
    if (pending) metrics_.planWritten(!p.changesPending());
    if (!pending || p.changesPending()) return finishAuditedWrite(p, audited, nullptr);
    wrote_ = true;
    ++p.writes;
    p.writtenCount = static_cast<int>(changed);
    ReadBack back = readBackAfterWrite(p);
    finishAuditedWrite(p, audited, &back);
}

Station::ReadBack Station::readBackAfterWrite(Panel& p) {
    ReadBack result;
    const std::string& language = p.language.current();
    PlanValues controller;
    try {
        controller = readControllerPlan(p);
    } catch (const std::exception& e) {
        result.failure = e.what();
        spdlog::warn("panel {}: the written plan could not be read back: {}", p.number, result.failure);
        p.dialogs.show(planText("readBackFailed", language) + "\n" + reasonLine(e, language));
        return result;
    }
    result.mismatches = planDifferences(controller, shownPlan(p.component()));
    p.notTaken.clear();
    for (const auto& d : result.mismatches) p.notTaken.push_back(d.at);
    if (!result.mismatches.empty()) {
        spdlog::warn("panel {}: the controller did not take {} written values", p.number, result.mismatches.size());
        p.dialogs.show(joined(planText("readBackMismatch", language), differenceLines(p.language, result.mismatches)));
    }
    return result;
}

// ---- answers --------------------------------------------------------------------------

void Station::answerDialog(Panel& p, const json& body) {
    int id = static_cast<int>(wholeField(body, "id", 1, 2147483647));
    std::string answer = textField(body, "answer");
    const Dialog* open = p.dialogs.find(id);
    if (!open) refuse(404, code::notFound, "no open dialog " + std::to_string(id));
    bool offered = std::any_of(open->answers.begin(), open->answers.end(),
                               [&](const DialogAnswer& a) { return a.answer == answer; });
    if (!offered) refuse(409, code::disabled, "dialog " + std::to_string(id) + " offers no answer \"" + answer + "\"");
    Dialog d = *open;
    if (d.name == faultyPlanQuestion) {
        p.dialogs.close(d.id);
        if (answer == "cancel") {
            spdlog::info("panel {}: the faulty plan is not written", p.number);
            return;
        }
        requireAuthority(p);
        if (p.component().changesPending && compareBeforeWrite(p)) writePlan(p);
    } else if (d.name == writeConflictQuestion) {
        if (answer == "cancel") {
            p.overwriteConfirmed.clear();
            p.dialogs.close(d.id);
            spdlog::info("panel {}: not written over the controller's changes", p.number);
            return;
        }
        requireAuthority(p);
        p.dialogs.close(d.id);
        // Compared again: what changed in the controller since the question is asked about too.
        if (p.component().changesPending && compareBeforeWrite(p)) writePlan(p);
    } else if (d.name == planChangedNotice) {
        requireNoEditInProgress(p);
        recreate(p, "reload of the plan changed in the controller");
    }
}

// ---- marks ----------------------------------------------------------------------------

json Station::markedControls(Panel& p) {
    json list = json::array();
    for (const PlanCell& at : p.notTaken) {
        auto mark = [&](const char* control) {
            list.push_back({{"name", control}, {"index", at.cell}, {"cell", at.cell}, {"field", fieldName(at.field)}});
        };
        switch (at.field) {
            case PlanField::Start:
                mark("Stunden");
                mark("Minuten");
                break;
            case PlanField::Switch:
                mark("Sollwert");
                break;
            case PlanField::Target:
                mark("Ziel");
                break;
        }
    }
    return list;
}

}  // namespace corvel::host
