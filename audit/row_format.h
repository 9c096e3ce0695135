// How a trail row is kept, in the station's SQLite file and on the plant's
// PostgreSQL server alike: the columns and the text of each, and the hash that
// chains a row to the one before it. Both stores keep and check rows through
// these functions only, so that a row means the same in either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit/store.h"

namespace corvel::audit {

// A column's text as stored; NULL is none.
using Column = std::optional<std::string>;

// The columns of a row's content, in the order they are hashed.
inline constexpr const char* contentColumns =
    "id, time, utc_offset, kind, panel, client, operator, level, machine, ref, outcome, detail, changes, plan";
inline constexpr int contentCount = 14;
// The content, then prev and hash.
inline constexpr const char* storedColumns =
    "id, time, utc_offset, kind, panel, client, operator, level, machine, ref, outcome, detail, changes, plan, "
    "prev, hash";
inline constexpr int storedCount = 16;

// The prev of the very first row of a chain: 64 zeros.
const std::string& genesisHash();

// The content columns of a row as they are stored (an empty text and no value are NULL).
std::vector<Column> storedContent(const Row& row);
// The hash of a row's content after prev: hex SHA-256 of prev, a line feed, and each
// column as its length, a colon, the text and a line feed ("~" and a line feed for NULL).
std::string contentHash(const std::string& prev, const std::vector<Column>& content);
// A row from its stored columns (storedCount of them, in storedColumns' order).
Row rowFromStored(const std::vector<Column>& stored);

// The prune row: the rows through `through` were removed, the last of them with that hash.
Row pruneRow(int64_t through, const std::string& hash, int64_t removed);

}  // namespace corvel::audit
