// Reading presets from the database file and writing them back to their rows.
#include <unistd.h>

#include <optional>

#include "preset_fixture.h"

namespace corvel::testing {
namespace {

// Takes the component through full cycles on a real database file: database() writes the rows,
// component() builds a new component, IniLesen fills its four records and IniSchreiben writes
// edited records back to the rows they came from. A second connection or the raw bytes then show
// what really reached the file. Reports and messages pile up in the station, so loops that count
// them clear them after each pass. Several tests spoil, lock or replace the file between read and
// write, and the later ones follow a failed read up to the locked cells and the operator's
// message.
const std::string stunden = "(0, 'stunden', 23, 0, 0, 23, 0, 1)";
const std::string minuten = "(0, 'minuten', 59, 0, 0, 59, 0, 1)";
const std::string freigabe = "(0, 'freigabe', 1, 0, 0, 1, 0, 1)";
const std::string ziel = "(0, 'ziel', 99999, 0, 0, 5000, 0, 2)";
// Inserted in this order, the rows get the numbers 1 to 4, which are also the record numbers: ziel
// is row 4 and record 4.
const std::vector<std::string> planRows = {stunden, minuten, freigabe, ziel};

TEST_F(PresetTest, DemoPresetsFillTheFourRecords) {
    const std::string seed = fileBytes(sourceFile("persistence/sql/preset_defs.sql"));
    ASSERT_FALSE(seed.empty()) << "CORVEL_SOURCE_DIR must name the source tree";
    // This temporary connection creates the file and is closed at the end of the statement, before
    // the component opens it.
    OtherConnection(dbPath.string()).run(seed);
    Corvel& c = component();
    c.IniLesen();

    EXPECT_EQ(module->presetCount, 5);  // the four of the plan and one of another screen
    struct Expected {
        const char* name;
        double absMax, max;
        int16_t pass;
        int32_t row;
    };
    const Expected expected[] = {{"stunden", 23, 23, 1, 1}, {"minuten", 59, 59, 1, 2},
                                 {"freigabe", 1, 1, 1, 3}, {"ziel", 99999, 5000, 2, 4}};
    for (int k = 1; k <= 4; ++k) {
        const auto& e = expected[k - 1];
        const PresetRecord& r = c.parameterPresets(k);
        EXPECT_EQ(r.var_name, e.name);
        EXPECT_EQ(r.abs_max, e.absMax) << e.name;
        EXPECT_EQ(r.abs_min, 0) << e.name;
        EXPECT_EQ(r.Max, e.max) << e.name;
        EXPECT_EQ(r.Min, 0) << e.name;
        EXPECT_EQ(r.Pass, e.pass) << e.name;
        EXPECT_EQ(r.offset_or_bitno, 0) << e.name;
        // The bookmark holds the row number in the file, here 1 for stunden up to 4 for ziel.
        EXPECT_EQ(r.bookmark, Variant(e.row)) << e.name;
    }
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(PresetTest, RowsAreMatchedByTypeNameAndOffset) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        std::optional<double> hoursMax;  // Max of record 1 after IniLesen; none: untouched
    };
    // Two rows with the same key give 22, the later one. 'Stunden' is taken because the lookup
    // ignores case. SQLite keeps 0.5 as a fraction even in an INTEGER column, so it does not equal
    // 0, and NULL equals nothing. The ziel row in the cases without a match keeps the read itself
    // from coming up empty.
    const Case cases[] = {
        {"later duplicate wins",
         {"(0, 'stunden', 23, 0, 0, 20, 0, 1)", "(0, 'stunden', 23, 0, 0, 22, 0, 1)"}, 22},
        {"offset 1 only", {"(0, 'stunden', 23, 0, 1, 20, 0, 1)", ziel}, std::nullopt},
        {"capital S", {"(0, 'Stunden', 23, 0, 0, 21, 0, 1)"}, 21},
        {"machine type 1 only", {"(1, 'stunden', 23, 0, 0, 20, 0, 1)", ziel}, std::nullopt},
        {"machine type empty", {"(NULL, 'stunden', 23, 0, 0, 20, 0, 1)", ziel}, std::nullopt},
        {"machine type 0.5", {"(0.5, 'stunden', 23, 0, 0, 19, 0, 1)", ziel}, std::nullopt},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        database(tc.rows);
        Corvel& c = component();
        // Marks the record before the read, so that "not found" can be told from "read with the
        // same values".
        c.parameterPresets(1) = untouched();
        c.IniLesen();
        EXPECT_EQ(c.parameterPresets(1).Max, tc.hoursMax.value_or(-1));
        EXPECT_EQ(c.parameterPresets(1).var_name == "untouched", !tc.hoursMax);
        EXPECT_TRUE(reports().empty());
    }
}

TEST_F(PresetTest, ReadTakesTheRowsOfOneTypeAndNameExactly) {
    database({stunden, "(0, 'Stunden', 1, 0, 0, 1, 0, 1)", "(1, 'stunden', 1, 0, 0, 1, 0, 1)",
              ziel});
    component();
    struct Case {
        const char* machineType;
        const char* varName;
        int16_t taken;
    };
    // Type 0 has three rows: stunden, Stunden and ziel. "alle" asks for every name, but in this
    // spelling only; "ALLE" is searched as a name and finds nothing. Unlike the lookup among the
    // records, this selection heeds case.
    const Case cases[] = {{"0", "alle", 3}, {"0", "stunden", 1}, {"0", "Stunden", 1},
                          {"0", "STUNDEN", 0}, {"1", "alle", 1}, {"2", "alle", 0},
                          {"0", "ALLE", 0}};
    for (const auto& tc : cases) {
        EXPECT_EQ(module->INI_Datenbank_Einlesen("Corvel\\Corvel.mdb", tc.machineType, tc.varName),
                  tc.taken)
            << tc.machineType << " " << tc.varName;
        // The count starts anew with each read: after the 3 of the first case the second gives 1,
        // not 4.
        EXPECT_EQ(module->presetCount, tc.taken);
    }
}

TEST_F(PresetTest, FieldThatCannotBeConvertedIsReportedAndKeepsItsValue) {
    database({"(0, 'stunden', 23, 0, 0, 20, 5, 1)"});
    Corvel& c = component();
    c.IniLesen();
    ASSERT_EQ(c.parameterPresets(1).Min, 5);
    // The file is replaced under the living component, whose record still holds Min 5 from the
    // first read.
    database({"(0, 'stunden', 23, 0, 0, 21, NULL, 1)"});
    c.IniLesen();
    // Fields are converted one by one: the NULL in Min does not keep Max of the same row from
    // changing from 20 to 21.
    EXPECT_EQ(c.parameterPresets(1).Max, 21);
    EXPECT_EQ(c.parameterPresets(1).Min, 5) << "left over from the earlier read";
    EXPECT_EQ(reportsOf("INI_Datenbank_Einlesen").size(), 1u);
}

TEST_F(PresetTest, LookupIgnoresCaseAndTakesTheLastMatch) {
    component();
    auto record = [](const char* name, int16_t offset) {
        PresetRecord r;
        r.var_name = name;
        r.offset_or_bitno = offset;
        return r;
    };
    module->presetTable[0] = record("stunden", 0);
    module->presetTable[1] = record("STUNDEN", 0);
    module->presetTable[2] = record("stunden", 1);
    module->presetTable[3] = record("stunden", 0);  // beyond presetCount: a leftover
    module->presetCount = 3;
    // The result counts from 1. Slots 0 and 1 both match and the later one wins, giving 2; a
    // search that ran past presetCount would give 4. No match is -1.
    EXPECT_EQ(MService::INI_Daten_Lesen(*module, "Stunden", 0), 2);
    EXPECT_EQ(MService::INI_Daten_Lesen(*module, "stunden", 1), 3);
    EXPECT_EQ(MService::INI_Daten_Lesen(*module, "ziel", 0), -1);
}

TEST_F(PresetTest, WriteBackChangesExactlyTheEditedColumn) {
    // drehzahl pushes ziel to row 5, so writing by record number would hit row 4, freigabe. The
    // last row has the same name under another machine type and must not change either.
    database({stunden, minuten, "(0, 'drehzahl', 3000, 0, 0, 2400, 0, 4)", freigabe, ziel,
              "(1, 'ziel', 50000, 0, 0, 2000, 0, 3)"});
    OtherConnection(dbPath.string()).run("UPDATE PRESET_DEFS SET comment = 'kept'");
    Corvel& c = component();
    c.IniLesen();
    // Taken before the edit, so that every row but the one replaced below must come back exactly
    // the same.
    std::vector<std::string> expected = fileRows();
    c.parameterPresets(4).Max = 4000;
    c.IniSchreiben();

    // Index 4 is row 5. Only Max differs, 4000 instead of 5000, and the comment, which the records
    // do not carry, has survived.
    expected[4] = "5|5|0|ziel|99999.0|0.0|0|4000.0|0.0|2|kept";
    EXPECT_EQ(fileRows(), expected);
    EXPECT_TRUE(reports().empty());
}

TEST_F(PresetTest, WriteBackBeforeAnyReadWritesNothing) {
    database(planRows);
    const std::string before = fileBytes(dbPath);
    // No read has tied the records to rows yet, so there is nothing to write and nothing to
    // report.
    component().IniSchreiben();
    EXPECT_EQ(fileBytes(dbPath), before);
    EXPECT_TRUE(reports().empty());
}

TEST_F(PresetTest, RowDeletedSinceTheReadIsReportedAndNothingTakesItsPlace) {
    database(planRows);
    Corvel& c = component();
    c.IniLesen();
    OtherConnection other(dbPath.string());
    other.run("DELETE FROM PRESET_DEFS WHERE var_name = 'minuten'");
    // The new row gets number 5, one above the highest, and does not fill the gap at 2.
    other.run("INSERT INTO PRESET_DEFS (machine_type, var_name) VALUES (0, 'neu')");
    // Read after the deletion, the list holds rows 1, 3, 4 and 5, so expected[2] below is row 4.
    std::vector<std::string> expected = fileRows();
    c.parameterPresets(1).Max = 20;
    c.parameterPresets(2).Max = 30;
    c.parameterPresets(4).Max = 4000;
    c.IniSchreiben();

    const auto failures = reportsOf("INI_Datenbank_Schreiben");
    ASSERT_EQ(failures.size(), 1u);
    // The blank after the 2 keeps a number such as 20 from matching. One row that is gone does not
    // stop the save: rows 1 and 4 are still written, as the expected lines show.
    EXPECT_NE(failures[0].find("Row 2 "), std::string::npos) << failures[0];
    expected[0] = "1|1|0|stunden|23.0|0.0|0|20.0|0.0|1|NULL";
    expected[2] = "4|4|0|ziel|99999.0|0.0|0|4000.0|0.0|2|NULL";
    EXPECT_EQ(fileRows(), expected);
}

TEST_F(PresetTest, FailedWriteLeavesTheFileAsItWas) {
    database(planRows);
    // The trigger lets the update of stunden pass and refuses that of ziel, so the save fails when
    // part of it is already done. RAISE(ABORT) undoes just its own statement; for the first update
    // to vanish as well, the whole save has to be rolled back.
    OtherConnection(dbPath.string())
        .run("CREATE TRIGGER refuse BEFORE UPDATE ON PRESET_DEFS WHEN OLD.var_name = 'ziel' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Corvel& c = component();
    c.IniLesen();
    // Read after the trigger was added, as the trigger itself changes the file.
    const std::string before = fileBytes(dbPath);
    c.parameterPresets(1).Max = 20;  // written first, then dropped with the rest
    c.parameterPresets(4).Max = 4000;
    c.IniSchreiben();

    const auto failures = reportsOf("INI_Datenbank_Schreiben");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("refused"), std::string::npos) << failures[0];
    EXPECT_EQ(fileBytes(dbPath), before);
}

std::string accessHeader(const char* engine) {
    // The length 4 is given because the text starts with a zero byte and would otherwise end
    // there. With "Standard Jet DB" the head is 4 + 15 + 1 = 20 bytes, and 4076 zeros fill it up
    // to 4096.
    std::string h = std::string("\x00\x01\x00\x00", 4) + engine + std::string(1, '\0');
    return h + std::string(4096 - h.size(), '\0');
}

TEST_F(PresetTest, UnusableFileEndsEachAccessAfterOneReport) {
    struct Case {
        const char* what;
        // Runs after a good read, so the records already belong to rows when the file goes bad.
        std::function<void()> spoil;
        const char* says;
    };
    const Case cases[] = {
        {"missing",
         [this] {
             // Both the real file and its entry in the station's lookup must go. The loop puts the
             // entry back at the start of the next pass.
             std::filesystem::remove(dbPath);
             station.files.files.erase(dbPath.string());
         },
         "not found"},
        {"not SQLite", [this] { replaceFile(std::string(600, 'x')); },
         "is not an SQLite database"},
        {"Access Jet", [this] { replaceFile(accessHeader("Standard Jet DB")); },
         "is an Access file; convert it to SQLite with: corvel-mdb-to-sqlite"},
        {"Access ACE", [this] { replaceFile(accessHeader("Standard ACE DB")); },
         "is an Access file"},
        {"truncated",
         [this] {
             // The 300 padded rows spread the table over many pages. Cutting the file in half then
             // removes pages that the intact header still counts.
             OtherConnection(dbPath.string())
                 .run("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                      "WHERE x < 300) INSERT INTO PRESET_DEFS (machine_type, var_name, comment) "
                      "SELECT 2, 'pad', printf('%050d', x) FROM n");
             std::filesystem::resize_file(dbPath, std::filesystem::file_size(dbPath) / 2);
         },
         "is damaged"},
        {"empty", [this] { replaceFile(""); }, "has no table PRESET_DEFS"},
        {"column missing",
         [this] {
             OtherConnection(dbPath.string()).run("ALTER TABLE PRESET_DEFS DROP COLUMN Pass");
         },
         "has no column Pass"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        station.files.files[dbPath.string()] = "";
        database(planRows);
        // An empty file, one of the cases above, is a valid SQLite database without tables, so it
        // is refused for the missing table and not for its format.
        Corvel& c = component();
        c.IniLesen();
        // Confirms that the starting point was sound, so the failures below come from the spoiling
        // alone.
        ASSERT_EQ(module->presetCount, 4);
        tc.spoil();
        // Remembered because fileBytes gives "" for a missing file and for an empty one alike.
        const bool exists = std::filesystem::exists(dbPath);
        const std::string before = exists ? fileBytes(dbPath) : "";
        c.parameterPresets(4).Max = 4000;

        c.IniSchreiben();
        auto failures = reportsOf("INI_Datenbank_Schreiben");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find(tc.says), std::string::npos) << failures[0];
        if (exists) {
            EXPECT_EQ(fileBytes(dbPath), before);
        }

        // The failed save reads the file again, and so does this read: both fail alike.
        c.IniLesen();
        failures = reportsOf("INI_Datenbank_Einlesen");
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_NE(failures[1].find(tc.says), std::string::npos) << failures[1];
        EXPECT_EQ(module->presetCount, 0);
        EXPECT_EQ(c.parameterPresets(4).Max, 4000) << "fields stay as they were";
        EXPECT_TRUE(c.parameterPresets(4).notRead) << "but lock their quantity";
        // One from the save, one from the read that follows it and one from the IniLesen above; no
        // other procedure may add its own.
        EXPECT_EQ(reports().size(), 3u);
        EXPECT_EQ(messages().size(), 2u) << "one for the save, one for the read";
        reports().clear();
        messages().clear();
    }
}

