// The store: a row with the right operator for every action, the chain, retention,
// a store that cannot be written, a write cut off by a killed station, past versions.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audit/query.h"
#include "audit_fixture.h"

namespace corvel::audit::testing {
namespace {

using Store = AuditFixture;

TEST_F(Store, EveryActionGetsARowWithWhoAndWhere) {
    auto store = openStore();
    const std::vector<Change> monday{{6, "start", "06:00", "14:00"}, {6, "switch", "on", "off"}};
    store->login(anna);
    store->login(bernd);
    store->wrongPin({"panel-b", "127.0.0.3", "", std::nullopt});
    store->lockout({"panel-b", "127.0.0.3", "", std::nullopt}, 30);
    store->authorityTaken(anna, 1);
    store->fill(anna, 1, "SchichtAuffuellen", monday);
    WriteRecord w = store->beginWrite(anna, 1, monday);
    w.block(Block::Start, true);
    w.block(Block::Switch, false, "time-out");
    w.readBack(false, {{6, "switch", "off", "on"}});
    store->discard(anna, 1, {{7, "target", "1200", "1500"}});
    store->authorityReturned(anna, 1, "logout");
    store->logout(anna);
    store->parameter(bernd, 1, "stunden", {{0, "level", "3", "4"}, {0, "upper", "23", "22"}}, true);
    store->loadVersion(bernd, 2, 7, {{9, "target", "1500", "1000"}});
    store->changedElsewhere(2, {{1, "start", "06:00", "05:30"}});
    store->automaticLogout(bernd, "idle 15 min");

    struct Expected {
        const char* kind;
        const char* op;
        const char* panel;
        std::optional<int> machine;
        const char* outcome;
        const char* detail;
        size_t changes;
    } expected[] = {
        {kind::Login, "Anna", "panel-a", {}, "", "", 0},
        {kind::Login, "Bernd", "panel-b", {}, "", "", 0},
        {kind::WrongPin, "", "panel-b", {}, "", "", 0},
        {kind::Lockout, "", "panel-b", {}, "", "30 s", 0},
        {kind::AuthorityTaken, "Anna", "panel-a", 1, "", "", 0},
        {kind::Fill, "Anna", "panel-a", 1, "", "SchichtAuffuellen", 2},
        {kind::WriteIntent, "Anna", "panel-a", 1, "", "", 2},
        {kind::WriteBlock, "Anna", "panel-a", 1, "ok", "start", 0},
        {kind::WriteBlock, "Anna", "panel-a", 1, "failed", "switch: time-out", 0},
        {kind::WriteReadBack, "Anna", "panel-a", 1, "failed", "", 1},
        {kind::Discard, "Anna", "panel-a", 1, "", "", 1},
        {kind::AuthorityReturned, "Anna", "panel-a", 1, "", "logout", 0},
        {kind::Logout, "Anna", "panel-a", {}, "", "", 0},
        {kind::Parameter, "Bernd", "panel-b", 1, "saved", "stunden", 2},
        {kind::LoadVersion, "Bernd", "panel-b", 2, "", "", 1},
        {kind::ChangedElsewhere, "", "", 2, "", "", 1},
        {kind::AutomaticLogout, "Bernd", "panel-b", {}, "", "idle 15 min", 0},
    };
    RowFilter all;
    all.oldestFirst = true;
    std::vector<Row> rows = store->rows(all);
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(r.kind + " #" + std::to_string(r.id));
        EXPECT_EQ(r.id, static_cast<int64_t>(i + 1));
        EXPECT_EQ(r.kind, e.kind);
        EXPECT_EQ(r.operatorName, e.op);
        EXPECT_EQ(r.panel, e.panel);
        EXPECT_EQ(r.machine, e.machine);
        EXPECT_EQ(r.outcome, e.outcome);
        EXPECT_EQ(r.detail, e.detail);
        EXPECT_EQ(r.changes.size(), e.changes);
        if (r.panel == "panel-a") {
            EXPECT_EQ(r.level, 3);
        }
        if (r.operatorName == "Bernd") {
            EXPECT_EQ(r.level, 5);
        }
    }
    EXPECT_EQ(rows[6].changes, monday);
    EXPECT_EQ(rows[7].ref, rows[6].id);  // a block row names its intent
    EXPECT_EQ(rows[14].ref, 7);          // a loaded version names its entry
    EXPECT_EQ(rows[0].time, "2026-12-24T04:00:00.000Z");
    EXPECT_EQ(rows[0].localTime(), "2026-12-24T05:00:00.000+01:00");
    EXPECT_EQ(rows[0].prev, std::string(64, '0'));
    EXPECT_EQ(rows[1].prev, rows[0].hash);
    EXPECT_TRUE(store->verify().ok);
}

TEST(AuditRow, LocalTimeCarriesTheOffset) {
    struct Case {
        const char* utc;
        int offset;
        const char* local;
    } cases[] = {
        {"2026-12-31T23:30:00.250Z", 60, "2027-01-01T00:30:00.250+01:00"},
        {"2027-01-01T00:15:00.000Z", -90, "2026-12-31T22:45:00.000-01:30"},
        {"2027-03-28T01:00:00.000Z", 120, "2027-03-28T03:00:00.000+02:00"},
        {"2027-03-28T01:00:00.000Z", 0, "2027-03-28T01:00:00.000+00:00"},
    };
    for (const Case& c : cases) {
        Row r;
        r.time = c.utc;
        r.utcOffsetMinutes = c.offset;
        EXPECT_EQ(r.localTime(), c.local);
    }
}

TEST_F(Store, ThePageOfAMachineAndTheNextPage) {
    auto store = openStore();
    for (int i = 0; i < 120; ++i)
        store->changedElsewhere(1 + i % 2, {{1, "target", std::to_string(i), std::to_string(i + 1)}});
    Query q = parseQuery({{"machine", "2"}, {"limit", "50"}});
    auto page = historyJson(*store, q);
    ASSERT_EQ(page["entries"].size(), 50u);
    EXPECT_EQ(page["entries"][0]["id"], 120);  // newest first
    EXPECT_EQ(page["entries"][0]["changes"][0]["day"], 1);
    EXPECT_EQ(page["next"], 22);
    q.before = page["next"].get<int64_t>();
    page = historyJson(*store, q);
    ASSERT_EQ(page["entries"].size(), 10u);
    EXPECT_EQ(page["entries"][9]["id"], 2);
    EXPECT_TRUE(page["next"].is_null());

    std::string csv = historyCsv(*store, parseQuery({{"machine", "1"}, {"limit", "2"}}, true));
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "id,time,local_time,kind,panel,client,operator,level,machine,ref,outcome,detail,changes,"
              "changes_json,plan_json,prev,hash");
    EXPECT_NE(csv.find("\r\n117,"), std::string::npos);  // oldest first
    EXPECT_LT(csv.find("\r\n117,"), csv.find("\r\n119,"));
}

