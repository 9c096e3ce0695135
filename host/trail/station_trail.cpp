// The audit trail of the station: the store in the component's folder, the
// rows of what operators do (with the panel, its address, the operator and
// level), key 10 audited before anything is sent, the notice of a write that
// was cut off, and the history the page and other programs read.
#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "audit/query.h"
#include "host/threads/pinchecker.h"
#include "host/station/station.h"
#include "machine/items.h"
#include "machine/planvalues.h"

namespace corvel::host {

using nlohmann::json;

namespace {

constexpr auto pruneEvery = std::chrono::hours(24);

// The plan in the trail's form; PlanValues are what takenOverPlan and shownPlan read.
audit::Plan auditPlan(const PlanValues& v) {
    audit::Plan plan;
    plan.start = v.start;
    plan.switches = v.switches;
    plan.target = v.targets;
    return plan;
}

// The grid as key 10 would write it; a grid whose text does not convert keeps the taken-over values.
audit::Plan gridPlan(const Corvel& c) {
    try {
        return auditPlan(shownPlan(c));
    } catch (const std::exception&) {
        return auditPlan(takenOverPlan(c));
    }
}

json noticeJson(const audit::UnfinishedWrite& w) {
    json cells = json::array();
    for (const auto& ch : w.intent.changes)
        cells.push_back({{"cell", ch.cell}, {"label", audit::cellLabel(ch.cell)}, {"field", ch.field},
                         {"before", ch.before}, {"after", ch.after}});
    return {{"text", audit::unfinishedNotice(w)}, {"entry", w.intent.id}, {"time", w.intent.time}, {"cells", cells}};
}

// The block of a written item, for the component's three write items of this machine.
std::optional<audit::Block> blockOf(Corvel& c, const std::string& item) {
    if (item == timesWriteItem(c.dcsTopic)) return audit::Block::Start;
    if (item == switchesWriteItem(c.dcsTopic)) return audit::Block::Switch;
    try {
        if (item == targetsWriteItem(c.dcsTopic, c.currentMachine)) return audit::Block::Target;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

// ---- the store ------------------------------------------------------------------------

// Next to the component's own files: <project>/<ocxName>/audit.sqlite.
void Station::openTrail() {
    if (trail_) return;
    const StationSettings& s = project_.settings;
    audit::StoreOptions options;
    if (s.auditMaxRows > 0) options.retention.maxRows = s.auditMaxRows;
    if (s.auditMaxDays > 0) options.retention.maxDays = s.auditMaxDays;
    options.rowWritten = metrics_.auditRowHook();
    std::string path = (project_.root / s.ocxName / "audit.sqlite").string();
    trail_ = std::make_unique<audit::AuditStore>(path, std::move(options));
    lastTrailPrune_ = audit::Clock::now();
    if (!trail_->writable()) {
        trailFailed(nullptr, trail_->problem());
        return;
    }
    spdlog::info("audit trail {} ({} rows)", path, trail_->rowCount());
    try {
        for (const auto& w : trail_->unfinishedWrites()) {
            unfinished_[w.machine] = noticeJson(w);
            spdlog::warn("machine {}: {}", w.machine, audit::unfinishedNotice(w));
        }
    } catch (const std::exception& e) {
        spdlog::error("the audit trail's unfinished writes cannot be read: {}", e.what());
    }
}

audit::Actor Station::actorOf(Panel& p) {
    audit::Actor who{"Panel " + std::to_string(p.number), p.address, p.operatorName.value_or(""), std::nullopt};
    if (p.operatorName) who.level = p.accessLevel();
    return who;
}

void Station::record(Panel* p, const std::function<void(audit::AuditStore&)>& f) {
    if (!trail_) return;
    try {
        f(*trail_);
        trailFailureLogged_.clear();
        trailFailureShown_ = false;
    } catch (const audit::AuditUnavailable& e) {
        trailFailed(p, e.what());
    }
}

// Logged when the reason changes, shown once until the trail works again.
void Station::trailFailed(Panel* p, const std::string& why) {
    if (why != trailFailureLogged_) {
        spdlog::error("{}", why);
        trailFailureLogged_ = why;
    }
    if (trailFailureShown_) return;
    trailFailureShown_ = true;
    if (Panel* shown = p ? p : local_) shown->dialogs.show(why);
}

void Station::pruneTrailDaily() {
    if (!trail_ || audit::Clock::now() - lastTrailPrune_ < pruneEvery) return;
    lastTrailPrune_ = audit::Clock::now();
    record(nullptr, [](audit::AuditStore& t) { t.prune(); });
}

void Station::recordChangedElsewhere(int machine, const std::vector<audit::Change>& cells) {
    record(nullptr, [&](audit::AuditStore& t) { t.changedElsewhere(machine, cells); });
}

// ---- key 10 ---------------------------------------------------------------------------

// Before key 10 reads or sends anything: a required trail that cannot be written refuses it.
void Station::requireTrail(Panel& p) {
    if (!trail_) return;
    try {
        trail_->requireWritable();
    } catch (const audit::AuditUnavailable& e) {
        if (project_.settings.auditRequired) {
            spdlog::error("panel {}: key 10 refused, nothing sent: {}", p.number, e.what());
            refuse(503, code::auditUnavailable, e.what());
        }
        trailFailed(&p, e.what());
    }
}

void Station::beginAuditedWrite(Panel& p, AuditedWrite& w) {
    if (!trail_) return;
    Corvel& c = p.component();
    w.meant = gridPlan(c);
    try {
        w.record = trail_->beginWrite(actorOf(p), p.machine(), auditPlan(takenOverPlan(c)), w.meant);
        p.writesSeen = &w.seen;
    } catch (const audit::AuditUnavailable& e) {
        if (project_.settings.auditRequired) {
            spdlog::error("panel {}: key 10 refused, nothing sent: {}", p.number, e.what());
            refuse(503, code::auditUnavailable, e.what());
        }
        trailFailed(&p, e.what());
        spdlog::warn("panel {}: the plan is written without its audit trail (auditRequired is false)", p.number);
    }
}

// A block row per block (ok, failed with the data server's reason, or not sent), then the
// closing row from the read-back; without one (a block failed) the write closes as not read back.
void Station::finishAuditedWrite(Panel& p, AuditedWrite& w, const ReadBack* readBack) {
    p.writesSeen = nullptr;
    if (!w.record) return;
    lastWritten_[p.machine()] = w.meant;
    Corvel& c = p.component();
    std::map<audit::Block, const Panel::ItemWrite*> outcome;
    for (const auto& s : w.seen)
        if (auto b = blockOf(c, s.item)) outcome[*b] = &s;
    record(&p, [&](audit::AuditStore&) {
        for (audit::Block b : {audit::Block::Start, audit::Block::Switch, audit::Block::Target}) {
            auto it = outcome.find(b);
            if (it == outcome.end())
                w.record->block(b, false, "not sent");
            else
                w.record->block(b, it->second->ok, it->second->reason);
        }
    });
    if (!readBack) {
        recordReadBack(*w.record, std::nullopt, "not read back: not every block was written");
        return;
    }
    if (!readBack->failure.empty()) {
        recordReadBack(*w.record, std::nullopt, "not read back: " + readBack->failure);
        return;
    }
    // What the controller did not take: meant -> read, as the operator reads them.
    std::vector<audit::Change> mismatches;
    for (const PlanDifference& d : readBack->mismatches) {
        audit::Block b = audit::blockNamed(fieldName(d.at.field)).value_or(audit::Block::Target);
        mismatches.push_back({d.at.cell, audit::blockName(b), audit::formatValue(b, d.here),
                              audit::formatValue(b, d.controller)});
    }
    recordReadBack(*w.record, mismatches, "");
}

// The write's closing row: ok when the controller holds what was meant (no mismatches);
// none when it could not be read back, with the reason.
void Station::recordReadBack(audit::WriteRecord& w, const std::optional<std::vector<audit::Change>>& mismatches,
                             const std::string& reason) {
    bool ok = mismatches && mismatches->empty();
    int64_t intent = w.intentId();
    record(nullptr, [&](audit::AuditStore& t) {
        w.readBack(ok, mismatches.value_or(std::vector<audit::Change>{}), reason);
        if (!ok) return;
        // The machine's last write is whole again: its notice goes.
        if (auto row = t.row(intent); row && row->machine) unfinished_.erase(*row->machine);
    });
}

// The differences from the panel's take-over (before -> the controller's), without the
// values this station's last write put there: another panel's take-over is older than it.
void Station::recordElsewhere(Panel& p) {
    if (!trail_) return;
    int machine = p.machine();
    auto written = lastWritten_.find(machine);
    std::vector<audit::Change> cells;
    for (const PlanDifference& d : p.changedElsewhere) {
        audit::Block b = audit::blockNamed(fieldName(d.at.field)).value_or(audit::Block::Target);
        std::string now = audit::formatValue(b, d.controller);
        if (written != lastWritten_.end()) {
            const audit::Plan& w = written->second;
            const auto& block = b == audit::Block::Start ? w.start : b == audit::Block::Switch ? w.switches : w.target;
            if (audit::formatValue(b, block[static_cast<size_t>(d.at.cell - 1)]) == now) continue;
        }
        cells.push_back({d.at.cell, audit::blockName(b), audit::formatValue(b, d.here), now});
    }
    if (cells.empty() || elsewhereRecorded_[machine] == cells) return;
    elsewhereRecorded_[machine] = cells;
    recordChangedElsewhere(machine, cells);
}

json Station::trailNotice(Panel& p) {
    auto it = unfinished_.find(p.machine());
    return it == unfinished_.end() ? json(nullptr) : it->second;
}

// ---- edits ------------------------------------------------------------------------------

audit::Plan Station::shownPlanOf(Panel& p) { return gridPlan(p.component()); }

// Key 11 (what: "discard") or a fill command: the cells as they were shown before -> now.
void Station::recordEdit(Panel& p, const std::string& what, const audit::Plan& before) {
    std::vector<audit::Change> cells = audit::changedCells(before, gridPlan(p.component()));
    record(&p, [&](audit::AuditStore& t) {
        if (what == "discard")
            t.discard(actorOf(p), p.machine(), cells);
        else
            t.fill(actorOf(p), p.machine(), what, cells);
    });
}

// The three time quantities share preset record 1's level; the target (4) has limits too.
Station::ParameterValues Station::parameterValues(Panel& p, int record) {
    Corvel& c = p.component();
    ParameterValues v;
    v.record = record;
    if (!v.record && c.selectedIndex >= 1 && c.selectedIndex <= 4) v.record = c.selectedIndex;
    if (!v.record) return v;
    const PresetRecord& r = c.parameterPresets(v.record);
    v.quantity = r.var_name.empty() ? "preset " + std::to_string(v.record) : r.var_name;
    v.level = r.Pass;
    v.lower = r.Min;
    v.upper = r.Max;
    return v;
}

void Station::recordParameter(Panel& p, const ParameterValues& before) {
    if (!before.record) return;
    ParameterValues after = parameterValues(p, before.record);
    std::vector<audit::Change> values{{0, "level", std::to_string(before.level), std::to_string(after.level)}};
    if (before.record == 4) {
        values.push_back({0, "lower", audit::formatNumber(before.lower), audit::formatNumber(after.lower)});
        values.push_back({0, "upper", audit::formatNumber(before.upper), audit::formatNumber(after.upper)});
    }
    const std::string& problem = p.component().module().presetProblem;
    record(&p, [&](audit::AuditStore& t) {
        t.parameter(actorOf(p), p.machine(), before.quantity, values, problem.empty(), problem);
    });
}

// ---- reading ---------------------------------------------------------------------------

namespace {

template <class F>
Reply answerTrail(audit::AuditStore* trail, F&& f) {
    if (!trail) return refusalReply({503, code::unavailable, "the station is not running"});
    try {
        return f(*trail);
    } catch (const audit::QueryError& e) {
        return refusalReply({400, code::badRequest, e.what()});
    } catch (const audit::AuditUnavailable& e) {
        return refusalReply({503, code::auditUnavailable, e.what()});
    }
}

}  // namespace

Reply Station::auditHistory(const std::map<std::string, std::string>& params) {
    return answerTrail(trail_.get(), [&](audit::AuditStore& t) {
        return Reply{200, audit::historyJson(t, audit::parseQuery(params))};
    });
}

Reply Station::auditCsv(const std::map<std::string, std::string>& params) {
    return answerTrail(trail_.get(), [&](audit::AuditStore& t) {
        auto text = std::make_shared<const std::string>(audit::historyCsv(t, audit::parseQuery(params, true)));
        return Reply{200, json::object(), text};
    });
}

void Station::auditCsv(const std::map<std::string, std::string>& params, Done done, bool here) {
    if (here || !trail_) return done(auditCsv(params));
    audit::Query query;
    try {
        query = audit::parseQuery(params, true);
    } catch (const audit::QueryError& e) {
        return done(refusalReply({400, code::badRequest, e.what()}));
    }
    if (!trailReader_) trailReader_ = std::make_unique<PinChecker>();
    trailReader_->run([this, alive = std::weak_ptr<bool>(alive_), path = trail_->path(), query,
                       done = std::move(done)]() mutable {
        Reply reply;
        try {
            audit::StoreOptions options;
            options.readOnly = true;
            audit::AuditStore reader(path, options);
            reply = {200, json::object(), std::make_shared<const std::string>(audit::historyCsv(reader, query))};
        } catch (const audit::AuditUnavailable& e) {
            reply = refusalReply({503, code::auditUnavailable, e.what()});
        } catch (const std::exception& e) {
            reply = refusalReply({500, code::failed, std::string("the export failed: ") + e.what()});
        }
        loop_.post([alive, reply = std::move(reply), done = std::move(done)] {
            if (alive.lock()) done(reply);
        });
    });
}

Reply Station::auditVersion(const std::map<std::string, std::string>& params) {
    return answerTrail(trail_.get(), [&](audit::AuditStore& t) {
        for (const auto& [name, value] : params)
            if (name != "entry") throw audit::QueryError("unknown parameter '" + name + "'");
        auto it = params.find("entry");
        const std::string text = it == params.end() ? "" : it->second;
        int64_t entry = 0;
        bool whole = !text.empty() && text.size() <= 18 &&
                     text.find_first_not_of("0123456789") == std::string::npos;
        if (whole) entry = std::stoll(text);
        if (!whole || entry < 1) throw audit::QueryError("'entry' must be a row id (a whole number from 1), not '" + text + "'");
        std::optional<audit::Row> row = t.row(entry);
        if (!row) return refusalReply({404, code::notFound, "the trail has no entry " + text});
        try {
            json body = audit::versionJson(t.versionAfter(entry));
            body["row"] = audit::rowJson(*row);
            return Reply{200, body};
        } catch (const std::invalid_argument& e) {
            return refusalReply({404, code::notFound, e.what()});
        }
    });
}

json Station::lastChange(int machine) {
    if (!trail_) return nullptr;
    try {
        audit::RowFilter filter;
        filter.machine = machine;
        filter.limit = 200;
        for (;;) {
            std::vector<audit::Row> page = trail_->rows(filter);
            for (const auto& r : page)
                if (r.kind == audit::kind::WriteReadBack && r.outcome == "ok")
                    return {{"operator", r.operatorName}, {"panel", r.panel}, {"time", r.time},
                            {"localTime", r.localTime()}, {"entry", r.ref ? json(*r.ref) : json(nullptr)}};
            if (static_cast<int64_t>(page.size()) < *filter.limit) return nullptr;
            filter.beforeId = page.back().id;
        }
    } catch (const audit::AuditUnavailable& e) {
        spdlog::error("{}", e.what());
        return nullptr;
    }
}

// ---- a past version as pending edits ------------------------------------------------------

// Each differing value goes in as the operator would enter it: a press on the
// grid, the keypad's value, the end of the input; the component's limits and
// levels apply, and nothing is sent before key 10.
void Station::loadVersion(Panel& p, const json& body) {
    requireEvent(body, "Verlauf", "Laden");
    auto entry = static_cast<int64_t>(wholeField(body, "entry", 1, std::numeric_limits<int32_t>::max()));
    requireAuthority(p);
    if (p.inputOpen()) refuse(409, code::inputOpen, "an input is open; close it first");
    Corvel& c = p.component();
    if (c.parameterMode) refuse(409, code::disabled, "leave the parameter mode before loading a version");
    if (!trail_) refuse(503, code::unavailable, "the audit trail is not open");
    audit::PlanVersion version;
    try {
        version = trail_->versionAfter(entry);
    } catch (const audit::AuditUnavailable& e) {
        refuse(503, code::auditUnavailable, e.what());
    } catch (const std::invalid_argument& e) {
        refuse(404, code::notFound, e.what());
    }
    if (version.machine != p.machine())
        refuse(409, code::badRequest,
               "entry " + std::to_string(entry) + " is of machine " + std::to_string(version.machine) +
                   "; this panel shows machine " + std::to_string(p.machine()));

    audit::Plan before = gridPlan(c);
    const std::string& language = p.language.current();
    std::vector<std::string> notLoaded;
    auto enter = [&](const char* control, int cell, double value, const std::string& what) {
        dispatch(p, {{"control", control}, {"index", cell}, {"event", "MouseDown"}});
        if (!p.inputOpen()) {
            notLoaded.push_back(what + ": " + planText("noInput", language));
            return;
        }
        try {
            dispatch(p, {{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", value}});
        } catch (const Refused& r) {
            notLoaded.push_back(what + ": " + r.message);
        }
        if (storedFlag(c.Eingabemaske, Prop::Active, false))
            dispatch(p, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}});
    };
    auto attempt = [&](const std::string& what, const std::function<void()>& f) {
        try {
            f();
        } catch (const Refused& r) {
            notLoaded.push_back(what + ": " + r.message);
        }
    };
    for (int cell = 1; cell <= grid::cells; ++cell) {
        int i = cell - 1;
        auto label = [&](PlanField field) { return cellName(p.language, {cell, field}) + " "; };
        if (version.start[i])
            if (auto t = audit::parseStart(*version.start[i])) {
                audit::Plan shown = gridPlan(c);
                if (audit::formatStart(shown.start[i]) != *version.start[i]) {
                    std::string what = label(PlanField::Start) + *version.start[i];
                    attempt(what, [&] { enter("Stunden", cell, t->hour, what); });
                    attempt(what, [&] { enter("Minuten", cell, t->minute, what); });
                }
            }
        if (version.switches[i])
            if (auto on = audit::parseSwitch(*version.switches[i]); on && *on != c.shiftEnabled(i)) {
                std::string what = label(PlanField::Switch) + valueText(PlanField::Switch, *on ? 1 : 0, language);
                attempt(what, [&] { dispatch(p, {{"control", "Sollwert"}, {"index", cell}, {"event", "MouseDown"}}); });
                if (c.shiftEnabled(i) != *on) notLoaded.push_back(what + ": " + planText("notSwitched", language));
            }
        if (version.target[i])
            if (auto v = audit::parseNumber(*version.target[i])) {
                if (audit::formatNumber(gridPlan(c).target[i]) != *version.target[i]) {
                    std::string what = label(PlanField::Target) + *version.target[i];
                    attempt(what, [&] { enter("Ziel", cell, *v, what); });
                }
            }
    }
    std::vector<audit::Change> changes = audit::changedCells(before, gridPlan(c));
    record(&p, [&](audit::AuditStore& t) { t.loadVersion(actorOf(p), p.machine(), entry, changes); });
    if (!notLoaded.empty()) {
        std::string text = planText("notLoaded", language);
        for (const auto& n : notLoaded) text += "\n" + n;
        p.dialogs.show(text);
    }
}

}  // namespace corvel::host
