#include "audit/store.h"

#include <openssl/evp.h>

#include <ctime>
#include <set>

#include "audit/backend.h"
#include "audit/row_format.h"

namespace corvel::audit {

namespace {

constexpr auto pruneInterval = std::chrono::hours(24);

}  // namespace

int localOffsetMinutes(Clock::time_point t) {
    std::time_t secs = Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return static_cast<int>(tm.tm_gmtoff / 60);
}

std::string isoTime(Clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string Row::localTime() const {
    // time is "YYYY-MM-DDTHH:MM:SS.mmmZ"; shift it by the offset and name the offset.
    std::tm tm{};
    int millis = 0;
    if (std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis) != 7)
        return time;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    std::time_t secs = timegm(&tm) + static_cast<std::time_t>(utcOffsetMinutes) * 60;
    std::tm local{};
    gmtime_r(&secs, &local);
    int off = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis,
                  utcOffsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return out;
}

// ---------------------------------------------------------------------------

namespace {

StoreOptions completed(StoreOptions options) {
    if (!options.now) options.now = [] { return Clock::now(); };
    if (!options.utcOffsetMinutes) options.utcOffsetMinutes = localOffsetMinutes;
    return options;
}

}  // namespace

AuditStore::AuditStore(std::string path, StoreOptions options)
    : AuditStore(openSqliteTrail(path, completed(options)), options) {}

AuditStore::AuditStore(std::unique_ptr<TrailBackend> backend, StoreOptions options)
    : options_(completed(std::move(options))), backend_(std::move(backend)) {
    if (!writable() || options_.readOnly) return;
    try {
        prune();
    } catch (const AuditUnavailable&) {
        // problem() tells; the rows stay until the next prune
    }
}

AuditStore::~AuditStore() = default;

const std::string& AuditStore::path() const { return backend_->where(); }
bool AuditStore::created() const { return backend_->created(); }
std::string AuditStore::problem() const { return backend_->problem(); }
int64_t AuditStore::waitingRows() const { return backend_->waitingRows(); }
bool AuditStore::namesStations() const { return backend_->namesStations(); }
void AuditStore::requireWritable() { backend_->requireWritable(); }

std::function<std::unique_ptr<AuditStore>()> AuditStore::readerMaker() const {
    StoreOptions o;
    o.readOnly = true;
    o.utcOffsetMinutes = options_.utcOffsetMinutes;
    return [make = backend_->readerMaker(), o] { return std::make_unique<AuditStore>(make(), o); };
}

void AuditStore::stamp(Row& row) {
    const Clock::time_point now = options_.now();
    row.time = isoTime(now);
    row.utcOffsetMinutes = options_.utcOffsetMinutes(now);
}

int64_t AuditStore::append(Row row, bool durable) {
    if (row.kind != kind::WriteIntent && row.kind != kind::WriteBlock && row.kind != kind::Prune) pruneIfDue();
    stamp(row);
    backend_->append(row, durable);
    return row.id;
}

Row AuditStore::record(const char* k, const Actor& who, std::optional<int> machine) {
    Row r;
    r.kind = k;
    r.panel = who.panel;
    r.client = who.client;
    r.operatorName = who.operatorName;
    r.level = who.level;
    r.machine = machine;
    return r;
}

int64_t AuditStore::login(const Actor& who) { return append(record(kind::Login, who, std::nullopt)); }
int64_t AuditStore::logout(const Actor& who) { return append(record(kind::Logout, who, std::nullopt)); }
int64_t AuditStore::wrongPin(const Actor& who) { return append(record(kind::WrongPin, who, std::nullopt)); }
int64_t AuditStore::lockout(const Actor& who, int seconds) {
    Row r = record(kind::Lockout, who, std::nullopt);
    r.detail = std::to_string(seconds) + " s";
    return append(std::move(r));
}
int64_t AuditStore::automaticLogout(const Actor& who, const std::string& reason) {
    Row r = record(kind::AutomaticLogout, who, std::nullopt);
    r.detail = reason;
    return append(std::move(r));
}

WriteRecord AuditStore::beginWrite(const Actor& who, int machine, const Plan& before, const Plan& after) {
    return beginWrite(who, machine, changedCells(before, after), planTexts(before));
}

WriteRecord AuditStore::beginWrite(const Actor& who, int machine, const std::vector<Change>& cells,
                                   const std::optional<PlanTexts>& before) {
    Row r = record(kind::WriteIntent, who, machine);
    r.changes = cells;
    r.plan = before;
    try {
        int64_t id = append(std::move(r), true);
        return WriteRecord(*this, id, who, machine);
    } catch (const IntentNotConfirmed& e) {
        // Kept, but the write does not go out: the trail says so, and that nothing was sent.
        try {
            WriteRecord(*this, e.intent(), who, machine).notSent(e.what());
        } catch (const AuditUnavailable&) {
        }
        throw AuditUnavailable(e.what());
    }
}

void WriteRecord::block(Block b, bool ok, const std::string& reason) {
    Row r = store_->record(kind::WriteBlock, actor_, machine_);
    r.ref = intent_;
    r.outcome = ok ? "ok" : "failed";
    r.detail = blockName(b);
    if (!reason.empty()) r.detail += ": " + reason;
    store_->append(std::move(r));
}

void WriteRecord::readBack(bool ok, const std::vector<Change>& mismatches, const std::string& reason) {
    Row r = store_->record(kind::WriteReadBack, actor_, machine_);
    r.ref = intent_;
    r.outcome = ok ? "ok" : "failed";
    r.detail = reason;
    r.changes = mismatches;
    store_->append(std::move(r));
}

void WriteRecord::notSent(const std::string& why) {
    for (Block b : {Block::Start, Block::Switch, Block::Target}) block(b, false, "not sent");
    readBack(false, {}, "not read back: nothing was sent: " + why);
}

int64_t AuditStore::discard(const Actor& who, int machine, const std::vector<Change>& cells) {
    Row r = record(kind::Discard, who, machine);
    r.changes = cells;
    return append(std::move(r));
}

int64_t AuditStore::fill(const Actor& who, int machine, const std::string& which,
                         const std::vector<Change>& cells) {
    Row r = record(kind::Fill, who, machine);
    r.detail = which;
    r.changes = cells;
    return append(std::move(r));
}

int64_t AuditStore::loadVersion(const Actor& who, int machine, int64_t entry,
                                const std::vector<Change>& cells) {
    Row r = record(kind::LoadVersion, who, machine);
    r.ref = entry;
    r.changes = cells;
    return append(std::move(r));
}

int64_t AuditStore::parameter(const Actor& who, int machine, const std::string& quantity,
                              const std::vector<Change>& values, bool saved, const std::string& reason) {
    Row r = record(kind::Parameter, who, machine);
    r.outcome = saved ? "saved" : "not saved";
    r.detail = reason.empty() ? quantity : quantity + ": " + reason;
    r.changes = values;
    return append(std::move(r));
}

int64_t AuditStore::authorityTaken(const Actor& who, int machine) {
    return append(record(kind::AuthorityTaken, who, machine));
}

int64_t AuditStore::authorityReturned(const Actor& who, int machine, const std::string& reason) {
    Row r = record(kind::AuthorityReturned, who, machine);
    r.detail = reason;
    return append(std::move(r));
}

int64_t AuditStore::draft(const Actor& who, int machine, const std::string& why, const std::vector<Change>& cells) {
    Row r = record(kind::Draft, who, machine);
    r.detail = why;
    r.changes = cells;
    return append(std::move(r));
}

int64_t AuditStore::changedElsewhere(int machine, const std::vector<Change>& cells) {
    Row r = record(kind::ChangedElsewhere, Actor{}, machine);
    r.changes = cells;
    return append(std::move(r));
}

// --- retention -------------------------------------------------------------

void AuditStore::pruneIfDue() {
    if (!options_.retention.maxRows && !options_.retention.maxDays) return;
    if (options_.now() - lastPrune_ < pruneInterval) return;
    prune();
}

int64_t AuditStore::prune() {
    lastPrune_ = options_.now();
    const Retention& keep = options_.retention;
    if (!keep.maxRows && !keep.maxDays) {
        backend_->requireWritable();
        return 0;
    }
    PruneBound bound;
    bound.maxRows = keep.maxRows;
    if (keep.maxDays) bound.olderThan = isoTime(lastPrune_ - std::chrono::hours(24) * *keep.maxDays);
    return backend_->prune(bound, [this](Row& r) { stamp(r); });
}

// --- queries ---------------------------------------------------------------

void AuditStore::eachRow(const RowFilter& filter, const std::function<bool(const Row&)>& take) {
    backend_->eachRow(filter, take);
}

std::vector<Row> AuditStore::rows(const RowFilter& f) {
    std::vector<Row> out;
    eachRow(f, [&](const Row& r) {
        out.push_back(r);
        return true;
    });
    return out;
}

// The newest row of the filter, or none.
std::optional<Row> AuditStore::firstOf(RowFilter filter) {
    filter.limit = 1;
    filter.oldestFirst = false;
    std::optional<Row> found;
    eachRow(filter, [&](const Row& r) {
        found = r;
        return false;
    });
    return found;
}

std::optional<Row> AuditStore::row(int64_t id) {
    RowFilter f;
    f.afterId = id - 1;
    f.beforeId = id + 1;
    return firstOf(f);
}

int64_t AuditStore::rowCount() { return backend_->rowCount(); }

std::vector<UnfinishedWrite> AuditStore::unfinishedWrites() {
    std::vector<UnfinishedWrite> out;
    for (int machine : backend_->machines()) {
        // Back from its newest write: one that read back ok ends the search, one without its
        // read-back row is the unfinished write (the newest, if there are several).
        RowFilter intents;
        intents.machine = machine;
        intents.kinds = {kind::WriteIntent};
        std::optional<Row> unfinished;
        eachRow(intents, [&](const Row& intent) {
            RowFilter closing;
            closing.ref = intent.id;
            closing.kinds = {kind::WriteReadBack};
            std::optional<Row> readBack = firstOf(closing);
            if (!readBack) unfinished = intent;
            return !unfinished && readBack->outcome != "ok";
        });
        if (!unfinished) continue;
        UnfinishedWrite w;
        w.machine = machine;
        w.intent = *unfinished;
        RowFilter results;
        results.ref = unfinished->id;
        results.kinds = {kind::WriteBlock};
        results.oldestFirst = true;
        w.results = rows(results);
        out.push_back(std::move(w));
    }
    return out;
}

PlanVersion AuditStore::versionAfter(int64_t entry) {
    std::optional<Row> at = row(entry);
    if (!at) throw std::invalid_argument("There is no audit entry " + std::to_string(entry));
    if (!at->machine)
        throw std::invalid_argument("Audit entry " + std::to_string(entry) + " concerns no machine");
    // A result row stands for its write.
    int64_t cut = entry;
    if ((at->kind == kind::WriteBlock || at->kind == kind::WriteReadBack) && at->ref) cut = *at->ref;

    PlanVersion v;
    v.machine = *at->machine;
    v.entry = entry;
    int unknown = 3 * planCells;
    auto slot = [&](const Change& c) -> std::optional<std::string>* {
        if (c.cell < 1 || c.cell > planCells) return nullptr;
        auto b = blockNamed(c.field);
        if (!b) return nullptr;
        auto& field = *b == Block::Start ? v.start : *b == Block::Switch ? v.switches : v.target;
        return &field[static_cast<size_t>(c.cell - 1)];
    };
    auto learn = [&](std::optional<std::string>* cell, const std::string& value) {
        if (!cell || *cell) return;
        *cell = value;
        --unknown;
    };
    auto learnPlan = [&](const std::optional<PlanTexts>& plan) {
        if (!plan) return;
        for (size_t i = 0; i < static_cast<size_t>(planCells); ++i) {
            learn(&v.start[i], plan->start[i]);
            learn(&v.switches[i], plan->switches[i]);
            learn(&v.target[i], plan->target[i]);
        }
    };
    RowFilter changes;
    changes.machine = v.machine;
    changes.kinds = {kind::WriteIntent, kind::ChangedElsewhere};

    // Back from the cut: the latest value each cell took. A write's cells took their
    // new value where the block reached the controller, or what was read back; its
    // other cells are in the plan it recorded, which ends the search.
    RowFilter back = changes;
    back.beforeId = cut + 1;
    eachRow(back, [&](const Row& r) {
        if (r.kind == kind::ChangedElsewhere) {
            for (const Change& c : r.changes) learn(slot(c), c.after);
            return unknown > 0;
        }
        std::set<std::string> written;
        std::vector<Change> readBack;
        RowFilter results;
        results.ref = r.id;
        results.kinds = {kind::WriteBlock, kind::WriteReadBack};
        for (const Row& result : rows(results)) {
            if (result.kind == kind::WriteReadBack)
                readBack = result.changes;
            else if (result.outcome == "ok")
                written.insert(result.detail.substr(0, result.detail.find(':')));
        }
        for (const Change& c : readBack) learn(slot(c), c.after);
        for (const Change& c : r.changes) learn(slot(c), written.count(c.field) ? c.after : c.before);
        learnPlan(r.plan);  // the rest as it was before this write
        return unknown > 0;
    });
    if (unknown == 0) return v;
    // Cells the trail says nothing of up to the cut: what the first later change found there.
    RowFilter ahead = changes;
    ahead.afterId = cut;
    ahead.oldestFirst = true;
    eachRow(ahead, [&](const Row& r) {
        for (const Change& c : r.changes) learn(slot(c), c.before);
        learnPlan(r.plan);
        return unknown > 0;
    });
    return v;
}

VerifyResult AuditStore::verify() { return backend_->verify(); }

std::string markerFor(const std::string& path) { return path + ".marker"; }

VerifyResult verifyFile(const std::string& path) {
    StoreOptions o;
    o.readOnly = true;
    AuditStore store(path, o);
    return store.verify();
}

}  // namespace corvel::audit