TEST_F(PresetTest, ReadOnlyFileIsReadButNotWritten) {
    database(planRows);
    std::filesystem::permissions(dbPath, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    // Permissions do not bind the superuser; the engine's read-only opening stands in.
    if (geteuid() == 0) options.readOnly = true;
    Corvel& c = component();
    c.IniLesen();
    EXPECT_EQ(c.parameterPresets(4).Max, 5000);
    const std::string before = fileBytes(dbPath);
    c.parameterPresets(4).Max = 4000;
    c.IniSchreiben();

    const auto failures = reportsOf("INI_Datenbank_Schreiben");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("read-only"), std::string::npos) << failures[0];
    // The read that follows the failed save succeeds here, because the file can still be read, and
    // so adds no report.
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(fileBytes(dbPath), before);
}

TEST_F(PresetTest, FileLockedByAnotherProgram) {
    struct Case {
        const char* lock;
        bool readBlocked;
    };
    // BEGIN IMMEDIATE keeps other writers out but lets readers in; BEGIN EXCLUSIVE shuts out both.
    // The save must therefore fail in both cases, the read in the second alone.
    for (const Case& tc : {Case{"BEGIN IMMEDIATE", false}, Case{"BEGIN EXCLUSIVE", true}}) {
        SCOPED_TRACE(tc.lock);
        database(planRows);
        Corvel& c = component();
        c.IniLesen();
        // Has to be read before the lock is taken, since this connection would be shut out as
        // well.
        const std::vector<std::string> before = fileRows();
        OtherConnection other(dbPath.string());
        other.run(tc.lock);
        // Never committed: the rollback below drops it, so the comparison shows that neither side
        // has changed the file.
        other.run("UPDATE PRESET_DEFS SET comment = 'busy'");
        c.parameterPresets(4).Max = 4000;
        c.IniSchreiben();
        auto failures = reportsOf("INI_Datenbank_Schreiben");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find("locked by another program"), std::string::npos)
            << failures[0];

        c.IniLesen();
        // Counted with the read again after the failed save.
        EXPECT_EQ(reportsOf("INI_Datenbank_Einlesen").size(), tc.readBlocked ? 2u : 0u);
        EXPECT_EQ(module->presetCount, tc.readBlocked ? 0 : 4);
        // Must come before fileRows, which could not read past the exclusive lock.
        other.run("ROLLBACK");
        EXPECT_EQ(fileRows(), before);
        reports().clear();
    }
}

