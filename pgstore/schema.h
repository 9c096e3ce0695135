// The shared store's tables: one PostgreSQL schema, `corvel`, which every station
// creates and migrates at its start. Migrations are numbered and applied once
// each, in order, all in one transaction under an advisory lock, so that stations
// starting together wait for each other instead of colliding; the table
// corvel.schema_versions lists those applied, with the station that applied each.
// Every row of the tables names its station.
#pragma once

#include <string>
#include <vector>

#include "pgstore/connection.h"

namespace corvel::pgstore {

struct Migration {
    int version;
    const char* name;
    const char* sql;  // statements without parameters, on schema corvel
};

// The schema's history, oldest first. Never change a migration a plant may have
// applied: add one.
const std::vector<Migration>& migrations();

struct MigrationResult {
    std::vector<int> applied;  // now, by this call
    int version = 0;           // the newest applied, by anyone
    // Versions the store has that this program does not know: a newer station
    // migrated it. This one goes on with the tables it knows.
    std::vector<int> unknown;
};

// Brings the store up to the newest of `list` (a job's body, on the worker);
// throws StoreError. Safe to call from many stations at once.
MigrationResult migrate(Session& session, const std::string& station,
                        const std::vector<Migration>& list = migrations());

}  // namespace corvel::pgstore
