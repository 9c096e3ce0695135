#include "host/station/plan_writer.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "host/station/linkjson.h"
#include "host/station/planstate.h"
#include "machine/items.h"

namespace corvel::host {

using nlohmann::json;

namespace {

// The operator's line of why the controller could not be read.
std::string reasonLine(const std::exception& e, const LanguageTables& words) {
    if (auto* d = dynamic_cast<const dataserver::DataServerError*>(&e)) return failureLine(d->reason(), words);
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

void PlanWriter::planArrived(Panel& p, DataServer& subscription) {
    if (!p.running()) return;
    Corvel& c = p.component();
    // A component that follows every change shows the controller's plan itself.
    if (!c.timeInputAllowed || !c.initialDataLoaded) {
        p.plan.changedElsewhere.clear();
        return;
    }
    try {
        std::vector<Variant> ranges(3);
        for (int16_t r = 0; r < 3; ++r) subscription.GetRangeValues(r, ranges[r], -1, 1, 0);
        p.plan.changedElsewhere = planDifferences(host::controllerPlan(ranges), takenOverPlan(c));
        trail_.changedElsewhere(p);
    } catch (const std::exception& e) {
        // The component reports its own failed fetch; what was known stays.
        spdlog::debug("panel {}: the new data could not be compared: {}", p.number, e.what());
    }
}

void PlanWriter::showNotice(Panel& p) {
    if (!p.running() || p.plan.changedElsewhere.empty()) {
        p.dialogs.withdraw(planChangedNotice);
        return;
    }
    const LanguageTables& words = p.language;
    std::vector<DialogAnswer> answers;
    // A new instance would throw pending edits away: reload only without them.
    if (!p.editing()) answers.push_back({"reload", words.say("Station.plan.reload")});
    p.dialogs.notify(planChangedNotice, words.say("Station.plan.changed"),
                     differenceLines(words, p.plan.changedElsewhere), std::move(answers));
}

// ---- key 10 ---------------------------------------------------------------------------

PlanValues PlanWriter::controllerPlan(Panel& p) {
    if (!links_) throw PlatformError(err::DataServer, "the data server cannot read the controller's current values");
    Corvel& c = p.component();
    std::string item = subscriptionItem(c.dcsTopic, c.currentMachine);
    // A wait on the controller as the component's own reads are: health answers meanwhile.
    auto waiting = busy_.enter("ReadItem", item);
    return host::controllerPlan(links_->readCurrent(item, design::DataServerTimeout));
}

PlanWriter::Outcome PlanWriter::write(Panel& p) {
    p.plan.overwriteConfirmed.clear();
    trail_.requireWritable(p);
    if (askIfFaulty(p)) return Outcome::Asked;
    if (auto stop = compare(p)) return *stop;
    return componentWrite(p);
}

// A plan the check finds fault with is written only when the operator says so.
bool PlanWriter::askIfFaulty(Panel& p) {
    std::optional<PlanFault> fault = shownFault(p.component());
    if (!fault) return false;
    spdlog::info("panel {}: the plan has faults ({}); asking before writing", p.number, fault->message);
    const LanguageTables& words = p.language;
    p.dialogs.ask(faultyPlanQuestion, words.say("Station.fault.writeAsk", {{"fault", faultText(words, *fault)}}), {},
                  {{"write", words.say("Station.plan.writeAnyway")}, {"cancel", words.say("Station.cancel")}});
    return true;
}

// No blind write: the controller's plan first; what changed there since the
// take-over and would be written over is asked about, unless it was confirmed.
std::optional<PlanWriter::Outcome> PlanWriter::compare(Panel& p) {
    Corvel& c = p.component();
    const LanguageTables& words = p.language;
    PlanValues controller;
    try {
        controller = controllerPlan(p);
    } catch (const std::exception& e) {
        spdlog::warn("panel {}: plan not written, the controller could not be read first: {}", p.number, e.what());
        p.dialogs.show(words.say("Station.plan.notWritten") + "\n" + reasonLine(e, words));
        return Outcome::NotRead;
    }
    PlanValues before = takenOverPlan(c);
    std::vector<PlanDifference> elsewhere = untouchedBy(planDifferences(controller, before), before, shownPlan(c));
    std::vector<PlanCell>& confirmed = p.plan.overwriteConfirmed;
    bool all = std::all_of(elsewhere.begin(), elsewhere.end(), [&](const PlanDifference& d) {
        return std::find(confirmed.begin(), confirmed.end(), d.at) != confirmed.end();
    });
    if (all) return std::nullopt;
    confirmed.clear();
    for (const auto& d : elsewhere) confirmed.push_back(d.at);
    spdlog::info("panel {}: {} cells changed in the controller since the take-over; asking before writing", p.number,
                 elsewhere.size());
    p.dialogs.ask(writeConflictQuestion, words.say("Station.plan.writeConflict"), differenceLines(words, elsewhere),
                  {{"write", words.say("Station.plan.writeAnyway")}, {"cancel", words.say("Station.cancel")}});
    return Outcome::Asked;
}

// The component's own write of key 10, then the read-back.
PlanWriter::Outcome PlanWriter::componentWrite(Panel& p) {
    Corvel& c = p.component();
    p.plan.notTaken.clear();
    p.plan.overwriteConfirmed.clear();
    bool pending = p.changesPending();
    const int changed = static_cast<int>(c.changedCells().size());
    TrailRecorder::Write audited;
    trail_.begin(p, audited);
    try {
        p.run("Fußzeile_TasteClick", [&] { c.Fußzeile_TasteClick(footer::acceptKey); });
    } catch (const Refused&) {
        trail_.finish(p, audited, nullptr);
        throw;
    }
    if (pending) metrics_.planWritten(!p.changesPending());
    if (!pending || p.changesPending()) {
        trail_.finish(p, audited, nullptr);
        return Outcome::NotWritten;
    }
    ++p.plan.writes;
    p.plan.writtenCount = changed;
    PlanReadBack back = readBack(p);
    trail_.finish(p, audited, &back);
    return Outcome::Written;
}

PlanReadBack PlanWriter::readBack(Panel& p) {
    PlanReadBack result;
    const LanguageTables& words = p.language;
    PlanValues controller;
    try {
        controller = controllerPlan(p);
    } catch (const std::exception& e) {
        result.failure = e.what();
        spdlog::warn("panel {}: the written plan could not be read back: {}", p.number, result.failure);
        p.dialogs.show(words.say("Station.plan.readBackFailed") + "\n" + reasonLine(e, words));
        return result;
    }
    result.mismatches = planDifferences(controller, shownPlan(p.component()));
    p.plan.notTaken.clear();
    for (const auto& d : result.mismatches) p.plan.notTaken.push_back(d.at);
    if (!result.mismatches.empty()) {
        spdlog::warn("panel {}: the controller did not take {} written values", p.number, result.mismatches.size());
        p.dialogs.show(joined(words.say("Station.plan.readBackMismatch"), differenceLines(words, result.mismatches)));
    }
    return result;
}

PlanWriter::Outcome PlanWriter::answer(Panel& p, const Dialog& question, const std::string& answer) {
    p.dialogs.close(question.id);
    if (answer == "cancel") {
        p.plan.overwriteConfirmed.clear();
        spdlog::info("panel {}: not written ({})", p.number, question.name);
        return Outcome::NotWritten;
    }
    // Compared again: what changed in the controller since the question is asked about too.
    if (!p.component().changesPending) return Outcome::NotWritten;
    if (auto stop = compare(p)) return *stop;
    return componentWrite(p);
}

// ---- marks ----------------------------------------------------------------------------

json PlanWriter::marked(const Panel& p) {
    json list = json::array();
    for (const PlanCell& at : p.plan.notTaken) {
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
