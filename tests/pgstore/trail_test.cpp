// The trail on the shared store: stations writing side by side, each row naming
// its station, each station's rows one chain; the server stopped or hanging
// mid-day, with and without the trail required; prunes and unfinished writes as
// in a station's own file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/pgstore/trail_fixture.h"
#include "tests/support/tcp_proxy.h"

namespace corvel::pgstore::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using audit::AuditUnavailable;
using audit::Block;
using audit::Row;
using audit::RowFilter;
namespace kind = audit::kind;
using corvel::testing::TcpProxy;

std::vector<std::string> kindsOf(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.kind);
    return out;
}

// A key-10 write that reads back as meant.
int64_t writeOnce(audit::AuditStore& t, const audit::Actor& who, int machine) {
    audit::WriteRecord w = t.beginWrite(who, machine, {{6, "start", "06:00", "14:00"}});
    for (Block b : {Block::Start, Block::Switch, Block::Target}) w.block(b, true);
    w.readBack(true);
    return w.intentId();
}

TEST_F(TrailTest, TwoStationsWriteToOneStoreAndEachChainVerifies) {
    auto hall1 = trail("hall-1");
    auto hall2 = trail("hall-2");
    hall1->login(anna);
    hall2->login(anna);
    const int64_t intent1 = writeOnce(*hall1, anna, 1);
    const int64_t intent2 = writeOnce(*hall2, anna, 1);
    hall2->logout(anna);
    hall1->logout(anna);
    ASSERT_TRUE(eventually([&] { return settled(*hall1) && settled(*hall2); }));

    const std::vector<Row> all = serverRows();
    ASSERT_EQ(all.size(), 14u);
    std::set<int64_t> ids;
    for (const Row& r : all) {
        EXPECT_TRUE(r.station == "hall-1" || r.station == "hall-2") << r.station;
        ids.insert(r.id);
    }
    EXPECT_EQ(ids.size(), all.size());  // ids never repeat across stations

    // Each station sees its own rows, its blocks referring to its own intent.
    RowFilter mine;
    mine.oldestFirst = true;
    const std::vector<Row> rows1 = hall1->rows(mine);
    EXPECT_THAT(kindsOf(rows1), ElementsAre(kind::Login, kind::WriteIntent, kind::WriteBlock, kind::WriteBlock,
                                            kind::WriteBlock, kind::WriteReadBack, kind::Logout));
    for (const Row& r : rows1) {
        EXPECT_EQ(r.station, "hall-1");
        if (r.kind == kind::WriteBlock || r.kind == kind::WriteReadBack) {
            EXPECT_EQ(r.ref, intent1);
        }
    }
    EXPECT_EQ(hall2->row(intent2)->station, "hall-2");
    EXPECT_FALSE(hall2->row(intent1).has_value());

    const audit::VerifyResult v = verifyAll();
    EXPECT_TRUE(v.ok) << v.reason;
    EXPECT_EQ(v.rows, 14);
    ASSERT_EQ(v.chains.size(), 2u);
    EXPECT_EQ(v.chains[0].station, "hall-1");
    EXPECT_EQ(v.chains[0].rows, 7);
    EXPECT_EQ(v.chains[0].lastId, rows1.back().id);
    EXPECT_EQ(v.chains[0].lastHash, rows1.back().hash);
    EXPECT_TRUE(hall2->verify().ok);
}

TEST_F(TrailTest, ARowChangedOnTheServerIsNamedWithItsStation) {
    auto hall1 = trail("hall-1");
    hall1->login(anna);
    const int64_t intent = writeOnce(*hall1, anna, 2);
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));
    server.execute(database, "UPDATE corvel.audit SET operator = 'Eve' WHERE id = " + std::to_string(intent));
    const audit::VerifyResult v = verifyAll();
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.badRow, intent);
    EXPECT_THAT(v.reason, HasSubstr("station hall-1: row " + std::to_string(intent) + " does not match its hash"));
}

TEST_F(TrailTest, WithTheTrailRequiredAStoppedServerRefusesTheWriteWithItsReasonAndLosesNoRow) {
    auto hall1 = trail("hall-1", true);
    hall1->login(anna);
    writeOnce(*hall1, anna, 1);
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));

    server.stop();
    // Noticed before the next write: the write is refused before anything is kept.
    ASSERT_TRUE(eventually([&] { return !hall1->writable(); }));
    EXPECT_THAT(hall1->problem(), HasSubstr("unreachable"));
    try {
        hall1->beginWrite(anna, 1, {{7, "start", "06:00", "15:00"}});
        ADD_FAILURE() << "the write was not refused";
    } catch (const AuditUnavailable& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot be written: the store is unreachable"));
    }
    // What the operators do meanwhile is kept, and stored once the server is back.
    hall1->logout(anna);
    hall1->login(anna);
    EXPECT_EQ(hall1->waitingRows(), 2);
    server.start();
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));
    EXPECT_THAT(kindsOf(serverRows("hall-1")),
                ElementsAre(kind::Login, kind::WriteIntent, kind::WriteBlock, kind::WriteBlock, kind::WriteBlock,
                            kind::WriteReadBack, kind::Logout, kind::Login));
    EXPECT_TRUE(hall1->writable());
    EXPECT_TRUE(verifyAll().ok);
}

