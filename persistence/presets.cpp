// The preset database: reading presets into the module's table, looking them
// up, and writing them back to the rows they came from.
#include <array>

#include "platform/database.h"
#include "shell/corvel.h"

namespace corvel {

namespace {

// The presets of the plan, in the order of parameterPresets(1 to 4).
constexpr std::array<const char*, 4> planPresetNames = {"stunden", "minuten", "freigabe", "ziel"};
constexpr const char* allVariables = "alle";

std::string presetDatabaseName(const std::string& ocxName) {
    return ocxName + "\\" + ocxName + ".mdb";
}

// One access to the database: opened here, closed when released.
struct PresetAccess {
    std::unique_ptr<DatabaseSession> session;
    std::unique_ptr<PresetRows> rows;
};

PresetAccess openPresets(MGlobal& m, const std::string& databaseName) {
    // HoleDateiNamen has shown its message when the file is missing.
    const std::string path = m.HoleDateiNamen(databaseName);
    if (path.empty())
        throw PlatformError(err::FileNotFound, "Preset database '" + databaseName + "' not found");
    if (!m.env().database) throw PlatformError(err::ObjectMissing, "No database engine");
    PresetAccess access;
    access.session = m.env().database->open(path);
    access.rows = access.session->openPresets();
    return access;
}

// Text comparison of a column with a wanted value: numbers by their text form, Null never.
bool columnEquals(PresetRows& rows, const char* column, const std::string& wanted) {
    Variant v = rows.field(column);
    if (v.isNull()) return false;
    return v.toString() == wanted;
}

bool rowTaken(PresetRows& rows, const std::string& machineType, const std::string& varName) {
    return columnEquals(rows, "machine_type", machineType) &&
           (varName == allVariables || columnEquals(rows, "var_name", varName));
}

// A field that cannot be converted is reported and keeps what it held.
void readRecord(Trap& trap, PresetRows& rows, PresetRecord& r) {
    trap.step([&] { r.bookmark = rows.bookmark(); });
    trap.step([&] { r.abs_max = rows.field("abs_max").toDouble(); });
    trap.step([&] { r.abs_min = rows.field("abs_min").toDouble(); });
    trap.step([&] { r.offset_or_bitno = rows.field("offset_or_bitno").toInt16(); });
    trap.step([&] { r.Max = rows.field("Max").toDouble(); });
    trap.step([&] { r.Min = rows.field("Min").toDouble(); });
    trap.step([&] { r.Pass = rows.field("Pass").toInt16(); });
    trap.step([&] { r.var_name = rows.field("var_name").toString(); });
}

// Writes the record into its own row; false when any part of the write failed.
bool writeRecord(Trap& trap, PresetRows& rows, const PresetRecord& r) {
    return trap.step([&] { rows.edit(); }) &&
           trap.step([&] { rows.setField("abs_max", Variant(r.abs_max)); }) &&
           trap.step([&] { rows.setField("abs_min", Variant(r.abs_min)); }) &&
           trap.step([&] { rows.setField("offset_or_bitno", Variant(r.offset_or_bitno)); }) &&
           trap.step([&] { rows.setField("Max", Variant(r.Max)); }) &&
           trap.step([&] { rows.setField("Min", Variant(r.Min)); }) &&
           trap.step([&] { rows.setField("Pass", Variant(r.Pass)); }) &&
           trap.step([&] { rows.update(); });
}

}  // namespace

int16_t MGlobal::INI_Datenbank_Einlesen(const std::string& databaseName,
                                        const std::string& machineType,
                                        const std::string& varName) {
    Trap trap(reportAs("INI_Datenbank_Einlesen"));
    int16_t n = 0;
    PresetAccess db;
    // A database that cannot be opened ends the read after its one report.
    if (trap.step([&] { db = openPresets(*this, databaseName); })) {
        PresetRows& rows = *db.rows;
        // A row walk that fails ends the read: the same row would come back for ever.
        while (!trap.value([&] { return rows.atEnd(); }, true)) {
            if (trap.holds([&] { return rowTaken(rows, machineType, varName); })) {
                if (n == maxPresetRows) {
                    trap.step([&] {
                        throw PlatformError(err::Database,
                                            "More than " + std::to_string(maxPresetRows) +
                                                " presets match; the rest are left out");
                    });
                    break;
                }
                readRecord(trap, rows, presetTable.at(static_cast<size_t>(n)));
                ++n;
            }
            if (!trap.step([&] { rows.moveNext(); })) break;
        }
    }
    presetCount = n;
    db.rows.reset();
    if (db.session) trap.step([&] { db.session->close(); });
    return n;
}

int16_t MService::INI_Daten_Lesen(MGlobal& m, const std::string& varName, int16_t offset) {
    Trap trap(m.reportAs("INI_Daten_Lesen"));
    const std::string wanted = upperCase(varName);
    int16_t found = -1;
    // The whole table is scanned: with duplicates the last one wins.
    for (int i = 1; i <= m.presetCount; ++i) {
        trap.step([&] {
            const PresetRecord& r = m.presetTable.at(static_cast<size_t>(i - 1));
            if (upperCase(r.var_name) == wanted && r.offset_or_bitno == offset)
                found = static_cast<int16_t>(i);
        });
    }
    return found;
}

void MService::INI_Datenbank_Schreiben(MGlobal& m, const std::string& databaseName,
                                       const std::string& varName) {
    Trap trap(m.reportAs("INI_Datenbank_Schreiben"));
    PresetAccess db;
    if (!trap.step([&] { db = openPresets(m, databaseName); })) return;
    PresetRows& rows = *db.rows;
    while (!trap.value([&] { return rows.atEnd(); }, true))
        if (!trap.step([&] { rows.moveNext(); })) break;

    // All rows are written in one transaction, begun with the first row to write.
    // A row that no longer exists is reported and skipped; any other failure
    // drops the whole write-back, so the file stays as it was.
    const std::string wanted = upperCase(varName);
    bool begun = false, failed = false;
    for (int i = 1; i <= m.presetCount && !failed; ++i) {
        const PresetRecord& r = m.presetTable.at(static_cast<size_t>(i - 1));
        if (!(varName == allVariables || upperCase(r.var_name) == wanted)) continue;
        if (!begun) {
            // A read-only or locked file ends the write-back after its one report.
            begun = trap.step([&] { db.session->beginTransaction(); });
            if (!begun) break;
        }
        if (!trap.step([&] { rows.moveToBookmark(r.bookmark); })) continue;
        failed = !writeRecord(trap, rows, r);
    }
    if (begun) {
        if (failed)
            trap.step([&] { db.session->rollback(); });
        else
            trap.step([&] { db.session->commit(); });
    }
    db.rows.reset();
    trap.step([&] { db.session->close(); });
}

void Corvel::IniLesen() {
    Trap trap(m_.reportAs("IniLesen"));
    int16_t n = 0;
    trap.step([&] { n = m_.INI_Datenbank_Einlesen(presetDatabaseName(ocxName), "0", allVariables); });
    if (n <= 0) return;
    for (int k = 1; k <= 4; ++k) {
        const int16_t p = MService::INI_Daten_Lesen(m_, planPresetNames[k - 1], 0);
        if (p > 0)
            trap.step([&] { parameterPresets(k) = m_.presetTable.at(static_cast<size_t>(p - 1)); });
    }
}

void Corvel::IniSchreiben() {
    Trap trap(m_.reportAs("IniSchreiben"));
    for (int k = 1; k <= 4; ++k) {
        const int16_t p = MService::INI_Daten_Lesen(m_, planPresetNames[k - 1], 0);
        if (p > 0)
            trap.step([&] { m_.presetTable.at(static_cast<size_t>(p - 1)) = parameterPresets(k); });
    }
    trap.step([&] { MService::INI_Datenbank_Schreiben(m_, presetDatabaseName(ocxName), allVariables); });
}

}  // namespace corvel