TEST_F(PresetTest, ReadStopsAtTheTableSizeWithOneReport) {
    database({});
    OtherConnection(dbPath.string())
        .run("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1002) "
             "INSERT INTO PRESET_DEFS (machine_type, var_name, abs_max, abs_min, "
             "offset_or_bitno, Max, Min, Pass) SELECT 0, 'p' || x, x, 0, 0, x, 0, 1 FROM n");
    component();
    EXPECT_EQ(module->INI_Datenbank_Einlesen("Corvel\\Corvel.mdb", "0", "alle"), 1000);
    EXPECT_EQ(module->presetCount, 1000);
    // The last slot, index 999, holds p1000, so the first 1000 rows are kept in file order. The
    // two rows left over give a single report.
    EXPECT_EQ(module->presetTable[999].var_name, "p1000");
    const auto failures = reportsOf("INI_Datenbank_Einlesen");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("More than 1000"), std::string::npos);
}

// The grid as an operator of every level sees it once the presets are applied:
// released cells have black texts, locked ones grey.
struct Locks {
    bool times, targets;
};
Locks locksAfterDisplay(Corvel& c) {
    // Opens the other conditions for entry, access level, controller input and time input, so that
    // a cell that is still locked can be put down to the presets.
    c.accessLevel = 100;
    c.controllerInputEnabled = c.timeInputAllowed = true;
    c.EingabeDarstellen(false);
    // The two kinds of cell show their lock differently: the hours by a grey text, the target by
    // being disabled. One cell of each stands for its group.
    return {c.Stunden(1).foreColor() == colour::Grey, !c.Ziel(1).enabled()};
}