TEST_F(TrailTest, WithoutTheTrailRequiredAWriteGoesOnAndIsStoredInOrderWhenTheServerIsBack) {
    auto hall1 = trail("hall-1", false);
    hall1->login(anna);
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));
    server.stop();
    ASSERT_TRUE(eventually([&] { return !hall1->readerMaker()()->verify().ok; }));  // the server is gone

    const int64_t intent = writeOnce(*hall1, anna, 1);
    hall1->logout(anna);
    EXPECT_EQ(hall1->waitingRows(), 6);
    EXPECT_TRUE(hall1->writable());
    server.start();
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));
    const std::vector<Row> rows = serverRows("hall-1");
    EXPECT_THAT(kindsOf(rows), ElementsAre(kind::Login, kind::WriteIntent, kind::WriteBlock, kind::WriteBlock,
                                           kind::WriteBlock, kind::WriteReadBack, kind::Logout));
    EXPECT_EQ(rows[1].id, intent);
    EXPECT_EQ(rows[5].ref, intent);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].prev, rows[i - 1].hash);
    EXPECT_TRUE(verifyAll().ok);
    EXPECT_TRUE(hall1->unfinishedWrites().empty());
}

TEST_F(TrailTest, AHangingServerRefusesTheIntentAtItsDeadlineAndTheTrailSaysNothingWasSent) {
    TcpProxy proxy(server.port());
    auto hall1 = trail("hall-1", true, connection("postgresql://" + std::string(PostgresServer::superuser) +
                                                  "@127.0.0.1:" + std::to_string(proxy.port()) + "/" + database));
    hall1->login(anna);
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));

    proxy.hang();
    try {
        hall1->beginWrite(anna, 1, {{7, "start", "06:00", "15:00"}});
        ADD_FAILURE() << "the write was not refused";
    } catch (const AuditUnavailable& e) {
        EXPECT_THAT(e.what(), HasSubstr("did not confirm the write's intent"));
    }
    proxy.forward();
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));
    const std::vector<Row> rows = serverRows("hall-1");
    EXPECT_THAT(kindsOf(rows), ElementsAre(kind::Login, kind::WriteIntent, kind::WriteBlock, kind::WriteBlock,
                                           kind::WriteBlock, kind::WriteReadBack));
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(rows[i].detail.substr(rows[i].detail.find(':') + 2), "not sent");
    EXPECT_EQ(rows[5].outcome, "failed");
    EXPECT_THAT(rows[5].detail, HasSubstr("nothing was sent"));
    EXPECT_TRUE(hall1->unfinishedWrites().empty());
    EXPECT_TRUE(verifyAll().ok);
}

TEST_F(TrailTest, APruneTakesOnlyTheStationsOwnOldestRowsAndBothChainsVerify) {
    {
        auto hall1 = trail("hall-1");
        auto hall2 = trail("hall-2");
        for (int i = 0; i < 10; ++i) {
            hall1->login(anna);
            hall2->login(anna);
        }
        ASSERT_TRUE(eventually([&] { return settled(*hall1) && settled(*hall2); }));
    }
    auto hall1 = trail("hall-1", true, nullptr, {4, std::nullopt});  // pruned at start
    ASSERT_TRUE(eventually([&] {
        const std::vector<Row> rows = serverRows("hall-1");
        return !rows.empty() && rows.back().kind == kind::Prune;
    }));
    const std::vector<Row> rows = serverRows("hall-1");
    ASSERT_EQ(rows.size(), 5u);  // four kept and the prune row
    EXPECT_EQ(rows.back().outcome, "6 rows");
    EXPECT_EQ(serverRows("hall-2").size(), 10u);
    const audit::VerifyResult v = verifyAll();
    EXPECT_TRUE(v.ok) << v.reason;
    hall1->logout(anna);
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));
    EXPECT_TRUE(verifyAll().ok);
}

TEST_F(TrailTest, AWriteCutOffIsFoundAtTheNextStart) {
    int64_t intent = 0;
    {
        auto hall1 = trail("hall-1", false);
        writeOnce(*hall1, anna, 1);
        audit::WriteRecord w = hall1->beginWrite(anna, 1, {{9, "target", "1500", "1700"}});
        w.block(Block::Start, true);
        intent = w.intentId();
    }  // the station ends here, while it writes
    auto hall1 = trail("hall-1", false);
    const std::vector<audit::UnfinishedWrite> cut = hall1->unfinishedWrites();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].machine, 1);
    EXPECT_EQ(cut[0].intent.id, intent);
    ASSERT_EQ(cut[0].results.size(), 1u);
    EXPECT_EQ(cut[0].results[0].outcome, "ok");
}

TEST_F(TrailTest, AJournalWithRowsOfAnotherStationIsRefusedUntilTheyAreStored) {
    {
        auto hall1 = trail("hall-1", false);
        hall1->login(anna);
        ASSERT_TRUE(eventually([&] { return settled(*hall1); }));
        server.stop();
        hall1->logout(anna);
        EXPECT_EQ(hall1->waitingRows(), 1);
    }
    // The same journal under another name.
    audit::PostgresTrailOptions renamed = trailOptions("hall-1");
    renamed.station = "hall-9";
    audit::AuditStore other(audit::openPostgresTrail(connection(uri()), renamed), storeOptions());
    EXPECT_THAT(other.problem(), HasSubstr("holds 1 rows for"));
    EXPECT_THROW(other.login(anna), AuditUnavailable);

    server.start();
    auto hall1 = trail("hall-1", false);
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));
    EXPECT_THAT(kindsOf(serverRows("hall-1")), ElementsAre(kind::Login, kind::Logout));
}

}  // namespace
}  // namespace corvel::pgstore::testing
