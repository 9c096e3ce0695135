#include "host/trail/trail_recorder.h"

#include <tuple>

#include <spdlog/spdlog.h>

#include "audit/postgres_trail.h"
#include "audit/query.h"
#include "host/threads/chunkqueue.h"
#include "machine/items.h"
#include "machine/planvalues.h"

namespace corvel::host {

using nlohmann::json;

namespace {

constexpr auto pruneEvery = std::chrono::hours(24);
// Exports at once: each holds a worker thread and a reader of the file until it is sent.
constexpr size_t maxExports = 4;
constexpr int retryExportAfter = 5;  // seconds
// What one export holds between its worker and its connection, and the pieces it sends.
constexpr size_t exportQueueBytes = 1 << 20;
constexpr size_t exportChunkBytes = 64 << 10;
// A stat of the file: cheap, and an operator learns of a lost trail before the next write.
constexpr auto trailCheckPeriod = std::chrono::seconds(10);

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

// The block of a written item, for the three write items of the machine on its topic.
std::optional<audit::Block> blockOf(const std::string& topic, int machine, const std::string& item) {
    if (item == timesWriteItem(topic)) return audit::Block::Start;
    if (item == switchesWriteItem(topic)) return audit::Block::Switch;
    try {
        if (item == targetsWriteItem(topic, static_cast<int16_t>(machine))) return audit::Block::Target;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// How each block of a key-10 write went, as the panel's data servers saw it.
struct BlockOutcome {
    audit::Block block;
    bool ok;
    std::string reason;
};
std::vector<BlockOutcome> blockOutcomes(const std::string& topic, int machine, const TrailRecorder::Write& w) {
    std::map<audit::Block, const Panel::ItemWrite*> seen;
    for (const auto& s : w.seen)
        if (auto b = blockOf(topic, machine, s.item)) seen[*b] = &s;
    std::vector<BlockOutcome> out;
    for (audit::Block b : {audit::Block::Start, audit::Block::Switch, audit::Block::Target}) {
        auto it = seen.find(b);
        if (it == seen.end())
            out.push_back({b, false, "not sent"});
        else
            out.push_back({b, it->second->ok, it->second->reason});
    }
    return out;
}

audit::Block blockOf(const PlanDifference& d) {
    return audit::blockNamed(fieldName(d.at.field)).value_or(audit::Block::Target);
}

// A plan difference as the trail has it: here -> the controller's, as the operator reads them.
audit::Change changeOf(const PlanDifference& d) {
    audit::Block b = blockOf(d);
    return {d.at.cell, audit::blockName(b), audit::formatValue(b, d.here), audit::formatValue(b, d.controller)};
}

// A draft's cells as a version to load: only the cells it changed, as meant.
audit::PlanVersion draftVersion(const audit::Row& row) {
    audit::PlanVersion v;
    v.machine = row.machine.value_or(0);
    v.entry = row.id;
    for (const audit::Change& c : row.changes) {
        auto block = audit::blockNamed(c.field);
        if (!block || c.cell < 1 || c.cell > audit::planCells) continue;
        auto& field = *block == audit::Block::Start ? v.start : *block == audit::Block::Switch ? v.switches : v.target;
        field[static_cast<size_t>(c.cell - 1)] = c.after;
    }
    return v;
}

audit::Retention retentionOf(const StationSettings& s) {
    audit::Retention r;
    if (s.auditMaxRows > 0) r.maxRows = s.auditMaxRows;
    if (s.auditMaxDays > 0) r.maxDays = s.auditMaxDays;
    return r;
}

template <class F>
Reply answerTrail(audit::AuditStore* trail, F&& f) {
    if (!trail) return refusalReply(notRunning());
    try {
        return f(*trail);
    } catch (const audit::QueryError& e) {
        return refusalReply({400, code::badRequest, e.what()});
    } catch (const audit::AuditUnavailable& e) {
        return refusalReply({503, code::auditUnavailable, e.what()});
    }
}

}  // namespace

TrailRecorder::TrailRecorder(const Project& project, std::shared_ptr<pgstore::Connection> sharedStore, UiLoop& loop, PanelSet& failuresShownOn,
                             std::function<void()> rowWritten, Waiting waiting)
    : path_((project.root / project.settings.ocxName / "audit.sqlite").string()),
      retention_(retentionOf(project.settings)),
      required_(project.settings.auditRequired),
      rowWritten_(std::move(rowWritten)),
      loop_(loop),
      panels_(failuresShownOn) {
    if (!sharedStore) return;
    shared_ = std::move(sharedStore);
    sharedTrail_.station = stationName(project.settings);
    sharedTrail_.journal = storeJournal(project.settings, project.root).string();
    sharedTrail_.confirmIntent = required_;
    sharedTrail_.waiting = std::move(waiting);
}

// The exports running are cut off first: their workers end once they see it.
TrailRecorder::~TrailRecorder() {
    for (const auto& weak : exportsMade_)
        if (auto q = weak.lock()) q->cancel();
    exporters_.reset();
    *alive_ = false;
}

// ---- the store ------------------------------------------------------------------------

// Next to the component's own files, or on the plant's store with the journal of
// rows on their way there in the same folder.
void TrailRecorder::open() {
    if (store_) return;
    audit::StoreOptions options;
    options.retention = retention_;
    options.rowWritten = rowWritten_;
    if (shared_) {
        store_ = std::make_unique<audit::AuditStore>(audit::openPostgresTrail(shared_, sharedTrail_),
                                                     std::move(options));
    } else {
        // Beside the trail: while it is there, a trail found missing is an error, not a new trail.
        options.marker = audit::markerFor(path_);
        store_ = std::make_unique<audit::AuditStore>(path_, std::move(options));
    }
    lastPrune_ = audit::Clock::now();
    if (!store_->writable()) {
        failed(nullptr, store_->problem());
        return;
    }
    if (store_->namesStations())
        spdlog::info("{}: {} rows of this station on their way there", store_->path(), store_->waitingRows());
    else if (store_->created())
        spdlog::info("audit trail {} begun: a new, empty trail", path_);
    else
        spdlog::info("audit trail {} ({} rows)", path_, store_->rowCount());
    try {
        for (const auto& w : store_->unfinishedWrites()) {
            unfinished_[w.machine] = noticeJson(w);
            spdlog::warn("machine {}: {}", w.machine, audit::unfinishedNotice(w));
        }
    } catch (const std::exception& e) {
        spdlog::error("the audit trail's unfinished writes cannot be read: {}", e.what());
    }
}

audit::Actor TrailRecorder::actorOf(Panel& p) const {
    audit::Actor who{"Panel " + std::to_string(p.number), p.address, p.operatorName.value_or(""), std::nullopt};
    if (p.operatorName) who.level = p.accessLevel();
    return who;
}

void TrailRecorder::record(Panel* p, const std::function<void(audit::AuditStore&)>& f) {
    if (!store_) return;
    try {
        f(*store_);
        failureLogged_.clear();
        failureShown_ = false;
    } catch (const audit::AuditUnavailable& e) {
        failed(p, e.what());
    }
}

// Logged when the reason changes, shown once until the trail works again.
void TrailRecorder::failed(Panel* p, const std::string& why) {
    if (why != failureLogged_) {
        spdlog::error("{}", why);
        failureLogged_ = why;
    }
    Panel* shown = p ? p : panels_.local();
    if (failureShown_ || !shown) return;  // before the first panel: shown once it is there
    failureShown_ = true;
    shown->dialogs.show(why);
}

void TrailRecorder::tellIfUnwritable(Panel& p) {
    if (store_ && !store_->writable()) failed(&p, store_->problem());
}

void TrailRecorder::checkFile(TimePoint now) {
    if (!store_ || now - lastCheck_ < trailCheckPeriod) return;
    lastCheck_ = now;
    record(nullptr, [](audit::AuditStore& t) { t.requireWritable(); });
}

void TrailRecorder::pruneDaily() {
    if (!store_ || audit::Clock::now() - lastPrune_ < pruneEvery) return;
    lastPrune_ = audit::Clock::now();
    record(nullptr, [](audit::AuditStore& t) { t.prune(); });
}

// ---- what operators do ------------------------------------------------------------------

void TrailRecorder::login(Panel& p) {
    record(&p, [&](audit::AuditStore& t) { t.login(actorOf(p)); });
}

void TrailRecorder::logout(Panel& p) {
    record(&p, [&](audit::AuditStore& t) { t.logout(actorOf(p)); });
}

void TrailRecorder::automaticLogout(Panel& p, const std::string& why) {
    record(&p, [&](audit::AuditStore& t) { t.automaticLogout(actorOf(p), why); });
}

// Whoever typed it is not known: the row names the panel, not who is logged in there.
void TrailRecorder::wrongPin(Panel& p, int lockedSeconds) {
    audit::Actor unknown = actorOf(p);
    unknown.operatorName.clear();
    unknown.level.reset();
    record(&p, [&](audit::AuditStore& t) {
        t.wrongPin(unknown);
        if (lockedSeconds) t.lockout(unknown, lockedSeconds);
    });
}

void TrailRecorder::authorityTaken(Panel& p, int machine) {
    record(&p, [&](audit::AuditStore& t) { t.authorityTaken(actorOf(p), machine); });
}

void TrailRecorder::authorityReturned(Panel& p, int machine, const std::string& why) {
    record(&p, [&](audit::AuditStore& t) { t.authorityReturned(actorOf(p), machine, why); });
}

audit::Plan TrailRecorder::shownPlan(Panel& p) { return gridPlan(p.component()); }

// A planning panel's edits are of a week or template of the calendar, not of the machine's plan.
void TrailRecorder::edit(Panel& p, const std::string& what, const audit::Plan& before) {
    if (p.planning) return;
    std::vector<audit::Change> cells = audit::changedCells(before, gridPlan(p.component()));
    record(&p, [&](audit::AuditStore& t) {
        if (what == "discard")
            t.discard(actorOf(p), p.machine(), cells);
        else
            t.fill(actorOf(p), p.machine(), what, cells);
    });
}

// The three time quantities share preset record 1's level; the target (4) has limits too.
TrailRecorder::ParameterValues TrailRecorder::parameterValues(Panel& p, int record) {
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

void TrailRecorder::parameter(Panel& p, const ParameterValues& before, const ParameterValues& attempted) {
    if (!before.record) return;
    const std::string& problem = p.component().presetsSaveProblem;
    const bool saved = problem.empty();
    ParameterValues after = saved ? parameterValues(p, before.record) : attempted;
    std::vector<audit::Change> values{{0, "level", std::to_string(before.level), std::to_string(after.level)}};
    if (before.record == 4) {
        values.push_back({0, "lower", audit::formatNumber(before.lower), audit::formatNumber(after.lower)});
        values.push_back({0, "upper", audit::formatNumber(before.upper), audit::formatNumber(after.upper)});
    }
    record(&p, [&](audit::AuditStore& t) {
        t.parameter(actorOf(p), p.machine(), before.quantity, values, saved, problem);
    });
}

void TrailRecorder::versionLoaded(Panel& p, int64_t entry, const audit::Plan& before) {
    if (p.planning) return;
    std::vector<audit::Change> changes = audit::changedCells(before, gridPlan(p.component()));
    record(&p, [&](audit::AuditStore& t) { t.loadVersion(actorOf(p), p.machine(), entry, changes); });
}

// The differences from the panel's take-over (before -> the controller's), without the
// values this station's last write put there: another panel's take-over is older than it.
std::vector<audit::Change> TrailRecorder::changedElsewhere(Panel& p) {
    int machine = p.machine();
    auto written = lastWritten_.find(machine);
    std::vector<audit::Change> cells;
    for (const PlanDifference& d : p.plan.changedElsewhere) {
        audit::Change change = changeOf(d);
        if (written != lastWritten_.end()) {
            audit::Block b = blockOf(d);
            const audit::Plan& w = written->second;
            const auto& block = b == audit::Block::Start ? w.start : b == audit::Block::Switch ? w.switches : w.target;
            if (audit::formatValue(b, block[static_cast<size_t>(d.at.cell - 1)]) == change.after) continue;
        }
        cells.push_back(std::move(change));
    }
    if (cells.empty() || elsewhereRecorded_[machine] == cells) return {};
    elsewhereRecorded_[machine] = cells;
    if (store_) record(nullptr, [&](audit::AuditStore& t) { t.changedElsewhere(machine, cells); });
    return cells;
}

// ---- key 10 ---------------------------------------------------------------------------

void TrailRecorder::unwritable(Panel& p, const audit::AuditUnavailable& e) {
    if (required_) {
        spdlog::error("panel {}: key 10 refused, nothing sent: {}", p.number, e.what());
        refuse(503, code::auditUnavailable, e.what());
    }
    failed(&p, e.what());
}

void TrailRecorder::requireWritable(Panel& p) {
    if (!store_) return;
    try {
        store_->requireWritable();
    } catch (const audit::AuditUnavailable& e) {
        unwritable(p, e);
    }
}

void TrailRecorder::begin(Panel& p, Write& w) {
    Corvel& c = p.component();
    w.before = auditPlan(takenOverPlan(c));
    w.meant = gridPlan(c);
    p.writesSeen = &w.seen;
    if (!store_) return;
    try {
        w.record = store_->beginWrite(actorOf(p), p.machine(), w.before, w.meant);
    } catch (const audit::AuditUnavailable& e) {
        unwritable(p, e);
        spdlog::warn("panel {}: the plan is written without its audit trail (auditRequired is false)", p.number);
    }
}

void TrailRecorder::finish(Panel& p, Write& w, const PlanReadBack* readBack) {
    p.writesSeen = nullptr;
    Corvel& c = p.component();
    finishWrite(c.dcsTopic, c.currentMachine, w, readBack, &p);
}

// A write the station makes by itself names its actor; a trail that is required
// and cannot be written refuses it (false): nothing may be sent then.
bool TrailRecorder::beginScheduled(const audit::Actor& who, int machine, const PlanValues& before,
                                   const PlanValues& meant, Write& w) {
    if (!store_) return true;
    w.meant = auditPlan(meant);
    try {
        store_->requireWritable();
        w.record = store_->beginWrite(who, machine, auditPlan(before), w.meant);
    } catch (const audit::AuditUnavailable& e) {
        failed(nullptr, e.what());
        if (required_) return false;
        spdlog::warn("machine {}: the plan is written without its audit trail (auditRequired is false)", machine);
    }
    return true;
}

void TrailRecorder::finishWrite(const std::string& topic, int machine, Write& w, const PlanReadBack* readBack,
                                Panel* shownOn) {
    if (!w.record) return;
    lastWritten_[machine] = w.meant;
    const std::vector<BlockOutcome> outcomes = blockOutcomes(topic, machine, w);
    record(shownOn, [&](audit::AuditStore&) {
        for (const BlockOutcome& o : outcomes) w.record->block(o.block, o.ok, o.reason);
    });
    if (!readBack) return closeWrite(*w.record, std::nullopt, "not read back: not every block was written");
    if (!readBack->failure.empty()) return closeWrite(*w.record, std::nullopt, "not read back: " + readBack->failure);
    // What the controller did not take: meant -> read, as the operator reads them.
    std::vector<audit::Change> mismatches;
    for (const PlanDifference& d : readBack->mismatches) mismatches.push_back(changeOf(d));
    closeWrite(*w.record, mismatches, "");
}

// The write's closing row: ok when the controller holds what was meant (no mismatches);
// none when it could not be read back, with the reason.
void TrailRecorder::closeWrite(audit::WriteRecord& w, const std::optional<std::vector<audit::Change>>& mismatches,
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

json TrailRecorder::writeEvent(Panel& p, const Write& w, const PlanReadBack* readBack) {
    json failed = json::array();
    for (const BlockOutcome& o : blockOutcomes(p.component().dcsTopic, p.component().currentMachine, w))
        if (!o.ok) failed.push_back({{"field", audit::blockName(o.block)}, {"reason", o.reason}});
    std::vector<audit::Change> notTaken;
    if (readBack)
        for (const PlanDifference& d : readBack->mismatches) notTaken.push_back(changeOf(d));
    const std::string readBackFailure = !readBack ? "not read back: not every block was written" : readBack->failure;
    const bool ok = failed.empty() && notTaken.empty() && readBackFailure.empty();
    json e = {{"event", ok ? "written" : "writeFailed"},
              {"operator", p.operatorName ? json(*p.operatorName) : json(nullptr)},
              {"panel", "Panel " + std::to_string(p.number)},
              {"cells", audit::changesJson(audit::changedCells(w.before, w.meant))}};
    if (ok) return e;
    e["failed"] = std::move(failed);
    e["notTaken"] = audit::changesJson(notTaken);
    e["readBackFailure"] = readBackFailure.empty() ? json(nullptr) : json(readBackFailure);
    return e;
}

json TrailRecorder::notice(int machine) const {
    auto it = unfinished_.find(machine);
    return it == unfinished_.end() ? json(nullptr) : it->second;
}

// ---- the calendar -----------------------------------------------------------------------

namespace {

// A row of the calendar's, by whom, of the machine.
audit::Row calendarRow(const char* kind, const audit::Actor& who, int machine, const std::string& detail) {
    audit::Row row;
    row.kind = kind;
    row.panel = who.panel;
    row.client = who.client;
    row.operatorName = who.operatorName;
    row.level = who.level;
    row.machine = machine;
    row.detail = detail;
    return row;
}

}  // namespace

void TrailRecorder::weekPlanned(Panel& p, int machine, const std::string& detail) {
    record(&p, [&](audit::AuditStore& t) { t.append(calendarRow(audit::kind::WeekPlanned, actorOf(p), machine, detail)); });
}

void TrailRecorder::changeover(const audit::Actor& who, int machine, const std::string& outcome,
                               const std::string& detail, std::optional<int64_t> write) {
    record(nullptr, [&](audit::AuditStore& t) {
        audit::Row row = calendarRow(audit::kind::Changeover, who, machine, detail);
        row.ref = write;
        row.outcome = outcome;
        t.append(std::move(row));
    });
}

audit::Actor TrailRecorder::actor(Panel& p) const { return actorOf(p); }

// ---- reading ---------------------------------------------------------------------------

Reply TrailRecorder::history(const std::map<std::string, std::string>& params) {
    return answerTrail(store_.get(), [&](audit::AuditStore& t) {
        return Reply{200, audit::historyJson(t, audit::parseQuery(params))};
    });
}

Reply TrailRecorder::csv(const std::map<std::string, std::string>& params) {
    return answerTrail(store_.get(), [&](audit::AuditStore& t) {
        auto text = std::make_shared<const std::string>(audit::historyCsv(t, audit::parseQuery(params, true)));
        return Reply{200, json::object(), text};
    });
}

// Off the UI thread, from a store of its own, and sent as it is made: the worker puts
// pieces into a bounded queue that the connection drains, so that the station holds about
// exportQueueBytes per export whatever its size, and a slow reader holds back only its worker.
void TrailRecorder::csv(const std::map<std::string, std::string>& params, Done done, bool here) {
    if (here || !store_) return done(csv(params));
    audit::Query query;
    try {
        query = audit::parseQuery(params, true);
    } catch (const audit::QueryError& e) {
        return done(refusalReply({400, code::badRequest, e.what()}));
    }
    if (!exporters_) exporters_ = std::make_unique<Workers>(maxExports);
    std::shared_ptr<ChunkQueue> queue;
    std::shared_ptr<ChunkQueue::Reader> reader;
    std::tie(queue, reader) = ChunkQueue::make(exportQueueBytes);
    auto job = [alive = std::weak_ptr<bool>(alive_), loop = &loop_, open = store_->readerMaker(), query, queue,
                reader = std::move(reader), done]() mutable {
        auto answer = [&](Reply r) {
            loop->post([alive, r = std::move(r), done = std::move(done)] {
                if (auto a = alive.lock(); a && *a) done(r);
            });
        };
        // The station's file, or the plant's store: a reader of its own on this worker.
        const std::unique_ptr<audit::AuditStore> reading = open();
        audit::AuditStore& store = *reading;
        if (!store.writable()) return answer(refusalReply({503, code::auditUnavailable, store.problem()}));
        Reply streamed;
        streamed.stream = std::move(reader);
        answer(std::move(streamed));
        bool whole = false;
        try {
            whole = audit::eachCsvChunk(store, query, exportChunkBytes,
                                        [&](std::string chunk) { return queue->put(std::move(chunk)); });
        } catch (const std::exception& e) {
            spdlog::error("the export of the audit trail broke off: {}", e.what());
        }
        queue->finish(whole);
    };
    if (!exporters_->tryRun(std::move(job)))
        return done(refusalReply(Refused{503, code::unavailable,
                                         std::to_string(maxExports) +
                                             " exports of the audit trail are running; try again in " +
                                             std::to_string(retryExportAfter) + " s"}
                                     .with("retryAfter", retryExportAfter)));
    std::erase_if(exportsMade_, [](const std::weak_ptr<ChunkQueue>& q) { return q.expired(); });
    exportsMade_.push_back(queue);
}

Reply TrailRecorder::version(const std::map<std::string, std::string>& params) {
    return answerTrail(store_.get(), [&](audit::AuditStore& t) {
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
            audit::PlanVersion version = t.versionAfter(entry);
            // A draft: the week as it was, with the draft's cells as meant.
            if (row->kind == audit::kind::Draft) {
                audit::PlanVersion meant = draftVersion(*row);
                for (size_t i = 0; i < static_cast<size_t>(audit::planCells); ++i) {
                    if (meant.start[i]) version.start[i] = meant.start[i];
                    if (meant.switches[i]) version.switches[i] = meant.switches[i];
                    if (meant.target[i]) version.target[i] = meant.target[i];
                }
            }
            json body = audit::versionJson(version);
            body["row"] = audit::rowJson(*row);
            return Reply{200, body};
        } catch (const std::invalid_argument& e) {
            return refusalReply({404, code::notFound, e.what()});
        }
    });
}

audit::PlanVersion TrailRecorder::versionToLoad(int64_t entry) {
    if (!store_) refuse(503, code::unavailable, "the audit trail is not open");
    try {
        std::optional<audit::Row> row = store_->row(entry);
        if (row && row->kind == audit::kind::Draft) return draftVersion(*row);
        return store_->versionAfter(entry);
    } catch (const audit::AuditUnavailable& e) {
        refuse(503, code::auditUnavailable, e.what());
    } catch (const std::invalid_argument& e) {
        refuse(404, code::notFound, e.what());
    }
}

json TrailRecorder::lastChange(int machine) {
    if (!store_) return nullptr;
    try {
        audit::RowFilter filter;
        filter.machine = machine;
        filter.limit = 200;
        for (;;) {
            std::vector<audit::Row> page = store_->rows(filter);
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

// ---- drafts ------------------------------------------------------------------------------

TrailRecorder::Draft TrailRecorder::keepDraft(Panel& p, const std::string& why) {
    Draft draft;
    if (!p.running() || !p.changesPending() || p.planning) return draft;
    Corvel& c = p.component();
    draft.cells = audit::changedCells(auditPlan(takenOverPlan(c)), gridPlan(c));
    if (draft.cells.empty()) return draft;
    if (!store_) {
        draft.problem = "the station keeps no audit trail";
    } else {
        try {
            draft.entry = store_->draft(actorOf(p), p.machine(), why, draft.cells);
        } catch (const audit::AuditUnavailable& e) {
            draft.problem = e.what();
            failed(&p, e.what());
        }
    }
    if (draft.entry)
        spdlog::warn("panel {}: {} changes not written kept as draft {} ({})", p.number, draft.cells.size(),
                     draft.entry, why);
    else
        spdlog::error("panel {}: {} changes not written are lost ({}): {}", p.number, draft.cells.size(), why,
                      draft.problem);
    return draft;
}

}  // namespace corvel::host
