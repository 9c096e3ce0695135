// corvel-audit against a trail changed behind the station's back with the sqlite3
// command, and its CSV read back with Python's csv module.
#include <nlohmann/json.hpp>

#include "audit/query.h"
#include "audit_fixture.h"

namespace corvel::audit::testing {
namespace {

using Tool = AuditFixture;

const std::string tool = CORVEL_AUDIT_TOOL;

// A trail of 8 rows of different kinds.
void writeTrail(AuditStore& store, const Actor& a, const Actor& b) {
    store.login(a);
    store.login(b);
    Plan before;
    before.start.fill(0.25);
    before.switches.fill(1);
    before.target.fill(1500);
    Plan after = before;
    after.start[5] = 14.0 / 24;
    after.switches[5] = 0;
    WriteRecord w = store.beginWrite(a, 1, before, after);
    w.block(Block::Start, true);
    w.block(Block::Switch, false, "time-out");
    w.readBack(false, {{6, "switch", "off", "on"}});
    store.parameter(b, 2, "ziel", {{0, "upper", "5000", "6000"}}, false, "cancelled");
    store.logout(a);
}

TEST_F(Tool, AnyChangedRowIsNamedByVerify) {
    { writeTrail(*openStore(), anna, bernd); }
    CommandResult intact = runCommand(tool + " verify " + quoted(file()));
    EXPECT_EQ(intact.status, 0) << intact.output;
    EXPECT_NE(intact.output.find("8 rows, the chain is intact"), std::string::npos) << intact.output;

    struct Case {
        const char* sql;
        int64_t named;
    } cases[] = {
        {"UPDATE audit SET operator = 'Eve' WHERE id = 1", 1},
        {"UPDATE audit SET level = 1 WHERE id = 2", 2},
        {"UPDATE audit SET changes = replace(changes, '14:00', '15:00') WHERE id = 3", 3},
        {"UPDATE audit SET outcome = 'ok' WHERE id = 5", 5},
        {"UPDATE audit SET detail = 'switch' WHERE id = 5", 5},
        {"UPDATE audit SET time = '2026-12-23T04:00:00.000Z' WHERE id = 4", 4},
        {"UPDATE audit SET utc_offset = 0 WHERE id = 6", 6},
        {"UPDATE audit SET machine = 1 WHERE id = 7", 7},
        {"UPDATE audit SET plan = replace(plan, '1500', '1600') WHERE id = 3", 3},
        {"UPDATE audit SET ref = NULL WHERE id = 4", 4},
        {"UPDATE audit SET kind = 'login' WHERE id = 8", 8},
        {"UPDATE audit SET client = '10.0.0.1' WHERE id = 8", 8},
        {"UPDATE audit SET panel = NULL WHERE id = 1", 1},
        {"UPDATE audit SET hash = prev WHERE id = 3", 3},
        {"UPDATE audit SET prev = (SELECT hash FROM audit WHERE id = 1) WHERE id = 3", 3},
        {"UPDATE audit SET id = 9 WHERE id = 8", 9},
        {"DELETE FROM audit WHERE id = 4", 5},
        {"DELETE FROM audit WHERE id <= 2", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::string copy = file("copy.sqlite");
        std::filesystem::copy_file(file(), copy, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(runCommand("sqlite3 " + quoted(copy) + " " + quoted(c.sql)).status, 0);
        CommandResult r = runCommand(tool + " verify " + quoted(copy));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(": row " + std::to_string(c.named) + " "), std::string::npos) << r.output;
        std::filesystem::remove(copy);
    }
    EXPECT_EQ(runCommand(tool + " verify " + quoted(file("missing.sqlite")) + " 2>&1").status, 2);
}

TEST_F(Tool, TheCsvReadsBackIntoTheSameRows) {
    {
        auto store = openStore();
        writeTrail(*store, anna, bernd);
        // Texts that need quoting, and more than ASCII.
        Actor jurgen{"panel \"c\"", "::1", "J\u00fcrgen, Schicht\nleiter", 2};
        store->changedElsewhere(1, {{28, "target", "1,5", "\"2\""}});
        store->discard(jurgen, 1, {{1, "start", "06:00", "07:30"}});
        later(std::chrono::hours(2));
        store->changedElsewhere(1, {{28, "target", "\"2\"", "3"}});  // after --to
    }
    const std::string csv = file("export.csv");
    const std::string command = tool + " export " + quoted(file()) +
                                " --machine 1 --from 2026-12-24T03:00Z --to 2026-12-24T05:30+01:00 >" +
                                quoted(csv);
    ASSERT_EQ(runCommand(command).status, 0);
    CommandResult parsed = runCommand(
        "python3 -c 'import csv, json, sys\n"
        "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
        "    print(json.dumps(list(csv.DictReader(f))))' " +
        quoted(csv));
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    auto read = nlohmann::json::parse(parsed.output);

    auto store = openStore();
    RowFilter f;
    f.machine = 1;
    f.oldestFirst = true;
    f.toTime = "2026-12-24T04:30:00.000Z";
    std::vector<Row> rows = store->rows(f);
    ASSERT_EQ(rows.size(), 6u);  // the intent, its three results, the change elsewhere, the discard
    ASSERT_EQ(read.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const auto& c = read[i];
        SCOPED_TRACE(r.id);
        auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string(); };
        EXPECT_EQ(c["id"], std::to_string(r.id));
        EXPECT_EQ(c["time"], r.time);
        EXPECT_EQ(c["local_time"], r.localTime());
        EXPECT_EQ(c["kind"], r.kind);
        EXPECT_EQ(c["panel"], r.panel);
        EXPECT_EQ(c["client"], r.client);
        EXPECT_EQ(c["operator"], r.operatorName);
        EXPECT_EQ(c["level"], opt(r.level));
        EXPECT_EQ(c["machine"], opt(r.machine));
        EXPECT_EQ(c["ref"], opt(r.ref));
        EXPECT_EQ(c["outcome"], r.outcome);
        EXPECT_EQ(c["detail"], r.detail);
        EXPECT_EQ(c["changes"], describeChanges(r.changes));
        EXPECT_EQ(c["prev"], r.prev);
        EXPECT_EQ(c["hash"], r.hash);
        std::vector<Change> back;
        if (!c["changes_json"].get<std::string>().empty())
            for (const auto& x : nlohmann::json::parse(c["changes_json"].get<std::string>()))
                back.push_back({x.value("cell", 0), x["field"], x["old"], x["new"]});
        EXPECT_EQ(back, r.changes);
        const std::string plan = c["plan_json"];
        EXPECT_EQ(plan.empty(), !r.plan);
        if (r.plan) {
            auto p = nlohmann::json::parse(plan);
            EXPECT_EQ(p["start"], nlohmann::json(r.plan->start));
            EXPECT_EQ(p["switch"], nlohmann::json(r.plan->switches));
            EXPECT_EQ(p["target"], nlohmann::json(r.plan->target));
        }
    }
    EXPECT_EQ(read[5]["operator"], "J\u00fcrgen, Schicht\nleiter");

    CommandResult bad = runCommand(tool + " export " + quoted(file()) + " --machine zero 2>&1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("'machine' must be a whole number"), std::string::npos) << bad.output;
}

// A spreadsheet opening the export must not take a text for a formula: such a text
// goes out with a ' in front (one more ' for a text that has one), numbers as they are.
TEST_F(Tool, TextsThatASpreadsheetWouldTakeForAFormulaGoOutAsText) {
    struct Case {
        const char* name;
        const char* exported;
    } cases[] = {
        {"=HYPERLINK(\"http://evil.example/\",\"Bericht\")", "'=HYPERLINK(\"http://evil.example/\",\"Bericht\")"},
        {"+1+2", "'+1+2"},
        {"-1", "'-1"},
        {"@SUM(1;2)", "'@SUM(1;2)"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "'\rcmd"},
        {"'=1", "''=1"},
        {"Anna-Lena =1", "Anna-Lena =1"},
    };
    {
        auto store = openStore();
        for (const Case& c : cases) store->login({"Panel 1", "127.0.0.1", c.name, 5});
        store->automaticLogout({"Panel 1", "127.0.0.1", "", std::nullopt}, "-idle");
    }
    const std::string csv = file("export.csv");
    ASSERT_EQ(runCommand(tool + " export " + quoted(file()) + " >" + quoted(csv)).status, 0);
    CommandResult parsed = runCommand(
        "python3 -c 'import csv, json, sys\n"
        "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
        "    print(json.dumps(list(csv.DictReader(f))))' " +
        quoted(csv));
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    auto read = nlohmann::json::parse(parsed.output);
    ASSERT_EQ(read.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(read[i]["operator"], cases[i].exported);
        EXPECT_EQ(read[i]["id"], std::to_string(i + 1));
        EXPECT_EQ(read[i]["level"], "5");
    }
    EXPECT_EQ(read.back()["detail"], "'-idle");
    EXPECT_EQ(read.back()["level"], "");
}

}  // namespace
}  // namespace corvel::audit::testing
