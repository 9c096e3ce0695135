// The rows a station has taken for the plant's store and not yet seen stored
// there: a small SQLite file beside the project (WAL), each row in the trail's
// row format under an id the station reserved from the plant's sequence, kept
// until its upload is confirmed. A station killed or cut off from the server
// loses none of them; they go up in id order when the server is back. Any thread;
// each call is one short transaction on the file, never a wait on the network.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audit/row_format.h"
#include "sqlitefile/sqlite_file.h"

namespace corvel::audit {

// A row taken, as it goes up: its reserved id, its content as stored, and for a prune
// row the last row of the station it removes.
struct JournalRow {
    int64_t id = 0;
    std::vector<Column> content;
    std::optional<int64_t> pruneThrough;
};

class Journal {
public:
    // owner: the store and the station the rows are for. A journal that holds rows of
    // another owner is refused (problem()) until they are stored; one without rows is taken over.
    Journal(std::string path, std::string owner);

    // "" when rows can be taken; else why not, naming the file.
    std::string problem() const;
    // True when it can be used, opening the file again after a failure.
    bool ready();

    // Gives the row the next reserved id and keeps it; flushed to the disk when durable.
    // Throws AuditUnavailable (the file, or no id reserved) with nothing kept.
    void add(Row& row, bool durable, std::optional<int64_t> pruneThrough = std::nullopt);
    // The oldest rows, at most `limit`.
    std::vector<JournalRow> oldest(int limit);
    // The rows through this id are stored: they go.
    void stored(int64_t throughId);
    int64_t count() const;
    // The id of the newest row taken (0 for none yet).
    int64_t newest() const;

    // Ids reserved and not yet given to a row.
    int64_t idsLeft() const;
    // A block of ids reserved from the plant's sequence, first to last.
    void reserve(int64_t first, int64_t last);

private:
    bool open();
    [[noreturn]] void fail(int rc, const std::string& doing);
    int exec(const char* sql);

    const std::string path_;
    const std::string owner_;
    mutable std::mutex mutex_;
    sqlitefile::Connection file_;
    std::string problem_;
    int64_t count_ = 0, newest_ = 0, idsLeft_ = 0;  // as the file holds them
};

}  // namespace corvel::audit