TEST(AuditQuery, BadParametersAreNamed) {
    struct Case {
        std::map<std::string, std::string> params;
        const char* message;
    } cases[] = {
        {{{"machine", "0"}}, "'machine' must be a whole number from 1 to 9999, not '0'"},
        {{{"machine", "1x"}}, "'machine' must be a whole number"},
        {{{"limit", "501"}}, "'limit' must be a whole number from 1 to 500"},
        {{{"before", "-3"}}, "'before' must be a whole number"},
        {{{"from", "2026-13-01"}}, "'2026-13-01' is not an ISO 8601 time"},
        {{{"to", "2026-02-30"}}, "'2026-02-30' is not an ISO 8601 time"},
        {{{"to", "6832-12-28"}}, "'6832-12-28' lies outside the years 1970 to 2199"},
        {{{"from", "2026-12-24"}, {"to", "2026-12-23"}}, "'from' must be before 'to'"},
        {{{"order", "asc"}}, "Unknown parameter 'order'"},
    };
    for (const Case& c : cases) {
        try {
            parseQuery(c.params);
            ADD_FAILURE() << c.message;
        } catch (const QueryError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    Query q = parseQuery({{"machine", "3"}, {"from", "2026-12-24T06:00+01:00"}});
    EXPECT_EQ(q.machine, 3);
    EXPECT_EQ(q.limit, defaultPageRows);
    EXPECT_EQ(q.from, "2026-12-24T05:00:00.000Z");
    EXPECT_EQ(utcTime("2026-12-24"), "2026-12-24T00:00:00.000Z");
    EXPECT_EQ(utcTime("2026-12-24T05:06:07.5Z"), "2026-12-24T05:06:07.500Z");
    EXPECT_EQ(utcTime("2026-01-01T00:30-01:00"), "2026-01-01T01:30:00.000Z");
    EXPECT_FALSE(parseQuery({}, true).limit);  // a CSV has all rows unless limited
}

TEST_F(Store, PruningKeepsTheChainVerifiable) {
    {
        auto store = openStore();
        for (int i = 0; i < 25; ++i, later()) store->login(anna);
    }
    auto store = openStore({10, std::nullopt});  // pruned at start
    EXPECT_EQ(store->rowCount(), 11);            // ten kept and the prune row
    RowFilter all;
    all.oldestFirst = true;
    auto rows = store->rows(all);
    EXPECT_EQ(rows.front().id, 16);
    EXPECT_EQ(rows.back().kind, kind::Prune);
    EXPECT_EQ(rows.back().ref, 15);
    EXPECT_EQ(rows.back().outcome, "15 rows");
    EXPECT_EQ(rows.back().detail, rows.front().prev);  // where the kept chain begins
    EXPECT_TRUE(store->verify().ok) << store->verify().reason;

    // Once a day on the next row; rows older than the days go as well.
    store = openStore({std::nullopt, 1});
    for (int i = 0; i < 3; ++i, later()) store->login(bernd);
    now += std::chrono::hours(25);
    EXPECT_EQ(store->rowCount(), 14);
    store->logout(bernd);  // the prune comes first: every row so far is older than a day
    rows = store->rows(all);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, kind::Prune);
    EXPECT_EQ(rows[0].outcome, "14 rows");
    EXPECT_EQ(rows[1].kind, kind::Logout);
    VerifyResult v = store->verify();
    EXPECT_TRUE(v.ok) << v.reason;
    EXPECT_EQ(v.rows, 2);
}

TEST_F(Store, IdsNeverRepeatAndTheChainGoesOnWhenAPruneRemovesEveryRow) {
    auto store = openStore({std::nullopt, 1});
    for (int i = 0; i < 5; ++i, later()) store->login(anna);
    const std::string fifth = store->row(5)->hash;
    now += std::chrono::hours(49);
    store->logout(anna);  // every row so far is older than the day: all go
    RowFilter all;
    all.oldestFirst = true;
    std::vector<Row> rows = store->rows(all);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, kind::Prune);
    EXPECT_EQ(rows[0].id, 6) << "after the last row removed, never 1 again";
    EXPECT_EQ(rows[0].prev, fifth) << "the chain goes on from the last row removed";
    EXPECT_EQ(rows[1].id, 7);
    EXPECT_TRUE(store->verify().ok) << store->verify().reason;

    // Again, the first prune row among the rows removed: the ids go on all the same.
    now += std::chrono::hours(49);
    store.reset();
    store = openStore({std::nullopt, 1});
    store->login(bernd);
    rows = store->rows(all);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 8);
    EXPECT_EQ(rows[0].ref, 7);
    EXPECT_EQ(rows[1].id, 9);
    EXPECT_TRUE(store->verify().ok) << store->verify().reason;
}

