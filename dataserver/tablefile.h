// The controller table on disk: every topic's cells in one readable JSON file.
// Shared by every back end that keeps a table of its own (the embedded
// controller, a simulated controller).
//
//   {
//     "format": "corvel-controller-table",
//     "version": 1,
//     "topics": {
//       "M01": { "b1": 16, "b19": {"date": 0.25}, "b28": 1.0, "note": "text" }
//     }
//   }
//
// A cell holds a number, a Boolean, a text, null, or {"date": day serial}.
#pragma once

#include <map>
#include <string>

#include "dataserver/atomicfile.h"
#include "platform/itemstring.h"
#include "platform/variant.h"

namespace corvel::dataserver {

// Cells in row order, then column order, as a table is read.
struct CellOrder {
    bool operator()(const CellRef& a, const CellRef& b) const {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    }
};
using Cells = std::map<CellRef, Variant, CellOrder>;
using Topics = std::map<std::string, Cells>;

// Checks that a value can be kept in a cell: numbers (finite), Booleans, dates,
// texts of valid UTF-8 and Null; Empty clears the cell. Throws PlatformError otherwise.
void checkStorable(const Variant& value);

// The file's text for the topics.
std::string formatTable(const Topics& topics);
// Parses a file's text; anything not in the format throws PlatformError naming
// the source and the fault.
Topics parseTable(const std::string& text, const std::string& source);

// Reads the file; a file that does not exist is an empty table. Throws
// PlatformError for a file that cannot be read or is not a controller table.
Topics loadTable(const std::string& path);
// Writes the file atomically (see atomicfile.h); throws PlatformError when it cannot.
void saveTable(const std::string& path, const Topics& topics, const AtomicHook& hook = nullptr,
               FileOps* ops = nullptr);

}  // namespace corvel::dataserver
