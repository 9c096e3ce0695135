// corvel-audit against a trail changed behind the station's back with the sqlite3
// command, and its CSV read back with Python's csv module.
#include <nlohmann/json.hpp>

#include "audit/query.h"
#include "audit_fixture.h"

namespace corvel::audit::testing {
namespace {

const std::string tool = CORVEL_AUDIT_TOOL;

struct Tool : AuditFixture {
    // `corvel-audit export` of the store's file with the options, read back by Python's csv
    // module: a row per object, by the header's names.
    nlohmann::json exported(const std::string& options) {
        const std::string csv = file("export.csv");
        CommandResult made = runCommand(tool + " export " + quoted(file()) + " " + options + " >" + quoted(csv));
        EXPECT_EQ(made.status, 0);
        CommandResult parsed = runCommand(
            "python3 -c 'import csv, json, sys\n"
            "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
            "    print(json.dumps(list(csv.DictReader(f))))' " +
            quoted(csv));
        EXPECT_EQ(parsed.status, 0) << parsed.output;
        return nlohmann::json::parse(parsed.output, nullptr, false);
    }
};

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

// The hash as docs/audit.md describes it, computed by another program than ours:
// SHA-256 of the previous row's hash, a line feed, and each content column as its
// length, a colon, the text and a line feed ("~" for NULL).
const char* documentedHash =
    "import hashlib, sqlite3, sys\n"
    "columns = [\"id\", \"time\", \"utc_offset\", \"kind\", \"panel\", \"client\", \"operator\", \"level\",\n"
    "           \"machine\", \"ref\", \"outcome\", \"detail\", \"changes\", \"plan\"]\n"
    "def digest(prev, row):\n"
    "    text = prev + \"\\n\"\n"
    "    for v in row:\n"
    "        if v is None:\n"
    "            text += \"~\\n\"\n"
    "        else:\n"
    "            v = str(v)\n"
    "            text += str(len(v.encode())) + \":\" + v + \"\\n\"\n"
    "    return hashlib.sha256(text.encode()).hexdigest()\n"
    "db = sqlite3.connect(sys.argv[1])\n"
    "query = \"SELECT \" + \", \".join(columns) + \", prev, hash FROM audit ORDER BY id\"\n"
    "if len(sys.argv) == 2:\n"
    "    for r in db.execute(query):\n"
    "        print(r[0], digest(r[-2], r[:-2]) == r[-1])\n"
    "else:\n"
    "    # change one column of a row and give it the hash that fits again\n"
    "    row, column, value = int(sys.argv[2]), sys.argv[3], sys.argv[4]\n"
    "    db.execute(\"UPDATE audit SET \" + column + \" = ? WHERE id = ?\", (value, row))\n"
    "    r = db.execute(query.replace(\"ORDER BY id\", \"WHERE id = ?\"), (row,)).fetchone()\n"
    "    db.execute(\"UPDATE audit SET hash = ? WHERE id = ?\", (digest(r[-2], r[:-2]), row))\n"
    "    db.commit()\n";

CommandResult runDocumentedHash(const std::string& file, const std::string& change = "") {
    return runCommand("python3 -c " + quoted(documentedHash) + " " + quoted(file) + " " + change);
}

TEST_F(Tool, EveryHashIsTheDocumentedOneAndARowMadeToFitIsFoundAtTheNext) {
    { writeTrail(*openStore(), anna, bernd); }
    CommandResult hashes = runDocumentedHash(file());
    ASSERT_EQ(hashes.status, 0) << hashes.output;
    EXPECT_EQ(hashes.output, "1 True\n2 True\n3 True\n4 True\n5 True\n6 True\n7 True\n8 True\n");

    // Row 3 changed and given the hash that fits it: the chain shows it at row 4.
    ASSERT_EQ(runDocumentedHash(file(), "3 operator Eve").status, 0);
    CommandResult r = runCommand(tool + " verify " + quoted(file()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(": row 4 does not follow row 3"), std::string::npos) << r.output;
}

// The prune row says where the kept chain begins; one that says otherwise than the
// chain does is found, though its own hash was made to fit.
TEST_F(Tool, APruneRowThatDisagreesWithTheChainIsFound) {
    {
        auto store = openStore();
        for (int i = 0; i < 25; ++i, later()) store->login(anna);
    }
    { openStore({10, std::nullopt}); }  // rows 1 to 15 go; the prune row 26 names row 15
    ASSERT_EQ(runCommand(tool + " verify " + quoted(file())).status, 0);
    struct Case {
        const char* what;
        std::string change;
    } cases[] = {
        {"another last row removed", "26 ref 14"},
        {"another hash of it", "26 detail " + std::string(64, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string copy = file("copy.sqlite");
        std::filesystem::copy_file(file(), copy, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(runDocumentedHash(copy, c.change).status, 0);
        CommandResult r = runCommand(tool + " verify " + quoted(copy));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(": row 16 is not the start of the trail"), std::string::npos) << r.output;
        std::filesystem::remove(copy);
    }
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
    auto read = exported("--machine 1 --from 2026-12-24T03:00Z --to 2026-12-24T05:30+01:00");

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
    auto read = exported("");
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
