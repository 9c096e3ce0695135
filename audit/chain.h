// The rules that make a trail's rows one chain, whatever keeps them: every row's
// hash fits its content and the hash of the row before it in its chain, and the
// first row kept is the first ever (a prev of 64 zeros) or the one after the row
// the newest prune row names. A station's SQLite file is one chain; on the
// plant's store each station's rows are a chain of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit/row_format.h"
#include "audit/store.h"

namespace corvel::audit {

// Where a pruned chain begins: after row `through`, whose hash was `hash` (the
// newest prune row's ref and detail).
struct PrunedStart {
    int64_t through = 0;
    std::string hash;
};

class ChainCheck {
public:
    // consecutiveIds: the chain holds every id (a station's file), so the first row kept
    // must be the one right after the rows pruned; otherwise any later id will do.
    // name: "" for a file's one chain, else the station, named in every reason.
    ChainCheck(std::optional<PrunedStart> pruned, bool consecutiveIds, std::string name = "");

    // The chain's next row, in id order: false once a row does not fit (failure() tells).
    bool add(int64_t id, const std::vector<Column>& content, const std::string& prev, const std::string& hash);
    // The first row that did not fit, or ok with the chain's length and newest row.
    VerifyResult result() const;

private:
    bool fail(int64_t id, const std::string& reason);

    std::optional<PrunedStart> pruned_;
    bool consecutiveIds_;
    std::string lead_;  // "station hall-1: " or ""
    VerifyResult result_;
};

}  // namespace corvel::audit