TEST_F(PresetTest, AFileThatCannotBeReadLocksThePlanWithOneMessageSayingWhatToDo) {
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // none: no file at all
        const char* says;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "not found"},
        {"damaged", std::string(600, 'x'), "is not an SQLite database"},
        {"still an Access file", accessHeader("Standard Jet DB"), "is an Access file"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        if (tc.bytes) {
            // The file on disk and the entry in the station's lookup are set or removed together;
            // otherwise a pass would inherit the state of the one before.
            replaceFile(*tc.bytes);
            station.files.files[dbPath.string()] = "";
        } else {
            std::filesystem::remove(dbPath);
            station.files.files.erase(dbPath.string());
        }
        Corvel& c = component();
        c.IniLesen();
        for (int k = 1; k <= 4; ++k) EXPECT_TRUE(c.parameterPresets(k).notRead) << k;
        ASSERT_EQ(messages().size(), 1u);
        const std::string& m = messages()[0];
        // The parts are wrapped in std::string because the braced list needs a single element
        // type.
        for (const std::string& part : {dbPath.string(), std::string(tc.says),
                                        std::string("Restore the file"),
                                        std::string("scripts/corvel-mdb-to-sqlite")})
            EXPECT_NE(m.find(part), std::string::npos) << part << " in: " << m;
        EXPECT_NE(c.presetsProblem.find(tc.says), std::string::npos) << c.presetsProblem;
        Locks locks = locksAfterDisplay(c);
        EXPECT_TRUE(locks.times);
        EXPECT_TRUE(locks.targets);

        // Nor does parameter mode open them: the press tries the file once more.
        c.parameterMode = true;
        c.WertGedrueckt(90);
        c.WertGedrueckt(6);
        EXPECT_FALSE(c.IniEingabe.visible());
        // One message came from the read above, and two more have been added by the end of the
        // presses.
        EXPECT_EQ(messages().size(), 3u);
        messages().clear();
        reports().clear();
    }
}

