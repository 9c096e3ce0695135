// The audit trail of a station: append-only rows, each carrying the SHA-256 of
// the previous row's hash and its own content, so that a changed, inserted or
// removed row shows in `verify`. The rows are kept in one SQLite file (WAL) of
// the station's own, or on the plant's PostgreSQL store (audit/postgres_trail.h),
// by a back end (audit/backend.h); the rules are this class's, the same for both.
//
// The station calls one recorder function per event, on its UI thread. In a
// file a row is committed before the call returns: ordinary rows without
// waiting for the disk (WAL, synchronous=NORMAL: they survive a killed process),
// a write's intent row flushed to the disk (synchronous=FULL), since it must
// outlive a power loss that may hit while the controller is being written. Every
// recorder function throws AuditUnavailable when the row could not be stored;
// nothing half-written stays behind. One AuditStore is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audit/format.h"

namespace corvel::audit {

using Clock = std::chrono::system_clock;

// The store cannot be written (or read): the message says why, in one sentence
// an operator can be shown ("Audit trail '…/audit.sqlite' cannot be written: the disk is full").
class AuditUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write's intent was kept, but its store did not confirm it in time (a shared
// store's server that hangs): the write must not go out. The store closes the
// intent as not sent.
class IntentNotConfirmed : public AuditUnavailable {
public:
    IntentNotConfirmed(int64_t intent, const std::string& why) : AuditUnavailable(why), intent_(intent) {}
    int64_t intent() const { return intent_; }

private:
    int64_t intent_;
};

// Who did it, where: the panel's name as the station shows it, the browser's
// address, the operator logged in on that panel and their access level (none when
// nobody is). Never the panel's token: it is the panel's credential, and the trail
// is readable over the API.
struct Actor {
    std::string panel;
    std::string client;
    std::string operatorName;
    std::optional<int> level;
};

// Kinds of rows, as stored in the `kind` column.
namespace kind {
inline constexpr const char* Login = "login";
inline constexpr const char* Logout = "logout";
inline constexpr const char* WrongPin = "wrong_pin";
inline constexpr const char* Lockout = "lockout";
inline constexpr const char* AutomaticLogout = "automatic_logout";
inline constexpr const char* WriteIntent = "write_intent";
inline constexpr const char* WriteBlock = "write_block";
inline constexpr const char* WriteReadBack = "write_readback";
inline constexpr const char* Discard = "discard";
inline constexpr const char* Fill = "fill";
inline constexpr const char* LoadVersion = "load_version";
inline constexpr const char* Parameter = "parameter";
inline constexpr const char* AuthorityTaken = "authority_taken";
inline constexpr const char* AuthorityReturned = "authority_returned";
inline constexpr const char* ChangedElsewhere = "changed_elsewhere";
inline constexpr const char* Draft = "draft";
inline constexpr const char* Prune = "prune";
// The calendar: weeks planned ahead, and the changeover at the start of such a week.
inline constexpr const char* WeekPlanned = "week_planned";
inline constexpr const char* Changeover = "changeover";
inline constexpr const char* Migrated = "migrated";
}  // namespace kind

// One stored row. `time` is UTC in ISO 8601 with milliseconds ("2026-12-24T04:05:06.123Z"),
// `utcOffsetMinutes` the station's local offset at that moment. `ref` links a row to
// another: a write's block and read-back rows to its intent, a loaded version to the
// entry it came from, a prune row to the last row it removed.
struct Row {
    int64_t id = 0;
    std::string time;
    int utcOffsetMinutes = 0;
    std::string kind;
    std::string panel;
    std::string client;
    std::string operatorName;
    std::optional<int> level;
    std::optional<int> machine;
    std::optional<int64_t> ref;
    std::string outcome;  // "ok", "failed", "saved", "not saved", ... ("" when none)
    std::string detail;   // reason of a failure, the fill or quantity concerned, ...
    std::vector<Change> changes;
    std::optional<PlanTexts> plan;  // a write's intent: the whole plan before it
    std::string prev;               // hex SHA-256 of the previous row (64 zeros for the first ever)
    std::string hash;               // hex SHA-256 of prev and this row's canonical content
    std::string station;            // on the plant's store, the station that wrote it; "" in a station's file