TEST_F(Store, TwoPrunesVerifyFromTheNewestWhileTheFirstPruneRowIsStillKept) {
    {
        auto store = openStore();
        for (int i = 0; i < 25; ++i, later()) store->login(anna);
    }
    { openStore({10, std::nullopt}); }  // rows 1 to 15 go; the prune row is 26
    {
        auto store = openStore();
        for (int i = 0; i < 5; ++i, later()) store->login(bernd);  // 27 to 31
    }
    auto store = openStore({12, std::nullopt});  // rows 16 to 19 go; the first prune row stays
    ASSERT_TRUE(store->row(26));
    EXPECT_EQ(store->row(26)->kind, kind::Prune);
    EXPECT_FALSE(store->row(19));
    VerifyResult v = store->verify();
    EXPECT_TRUE(v.ok) << v.reason;
    EXPECT_EQ(v.rows, 13);
    EXPECT_EQ(v.lastId, 32);
}

// The intent must outlive a power loss during the write: its commit waits for the disk
// (synchronous=FULL); the rows around it do not.
TEST_F(Store, OnlyTheIntentIsCommittedWithAFullSync) {
    StoreOptions o = options();
    std::vector<std::pair<std::string, int>> commits;
    o.committing = [&](const Row& r, int synchronous) { commits.emplace_back(r.kind, synchronous); };
    AuditStore store(file(), o);
    store.login(anna);
    WriteRecord w = store.beginWrite(anna, 1, {{6, "start", "06:00", "14:00"}});
    w.block(Block::Start, true);
    w.readBack(true);
    store.logout(anna);
    constexpr int normal = 1, full = 2;
    EXPECT_EQ(commits, (std::vector<std::pair<std::string, int>>{{kind::Login, normal},
                                                                 {kind::WriteIntent, full},
                                                                 {kind::WriteBlock, normal},
                                                                 {kind::WriteReadBack, normal},
                                                                 {kind::Logout, normal}}));
}