// A field that does not convert (NULL, beyond 16 bits) locks its quantity alone,
// and its row keeps what the file holds when the others are saved.
TEST_F(PresetTest, ARowWithAnUnreadableFieldLocksItsQuantityAndIsNeverWrittenBack) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        Locks locked;
        const char* says;
    };
    // 40000 is beyond 32767, the largest 16-bit value, so this Pass cannot be converted. The
    // minutes alone are enough to lock the times, though the hours read well. drehzahl is not
    // among the four records, so its NULL locks nothing and shows no message.
    const Case cases[] = {
        {"Pass of the minutes NULL",
         {stunden, "(0, 'minuten', 59, 0, 0, 59, 0, NULL)", freigabe, ziel}, {true, false},
         "no readable preset of minuten"},
        {"Pass of the targets beyond 16 bits",
         {stunden, minuten, freigabe, "(0, 'ziel', 99999, 0, 0, 5000, 0, 40000)"}, {false, true},
         "no readable preset of ziel"},
        {"Pass of another screen NULL",
         {stunden, minuten, freigabe, ziel, "(0, 'drehzahl', 3000, 0, 0, 2400, 0, NULL)"},
         {false, false}, nullptr},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        database(tc.rows);
        Corvel& c = component();
        c.IniLesen();
        Locks locks = locksAfterDisplay(c);
        EXPECT_EQ(locks.times, tc.locked.times);
        EXPECT_EQ(locks.targets, tc.locked.targets);
        if (tc.says) {
            ASSERT_EQ(messages().size(), 1u);
            EXPECT_NE(messages()[0].find(tc.says), std::string::npos) << messages()[0];
        } else {
            EXPECT_TRUE(messages().empty());
        }

        // Taken before the edits, to compare each row with its state before the save.
        std::vector<std::string> expected = fileRows();
        c.parameterPresets(1).Pass = 3;  // every record of the plan changed
        c.parameterPresets(2).Pass = 3;
        c.parameterPresets(4).Pass = 3;
        c.IniSchreiben();
        std::vector<std::string> now = fileRows();
        ASSERT_EQ(now.size(), expected.size());
        for (size_t row = 0; row < now.size(); ++row) {
            // The comment column is NULL in every row but stands last, with no bar after it, so
            // "|NULL|" matches just a NULL further in: the minutes end in "|0.0|NULL|NULL", a
            // readable row in "|1|NULL".
            const bool unreadable = expected[row].find("|NULL|") != std::string::npos ||
                                    expected[row].find("|40000|") != std::string::npos;
            if (unreadable) {
                EXPECT_EQ(now[row], expected[row]) << "left as the file holds it";
            } else if (row < 4 && row != 2) {
                // Index 2 is freigabe, whose record was not edited, and index 4 is the row of the
                // other screen; the rows left over got the new Pass 3.
                EXPECT_NE(now[row], expected[row]) << "a read row is saved";
            }
        }
        // Leaving out an unreadable row is no failure of the save and so is not reported.
        EXPECT_TRUE(reportsOf("INI_Datenbank_Schreiben").empty());
        messages().clear();
        reports().clear();
    }
}

