// The query of GET /api/audit and /api/audit.csv: whatever a browser puts after
// the "?", read as the station reads every query. An accepted query keeps every
// bound, and its times are in the stored UTC form, which reads back as itself.
#include <string>

#include "audit/query.h"
#include "host/net/query.h"
#include "support.h"

using namespace corvel::audit;
using corvel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool csv : {false, true}) {
        Query q;
        try {
            q = parseQuery(corvel::host::queryParameters(text), csv);
        } catch (const QueryError&) {
            continue;
        } catch (const corvel::host::BadQuery&) {
            continue;
        }
        require(!q.machine || (*q.machine >= 1 && *q.machine <= 9999), "machine 1 to 9999");
        require(csv || (q.limit && *q.limit >= 1 && *q.limit <= maxPageRows), "a page has 1 to 500 rows");
        require(!q.limit || (*q.limit >= 1 && *q.limit <= maxCsvRows), "a CSV has a bounded limit");
        require(!q.before || *q.before >= 1, "before is a row id");
        for (const auto& t : {q.from, q.to}) {
            if (!t) continue;
            require(t->size() == 24 && t->back() == 'Z', "a time in the stored form");
            require(utcTime(*t) == *t, "the stored form reads back as itself");
        }
        require(!(q.from && q.to) || *q.from < *q.to, "from before to");
    }
    return 0;
}
