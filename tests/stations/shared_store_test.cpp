// A station whose settings put its trail on the plant's PostgreSQL store: an
// operator's write reaches the server under the station's name, the password
// from its file shows nowhere, and --check names a store it cannot reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "audit/postgres_trail.h"
#include "calendar/postgres_calendar.h"
#include "host/calendar/calendar.h"
#include "host/trail_fixture.h"
#include "pgstore/connection.h"
#include "tests/support/command.h"
#include "tests/support/eventually.h"
#include "tests/support/servers.h"
#include "tests/support/tcp_proxy.h"

namespace corvel::host::testing {
namespace {

using corvel::testing::eventually;
using corvel::testing::run;
using corvel::testing::sharedPostgres;
using corvel::testing::uniqueName;
using ::testing::HasSubstr;
using ::testing::Not;

class SharedStoreTest : public TrailTest {
protected:
    corvel::testing::PostgresServer& server = sharedPostgres();
    const std::string database = server.createDatabase("station");
    const std::string role = uniqueName("hall");
    const std::string password = "store-Secret-7";

    void SetUp() override {
        TrailTest::SetUp();
        server.createRole(role, password, database);
        folder.write("host/store.password", password + "\n");
        useStore(server.uri(database, role));
    }
    void TearDown() override { server.start(); }  // after a test that stopped it
    void useStore(const std::string& uri, json more = json::object()) {
        more.update({{"store", uri}, {"storePasswordFile", "host/store.password"}, {"station", "hall-1"}});
        settings(more);
    }
    // The trail has its first block of row ids from the store: rows go into its journal at once.
    bool idsReserved() const {
        const std::string journal = storeJournal(loadProject(folder.path()).settings, folder.path()).string();
        sqlite3* db = nullptr;
        int64_t left = 0;
        if (sqlite3_open_v2(journal.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(last - first + 1), 0) FROM ids", -1, &s, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                left = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return left > 0;
    }
    // The station's rows as the server has them, oldest first.
    std::vector<Row> serverRows() {
        pgstore::StoreSettings s;
        s.uri = server.uri(database);
        s.pingInterval = std::chrono::milliseconds(0);
        audit::StoreOptions reading;
        reading.readOnly = true;
        audit::AuditStore reader(audit::openPostgresReader(std::make_shared<pgstore::Connection>(s), "hall-1"),
                                 reading);
        audit::RowFilter all;
        all.oldestFirst = true;
        EXPECT_TRUE(reader.verify().ok) << reader.verify().reason;
        return reader.rows(all);
    }
};

TEST_F(SharedStoreTest, AnOperatorsWriteIsOnThePlantsStoreUnderTheStationsName) {
    StationLog log;
    startTrail();
    ASSERT_TRUE(eventually([&] { return idsReserved(); }));
    Panel& a = station->localPanel();
    ASSERT_EQ(pin(a, annaPin).status, 200);
    enter(a, 6, 14);
    ASSERT_EQ(key(a, 10).status, 200);
    ASSERT_TRUE(eventually([&] { return station->trail()->waitingRows() == 0; }));

    std::vector<std::string> kinds;
    for (const Row& r : serverRows()) {
        kinds.push_back(r.kind);
        EXPECT_EQ(r.station, "hall-1") << r.kind;
        EXPECT_EQ(r.operatorName, "Anna") << r.kind;
    }
    EXPECT_THAT(kinds, ::testing::ElementsAre("login", "authority_taken", "write_intent", "write_block", "write_block",
                                              "write_block", "write_readback", "authority_returned"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Corvel" / "audit.sqlite")) << "no file of its own";
    EXPECT_THAT(log.text(), HasSubstr(pgstore::redactedUri(server.uri(database, role))));
    EXPECT_THAT(log.text(), Not(HasSubstr(password)));
}

// The calendar beside the trail: on the server as the station's own rows, no file.
TEST_F(SharedStoreTest, TheCalendarIsOnThePlantsStoreUnderTheStationsName) {
    startTrail();
    PlanValues plan;
    plan.targets[0] = 123;
    station->calendar().store().rememberControllerPlan(1, plan);

    pgstore::StoreSettings s;
    s.uri = server.uri(database);
    s.pingInterval = std::chrono::milliseconds(0);
    auto other = std::make_shared<pgstore::Connection>(s);
    const auto known = calendar::openPostgresCalendar(other, "hall-1")->controllerPlan(1);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->plan, plan);
    EXPECT_FALSE(calendar::openPostgresCalendar(other, "hall-2")->controllerPlan(1).has_value()) << "its own rows";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Corvel" / "calendar.sqlite")) << "no file of its own";
}

// PostgreSQL stopped mid-day: with the trail required key 10 is refused with the
// reason before anything is sent; without, the write goes on and its rows reach the
// server once it is back, in order and verified.
TEST_F(SharedStoreTest, WithTheServerStoppedTheRequiredTrailRefusesKeyTenAndOtherwiseItsRowsFollow) {
    startTrail();
    ASSERT_TRUE(eventually([&] { return idsReserved(); }));
    Panel& a = station->localPanel();
    const std::vector<Variant> before = timesInController();
    enter(a, 6, 14);
    server.stop();
    const Reply refused = key(a, 10);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body["code"], "audit");
    EXPECT_THAT(refused.body["error"].get<std::string>(),
                HasSubstr("Audit trail on " + pgstore::redactedUri(server.uri(database, role))));
    EXPECT_EQ(timesInController(), before) << "nothing reached the controller";
    EXPECT_TRUE(a.changesPending()) << "the edits stay, for a later write";

    station.reset();
    useStore(server.uri(database, role), {{"auditRequired", false}});
    startTrail();
    Panel& again = station->localPanel();
    enter(again, 6, 14);
    ASSERT_EQ(key(again, 10).status, 200);
    EXPECT_NE(timesInController(), before);
    EXPECT_GT(station->trail()->waitingRows(), 0) << "kept in the journal meanwhile";
    server.start();
    ASSERT_TRUE(eventually([&] { return station->trail()->waitingRows() == 0; }));
    std::vector<std::string> kinds;
    for (const Row& r : serverRows()) kinds.push_back(r.kind);
    // The refused write left only its edit's row; the second one is whole.
    EXPECT_THAT(kinds, ::testing::ElementsAre("authority_taken", "authority_taken", "write_intent", "write_block", "write_block",
                                              "write_block", "write_readback", "authority_returned"));
}

TEST_F(SharedStoreTest, CheckNamesAStoreItCannotReachAndNeverItsPassword) {
    corvel::testing::TcpProxy refusing(server.port());
    refusing.refuse();
    const std::string elsewhere = "postgresql://" + role + "@127.0.0.1:" + std::to_string(refusing.port()) + "/" +
                                  database;
    const struct {
        const char* what;
        std::string store, passwordFile;
        const char* reason;  // "": reached
    } cases[] = {
        {"the store and its password", server.uri(database, role), password, ""},
        {"a wrong password", server.uri(database, role), "guess", "password authentication failed"},
        {"a store that refuses connections", elsewhere, password, "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.write("host/store.password", c.passwordFile + "\n");
        useStore(c.store);
        const corvel::testing::Output check = run(std::string(CORVEL_HMI) + " --check " + folder.path().string());
        EXPECT_THAT(check.text, Not(HasSubstr(c.passwordFile)));
        if (!*c.reason) {
            EXPECT_THAT(check.text, Not(HasSubstr("cannot be reached")));
            continue;
        }
        EXPECT_EQ(check.status, 1) << check.text;
        EXPECT_THAT(check.text, HasSubstr("host/station.json: the store " + pgstore::redactedUri(c.store) +
                                          " cannot be reached: "));
        EXPECT_THAT(check.text, HasSubstr(c.reason));
    }
}

}  // namespace
}  // namespace corvel::host::testing
