// The conversion command, from an Access table's CSV export to the SQLite file.
// No Access file can be made here, so the Access half is only seen refusing.
#include <sys/wait.h>

#include "preset_fixture.h"

namespace corvel::testing {
namespace {

// Runs the conversion script in a shell and judges it by its exit status and by what it leaves on
// disk. A test first writes a CSV, or a text posing as an Access file, into the scratch folder,
// then calls convert with the source and dbPath, and last looks at the target file. The first test
// goes on to let the component read the converted file. The script's output lands in out.txt,
// which the checks on the exit status print when they fail.
class ConvertTest : public PresetTest {
protected:
    std::filesystem::path csv;

    void SetUp() override {
        PresetTest::SetUp();
        csv = dir / "export.csv";
    }

    // Runs the command with these arguments; its exit status.
    int convert(const std::string& arguments) {
        const std::string script = sourceFile("scripts/corvel-mdb-to-sqlite");
        EXPECT_FALSE(script.empty()) << "CORVEL_SOURCE_DIR must name the source tree";
        const std::string command = "bash '" + script + "' " + arguments + " >'" +
                                    (dir / "out.txt").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        // The exit code is valid after a normal exit only. A shell ended by a signal gives -1,
        // which matches no expected status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The quotes keep blanks in a path from splitting it into two arguments. They hold as long as
    // the path has no single quote itself.
    std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
    void writeCsv(const std::string& text) { std::ofstream(csv, std::ios::binary) << text; }
};

// As mdb-export writes a table: a header, texts in quotes, empty fields for NULL.
const char* accessExport =
    "ID,machine_type,var_name,abs_max,abs_min,offset_or_bitno,Max,Min,Pass,\"Note \"\"x\"\"\"\n"
    "1,0,\"stunden\",23,0,0,23,0,1,\"a, b\"\n"
    "2,0,\"minuten\",59,0,0,59,0,1,\n"
    "3,0,\"freigabe\",1,0,0,1,0,1,\n"
    "4,0,\"ziel\",99999,0,0,5000,0,2,\"line\nbreak\"\n"
    "5,0,\"x'); DROP TABLE PRESET_DEFS; --\",1.5,0,0,,0,1,\n";

TEST_F(ConvertTest, ExportBecomesTheFileTheComponentReads) {
    writeCsv(accessExport);
    ASSERT_EQ(convert("--csv " + quoted(csv) + " " + quoted(dbPath)), 0)
        << fileBytes(dir / "out.txt");

    Corvel& c = component();
    c.IniLesen();
    EXPECT_EQ(module->presetCount, 5);
    EXPECT_EQ(c.parameterPresets(1).Max, 23);
    EXPECT_EQ(c.parameterPresets(4).Max, 5000);
    EXPECT_EQ(c.parameterPresets(4).Pass, 2);
    EXPECT_EQ(reportsOf("INI_Datenbank_Einlesen").size(), 1u) << "the empty Max of row 5";

    // Each line is the rowid followed by eleven columns, one more than the ten of the export, so
    // three equal numbers lead it. The 23 of the export comes back as 23.0 because the limits are
    // stored as REAL. Row 5 shows that SQL inside a name stays plain text.
    const std::vector<std::string> expected = {
        "1|1|1|0|stunden|23.0|0.0|0|23.0|0.0|1|a, b",
        "2|2|2|0|minuten|59.0|0.0|0|59.0|0.0|1|NULL",
        "3|3|3|0|freigabe|1.0|0.0|0|1.0|0.0|1|NULL",
        "4|4|4|0|ziel|99999.0|0.0|0|5000.0|0.0|2|line\nbreak",
        "5|5|5|0|x'); DROP TABLE PRESET_DEFS; --|1.5|0.0|0|NULL|0.0|1|NULL",
    };
    EXPECT_EQ(fileRows(), expected);
}

TEST_F(ConvertTest, RefusesWhatItCannotConvertAndKeepsAnExistingTarget) {
    struct Case {
        const char* what;
        std::string csvText;  // empty: no CSV, the source is an Access file
        bool targetExists;
        const char* options;
        int status;
    };
    const Case cases[] = {
        {"target exists", accessExport, true, "", 1},
        {"target replaced when forced", accessExport, true, "--force", 0},
        {"column missing", "machine_type,var_name,Max\n0,\"stunden\",23\n", false, "", 1},
        {"empty export", "\n", false, "", 1},
        {"not an Access file", "", false, "", 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::filesystem::remove(dbPath);
        if (tc.targetExists) replaceFile("old presets");
        std::string source;
        // The "empty export" case holds a line break, so it still goes the CSV way; an empty text
        // alone selects the fake Access file.
        if (tc.csvText.empty()) {
            std::ofstream(dir / "old.mdb") << "no Access file";
            source = quoted(dir / "old.mdb");
        } else {
            writeCsv(tc.csvText);
            source = "--csv " + quoted(csv);
        }
        EXPECT_EQ(convert(std::string(tc.options) + " " + source + " " + quoted(dbPath)), tc.status)
            << fileBytes(dir / "out.txt");
        if (tc.status != 0) {
            // A refused run must neither create a target nor remove the one that was there.
            EXPECT_EQ(std::filesystem::exists(dbPath), tc.targetExists);
            if (tc.targetExists) {
                EXPECT_EQ(fileBytes(dbPath), "old presets");
            }
        } else {
            EXPECT_EQ(fileRows().size(), 5u);
        }
        // The CSV and out.txt lie one folder higher, so whatever is found here besides the target
        // came from the script.
        for (const auto& e : std::filesystem::directory_iterator(dbPath.parent_path()))
            EXPECT_TRUE(e.path() == dbPath) << "left behind: " << e.path();
    }
}

}  // namespace
}  // namespace corvel::testing
