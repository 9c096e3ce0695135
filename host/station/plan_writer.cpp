#include "host/station/plan_writer.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "audit/query.h"
#include "host/station/linkjson.h"
#include "host/station/planstate.h"
#include "host/station/release_flags.h"
#include "machine/items.h"
#include "machine/planvalues.h"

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
    if (!p.running() || p.planning) return;  // a planning component's data are a scratch table's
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
        std::vector<audit::Change> cells = trail_.changedElsewhere(p);
        if (!cells.empty() && report_)
            report_(p.machine(), {{"event", "changedElsewhere"}, {"cells", audit::changesJson(cells)}});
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

namespace {

// The plan's blocks in the order of the subscribed item's ranges.
constexpr PlanField rangeFields[] = {PlanField::Start, PlanField::Target, PlanField::Switch};

const char* const source = "PlanWriter";

// Key 10's blocks as conditional writes. The component writes each block with
// its write code as it always does; here each goes out only while the
// controller holds in that block what the compare read there, read again and
// written back to back on the controller's queue, so that another client's
// change is written over only within that one round trip. The first block
// found changed is not written, nor any after it.
class GuardedWrite : public BlockWrites {
public:
    GuardedWrite(Panel& p, dataserver::ControllerLinks& links, std::vector<Variant> agreed)
        : p_(p), links_(links), agreed_(std::move(agreed)) {}

    bool write(const std::string& item, const std::vector<Variant>& values, int32_t timeout) override {
        std::optional<size_t> range = rangeOf(item);
        if (!range) return false;
        if (stoppedAt_) throw PlatformError(err::DataServer, "not sent: a block before it changed in the controller", source);
        const std::string block = writtenBlock(item);
        std::vector<Variant> expected = agreed_[*range].array().items;
        for (int attempt = 0; attempt < 2; ++attempt) {
            dataserver::ConditionalWrite w = links_.writeIfUnchanged(block, expected, item, values, timeout);
            if (w.written) {
                written_.push_back(rangeFields[*range]);
                return true;
            }
            // A difference the grid cannot show (another form of the same value) is none:
            // written against what the controller holds.
            if (w.held.size() != 1 || changedVisibly(*range, w.held.front())) break;
            expected = w.held.front().array().items;
        }
        stoppedAt_ = rangeFields[*range];
        throw PlatformError(err::DataServer, "not written: the block changed in the controller since it was compared",
                            source);
    }
    bool stopped() const override { return stoppedAt_.has_value(); }
    // The blocks written, in the order they went out.
    const std::vector<PlanField>& written() const { return written_; }

private:
    // The range of the subscribed item a write item of the component fills.
    std::optional<size_t> rangeOf(const std::string& item) const {
        Corvel& c = p_.component();
        try {
            const std::string writes[] = {timesWriteItem(c.dcsTopic), targetsWriteItem(c.dcsTopic, c.currentMachine),
                                          switchesWriteItem(c.dcsTopic)};
            for (size_t r = 0; r < std::size(writes); ++r)
                if (item == writes[r]) return r;
        } catch (const PlatformError&) {
        }
        return std::nullopt;
    }
    // The block holds, as the operator reads it, otherwise than at the compare where the
    // grid would write something else.
    bool changedVisibly(size_t range, const Variant& held) const {
        std::vector<Variant> now = agreed_;
        now[range] = held;
        try {
            for (const WriteConflict& c :
                 writeConflicts(host::controllerPlan(now), host::controllerPlan(agreed_), shownPlan(p_.component())))
                if (c.at.field == rangeFields[range]) return true;
        } catch (const std::exception&) {
            return true;  // no plan to compare: not written over
        }
        return false;
    }

    Panel& p_;
    dataserver::ControllerLinks& links_;
    const std::vector<Variant> agreed_;
    std::optional<PlanField> stoppedAt_;
    std::vector<PlanField> written_;
};

// The panel's component writes through the guard while it lives.
class WritingThrough {
public:
    WritingThrough(Panel& p, BlockWrites& blocks) : p_(p) { p_.blockWrites = &blocks; }
    ~WritingThrough() { p_.blockWrites = nullptr; }
    WritingThrough(const WritingThrough&) = delete;
    WritingThrough& operator=(const WritingThrough&) = delete;

private:
    Panel& p_;
};

// "Bereits geschrieben: Beginnzeiten, Schalter".
std::string writtenLine(const std::vector<PlanField>& written, const LanguageTables& words) {
    std::string blocks;
    for (PlanField f : written)
        blocks += (blocks.empty() ? "" : ", ") + words.say(std::string("Station.block.") + fieldName(f));
    return words.say("Station.plan.alreadyWritten", {{"blocks", blocks}});
}

}  // namespace

