#include "audit/row_sql.h"

namespace corvel::audit {

namespace {

// " WHERE scope AND …" with the values in the order of their marks.
SqlQuery where(const std::string& scope, std::vector<SqlValue> values, const RowFilter& f, const Mark& mark) {
    SqlQuery q{" WHERE " + scope, std::move(values)};
    auto add = [&](const std::string& condition, SqlValue v) {
        q.values.push_back(std::move(v));
        q.sql += " AND " + condition + mark(static_cast<int>(q.values.size()));
    };
    if (f.machine) add("machine = ", int64_t{*f.machine});
    if (f.beforeId) add("id < ", *f.beforeId);
    if (f.afterId) add("id > ", *f.afterId);
    if (f.fromTime) add("time >= ", *f.fromTime);
    if (f.toTime) add("time < ", *f.toTime);
    if (f.ref) add("ref = ", *f.ref);
    if (!f.kinds.empty()) {
        q.sql += " AND kind IN (";
        for (size_t i = 0; i < f.kinds.size(); ++i) {
            q.values.emplace_back(f.kinds[i]);
            q.sql += (i ? ", " : "") + mark(static_cast<int>(q.values.size()));
        }
        q.sql += ")";
    }
    return q;
}

void limitTo(SqlQuery& q, int64_t limit, const Mark& mark) {
    q.values.emplace_back(limit);
    q.sql += " LIMIT " + mark(static_cast<int>(q.values.size()));
}

}  // namespace

SqlQuery selectRows(const std::string& columns, const std::string& table, const std::string& scope,
                    std::vector<SqlValue> scopeValues, const RowFilter& f, const Mark& mark) {
    SqlQuery q = where(scope, std::move(scopeValues), f, mark);
    q.sql = "SELECT " + columns + " FROM " + table + q.sql + (f.oldestFirst ? " ORDER BY id ASC" : " ORDER BY id DESC");
    if (f.limit) limitTo(q, *f.limit, mark);
    return q;
}

SqlQuery firstOfNewest(const std::string& table, const std::string& scope, std::vector<SqlValue> scopeValues,
                       const RowFilter& f, const Mark& mark) {
    // By the index alone: the newest rows back to the limit's.
    SqlQuery q = where(scope, std::move(scopeValues), f, mark);
    q.sql = "SELECT id FROM " + table + q.sql + " ORDER BY id DESC";
    limitTo(q, 1, mark);
    q.values.emplace_back(std::max<int64_t>(f.limit.value_or(1) - 1, 0));
    q.sql += " OFFSET " + mark(static_cast<int>(q.values.size()));
    return q;
}

}  // namespace corvel::audit