    // The local time with its offset: "2026-12-24T05:05:06.123+01:00".
    std::string localTime() const;
};

// How long rows are kept; either bound, both, or none (keep everything).
struct Retention {
    std::optional<int64_t> maxRows;
    std::optional<int> maxDays;
};

struct StoreOptions {
    Retention retention;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // The station's local offset from UTC in minutes at a moment (default: the process's time zone).
    std::function<int(Clock::time_point)> utcOffsetMinutes;
    // Open an existing file for reading only (verify, export): nothing is created or pruned.
    bool readOnly = false;
    // A small file kept beside the trail once it exists ("" for none): while it is there, a
    // missing trail is an error that says what to do, never silently begun anew.
    std::string marker;
    // Called after each row is committed, a prune row too (a station counts them for its metrics).
    std::function<void()> rowWritten;
    // Called right before each row's commit with the connection's synchronous level as
    // SQLite numbers it (1 NORMAL, 2 FULL): what the commit will wait for.
    std::function<void(const Row&, int synchronous)> committing;
};

// A limit, newest first, of the rows matching; every bound is optional. With a limit
// and oldestFirst, the newest `limit` rows, oldest first.
struct RowFilter {
    std::optional<int> machine;
    std::optional<int64_t> beforeId;      // rows with a smaller id
    std::optional<int64_t> afterId;       // rows with a larger id
    std::optional<std::string> fromTime;  // UTC ISO 8601 as stored, inclusive
    std::optional<std::string> toTime;    // exclusive
    std::vector<std::string> kinds;       // rows of any of these kinds; every kind when empty
    std::optional<int64_t> ref;           // rows that refer to this one
    std::optional<int64_t> limit;
    bool oldestFirst = false;
};

// The last write of a machine that never got its closing read-back row (the
// station was ended while it wrote), unless a later write succeeded.
struct UnfinishedWrite {
    int machine = 0;
    Row intent;                // its time, operator and the cells it was to change
    std::vector<Row> results;  // the block rows that did get stored
};

// The first row that does not fit, or none.
struct VerifyResult {
    bool ok = true;
    int64_t rows = 0;
    int64_t badRow = 0;  // its id (0 when the file as a whole is unusable)
    std::string reason;
    int64_t lastId = 0;    // the newest row and its hash: kept elsewhere, they show
    std::string lastHash;  // later whether rows were cut off at the end
    // On the plant's store, each station's chain: its length and newest row.
    struct Chain {
        std::string station;
        int64_t rows = 0;
        int64_t lastId = 0;
        std::string lastHash;
    };
    std::vector<Chain> chains;
};

// The plan of one machine as it was after an entry: per cell and field the value
// as text, or nothing where the trail does not tell.
struct PlanVersion {
    int machine = 0;
    int64_t entry = 0;
    std::array<std::optional<std::string>, planCells> start, switches, target;
};

class AuditStore;
class TrailBackend;

// One key-10 write in progress: made by AuditStore::beginWrite, it adds the
// write's result rows; it must not outlive its store. Each function throws
// AuditUnavailable when its row could not be stored; the write itself may go on.
class WriteRecord {
public:
    int64_t intentId() const { return intent_; }
    // The result of one block: ok, or failed with the data server's reason.
    void block(Block b, bool ok, const std::string& reason = "");
    // The closing row: the plan read back matches what was meant (mismatches
    // empty), or the cells that differ, meant -> read.
    void readBack(bool ok, const std::vector<Change>& mismatches = {}, const std::string& reason = "");

private:
    friend class AuditStore;
    WriteRecord(AuditStore& store, int64_t intent, Actor actor, int machine)
        : store_(&store), intent_(intent), actor_(std::move(actor)), machine_(machine) {}
    // Both closing rows at once: every block not sent, and why nothing was read back.
    void notSent(const std::string& why);
    AuditStore* store_;
    int64_t intent_;
    Actor actor_;
    int machine_;
};

class AuditStore {
public:
    // Opens the file, creating it (and its folder's file) when missing, and prunes by
    // the retention. Never throws: a store that cannot be opened reports it through
    // problem() and each recorder call tries to open it again.
    explicit AuditStore(std::string path, StoreOptions options = {});
    // The same on another back end (the plant's store: audit/postgres_trail.h).
    AuditStore(std::unique_ptr<TrailBackend> backend, StoreOptions options = {});
    ~AuditStore();
    AuditStore(const AuditStore&) = delete;
    AuditStore& operator=(const AuditStore&) = delete;

    // Where the rows are: the file's path, or the store and the station.
    const std::string& path() const;
    // True when the last attempt to open or write succeeded.
    bool writable() const { return problem().empty(); }
    // True when the last open made the file: a new, empty trail.
    bool created() const;
    // Why the store cannot be written, "" when it can.
    std::string problem() const;
    // Makes, on the thread that calls it, a store of the same rows for reading only (an export).
    std::function<std::unique_ptr<AuditStore>()> readerMaker() const;
    // Rows taken but not yet where they are kept for good (a shared store's journal).
    int64_t waitingRows() const;
    // The rows name their station (the plant's store): exports show it.
    bool namesStations() const;
    // Throws AuditUnavailable unless the store can take a row now (opens it when closed):
    // the check before a write that must not go out unaudited. Every row checks, too, that the
    // file at the path is still the one it opened (a trail deleted or replaced meanwhile is not).
    void requireWritable();