std::vector<Variant> PlanWriter::controllerRanges(Panel& p) {
    if (!links_) throw PlatformError(err::DataServer, "the data server cannot read the controller's current values");
    Corvel& c = p.component();
    std::string item = subscriptionItem(c.dcsTopic, c.currentMachine);
    // A wait on the controller as the component's own reads are: health answers meanwhile.
    auto waiting = busy_.enter("ReadItem", item);
    return links_->readCurrent(item, design::DataServerTimeout);
}

PlanWriter::Outcome PlanWriter::write(Panel& p) {
    requireReleased(p);  // nothing is read or sent; the changes stay pending
    p.plan.overwriteConfirmed.clear();
    trail_.requireWritable(p);
    if (askIfFaulty(p)) return Outcome::Asked;
    std::vector<Variant> agreed;
    if (auto stop = compare(p, agreed)) return *stop;
    return componentWrite(p, agreed);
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
std::optional<PlanWriter::Outcome> PlanWriter::compare(Panel& p, std::vector<Variant>& agreed) {
    const LanguageTables& words = p.language;
    PlanValues controller;
    try {
        agreed = controllerRanges(p);
        controller = host::controllerPlan(agreed);
    } catch (const std::exception& e) {
        spdlog::warn("panel {}: plan not written, the controller could not be read first: {}", p.number, e.what());
        p.dialogs.show(words.say("Station.plan.notWritten") + "\n" + reasonLine(e, words));
        return Outcome::NotRead;
    }
    return ask(p, controller, {}, false);
}

std::optional<PlanWriter::Outcome> PlanWriter::ask(Panel& p, const PlanValues& controller,
                                                   const std::vector<std::string>& more, bool always) {
    Corvel& c = p.component();
    const LanguageTables& words = p.language;
    // The operator's own edits of a cell changed there too are asked about: both values are lost otherwise.
    std::vector<WriteConflict> conflicts = writeConflicts(controller, takenOverPlan(c), shownPlan(c));
    std::vector<WriteConflict>& confirmed = p.plan.overwriteConfirmed;
    bool agreed = std::all_of(conflicts.begin(), conflicts.end(), [&](const WriteConflict& d) {
        return std::any_of(confirmed.begin(), confirmed.end(), [&](const WriteConflict& k) {
            return k.at == d.at && readsAlike(d.at.field, k.controller, d.controller);
        });
    });
    if (agreed && !always) return std::nullopt;
    confirmed = conflicts;
    spdlog::info("panel {}: {} cells changed in the controller since the take-over; asking before writing", p.number,
                 conflicts.size());
    std::vector<std::string> lines = conflictLines(words, conflicts);
    lines.insert(lines.end(), more.begin(), more.end());
    p.dialogs.ask(writeConflictQuestion, words.say("Station.plan.writeConflict"), std::move(lines),
                  {{"write", words.say("Station.plan.writeAnyway")}, {"cancel", words.say("Station.cancel")}});
    return Outcome::Asked;
}

// The component's own write of key 10, then the read-back.
PlanWriter::Outcome PlanWriter::componentWrite(Panel& p, const std::vector<Variant>& agreed, int retries) {
    Corvel& c = p.component();
    p.plan.notTaken.clear();
    p.plan.overwriteConfirmed.clear();
    bool pending = p.changesPending();
    const int changed = static_cast<int>(c.changedCells().size());
    GuardedWrite guarded(p, *links_, agreed);
    TrailRecorder::Write audited;
    trail_.begin(p, audited);
    try {
        WritingThrough through(p, guarded);
        p.run("Fußzeile_TasteClick", [&] { c.Fußzeile_TasteClick(footer::acceptKey); });
    } catch (const Refused&) {
        trail_.finish(p, audited, nullptr);
        throw;
    }
    if (pending) metrics_.planWritten(!p.changesPending());
    if (guarded.stopped()) {
        trail_.finish(p, audited, nullptr);
        return afterStop(p, guarded.written(), retries);
    }
    if (!pending || p.changesPending()) {
        trail_.finish(p, audited, nullptr);
        if (pending && report_) report_(p.machine(), TrailRecorder::writeEvent(p, audited, nullptr));
        return Outcome::NotWritten;
    }
    ++p.plan.writes;
    p.plan.writtenCount = changed;
    PlanReadBack back = readBack(p);
    trail_.finish(p, audited, &back);
    if (report_) report_(p.machine(), TrailRecorder::writeEvent(p, audited, &back));
    return Outcome::Written;
}

PlanWriter::Outcome PlanWriter::afterStop(Panel& p, const std::vector<PlanField>& written, int retries) {
    const LanguageTables& words = p.language;
    std::vector<std::string> more;
    if (!written.empty()) more.push_back(writtenLine(written, words));
    spdlog::warn("panel {}: key 10 stopped at a block changed in the controller; {} block(s) written before it",
                 p.number, written.size());
    std::vector<Variant> now;
    PlanValues controller;
    try {
        now = controllerRanges(p);
        controller = host::controllerPlan(now);
    } catch (const std::exception& e) {
        p.dialogs.show(words.say("Station.plan.notWritten") + "\n" + reasonLine(e, words) +
                       (more.empty() ? "" : "\n" + more.front()));
        return Outcome::NotRead;
    }
    // A change that went away again asks nothing: written anew, against what the controller holds.
    if (auto asked = ask(p, controller, more, retries == 0)) return *asked;
    return componentWrite(p, now, retries - 1);
}

PlanReadBack PlanWriter::readBack(Panel& p) {
    PlanReadBack result;
    const LanguageTables& words = p.language;
    PlanValues controller;
    try {
        controller = host::controllerPlan(controllerRanges(p));
    } catch (const std::exception& e) {
        result.failure = e.what();
        spdlog::warn("panel {}: the written plan could not be read back: {}", p.number, result.failure);
        p.dialogs.show(words.say("Station.plan.readBackFailed") + "\n" + reasonLine(e, words));
        return result;
    }
    if (planRead_) planRead_(p.machine(), controller);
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
    if (answer != "cancel") requireReleased(p);  // the question stays open
    p.dialogs.close(question.id);
    if (answer == "cancel") {
        p.plan.overwriteConfirmed.clear();
        spdlog::info("panel {}: not written ({})", p.number, question.name);
        return Outcome::NotWritten;
    }
    // Compared again: what changed in the controller since the question is asked about too.
    if (!p.component().changesPending) return Outcome::NotWritten;
    std::vector<Variant> agreed;
    if (auto stop = compare(p, agreed)) return *stop;
    return componentWrite(p, agreed);
}

// ---- a write of the station's own --------------------------------------------------------

PlanWriter::ControllerRead PlanWriter::readController(const std::string& topic, int machine) {
    if (!links_) throw PlatformError(err::DataServer, "the data server cannot read the controller's current values");
    const auto writes = planWrites(topic, static_cast<int16_t>(machine), PlanValues{});
    // In the subscription's order: start times, targets, switches.
    const std::vector<std::string> items = {writes[0].cells, writes[2].cells, writes[1].cells};
    auto waiting = busy_.enter("ReadItem", items.front());
    ControllerRead read;
    for (auto& ranges : links_->readItems(items, design::DataServerTimeout)) read.blocks.push_back(ranges.at(0));
    read.plan = host::controllerPlan(read.blocks);
    return read;
}

namespace {

// A block's cells as read, in value order: what a conditional write expects there.
std::vector<Variant> heldCells(const PlanWriter::ControllerRead& read, PlanField field) {
    const size_t range = field == PlanField::Start ? 0 : field == PlanField::Target ? 1 : 2;
    return read.blocks.at(range).array().items;
}

}  // namespace

PlanWriter::Scheduled PlanWriter::writeScheduled(const ScheduledWrite& w) {
    Scheduled out;
    TrailRecorder::Write audited;
    if (!trail_.beginScheduled(w.actor, w.machine, w.before.plan, w.plan, audited)) {
        out.result = Scheduled::Result::TrailRefused;
        out.reason = "the audit trail cannot be written";
        return out;
    }
    if (audited.record) out.intent = audited.record->intentId();
    bool whole = links_ != nullptr;
    if (!links_) {
        out.result = Scheduled::Result::Failed;
        out.reason = "the data server cannot compare before it writes";
    }
    for (const BlockWrite& b : planWrites(w.topic, static_cast<int16_t>(w.machine), w.plan)) {
        if (!whole) break;
        auto waiting = busy_.enter("WriteItem", b.item);
        try {
            dataserver::ConditionalWrite done =
                links_->writeIfUnchanged(b.cells, heldCells(w.before, b.field), b.item, b.values.array().items,
                                         design::DataServerTimeout);
            if (!done.written) {
                audited.seen.push_back({b.item, false, "the controller's plan changed since it was read"});
                out.result = Scheduled::Result::Changed;
                out.reason = "the controller's plan changed since it was read";
                whole = false;
                break;
            }
            audited.seen.push_back({b.item, true, ""});
        } catch (const std::exception& e) {
            audited.seen.push_back({b.item, false, e.what()});
            out.result = Scheduled::Result::Failed;
            out.reason = e.what();
            if (auto* d = dynamic_cast<const dataserver::DataServerError*>(&e)) out.failure = d->reason();
            whole = false;
            break;
        }
    }
    if (!whole) {
        spdlog::warn("machine {}: the planned week was not written whole: {}", w.machine, out.reason);
        trail_.finishWrite(w.topic, w.machine, audited, nullptr);
        return out;
    }
    try {
        PlanValues now = readController(w.topic, w.machine).plan;
        out.readBack.mismatches = planDifferences(now, w.plan);
        out.controller = now;
    } catch (const std::exception& e) {
        out.readBack.failure = e.what();
        spdlog::warn("machine {}: the planned week could not be read back: {}", w.machine, e.what());
    }
    trail_.finishWrite(w.topic, w.machine, audited, &out.readBack);
    return out;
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
