// The audit trail as the station answers for it: GET /api/audit (JSON) and
// GET /api/audit.csv, the version of a week after an entry, the notice of an
// unfinished write. Each function takes the store and the request's parameters
// and gives the body; bad parameters throw QueryError with a message for the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "audit/store.h"

namespace corvel::audit {

class QueryError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

constexpr int64_t defaultPageRows = 50;
constexpr int64_t maxPageRows = 500;       // one JSON page
constexpr int64_t maxCsvRows = 1'000'000;  // one CSV download

struct Query {
    std::optional<int> machine;
    std::optional<int64_t> limit;         // JSON: defaultPageRows when not given; CSV: all rows
    std::optional<int64_t> before;        // rows with a smaller id (the next page)
    std::optional<std::string> from, to;  // UTC, as stored

    RowFilter filter() const;
};

// From the query's parameters (machine, limit, before, from, to), decoded by the
// station's reading of a URL's query; for the CSV the limit may be larger. Throws QueryError for an unknown name or a bad value.
Query parseQuery(const std::map<std::string, std::string>& params, bool csv = false);
// An ISO 8601 time ("2026-12-24", "2026-12-24T05:00", "…:00Z", "…+01:00"; without
// a zone it is UTC) in the stored UTC form; throws QueryError.
std::string utcTime(const std::string& iso);

nlohmann::json rowJson(const Row& row);
// Changed cells as the rows' "changes" give them: [{"cell", "day", "shift", "field", "old", "new"}]
// (a named setting, cell 0: only "field", "old" and "new").
nlohmann::json changesJson(const std::vector<Change>& changes);
// {"entries": [newest first], "next": the `before` of the next page or null}
nlohmann::json historyJson(AuditStore& store, const Query& query);
// The CSV of the query's rows: RFC 4180 (CRLF, quoted where needed), UTF-8, a header
// line, oldest first (with a limit: the newest rows, oldest first). Made as the rows are
// read and handed to `take` in pieces of about chunkBytes, so that an export of any size
// holds one piece; `take` returns false to stop. True when every row went out.
bool eachCsvChunk(AuditStore& store, const Query& query, size_t chunkBytes,
                  const std::function<bool(std::string)>& take);
// The same as one text, for a caller in this process.
std::string historyCsv(AuditStore& store, const Query& query);

// {"machine": 1, "entry": 17, "cells": [{"cell": 1, "day": 1, "shift": 1, "start": "06:00",
//  "switch": "on", "target": "1500"}, ...]}, null where the trail does not tell.
nlohmann::json versionJson(const PlanVersion& version);

// "Letzte Übertragung am 24.12.2026 05:05 unvollständig: Mon 2 start 06:00 → 14:00"
std::string unfinishedNotice(const UnfinishedWrite& write);

}  // namespace corvel::audit
