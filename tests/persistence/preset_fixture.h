// A component whose preset database is a real SQLite file in a fresh folder.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "persistence/sqlite/sqlite_presets.h"
#include "platform/linux/scratch_folder.h"
#include "platform/testkit/plant_project.h"
#include "support/fixture.h"

namespace corvel::testing {

// A connection of another program to the same file.
class OtherConnection {
public:
    // Creates the file when it is missing, which database() relies on. SQLite reads the content
    // later, so a file that is no database is noticed at the first statement and not here.
    explicit OtherConnection(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
    }
    ~OtherConnection() { sqlite3_close(db_); }
    // Takes several statements in one string, separated by semicolons. A failure is recorded for
    // the test but does not stop it, and the error text belongs to SQLite's allocator, hence
    // sqlite3_free.
    void run(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error ? error : "");
            sqlite3_free(error);
        }
    }
    // Every row of PRESET_DEFS as "rowid|column|column|...", values in SQL literal form.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        // preset_id is the INTEGER PRIMARY KEY of presetSchema and so another name for the rowid;
        // lines from that schema start with the same number twice, as in "1|1|0|stunden|23.0|...".
        sqlite3_prepare_v2(db_, "SELECT rowid, * FROM PRESET_DEFS ORDER BY rowid", -1, &s, nullptr);
        // If the statement cannot be prepared, for instance because the table is missing, s stays
        // null and the result is an empty list without a recorded failure.
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                sqlite3_value* v = sqlite3_column_value(s, i);
                line += (i ? "|" : "");
                // The type has to be asked before the text, because NULL has no text and yields a
                // null pointer.
                line += sqlite3_value_type(v) == SQLITE_NULL
                            ? "NULL"
                            : reinterpret_cast<const char*>(sqlite3_value_text(v));
            }
            out.push_back(line);
        }
        sqlite3_finalize(s);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

inline std::string fileBytes(const std::filesystem::path& p) {
    // A missing file gives "" just as an empty one does; callers that care must ask for its
    // existence separately.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string sourceFile(const std::string& relative) {
    const char* root = std::getenv("CORVEL_SOURCE_DIR");
    // Without the variable the result is "", which the callers check so that they can name the
    // missing setting.
    if (!root) return "";
    return (std::filesystem::path(root) / relative).string();
}

class PresetTest : public ComponentTest {
protected:
    ScratchFolder scratch;
    // Taken from scratch, which must therefore be declared first.
    std::filesystem::path dir = scratch.path();
    std::filesystem::path dbPath;
    // With no waiting time a locked file fails at once instead of holding up the test.
    SqlitePresetOptions options{.busyTimeoutMs = 0, .readOnly = false};
    std::unique_ptr<SqlitePresetEngine> engine;

    void SetUp() override {
        ComponentTest::SetUp();
        // SQLite creates a missing file but not a missing folder.
        std::filesystem::create_directories(dir / "Corvel");
        dbPath = dir / "Corvel" / "Corvel.mdb";
        station.paths->root = dir.string();
        station.files.files[dbPath.string()] = "";  // the file lookup finds it
    }
    void TearDown() override {
        // Gives back the rights that a test took from the file. The error code swallows the case
        // that the file no longer exists.
        std::error_code ignored;
        std::filesystem::permissions(dbPath, std::filesystem::perms::owner_all, ignored);
    }

    // The component, shown to nobody yet, on the engine with the test's options.
    Corvel& component() {
        corvel.reset();  // an earlier component goes before its module
        module.reset();
        // The options are handed over here, so a test has to set them before it calls component().
        engine = std::make_unique<SqlitePresetEngine>(options);
        station.database = engine.get();
        make();
        corvel->ocxName = "Corvel";
        return *corvel;
    }

    // A database of the real schema with a column of another program's beside it
    // (comment), holding these rows instead of the demo presets: "(machine_type,
    // var_name, ...)" tuples.
    void database(const std::vector<std::string>& rows) {
        testkit::createPresetDatabase(dbPath);
        OtherConnection c(dbPath.string());
        c.run("DELETE FROM PRESET_DEFS; ALTER TABLE PRESET_DEFS ADD COLUMN comment TEXT");
        for (const auto& r : rows)
            c.run("INSERT INTO PRESET_DEFS (machine_type, var_name, abs_max, abs_min, "
                  "offset_or_bitno, Max, Min, Pass) VALUES " + r);
    }

    std::vector<std::string> fileRows() { return OtherConnection(dbPath.string()).rows(); }
    void replaceFile(const std::string& bytes) {
        std::filesystem::remove(dbPath);
        std::ofstream(dbPath, std::ios::binary) << bytes;
    }

    std::vector<std::string> reportsOf(const std::string& procedure) {
        std::vector<std::string> out;
        // A report belongs to the procedure whose name ends its text. The length is compared
        // first, as the unsigned subtraction would wrap around for a shorter text.
        for (const auto& r : reports())
            if (r.text.size() >= procedure.size() &&
                r.text.compare(r.text.size() - procedure.size(), procedure.size(), procedure) == 0)
                out.push_back(r.description);
        return out;
    }
};

// A preset record with recognisable values, to see whether a read replaced it.
inline PresetRecord untouched() {
    PresetRecord r;
    r.var_name = "untouched";
    // The same -1 that RowsAreMatchedByTypeNameAndOffset expects when no row fits.
    r.Max = -1;
    r.Pass = -1;
    return r;
}

}  // namespace corvel::testing
