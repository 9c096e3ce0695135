// The preset database as the component needs it: one session per access, the
// table PRESET_DEFS walked in its row order, rows updated by their kept position.
// Every failure is a thrown PlatformError (err::Database unless stated).
#pragma once

#include <memory>
#include <string>

#include "platform/variant.h"

namespace corvel {

// The rows of PRESET_DEFS in their kept order, with one current row.
class PresetRows {
public:
    virtual ~PresetRows() = default;
    // True when there is no current row (past the last row, or the table is empty).
    virtual bool atEnd() = 0;
    // Makes the next row current.
    virtual void moveNext() = 0;
    // Value of a column of the current row by its name (case ignored); NULL gives Null.
    virtual Variant field(const std::string& column) = 0;
    // The kept position of the current row; it stays valid while the row exists.
    virtual Variant bookmark() = 0;
    // Makes the row of a bookmark current; throws when that row no longer exists.
    virtual void moveToBookmark(const Variant& bookmark) = 0;
    // Starts changing the current row; nothing reaches the file before update().
    virtual void edit() = 0;
    // Sets a column of the row being changed; throws for a column the table lacks.
    virtual void setField(const std::string& column, const Variant& value) = 0;
    // Writes the changed columns to exactly the row being changed; throws when it is gone.
    virtual void update() = 0;
};

// One open database file; the file is closed when the session is released.
class DatabaseSession {
public:
    virtual ~DatabaseSession() = default;
    // Runs the fixed query over all of PRESET_DEFS; throws when the table or a column used is missing.
    virtual std::unique_ptr<PresetRows> openPresets() = 0;
    // Starts the one transaction of a write-back; throws for a read-only or locked file.
    virtual void beginTransaction() = 0;
    // Makes the transaction's updates permanent; throws (and keeps nothing) when it cannot.
    virtual void commit() = 0;
    // Drops the transaction's updates; the file is as it was before beginTransaction().
    virtual void rollback() = 0;
    // Closes the file; an open transaction is rolled back. Releasing the session does the same.
    virtual void close() = 0;
};

// Opens preset database files.
class DatabaseEngine {
public:
    virtual ~DatabaseEngine() = default;
    // Opens an existing database by its full path; throws for a missing, foreign or damaged file.
    virtual std::unique_ptr<DatabaseSession> open(const std::string& fullPath) = 0;
};

}  // namespace corvel