TEST_F(Store, EveryCommittedRowReachesTheHook) {
    int64_t counted = 0;
    StoreOptions counting = options({2, std::nullopt});
    counting.rowWritten = [&counted] { ++counted; };
    {
        AuditStore store(file(), counting);
        for (int i = 0; i < 3; ++i, later()) store.login(anna);
        WriteRecord w = store.beginWrite(anna, 1, {{6, "start", "06:00", "14:00"}});
        w.block(Block::Start, true);
        w.readBack(true);
        EXPECT_EQ(counted, 6);
        EXPECT_EQ(store.rowCount(), counted);
    }
    AuditStore store(file(), counting);  // pruned at the start: the prune row counts too
    EXPECT_EQ(counted, 7);
}

TEST_F(Store, AStoreThatCannotBeWrittenRefusesTheWrite) {
    // A folder nobody may write to. Root may write anywhere, so the check runs as
    // an ordinary user in a child process.
    std::filesystem::create_directory(folder / "locked");
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    std::filesystem::permissions(
        folder / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                               std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    const std::string locked = (folder / "locked" / "audit.sqlite").string();
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(3);
            AuditStore store(locked);
            if (store.writable()) std::_Exit(4);
            try {
                store.beginWrite(anna, 1, {{6, "start", "06:00", "14:00"}});
                std::_Exit(5);
            } catch (const AuditUnavailable& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::_Exit(0);
            }
        },
        ::testing::ExitedWithCode(0), "Audit trail '.*/locked/audit.sqlite' cannot be written: ");
    EXPECT_FALSE(std::filesystem::exists(locked));

    // A store that was fine and whose file turned read-only.
    { openStore()->login(anna); }
    ::chmod(file().c_str(), 0444);
    ::chmod((file() + "-wal").c_str(), 0444);
    ::chmod((file() + "-shm").c_str(), 0444);
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(3);
            AuditStore store(file());
            try {
                store.beginWrite(anna, 1, {});
                std::_Exit(5);
            } catch (const AuditUnavailable& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::_Exit(0);
            }
        },
        ::testing::ExitedWithCode(0), "cannot be written: the file or its folder is read-only");
}

TEST_F(Store, AFullDiskRefusesTheRowAndLeavesTheTrailWhole) {
    { openStore()->login(anna); }
    // The file may not grow beyond what it has: the next rows run out of room.
    EXPECT_EXIT(
        {
            AuditStore store(file(), options());
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = std::filesystem::file_size(file()) + 2048;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const std::vector<Change> cells(40, Change{6, "start", "06:00", "14:00"});
            try {
                for (int i = 0; i < 1000; ++i) store.beginWrite(anna, 1, cells);
                std::_Exit(5);
            } catch (const AuditUnavailable& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::_Exit(store.writable() ? 6 : 0);
            }
        },
        ::testing::ExitedWithCode(0),
        "Audit trail '.*' cannot be written: (the disk is full|writing to the disk failed)");
    auto store = openStore();
    VerifyResult v = store->verify();
    EXPECT_TRUE(v.ok) << v.reason;
    const int64_t before = store->rowCount();
    EXPECT_GE(before, 1);
    store->beginWrite(anna, 1, {});  // room again: the trail goes on
    EXPECT_EQ(store->rowCount(), before + 1);
    EXPECT_TRUE(store->verify().ok);
}

TEST_F(Store, AWriteCutOffByAKilledStationIsFoundAtTheNextStart) {
    const std::vector<Change> cells{{6, "start", "06:00", "14:00"}, {7, "target", "1200", "1500"}};
    {
        auto store = openStore();
        WriteRecord ok = store->beginWrite(bernd, 2, cells);
        for (Block b : {Block::Start, Block::Switch, Block::Target}) ok.block(b, true);
        ok.readBack(true);
        store->beginWrite(anna, 1, {{1, "switch", "on", "off"}});  // never finished, then a later one
    }
    EXPECT_EXIT(
        {
            AuditStore store(file(), options());
            WriteRecord w = store.beginWrite(anna, 1, cells);
            w.block(Block::Start, true);
            ::kill(::getpid(), SIGKILL);  // the station dies while the switches go out
        },
        ::testing::KilledBySignal(SIGKILL), "");

    auto store = openStore();
    EXPECT_TRUE(store->verify().ok);
    auto unfinished = store->unfinishedWrites();
    ASSERT_EQ(unfinished.size(), 1u);  // machine 2's write read back fine
    EXPECT_EQ(unfinished[0].machine, 1);
    EXPECT_EQ(unfinished[0].intent.operatorName, "Anna");
    EXPECT_EQ(unfinished[0].intent.changes, cells);
    ASSERT_EQ(unfinished[0].results.size(), 1u);
    EXPECT_EQ(unfinished[0].results[0].detail, "start");
    EXPECT_EQ(
        unfinishedNotice(unfinished[0]),
        "Letzte \u00dcbertragung am 24.12.2026 05:00 unvollst\u00e4ndig: Mon 2 start 06:00 \u2192 14:00; "
        "Mon 3 target 1200 \u2192 1500");

    // A failed write leaves the notice; the next successful one ends it.
    WriteRecord failed = store->beginWrite(anna, 1, cells);
    failed.block(Block::Start, false, "no answer");
    failed.readBack(false);
    EXPECT_EQ(store->unfinishedWrites().size(), 1u);
    WriteRecord fine = store->beginWrite(anna, 1, cells);
    fine.readBack(true);
    EXPECT_TRUE(store->unfinishedWrites().empty());
}

