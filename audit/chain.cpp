#include "audit/chain.h"

namespace corvel::audit {

ChainCheck::ChainCheck(std::optional<PrunedStart> pruned, bool consecutiveIds, std::string name)
    : pruned_(std::move(pruned)), consecutiveIds_(consecutiveIds), lead_(name.empty() ? "" : "station " + name + ": ") {}

bool ChainCheck::fail(int64_t id, const std::string& reason) {
    result_.ok = false;
    result_.badRow = id;
    result_.reason = lead_ + reason;
    return false;
}

bool ChainCheck::add(int64_t id, const std::vector<Column>& content, const std::string& prev,
                     const std::string& hash) {
    if (!result_.ok) return false;
    const std::string row = "row " + std::to_string(id);
    if (contentHash(prev, content) != hash) return fail(id, row + " does not match its hash: it was changed");
    if (result_.rows == 0) {
        const bool afterPruned = pruned_ && pruned_->hash == prev &&
                                 (consecutiveIds_ ? pruned_->through + 1 == id : pruned_->through < id);
        if (prev != genesisHash() && !afterPruned)
            return fail(id, row + " is not the start of the trail and no pruning says where it begins: rows "
                                  "before it were removed");
    } else if (prev != result_.lastHash) {
        const std::string before = "row " + std::to_string(result_.lastId);
        return fail(id, row + " does not follow " + before + ": a row between them was removed or inserted, or " +
                            before + " was changed");
    }
    result_.lastHash = hash;
    result_.lastId = id;
    ++result_.rows;
    return true;
}

VerifyResult ChainCheck::result() const { return result_; }

}  // namespace corvel::audit
