// Every route reads its query the same way: what does not read as sent is refused,
// never read as less than was sent (a machine of "1%00" is no machine at all).
#include <gtest/gtest.h>

#include "host/net/query.h"

namespace corvel::host {
namespace {

TEST(Query, ParametersReadAsSentOrNotAtAll) {
    struct Read {
        const char* query;
        QueryParameters params;
    } read[] = {
        {"", {}},
        {"machine=3&from=2026-12-24T06%3A00%2B01%3A00", {{"machine", "3"}, {"from", "2026-12-24T06:00+01:00"}}},
        {"item=M01_pp!b19-e25", {{"item", "M01_pp!b19-e25"}}},
        {"a=1+2&&b", {{"a", "1 2"}, {"b", ""}}},
        {"name=J%C3%BCrgen", {{"name", "J\u00fcrgen"}}},
    };
    for (const Read& r : read) EXPECT_EQ(queryParameters(r.query), r.params) << r.query;

    for (const char* refused : {"machine=1%00", "machine=%00", "machine=1%0", "machine=1%zz", "machine=1&machine=2",
                                "limit=5&limit=5", "=1", "machine%00=1"}) {
        EXPECT_THROW(queryParameters(refused), BadQuery) << refused;
    }
}

}  // namespace
}  // namespace corvel::host
