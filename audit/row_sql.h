// The questions a back end asks its rows, as SQL that SQLite and PostgreSQL both
// read: a RowFilter turned into conditions once, for either store. Placeholders
// are written by the store's own `mark` (?1 or $1); the values go with them in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "audit/store.h"

namespace corvel::audit {

using SqlValue = std::variant<int64_t, std::string>;
using Mark = std::function<std::string(int)>;

struct SqlQuery {
    std::string sql;
    std::vector<SqlValue> values;
};

// The rows of `table` within `scope` (SQL conditions that take `scopeValues`, such as
// "station = $1"; "1" for every row) that match the filter, in id order, newest first
// unless oldestFirst, at most its limit. The newest rows oldest first (RowFilter) are
// asked in two steps: firstOfNewest gives the id they begin at, then selectRows from it
// without the limit.
SqlQuery selectRows(const std::string& columns, const std::string& table, const std::string& scope,
                    std::vector<SqlValue> scopeValues, const RowFilter& filter, const Mark& mark);
// The id of the oldest of the filter's newest `limit` rows.
SqlQuery firstOfNewest(const std::string& table, const std::string& scope, std::vector<SqlValue> scopeValues,
                       const RowFilter& filter, const Mark& mark);

}  // namespace corvel::audit
