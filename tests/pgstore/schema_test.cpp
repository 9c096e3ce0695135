// The schema: made and brought up to date once, by whichever of several
// stations starting together gets there first, and every row names its station.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "pgstore/schema.h"
#include "tests/pgstore/store_fixture.h"

namespace corvel::pgstore::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<int> allVersions() {
    std::vector<int> v;
    for (const Migration& m : migrations()) v.push_back(m.version);
    return v;
}

TEST_F(StoreTest, AFreshStoreGetsEveryMigrationOnceAndAgainNothing) {
    auto c = connect();
    const MigrationResult first = c->run([](Session& s) { return migrate(s, "hall-1"); }, patience);
    EXPECT_EQ(first.applied, allVersions());
    EXPECT_EQ(first.version, allVersions().back());
    const MigrationResult again = c->run([](Session& s) { return migrate(s, "hall-2"); }, patience);
    EXPECT_THAT(again.applied, IsEmpty());
    EXPECT_EQ(again.version, first.version);
    const Rows rows = c->run([](Session& s) {
        return s.exec("SELECT version, station FROM corvel.schema_versions ORDER BY version");
    }, patience);
    ASSERT_EQ(rows.size(), static_cast<int>(allVersions().size()));
    for (int r = 0; r < rows.size(); ++r) EXPECT_EQ(rows.text(r, 1), "hall-1");
}

TEST_F(StoreTest, StationsStartingTogetherMigrateOnce) {
    constexpr int stations = 6;
    // A few fresh stores, so that the race is run more than once.
    for (int round = 0; round < 3; ++round) {
        const std::string db = server.createDatabase("together");
        std::vector<std::unique_ptr<Connection>> conns;
        for (int i = 0; i < stations; ++i) conns.push_back(std::make_unique<Connection>(settings(server.uri(db))));
        for (auto& c : conns) ASSERT_TRUE(eventually([&] { return connected(*c); }));
        std::barrier start(stations);
        std::vector<std::thread> threads;
        std::vector<MigrationResult> results(stations);
        std::vector<std::string> failures(stations);
        for (int i = 0; i < stations; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    results[static_cast<size_t>(i)] = conns[static_cast<size_t>(i)]->run(
                        [i](Session& s) { return migrate(s, "station-" + std::to_string(i)); }, patience);
                } catch (const StoreError& e) {
                    failures[static_cast<size_t>(i)] = e.what();
                }
            });
        for (auto& t : threads) t.join();
        std::multiset<int> applied;
        for (int i = 0; i < stations; ++i) {
            EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "station " << i;
            applied.insert(results[static_cast<size_t>(i)].applied.begin(), results[static_cast<size_t>(i)].applied.end());
        }
        const std::vector<int> all = allVersions();
        EXPECT_EQ(applied, std::multiset<int>(all.begin(), all.end()));
    }
}

TEST_F(StoreTest, AnOlderStoreIsBroughtUpToDateAndANewerOneSaysSo) {
    auto c = connect();
    const std::vector<Migration> firstOnly(migrations().begin(), migrations().begin() + 1);
    EXPECT_THAT(c->run([&](Session& s) { return migrate(s, "old", firstOnly); }, patience).applied, ElementsAre(1));
    std::vector<int> rest = allVersions();
    rest.erase(rest.begin());
    EXPECT_EQ(c->run([](Session& s) { return migrate(s, "new"); }, patience).applied, rest);
    // A newer station added a migration this one does not know.
    c->run([](Session& s) {
        s.exec("INSERT INTO corvel.schema_versions (version, name, station) VALUES (99, 'from the future', 'newer')");
    }, patience);
    const MigrationResult r = c->run([](Session& s) { return migrate(s, "this"); }, patience);
    EXPECT_THAT(r.applied, IsEmpty());
    EXPECT_THAT(r.unknown, ElementsAre(99));
    EXPECT_EQ(r.version, 99);
}

TEST_F(StoreTest, EveryTableNamesItsStation) {
    auto c = connect();
    c->run([](Session& s) { migrate(s, "hall-1"); }, patience);
    const Rows tables = c->run([](Session& s) {
        return s.exec(
            "SELECT t.table_name, c.is_nullable FROM information_schema.tables t"
            " LEFT JOIN information_schema.columns c ON c.table_schema = t.table_schema"
            " AND c.table_name = t.table_name AND c.column_name = 'station'"
            " WHERE t.table_schema = 'corvel' ORDER BY t.table_name");
    }, patience);
    ASSERT_GE(tables.size(), 4);
    for (int r = 0; r < tables.size(); ++r) EXPECT_EQ(tables.text(r, 1), "NO") << *tables.text(r, 0);
}

TEST_F(StoreTest, AStationsTrailCannotFork) {
    auto c = connect();
    c->run([](Session& s) { migrate(s, "hall-1"); }, patience);
    const std::string genesis(64, '0');
    auto append = [&](const std::string& station, const std::string& prev, const std::string& hash) {
        c->run([&](Session& s) {
            s.exec("INSERT INTO corvel.audit (station, time, utc_offset, kind, prev, hash)"
                   " VALUES ($1, '2026-12-24T04:00:00.000Z', 60, 'login', $2, $3)",
                   {station, prev, hash});
        }, patience);
    };
    append("hall-1", genesis, "a");
    append("hall-2", genesis, "b");  // another station's chain starts as well
    try {
        append("hall-1", genesis, "c");  // a second row after the same one
        ADD_FAILURE() << "the chain forked";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.sqlState(), "23505");
    }
    append("hall-1", "a", "d");
    const Rows ids = c->run([](Session& s) { return s.exec("SELECT id FROM corvel.audit ORDER BY id"); }, patience);
    ASSERT_EQ(ids.size(), 3);
    EXPECT_LT(*ids.number(0, 0), *ids.number(2, 0));  // from one sequence for every station
}

}  // namespace
}  // namespace corvel::pgstore::testing
