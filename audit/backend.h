// Where a trail's rows are kept: the station's SQLite file, or the plant's
// PostgreSQL store. AuditStore makes the rows and keeps the trail's rules (the
// recorder calls, when to prune, the history's questions); a back end stores and
// reads rows in the one row format (audit/row_format.h), gives each its place in
// its chain (audit/chain.h) and checks the chain. Every call throws
// AuditUnavailable when the rows cannot be reached; one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audit/store.h"

namespace corvel::audit {

// What the retention removes: the rows beyond the newest maxRows, and those older than olderThan.
struct PruneBound {
    std::optional<int64_t> maxRows;
    std::optional<std::string> olderThan;  // a stored UTC time
};

class TrailBackend {
public:
    virtual ~TrailBackend() = default;

    // Where the rows are, for messages: the file's path, or the store and the station.
    virtual const std::string& where() const = 0;
    // Why rows cannot be stored now, "" when they can.
    virtual std::string problem() const = 0;
    // True when the last opening began a new, empty trail.
    virtual bool created() const { return false; }
    // Throws unless a row can be stored now (a write's intent among them).
    virtual void requireWritable() = 0;

    // Stores a row whose content is made and stamped: gives it its id, prev and hash
    // after the newest row of its chain. durable: a write's intent, which must outlive a
    // power loss (and on a shared store reach its server, when the station requires it:
    // IntentNotConfirmed otherwise).
    virtual void append(Row& row, bool durable) = 0;
    // Removes the oldest rows beyond the bound and stores their prune row (pruneRow,
    // stamped by `stamp`) in the same step; how many went (a store that prunes later: 0).
    virtual int64_t prune(const PruneBound& bound, const std::function<void(Row&)>& stamp) = 0;

    virtual void eachRow(const RowFilter& filter, const std::function<bool(const Row&)>& take) = 0;
    virtual int64_t rowCount() = 0;
    // The machines the rows name, in order.
    virtual std::vector<int> machines() = 0;
    virtual VerifyResult verify() = 0;

    // Makes, on the thread that calls it, a back end of the same rows for reading only.
    virtual std::function<std::unique_ptr<TrailBackend>()> readerMaker() const = 0;
    // Rows taken but not yet where they are kept for good (a shared store's journal).
    virtual int64_t waitingRows() const { return 0; }
    // The rows name their station (the plant's store).
    virtual bool namesStations() const { return false; }
};

// The back end of a station's SQLite file; never throws (problem() tells).
std::unique_ptr<TrailBackend> openSqliteTrail(const std::string& path, const StoreOptions& options);

}  // namespace corvel::audit
