// The station's audit trail: every row names the panel, address and operator
// that acted; a write cut off shows after the restart; a trail that cannot be
// written stops key 10 before it sends; a past version comes back as pending
// edits; the history over the API.
#include <gtest/gtest.h>

#include <filesystem>

#include "audit/audit_fixture.h"
#include "bent_controller.h"
#include "audit/store.h"
#include "dataserver/links.h"
#include "host/net/api.h"
#include "machine/items.h"
#include "trail_fixture.h"

namespace corvel::host::testing {
namespace {

using audit::Row;

constexpr int green = 0x008000;

// The embedded controller, except that the switches' block is refused on the wire.
void refuseSwitches(const std::string& item, std::vector<Variant>&) {
    if (item.find("!b28") != std::string::npos)
        throw PlatformError(err::DataServer, "the controller refused the write (exception 2)");
}

TEST_F(TrailTest, EveryRowNamesThePanelAddressAndOperatorThatActed) {
    startTrail();
    Panel& a = station->localPanel();
    a.address = "10.0.0.2";
    Panel& b = open("10.0.0.3");
    const std::string panelA = "Panel " + std::to_string(a.number), panelB = "Panel " + std::to_string(b.number);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> kinds;
        std::string panel, operatorName;
    };
    std::vector<Step> steps = {
        {"Anna logs in on A", [&] { ASSERT_EQ(pin(a, annaPin).status, 200); }, {"login"}, panelA, "Anna"},
        {"a wrong PIN on B", [&] { ASSERT_EQ(pin(b, "0000").status, 403); }, {"wrong_pin"}, panelB, ""},
        {"Bernd logs in on B", [&] { ASSERT_EQ(pin(b, berndPin).status, 200); }, {"login"}, panelB, "Bernd"},
        {"Anna edits", [&] { enter(a, 6, 14); }, {"authority_taken"}, panelA, "Anna"},
        {"Anna writes", [&] { ASSERT_EQ(key(a, 10).status, 200); },
         {"write_intent", "write_block", "write_block", "write_block", "write_readback", "authority_returned"},
         panelA, "Anna"},
        {"Bernd edits", [&] { enter(b, 7, 9); }, {"authority_taken"}, panelB, "Bernd"},
        {"Bernd discards", [&] { ASSERT_EQ(key(b, 11).status, 200); }, {"discard", "authority_returned"}, panelB,
         "Bernd"},
        {"Bernd fills", [&] { ASSERT_EQ(at(b, {{"control", "ZielAuffuellen"}, {"event", "Click"}}).status, 200); },
         {"fill", "authority_taken"}, panelB, "Bernd"},
        {"Bernd discards the fill", [&] { ASSERT_EQ(key(b, 11).status, 200); }, {"discard", "authority_returned"},
         panelB, "Bernd"},
        {"Anna sets a parameter",
         [&] {
             a.component().parameterMode = true;
             ASSERT_EQ(at(a, {{"control", "Ziel"}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
             ASSERT_EQ(at(a, {{"control", "IniEingabe"}, {"event", "EingabeFertig"}, {"level", 2}, {"upper", 4000}})
                           .status,
                       200);
             a.component().parameterMode = false;
         },
         {"authority_taken", "parameter", "authority_returned"}, panelA, "Anna"},
        {"Anna logs out", [&] { ASSERT_EQ(at(a, {{"control", "Logout"}}).status, 200); }, {"logout"}, panelA, "Anna"},
        {"Bernd is logged out when idle",
         [&] {
             clock += std::chrono::seconds(400);
             b.lastRequest = clock;
             station->sweep();
         },
         {"automatic_logout"}, panelB, "Bernd"},
        {"five wrong PINs lock B",
         [&] {
             for (int i = 0; i < 5; ++i) pin(b, "0000");
         },
         {"wrong_pin", "wrong_pin", "wrong_pin", "wrong_pin", "wrong_pin", "lockout"}, panelB, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        int64_t before = lastId();
        step.act();
        std::vector<Row> rows = rowsAfter(before);
        std::vector<std::string> kinds;
        for (const auto& r : rows) kinds.push_back(r.kind);
        EXPECT_EQ(kinds, step.kinds);
        for (const auto& r : rows) {
            EXPECT_EQ(r.panel, step.panel) << r.kind;
            EXPECT_EQ(r.operatorName, step.operatorName) << r.kind;
            EXPECT_EQ(r.client, step.panel == panelA ? "10.0.0.2" : "10.0.0.3") << r.kind;
            if (!step.operatorName.empty()) {
                EXPECT_EQ(r.level, 5) << r.kind;
            }
        }
    }
    // What the write and the parameter change recorded, as an operator reads it.
    audit::RowFilter f;
    f.oldestFirst = true;
    std::vector<Row> all = station->trail()->rows(f);
    auto find = [&](const std::string& kind) {
        for (const auto& r : all)
            if (r.kind == kind) return r;
        ADD_FAILURE() << "no " << kind;
        return Row{};
    };
    Row intent = find("write_intent");
    ASSERT_EQ(intent.changes.size(), 1u);
    EXPECT_EQ(intent.changes[0].cell, 6);
    EXPECT_EQ(intent.changes[0].field, "start");
    EXPECT_EQ(intent.changes[0].after.substr(0, 3), "14:");
    EXPECT_EQ(intent.machine, 1);
    EXPECT_EQ(find("write_readback").outcome, "ok");
    EXPECT_EQ(find("write_block").outcome, "ok");
    Row parameter = find("parameter");
    EXPECT_EQ(parameter.outcome, "saved");
    EXPECT_EQ(parameter.changes.at(0), (audit::Change{0, "level", parameter.changes.at(0).before, "2"}));
    EXPECT_EQ(parameter.changes.at(2).after, "4000");
    EXPECT_FALSE(find("discard").changes.empty()) << "the cells thrown away";
    EXPECT_TRUE(station->trail()->verify().ok);
    EXPECT_EQ(station->trailRecorder().lastChange(1)["operator"], "Anna");
    EXPECT_TRUE(station->trailRecorder().lastChange(2).is_null());
}

// The preset file is locked for writing by another program while the operator sets the
// targets' limits: the save fails, the file's values stay in force, and the trail says so
// with the values that were asked for, not with the old ones as if they had been saved.
TEST_F(TrailTest, AParameterThatCouldNotBeSavedIsRecordedWithTheValuesAskedForAndWhy) {
    startTrail();
    Panel& a = station->localPanel();
    ASSERT_EQ(pin(a, annaPin).status, 200);
    auto setLimits = [&](int level, double upper) {
        a.component().parameterMode = true;
        EXPECT_EQ(at(a, {{"control", "Ziel"}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
        EXPECT_EQ(at(a, {{"control", "IniEingabe"}, {"event", "EingabeFertig"}, {"level", level}, {"upper", upper}})
                      .status,
                  200);
        a.component().parameterMode = false;
        for (const Row& r : rowsAfter(lastId() - 2))
            if (r.kind == "parameter") return r;
        ADD_FAILURE() << "no parameter row";
        return Row{};
    };
    const double upperBefore = a.component().parameterPresets(4).Max;
    const int levelBefore = a.component().parameterPresets(4).Pass;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path() / "Corvel" / "Corvel.mdb").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE PRESET_DEFS SET Max = Max", nullptr, nullptr, nullptr),
              SQLITE_OK);
    Row refused = setLimits(2, 4000);
    EXPECT_EQ(a.component().parameterPresets(4).Max, upperBefore) << "the file's values stay in force";
    EXPECT_EQ(refused.outcome, "not saved");
    EXPECT_EQ(refused.detail.rfind("ziel: ", 0), 0u) << refused.detail;
    EXPECT_NE(refused.detail.find("locked"), std::string::npos) << "the reason: " << refused.detail;
    EXPECT_EQ(refused.changes,
              (std::vector<audit::Change>{{0, "level", std::to_string(levelBefore), "2"},
                                          {0, "lower", refused.changes.at(1).before, refused.changes.at(1).after},
                                          {0, "upper", audit::formatNumber(upperBefore), "4000"}}));

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    Row saved = setLimits(2, 4000);
    EXPECT_EQ(saved.outcome, "saved");
    EXPECT_EQ(saved.detail, "ziel");
    EXPECT_EQ(saved.changes.at(2), (audit::Change{0, "upper", audit::formatNumber(upperBefore), "4000"}));
    EXPECT_EQ(a.component().parameterPresets(4).Max, 4000);
}

TEST_F(TrailTest, TheRetentionSettingBoundsTheTrailAtTheNextStartAndKeepsItsChain) {
    settings({{"auditMaxRows", 5}});
    startTrail();
    for (int i = 0; i < 20; ++i) station->trail()->login({"Panel 1", "", "Anna", 5});
    station.reset();
    startTrail();
    EXPECT_LE(station->trail()->rowCount(), 6) << "five rows and the prune row";
    audit::VerifyResult v = station->trail()->verify();
    EXPECT_TRUE(v.ok) << v.reason;
}

TEST_F(TrailTest, ABlockTheControllerRefusedIsRecordedWithItsReasonAndTheWriteIsClosed) {
    wrapDataServers = [](dataserver::EmbeddedDataServerFactory& inner) {
        auto f = std::make_unique<BentController>(inner);
        f->onWrite = refuseSwitches;
        return f;
    };
    startTrail();
    Panel& a = station->localPanel();
    enter(a, 6, 14);
    int64_t before = lastId();
    ASSERT_EQ(key(a, 10).status, 200);
    EXPECT_TRUE(a.changesPending()) << "a failed block keeps the edits";
    std::vector<std::string> seen;
    for (const Row& r : rowsAfter(before)) seen.push_back(r.kind + " " + r.outcome + " " + r.detail);
    ASSERT_EQ(seen.size(), 5u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[1], "write_block ok start");
    EXPECT_EQ(seen[2].rfind("write_block failed switch", 0), 0u) << seen[2];
    EXPECT_NE(seen[2].find("refused the write (exception 2)"), std::string::npos) << seen[2];
    EXPECT_EQ(seen[3], "write_block ok target");
    EXPECT_EQ(seen[4].rfind("write_readback failed", 0), 0u) << seen[4];
    EXPECT_TRUE(station->trail()->unfinishedWrites().empty()) << "closed, not cut off";
}

TEST_F(TrailTest, AChangeInTheControllerIsRecordedOnceAndTheStationsOwnWritesAreNot) {
    startTrail();
    Panel& b = open("10.0.0.3");  // a second display of machine 1 keeps its older take-over
    (void)b;
    int64_t before = lastId();
    ASSERT_EQ(station->writeController({{"item", "M01_pp!c20"}, {"values", {14.0 / 24}}}).status, 200);
    loop.deliver();
    std::vector<Row> rows = rowsAfter(before);
    ASSERT_EQ(rows.size(), 1u) << "one row, though two panels noticed it";
    EXPECT_EQ(rows[0].kind, "changed_elsewhere");
    EXPECT_EQ(rows[0].machine, 1);
    ASSERT_EQ(rows[0].changes.size(), 1u);
    EXPECT_EQ(rows[0].changes[0].cell, 6);
    EXPECT_EQ(rows[0].changes[0].after, "14:00");
}

TEST_F(TrailTest, AWriteCutOffShowsOnEveryPanelOfItsMachineAfterTheRestartUntilTheNextWrite) {
    startTrail();
    {
        // The station dies after the intent: no block row, no read-back.
        audit::WriteRecord cut =
            station->trail()->beginWrite({"Panel 1", "10.0.0.2", "Anna", 5}, 1, {{6, "start", "06:00", "14:00"}});
        (void)cut;
    }
    station.reset();
    startTrail();
    Panel& a = station->localPanel();
    Panel& b = open("10.0.0.3");
    Panel& other = open("10.0.0.4");
    ASSERT_EQ(key(other, 9).status, 200);  // machine 2
    for (Panel* p : {&a, &b}) {
        json notice = station->screen(*p).body["trailNotice"];
        ASSERT_TRUE(notice.is_object()) << p->number;
        EXPECT_EQ(notice["text"].get<std::string>().rfind("Letzte Übertragung am ", 0), 0u) << notice["text"];
        EXPECT_NE(notice["text"].get<std::string>().find("unvollständig"), std::string::npos);
        EXPECT_EQ(notice["cells"], json::parse(R"([{"cell":6,"label":"Mon 2","field":"start","before":"06:00","after":"14:00"}])"));
    }
    EXPECT_TRUE(station->screen(other).body["trailNotice"].is_null());

    std::vector<json> toB;
    station->setPanelBroadcast([&](int panel, const std::string& m) {
        if (panel == b.number) toB.push_back(json::parse(m));
    });
    enter(a, 6, 14);
    ASSERT_EQ(key(a, 10).status, 200);
    loop.deliver();
    EXPECT_TRUE(station->screen(a).body["trailNotice"].is_null());
    EXPECT_TRUE(station->screen(b).body["trailNotice"].is_null());
    bool told = false;
    for (const auto& m : toB)
        told = told || (m.contains("screen") ? m["screen"]["trailNotice"].is_null() : m.contains("trailNotice"));
    EXPECT_TRUE(told) << "B's displays learn that the notice is gone";
}

TEST_F(TrailTest, ATrailThatCannotBeWrittenStopsKeyTenBeforeAnythingIsSent) {
    // Where the file should be, a folder: the store cannot be opened, whoever runs the test.
    std::filesystem::create_directories(folder.path() / "Corvel" / "audit.sqlite");
    startTrail();
    ASSERT_FALSE(station->trail()->writable());
    EXPECT_FALSE(startupMessages.empty()) << "the start shows the trail's problem";
    Panel& a = station->localPanel();
    std::vector<Variant> before = timesInController();
    enter(a, 6, 14);
    Reply refused = key(a, 10);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body["code"], "audit");
    EXPECT_NE(refused.body["error"].get<std::string>().find("cannot be written"), std::string::npos) << refused.body;
    EXPECT_EQ(timesInController(), before) << "nothing reached the controller";
    EXPECT_TRUE(a.changesPending()) << "the edits stay, for a later write";

    // Optional: the write goes on, the problem is not shown again.
    station.reset();
    settings({{"auditRequired", false}});
    startTrail();
    Panel& again = station->localPanel();
    enter(again, 6, 14);
    ASSERT_EQ(key(again, 10).status, 200);
    EXPECT_NE(timesInController(), before);
    EXPECT_TRUE(again.dialogs.open().empty());
}

// The trail's file deleted or replaced behind the running station: the rows must not go
// to a file nobody will read. It is noticed before the next row and within the check's
// period, and treated as a full disk: key 10 refused with the reason, the operator told once.
TEST_F(TrailTest, ATrailDeletedOrReplacedWhileTheStationRunsIsNoticed) {
    const std::filesystem::path file = folder.path() / "Corvel" / "audit.sqlite";
    auto removeTrail = [&] {
        for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + end);
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* says;
        bool sweep;  // noticed by the period's check, else by key 10's
    } cases[] = {
        {"deleted", removeTrail, "it was deleted while the station had it open", true},
        {"deleted, before a row", removeTrail, "it was deleted while the station had it open", false},
        {"replaced by a copy",
         [&] {
             std::filesystem::copy_file(file, file.string() + ".copy");
             std::filesystem::rename(file.string() + ".copy", file);
         },
         "it was replaced by another file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeTrail();
        std::filesystem::remove(file.string() + ".marker");
        StationLog log;
        startTrail();
        Panel& a = station->localPanel();
        ASSERT_EQ(pin(a, annaPin).status, 200);
        c.act();
        if (c.sweep) {
            clock += std::chrono::seconds(11);
            a.lastPress = a.lastRequest = clock;
            station->sweep();
            ASSERT_EQ(trailMessages(a).size(), 1u) << "the operator is told at once";
            EXPECT_NE(trailMessages(a)[0].find(c.says), std::string::npos) << trailMessages(a)[0];
        }
        std::vector<Variant> before = timesInController();
        enter(a, 6, 14);
        Reply k10 = key(a, 10);
        if (std::string(c.what).rfind("deleted", 0) == 0) {
            EXPECT_EQ(k10.status, 503);
            EXPECT_EQ(k10.body["code"], "audit");
            EXPECT_EQ(timesInController(), before) << "nothing sent";
            EXPECT_FALSE(std::filesystem::exists(file)) << "no new, empty trail in its place";
            EXPECT_NE(log.text().find(c.says), std::string::npos) << log.text();
        } else {
            // Noticed and said; the file now there takes the rows from here on.
            EXPECT_EQ(k10.status, 200) << k10.body.dump();
            EXPECT_NE(log.text().find(c.says), std::string::npos) << log.text();
            EXPECT_TRUE(station->trail()->verify().ok);
        }
        EXPECT_EQ(trailMessages(a).size(), 1u) << "told once";
        station.reset();
    }
}

// At a start, a trail missing where the project kept one is an error that says what to
// do; a new trail begins only once the operator removes the marker.
TEST_F(TrailTest, ATrailMissingAtTheStartWhereTheProjectKeptOneIsAnError) {
    const std::filesystem::path file = folder.path() / "Corvel" / "audit.sqlite";
    startTrail();
    station->trail()->login({"Panel 1", "", "Anna", 5});
    station.reset();
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".marker"));
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + end);

    StationLog log;
    settings({{"auditRequired", false}});
    startTrail();
    std::string told;
    for (const std::string& m : startupMessages)
        if (m.rfind("Audit trail", 0) == 0) told = m;
    EXPECT_NE(told.find("is missing, though this project kept one"), std::string::npos)
        << ::testing::PrintToString(startupMessages);
    EXPECT_NE(told.find("restore it from a backup, or delete"), std::string::npos) << told;
    EXPECT_NE(log.text().find("[error] Audit trail '" + file.string() + "' cannot be written: it is missing"),
              std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("(0 rows)"), std::string::npos) << log.text();
    EXPECT_FALSE(std::filesystem::exists(file));
    Panel& a = station->localPanel();
    enter(a, 6, 14);
    EXPECT_EQ(key(a, 10).status, 200) << "not required: the write goes on without its trail";
    EXPECT_FALSE(std::filesystem::exists(file));
    station.reset();

    std::filesystem::remove(file.string() + ".marker");
    startTrail();
    EXPECT_TRUE(station->trail()->writable());
    EXPECT_TRUE(station->trail()->created());
    EXPECT_NE(log.text().find("begun: a new, empty trail"), std::string::npos);
}

TEST_F(TrailTest, APastVersionComesBackGreenAndIsWrittenOnlyByKeyTen) {
    startTrail();
    Panel& a = station->localPanel();
    auto toggle = [&](int cell) { return at(a, {{"control", "Sollwert"}, {"index", cell}, {"event", "MouseDown"}}); };
    const bool switch7 = component().shiftEnabled(6);
    enter(a, 6, 14);
    ASSERT_EQ(toggle(7).status, 200);
    ASSERT_EQ(writeAnyway(a).status, 200);
    ASSERT_NE(component().shiftEnabled(6), switch7);
    audit::RowFilter f;
    f.limit = 10;
    int64_t first = 0;
    for (const auto& r : station->trail()->rows(f))
        if (r.kind == "write_intent") first = r.id;
    ASSERT_GT(first, 0);
    enter(a, 6, 9);
    ASSERT_EQ(toggle(7).status, 200);
    ASSERT_EQ(writeAnyway(a).status, 200);
    ASSERT_EQ(component().shiftEnabled(6), switch7);
    std::vector<Variant> written = timesInController();

    ASSERT_EQ(at(a, {{"control", "Verlauf"}, {"event", "Laden"}, {"entry", first}}).status, 200);
    EXPECT_EQ(component().Stunden(6).text(), "14");
    EXPECT_EQ(props("Stunden", 6)["foreColor"], green);
    EXPECT_NE(component().shiftEnabled(6), switch7) << "the switch as it was after the first write";
    EXPECT_TRUE(a.changesPending());
    EXPECT_EQ(station->authorityHolder(1), &a);
    EXPECT_EQ(timesInController(), written) << "loading sends nothing";
    std::vector<Row> last = station->trail()->rows(f);
    auto loaded = std::find_if(last.begin(), last.end(), [](const Row& r) { return r.kind == "load_version"; });
    ASSERT_NE(loaded, last.end());
    EXPECT_EQ(loaded->ref, first);
    ASSERT_EQ(loaded->changes.size(), 2u);
    EXPECT_EQ(loaded->changes[0].after.substr(0, 3), "14:");
    EXPECT_EQ(loaded->changes[1], (audit::Change{7, "switch", audit::formatSwitch(switch7), audit::formatSwitch(!switch7)}));

    ASSERT_EQ(writeAnyway(a).status, 200);
    EXPECT_NE(timesInController(), written);
    EXPECT_FALSE(a.changesPending());

    // Another machine's entry, or none, is refused.
    EXPECT_EQ(at(a, {{"control", "Verlauf"}, {"event", "Laden"}, {"entry", 99999}}).status, 404);

    // What the controller does not release for input is not loaded, and the operator is told which.
    int64_t second = 0;
    audit::RowFilter all;
    for (const auto& r : station->trail()->rows(all))
        if (r.kind == "write_intent" && r.id > first) second = r.id;  // newest first: ends at the second write
    ASSERT_GT(second, first);
    ASSERT_EQ(station->writeController({{"item", "M01_pp!b11"}, {"values", {0}}}).status, 200);
    ASSERT_EQ(pin(a, annaPin).status, 200);  // a new component, which takes the release as it is now
    ASSERT_EQ(at(a, {{"control", "Verlauf"}, {"event", "Laden"}, {"entry", second}}).status, 200);
    std::string told;
    for (const Dialog& d : station->dialogs().open())
        if (d.text.rfind("Nicht geladen:\n", 0) == 0) told = d.text;
    EXPECT_NE(told.find("\nMontag 2. Schicht Beginn 09:00: nicht bedienbar"), std::string::npos)
        << screen()["dialogs"].dump();
    EXPECT_FALSE(a.changesPending());
}

TEST_F(TrailTest, TheHistoryIsPagedFilteredAndExportedOverTheApi) {
    startTrail();
    Panel& a = station->localPanel();
    for (int hour : {10, 11, 12}) {
        enter(a, 6, hour);
        ASSERT_EQ(key(a, 10).status, 200);
    }
    Api api(*station, std::nullopt);
    auto get = [&](const std::string& target) {
        HttpRequest r;
        r.method = "GET";
        r.target = target;
        r.host = "127.0.0.1";
        return api.handle(r);
    };
    // Paging by id, newest first, to the end.
    std::vector<int64_t> ids;
    std::string target = "/api/audit?machine=1&limit=4";
    for (int page = 0; page < 100; ++page) {
        HttpResponse r = get(target);
        ASSERT_EQ(r.status, 200) << r.body;
        json body = json::parse(r.body);
        EXPECT_LE(body["entries"].size(), 4u);
        for (const auto& e : body["entries"]) {
            if (!ids.empty()) {
                EXPECT_LT(e["id"].get<int64_t>(), ids.back());
            }
            EXPECT_EQ(e["machine"], 1);
            ids.push_back(e["id"]);
        }
        if (body["next"].is_null()) break;
        target = "/api/audit?machine=1&limit=4&before=" + std::to_string(body["next"].get<int64_t>());
    }
    EXPECT_EQ(ids.size(), 3u * 7u) << "authority, intent, three blocks, read-back, authority per write";
    EXPECT_EQ(json::parse(get("/api/audit?machine=2").body)["entries"].size(), 0u);

    for (const char* bad : {"/api/audit?limit=900", "/api/audit?machine=x", "/api/audit?colour=red",
                            "/api/audit?before=-3", "/api/audit.csv?from=yesterday", "/api/audit/version?entry=0"}) {
        HttpResponse r = get(bad);
        EXPECT_EQ(r.status, 400) << bad << " " << r.body;
        EXPECT_TRUE(json::parse(r.body).contains("error")) << bad;
    }
    HttpRequest unknown;
    unknown.method = "GET";
    unknown.target = "/api/audit";
    unknown.host = "127.0.0.1";
    unknown.panel = "no-such-panel";
    EXPECT_EQ(api.handle(unknown).status, 401);
    unknown.panel.reset();
    unknown.host = "rebound.example";
    EXPECT_EQ(api.handle(unknown).status, 403);

    // The CSV of the same filter reads back with a standard parser into the same rows.
    HttpResponse csv = get("/api/audit.csv?machine=1");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.contentType.rfind("text/csv", 0), 0u);
    std::string file = folder.file("history.csv");
    {
        std::ofstream out(file, std::ios::binary);
        out << csv.body;
    }
    audit::testing::CommandResult parsed = audit::testing::runCommand(
        "python3 -c 'import csv, sys\n"
        "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
        "    print(\" \".join(r[\"id\"] for r in csv.DictReader(f)))' " +
        audit::testing::quoted(file));
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    std::string expected;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) expected += (expected.empty() ? "" : " ") + std::to_string(*it);
    EXPECT_EQ(parsed.output, expected + "\n");

    // A version of the week after an entry.
    HttpResponse version = get("/api/audit/version?entry=" + std::to_string(ids.back() + 1));
    ASSERT_EQ(version.status, 200) << version.body;
    EXPECT_EQ(json::parse(version.body)["machine"], 1);
    EXPECT_EQ(get("/api/audit/version?entry=999999").status, 404);
}

}  // namespace
}  // namespace corvel::host::testing