    // Logins on a panel. Lockout: the seconds the panel stays locked.
    int64_t login(const Actor& who);
    int64_t logout(const Actor& who);
    int64_t wrongPin(const Actor& who);
    int64_t lockout(const Actor& who, int seconds);
    int64_t automaticLogout(const Actor& who, const std::string& reason = "");

    // Key 10: the intent row, durable on the disk when this returns, with every cell
    // that will change (before -> after) and the whole plan before it (the members,
    // what the controller last had; after: the grid, what is about to be sent). Call it
    // before the first controller request; when it throws, send nothing (or, when the
    // trail is optional, go on unaudited).
    WriteRecord beginWrite(const Actor& who, int machine, const Plan& before, const Plan& after);
    // The same from the cells alone, when the whole plan is not at hand.
    WriteRecord beginWrite(const Actor& who, int machine, const std::vector<Change>& cells,
                           const std::optional<PlanTexts>& before = std::nullopt);

    // Key 11: the pending cells thrown away (as shown -> as restored).
    int64_t discard(const Actor& who, int machine, const std::vector<Change>& cells);
    // A fill command (which: "SchichtAuffuellen", "ZielAuffuellen"): the cells it changed.
    int64_t fill(const Actor& who, int machine, const std::string& which, const std::vector<Change>& cells);
    // A past version loaded as pending edits: the entry it came from and the cells it changed.
    int64_t loadVersion(const Actor& who, int machine, int64_t entry, const std::vector<Change>& cells);
    // A parameter (quantity such as "stunden"): its level and limits before -> after
    // (fields "level", "lower", "upper"; cell 0), and whether they were saved.
    int64_t parameter(const Actor& who, int machine, const std::string& quantity,
                      const std::vector<Change>& values, bool saved, const std::string& reason = "");
    // Operating authority of a machine taken by / given back from a panel.
    int64_t authorityTaken(const Actor& who, int machine);
    int64_t authorityReturned(const Actor& who, int machine, const std::string& reason = "");
    // The controller's plan changed without a write of this station (before -> after).
    int64_t changedElsewhere(int machine, const std::vector<Change>& cells);
    // Edits a panel had not written when it had to stop (why), kept to be loaded again:
    // taken over -> as meant.
    int64_t draft(const Actor& who, int machine, const std::string& why, const std::vector<Change>& cells);

    // Any row: kind and content from `row` (id, time, hashes are the store's).
    int64_t append(Row row, bool durable = false);

    // Removes the oldest rows beyond the retention and records it in a prune row;
    // runs at open and by itself once a day on the next row that is not a write's
    // intent or block (so never between an intent and the first request). Returns
    // the number of rows removed.
    int64_t prune();

    std::vector<Row> rows(const RowFilter& filter);
    // The same one at a time, for an export of any size: `take` returns false to stop.
    void eachRow(const RowFilter& filter, const std::function<bool(const Row&)>& take);
    std::optional<Row> row(int64_t id);
    int64_t rowCount();
    std::vector<UnfinishedWrite> unfinishedWrites();
    // The machine's plan after the entry (for an intent: after its write).
    // Throws std::invalid_argument when there is no such entry or it concerns no machine.
    PlanVersion versionAfter(int64_t entry);
    VerifyResult verify();

private:
    friend class WriteRecord;
    Row record(const char* kind, const Actor& who, std::optional<int> machine);
    void stamp(Row& row);
    void pruneIfDue();
    std::optional<Row> firstOf(RowFilter filter);

    StoreOptions options_;
    std::unique_ptr<TrailBackend> backend_;
    Clock::time_point lastPrune_{};
};

// The marker a station keeps beside its trail at `path` (StoreOptions::marker).
std::string markerFor(const std::string& path);

// Opens FILE for reading only and checks its chain.
VerifyResult verifyFile(const std::string& path);

// The hash of a row: hex SHA-256 of `prev` + "\n" + its canonical content.
std::string rowHash(const Row& row);
// A moment in UTC as rows store it: "2026-12-24T04:05:06.123Z".
std::string isoTime(Clock::time_point t);
// The process's offset from UTC at a moment, in minutes (its time zone).
int localOffsetMinutes(Clock::time_point t);
// SHA-256 of bytes, as 64 lower-case hex digits.
std::string sha256Hex(const std::string& bytes);

}  // namespace corvel::audit
