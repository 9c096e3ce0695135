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

class ControllerTable {
public:
    // Queues a job to run later on the thread that owns the subscribers.
    using Post = std::function<void(std::function<void()>)>;
    using SubscriptionId = uint64_t;

    // Loads path (a missing file is an empty table). Throws PlatformError for a
    // file that cannot be read or is not a controller table, so that nothing
    // overwrites it.
    ControllerTable(std::string path, Post post);
    ~ControllerTable();
    ControllerTable(const ControllerTable&) = delete;
    ControllerTable& operator=(const ControllerTable&) = delete;

    const std::string& path() const { return path_; }

    // The item's values in value order; a cell never set reads as Empty.
    std::vector<Variant> values(const ItemString& item) const;
    std::vector<Variant> values(const std::string& item) const;
    // One range as a two-dimensional array (column, row), lower bounds 0.
    Variant rangeArray(const std::string& topic, const CellRange& range) const;

    // Sets the item's cells to values, given in value order, exactly one per
    // cell; Empty clears a cell. Throws PlatformError, and changes nothing, for
    // a malformed item, a wrong count, a value no cell can hold, or a file that
    // cannot be written (full or read-only disk). Then posts the notifications.
    void setCells(const ItemString& item, const std::vector<Variant>& values);
    void setCells(const std::string& item, const std::vector<Variant>& values);

    // Watches the item's cells; notify runs (posted) once now and after every
    // change that overlaps them, until unsubscribe.
    SubscriptionId subscribe(const ItemString& item, std::function<void()> notify);
    void unsubscribe(SubscriptionId id);

    // Called before each stage of every file replacement (tests of failures).
    void setWriteHook(AtomicHook hook);

private:
    struct State;
    void notify(const std::vector<SubscriptionId>& ids);

    std::string path_;
    Post post_;
    std::shared_ptr<State> state_;
};

}  // namespace corvel::dataserver