TEST_F(Store, AnEntryOpensTheWeekAsItWasAfterIt) {
    auto store = openStore();
    store->changedElsewhere(1, {{1, "start", "06:00", "05:00"}});
    WriteRecord first =
        store->beginWrite(anna, 1, {{1, "start", "05:00", "07:00"}, {2, "target", "100", "200"}});
    store->login(bernd);  // rows of other kinds and machines between
    store->changedElsewhere(2, {{3, "switch", "on", "off"}});
    for (Block b : {Block::Start, Block::Switch}) first.block(b, true);
    first.block(Block::Target, false, "refused");
    first.readBack(false, {{2, "target", "200", "100"}});
    WriteRecord second =
        store->beginWrite(bernd, 1, {{2, "target", "100", "300"}, {4, "switch", "on", "off"}});
    for (Block b : {Block::Start, Block::Switch, Block::Target}) second.block(b, true);
    second.readBack(true);
    store->changedElsewhere(1, {{5, "start", "22:00", "21:00"}});

    auto cell = [](const std::optional<std::string>& v) { return v.value_or("?"); };
    PlanVersion v = store->versionAfter(first.intentId());
    EXPECT_EQ(cell(v.start[0]), "07:00");  // written
    EXPECT_EQ(cell(v.target[1]), "100");   // its block failed
    EXPECT_EQ(cell(v.switches[3]), "on");  // what the next change found there
    EXPECT_EQ(cell(v.start[4]), "22:00");
    EXPECT_EQ(cell(v.start[2]), "?");  // never recorded
    EXPECT_EQ(v.machine, 1);

    v = store->versionAfter(second.intentId() + 1);  // a block row stands for its write
    EXPECT_EQ(cell(v.target[1]), "300");
    EXPECT_EQ(cell(v.switches[3]), "off");
    EXPECT_EQ(cell(v.start[4]), "22:00");
    auto json = versionJson(v);
    EXPECT_EQ(json["cells"][1]["target"], "300");
    EXPECT_TRUE(json["cells"][2]["start"].is_null());

    // A write with the whole plan: every cell is known from it on.
    Plan plan;
    plan.start.fill(6.0 / 24);
    plan.switches.fill(1);
    plan.target.fill(1000);
    Plan next = plan;
    next.start[0] = 7.0 / 24;
    next.target[1] = 300;
    next.target[27] = 1234.5;
    WriteRecord third = store->beginWrite(anna, 1, plan, next);
    EXPECT_EQ(store->row(third.intentId())->changes, (std::vector<Change>{{1, "start", "06:00", "07:00"},
                                                                          {2, "target", "1000", "300"},
                                                                          {28, "target", "1000", "1234.5"}}));
    for (Block b : {Block::Start, Block::Switch, Block::Target}) third.block(b, true);
    third.readBack(true);
    store->changedElsewhere(1, {{28, "switch", "on", "off"}});
    v = store->versionAfter(store->rowCount());
    PlanTexts expected = planTexts(next);
    expected.switches[27] = "off";
    for (int i = 0; i < planCells; ++i) {
        EXPECT_EQ(v.start[i], expected.start[i]) << i;
        EXPECT_EQ(v.switches[i], expected.switches[i]) << i;
        EXPECT_EQ(v.target[i], expected.target[i]) << i;
    }
    v = store->versionAfter(second.intentId());  // before it: the plan the third write found
    EXPECT_EQ(cell(v.start[2]), "06:00");

    EXPECT_THROW(store->versionAfter(999), std::invalid_argument);
    EXPECT_THROW(store->versionAfter(3), std::invalid_argument);  // a login concerns no machine
}

}  // namespace
}  // namespace corvel::audit::testing