// A save that fails is not kept in memory: the operator is told, and the
// records go back to what the file holds.
TEST_F(PresetTest, AFailedSaveTellsTheOperatorAndReturnsToTheFile) {
    database(planRows);
    Corvel& c = component();
    c.IniLesen();
    options.readOnly = true;  // the next accesses find the file read-only
    // This destroys the engine that the module still points to, so nothing may use the component
    // until the next line has set the new one.
    engine = std::make_unique<SqlitePresetEngine>(options);
    module->env().database = engine.get();
    c.parameterPresets(4).Max = 4000;
    c.parameterPresets(4).Pass = 1;
    c.IniSchreiben();

    // Both edits are gone, 4000 back to 5000 and 1 back to 2, because the failed save is followed
    // by a read. As that read succeeds, the record is not locked either.
    EXPECT_EQ(c.parameterPresets(4).Max, 5000);
    EXPECT_EQ(c.parameterPresets(4).Pass, 2);
    EXPECT_FALSE(c.parameterPresets(4).notRead);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("could not be saved in '" + dbPath.string() + "'"), std::string::npos)
        << messages()[0];
    EXPECT_NE(messages()[0].find("read-only"), std::string::npos) << messages()[0];
    EXPECT_TRUE(c.presetsProblem.empty()) << "the file itself reads";
}

}  // namespace
}  // namespace corvel::testing
