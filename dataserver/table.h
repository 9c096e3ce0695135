// The controller table: the cells of every topic, held in memory and kept in
// one file. A change (a write of the component, or a controller setting cells)
// reaches the disk before the table takes it, and then every subscription whose
// ranges overlap the changed cells is notified through the posting function:
// after the current handler returns, never inside it.
//
// The table knows nothing of data-server objects; back ends build on it.
// Its methods may be called from any thread; notifications run wherever the
// posting function runs them (the host's UI thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataserver/atomicfile.h"
#include "dataserver/tablefile.h"
#include "platform/itemstring.h"
#include "platform/variant.h"

namespace corvel::dataserver {

// The error number of a change beyond the table's limits (out of memory).
constexpr int tableLimitError = 7;

// How large the table may grow; a change beyond either is refused. A file that
// already holds more is loaded whole, and changes that do not grow it still work.
struct TableLimits {
    size_t topics = 64;     // a station's machines, with room to spare
    size_t cells = 20000;   // all topics together (one machine's plan is about 90 cells)
};

// Whether the last write of the file succeeded.
struct FileHealth {
    bool ok = true;
    std::string error;   // the failure's description
    int osError = 0;     // its errno
    std::chrono::system_clock::time_point since = std::chrono::system_clock::now();
};

class ControllerTable {
public:
    // Queues a job to run later on the thread that owns the subscribers.
    using Post = std::function<void(std::function<void()>)>;
    using SubscriptionId = uint64_t;

    // Loads path (a missing file is an empty table), after removing the
    // temporary file a killed write left. Throws PlatformError for a file that
    // cannot be read or is not a controller table, so that nothing overwrites it.
    ControllerTable(std::string path, Post post, TableLimits limits = {});
    ~ControllerTable();
    ControllerTable(const ControllerTable&) = delete;
    ControllerTable& operator=(const ControllerTable&) = delete;

    const std::string& path() const { return path_; }

    // The item's values in value order; a cell never set reads as Empty.
    std::vector<Variant> values(const ItemString& item) const;
    std::vector<Variant> values(const std::string& item) const;
    // One range as a two-dimensional array (column, row), lower bounds 0.
    Variant rangeArray(const std::string& topic, const CellRange& range) const;
    // Per item, every range as rangeArray gives it, all at one moment.
    std::vector<std::vector<Variant>> rangeArrays(const std::vector<ItemString>& items) const;

    // Sets the item's cells to values, given in value order, exactly one per
    // cell; Empty clears a cell. Throws PlatformError, and changes nothing, for
    // a malformed item, a wrong count, a value no cell can hold, or a file that
    // cannot be written (full or read-only disk: FileError), and for a change
    // beyond the limits (PlatformError tableLimitError). Then posts the notifications.
    void setCells(const ItemString& item, const std::vector<Variant>& values);
    void setCells(const std::string& item, const std::vector<Variant>& values);
    // Compares and sets at one moment: sets the item's cells as setCells does,
    // but only while the cells of `compared` hold `expected` (value order, equal
    // values), and says whether it did. held: the compared cells as they were,
    // one array per range.
    bool setCellsIfUnchanged(const ItemString& compared, const std::vector<Variant>& expected,
                             const ItemString& item, const std::vector<Variant>& values,
                             std::vector<Variant>& held);

    // Watches the item's cells; notify runs (posted) once now and after every
    // change that overlaps them, until unsubscribe.
    SubscriptionId subscribe(const ItemString& item, std::function<void()> notify);
    void unsubscribe(SubscriptionId id);

    const TableLimits& limits() const { return limits_; }
    // The outcome of the last write; listener runs (posted) when it changes.
    FileHealth health() const;
    void setHealthListener(std::function<void()> listener);

    // Called before each stage of every file replacement (tests of failures).
    void setWriteHook(AtomicHook hook);
    // The file operations of every replacement (tests that record them).
    void setFileOps(std::shared_ptr<FileOps> ops);

private:
    struct State;
    void checkValues(const ItemString& item, const std::vector<Variant>& values) const;
    // Under the lock: the change on disk and in memory; the subscriptions it concerns.
    std::vector<SubscriptionId> apply(const ItemString& item, const std::vector<Variant>& values);
    void notify(const std::vector<SubscriptionId>& ids);
    void checkLimits(const Topics& next, const ItemString& item) const;
    void noteHealth(bool ok, const std::string& error, int osError);

    std::string path_;
    Post post_;
    TableLimits limits_;
    std::shared_ptr<State> state_;
};

}  // namespace corvel::dataserver
