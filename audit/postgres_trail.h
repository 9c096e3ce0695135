// The trail on the plant's PostgreSQL store (pgstore/): the rows of every
// station in one table, each naming its station, with ids from one sequence for
// the plant; each station's rows are a hash chain of their own, so that stations
// write side by side without waiting for each other, and a station's rows can be
// checked, moved and pruned as one chain.
//
// A station never waits on the network for an ordinary row: it goes into the
// station's journal (audit/journal.h) under an id reserved beforehand, and a
// thread of the trail's own takes the rows up in order, chaining each to the
// station's newest row on the server, and lets them go from the journal once the
// server has them. A write's intent is on the server before beginWrite returns
// when the station requires its trail (or the wait ends in IntentNotConfirmed at
// its deadline); otherwise it is flushed into the journal. Reads wait, bounded,
// until the rows taken so far are on the server, then ask the server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "audit/backend.h"
#include "pgstore/connection.h"

namespace corvel::audit {

struct PostgresTrailOptions {
    std::string station;  // every row names it
    std::string journal;  // the journal's file
    // A write's intent must be on the server before the write goes out (auditRequired).
    bool confirmIntent = true;
    std::chrono::milliseconds intentWait{1000};  // the longest a write's intent waits for the server
    std::chrono::milliseconds readWait{2000};    // the longest a read waits
    std::chrono::milliseconds uploadWait{5000};  // one upload of journal rows
    int64_t idBlock = 10000;                     // ids reserved at a time
    // Called on the caller's thread before it waits for the server, what it returns
    // held for the wait (the station marks its UI thread busy): what is waited for.
    std::function<std::shared_ptr<void>(const std::string& what)> waiting;
    // Called (on the trail's thread) for each row the server took.
    std::function<void()> rowStored;
};

// The station's trail on the store; never throws (problem() tells).
std::unique_ptr<TrailBackend> openPostgresTrail(std::shared_ptr<pgstore::Connection> store,
                                                PostgresTrailOptions options);

// The rows of one station, or of every station (""), for reading only: corvel-audit
// verify and export. `wait` bounds each question to the server.
std::unique_ptr<TrailBackend> openPostgresReader(std::shared_ptr<pgstore::Connection> store,
                                                 const std::string& station = "",
                                                 std::chrono::milliseconds wait = std::chrono::seconds(30));

struct TrailMigration {
    bool alreadyMoved = false;  // an earlier run moved this file's rows: nothing was done
    int64_t rows = 0;           // rows moved
    int64_t firstId = 0, lastId = 0;  // their ids on the store
    VerifyResult verified;      // the station's chain on the store afterwards
};

// Moves the station trail in the SQLite file over to the store as the rows of
// `station`: the file must verify; its rows keep their order and content, with ids
// of a block of the plant's sequence (refs renumbered alike) and their chain made
// anew, closed by a `migrated` row naming the file's newest row and hash; all in one
// transaction. A file moved before is not moved again. Throws AuditUnavailable with
// the reason, nothing moved.
TrailMigration migrateSqliteTrail(const std::string& file, pgstore::Connection& store, const std::string& station);

}  // namespace corvel::audit
