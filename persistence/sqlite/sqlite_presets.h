// The preset database on SQLite: the table PRESET_DEFS in a plain SQLite file,
// the row id as the kept row position, rows in row-id order.
#pragma once

#include <memory>
#include <string>

#include "platform/database.h"

namespace corvel {

struct SqlitePresetOptions {
    // How long an access waits for a file that another program has locked.
    int busyTimeoutMs = 500;
    // Open every file for reading only (a station that must not change its presets).
    bool readOnly = false;
};

class SqlitePresetEngine : public DatabaseEngine {
public:
    explicit SqlitePresetEngine(SqlitePresetOptions options = {});
    // Refuses a missing file, an Access file (naming the conversion command), a file
    // that is not SQLite and one that fails the quick integrity check.
    std::unique_ptr<DatabaseSession> open(const std::string& fullPath) override;

private:
    SqlitePresetOptions options_;
};

// The command that turns an Access preset file into the SQLite one.
constexpr const char* accessConversionCommand = "corvel-mdb-to-sqlite";

}  // namespace corvel
