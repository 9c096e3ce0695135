// corvel-audit on the shared store: a station's SQLite trail moved over, verified,
// once however often it is asked; verify and export of every station's rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/pgstore/trail_fixture.h"
#include "tests/support/command.h"

namespace corvel::pgstore::testing {
namespace {

using ::testing::HasSubstr;
using audit::Row;
namespace kind = audit::kind;

const std::string tool = CORVEL_AUDIT_TOOL;

using corvel::testing::Output;
using corvel::testing::run;

struct Migration : TrailTest {
    // A station's file of `logins` logins and one write of machine 1, its oldest rows pruned when asked.
    std::string stationFile(int logins, std::optional<int64_t> keep = std::nullopt) {
        const std::string file = scratch.file("audit.sqlite");
        {
            audit::AuditStore station(file, storeOptions());
            for (int i = 0; i < logins; ++i) station.login(anna);
            audit::WriteRecord w = station.beginWrite(anna, 1, {{6, "start", "06:00", "14:00"}});
            w.block(audit::Block::Start, true);
            w.readBack(true);
        }
        if (keep) audit::AuditStore pruned(file, storeOptions({keep, std::nullopt}));
        return file;
    }
    Output migrate(const std::string& file, const std::string& station) {
        return run(tool + " migrate " + file + " " + uri() + " --station " + station);
    }
};

TEST_F(Migration, AHundredThousandRowTrailIsMovedOverVerifiedAndOnlyOnce) {
    const std::string file = stationFile(100'000);
    const audit::VerifyResult before = audit::verifyFile(file);
    ASSERT_TRUE(before.ok);

    const Output moved = migrate(file, "hall-1");
    EXPECT_EQ(moved.status, 0) << moved.text;
    EXPECT_THAT(moved.text, HasSubstr("100003 rows moved to"));
    EXPECT_THAT(moved.text, HasSubstr("station hall-1, 100004 rows, the chain is intact"));

    const Output again = migrate(file, "hall-1");
    EXPECT_EQ(again.status, 0) << again.text;
    EXPECT_THAT(again.text, HasSubstr("before; nothing to do"));

    const std::vector<Row> rows = serverRows("hall-1");
    ASSERT_EQ(rows.size(), 100'004u);
    // The file's rows in their order, the write's refs moved with their ids, and the
    // migrated row naming the file's newest row and hash.
    const Row& intent = rows[100'000];
    EXPECT_EQ(intent.kind, kind::WriteIntent);
    EXPECT_EQ(rows[100'001].ref, intent.id);
    EXPECT_EQ(rows.back().kind, kind::Migrated);
    EXPECT_EQ(rows.back().detail, "row 100003, hash " + before.lastHash);
    EXPECT_EQ(rows.back().ref, rows[100'002].id);

    const Output verified = run(tool + " verify " + uri());
    EXPECT_EQ(verified.status, 0) << verified.text;
    EXPECT_THAT(verified.text, HasSubstr("1 station, 100004 rows, every chain is intact"));

    // The station goes on from the rows moved over.
    auto hall1 = trail("hall-1");
    EXPECT_EQ(hall1->unfinishedWrites().size(), 0u);
    hall1->logout(anna);
    ASSERT_TRUE(eventually([&] { return settled(*hall1); }));
    EXPECT_TRUE(verifyAll().ok);
}

TEST_F(Migration, APrunedTrailKeepsItsStartAndAStationWithRowsIsNotWrittenOver) {
    const std::string file = stationFile(30, 10);
    ASSERT_TRUE(audit::verifyFile(file).ok);
    auto hall2 = trail("hall-2");
    hall2->login(anna);
    ASSERT_TRUE(eventually([&] { return settled(*hall2); }));

    const Output moved = migrate(file, "hall-1");
    EXPECT_EQ(moved.status, 0) << moved.text;
    const std::vector<Row> rows = serverRows("hall-1");
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.front().prev, std::string(64, '0'));  // it begins where the prune left it
    EXPECT_TRUE(verifyAll().ok) << verifyAll().reason;

    const Output refused = migrate(file, "hall-2");
    EXPECT_EQ(refused.status, 2) << refused.text;
    EXPECT_THAT(refused.text, HasSubstr("station hall-2 has rows there already"));
    EXPECT_EQ(serverRows("hall-2").size(), 1u);
}

TEST_F(Migration, VerifyNamesTheStationOfAChangedRowAndExportNamesEachRowsStation) {
    auto hall1 = trail("hall-1");
    auto hall2 = trail("hall-2");
    hall1->login(anna);
    hall2->login(anna);
    hall2->logout(anna);
    ASSERT_TRUE(eventually([&] { return settled(*hall1) && settled(*hall2); }));

    const Output csv = run(tool + " export " + uri() + " --station hall-2");
    EXPECT_EQ(csv.status, 0) << csv.text;
    EXPECT_EQ(csv.text.substr(0, csv.text.find('\r')), "id,station,time,local_time,kind,panel,client,operator,level,"
                                                        "machine,ref,outcome,detail,changes,changes_json,plan_json,"
                                                        "prev,hash");
    EXPECT_EQ(std::count(csv.text.begin(), csv.text.end(), '\n'), 3);
    EXPECT_THAT(csv.text, HasSubstr(",hall-2,"));
    EXPECT_THAT(csv.text, ::testing::Not(HasSubstr(",hall-1,")));

    const Row changed = serverRows("hall-2").back();
    server.execute(database, "UPDATE corvel.audit SET kind = 'login' WHERE id = " + std::to_string(changed.id));
    const Output verified = run(tool + " verify " + uri());
    EXPECT_EQ(verified.status, 1) << verified.text;
    EXPECT_THAT(verified.text, HasSubstr("station hall-2: row " + std::to_string(changed.id) + " does not match"));
    EXPECT_EQ(run(tool + " verify " + uri() + " --station hall-1").status, 0);
    EXPECT_EQ(run(tool + " verify postgresql://nobody@127.0.0.1:1/none").status, 2);
}

}  // namespace
}  // namespace corvel::pgstore::testing
