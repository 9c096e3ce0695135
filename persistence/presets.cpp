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
// What the operator is told to run on a preset file that is still an Access file.
constexpr const char* accessConversion = "scripts/corvel-mdb-to-sqlite";

std::string presetDatabaseName(const std::string& ocxName) {
    return ocxName + "\\" + ocxName + ".mdb";
}

// One access to the database: opened here, closed when released.
struct PresetAccess {
    std::unique_ptr<DatabaseSession> session;
    std::unique_ptr<PresetRows> rows;
};

PresetAccess openPresets(MGlobal& m, const std::string& databaseName) {
    // No message box here: IniLesen and IniSchreiben show one, with what to do.
    const std::string path = m.pathService().ResolvePath(databaseName);
    if (!m.env().files || !m.env().files->isPlainFile(path))
        throw PlatformError(err::FileNotFound, "Preset database '" + path + "' not found");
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

// A field that cannot be converted is reported and keeps what it held; the
// record then counts as not read.
void readRecord(Trap& trap, PresetRows& rows, PresetRecord& r) {
    const int before = trap.failures();
    trap.step([&] { r.bookmark = rows.bookmark(); });
    trap.step([&] { r.abs_max = rows.field("abs_max").toDouble(); });
    trap.step([&] { r.abs_min = rows.field("abs_min").toDouble(); });
    trap.step([&] { r.offset_or_bitno = rows.field("offset_or_bitno").toInt16(); });
    trap.step([&] { r.Max = rows.field("Max").toDouble(); });
    trap.step([&] { r.Min = rows.field("Min").toDouble(); });
    trap.step([&] { r.Pass = rows.field("Pass").toInt16(); });
    trap.step([&] { r.var_name = rows.field("var_name").toString(); });
    r.notRead = trap.failures() != before;
}

// Reports under the procedure's name and keeps the first failure for the operator's message.
ErrorDisplay keepingProblem(MGlobal& m, const char* procedure) {
    m.presetProblem.clear();
    return [&m, report = m.reportAs(procedure)](const PlatformError& e) {
        if (m.presetProblem.empty()) m.presetProblem = e.description();
        report(e);
    };
}

std::string withStop(std::string text) {
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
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
    Trap trap(keepingProblem(*this, "INI_Datenbank_Einlesen"));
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

bool MService::INI_Datenbank_Schreiben(MGlobal& m, const std::string& databaseName,
                                       const std::string& varName) {
    Trap trap(keepingProblem(m, "INI_Datenbank_Schreiben"));
    PresetAccess db;
    if (!trap.step([&] { db = openPresets(m, databaseName); })) return false;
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
        // A row with a field that did not read stays as the file holds it.
        if (r.notRead) continue;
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
    return trap.failures() == 0;
}

// The full path of the preset file, for the operator's messages.
std::string Corvel::presetFile(Trap& trap) {
    const std::string name = presetDatabaseName(ocxName);
    return trap.value([&] { return m_.pathService().ResolvePath(name); }, name);
}

void Corvel::IniLesen() {
    Trap trap(m_.reportAs("IniLesen"));
    const std::string message = loadPresets(trap);
    if (!message.empty()) trap.step([&] { m_.showMessage(message); });
}

// A preset that is not found, or whose row did not read, keeps its fields but
// is marked not read: its quantity stays locked until a read succeeds.
std::string Corvel::loadPresets(Trap& trap) {
    int16_t n = 0;
    trap.step([&] { n = m_.INI_Datenbank_Einlesen(presetDatabaseName(ocxName), "0", allVariables); });
    std::string unread;
    for (int k = 1; k <= 4; ++k) {
        const char* name = planPresetNames[k - 1];
        const int16_t p = n > 0 ? MService::INI_Daten_Lesen(m_, name, 0) : -1;
        if (p > 0)
            trap.step([&] { parameterPresets(k) = m_.presetTable.at(static_cast<size_t>(p - 1)); });
        else
            parameterPresets(k).notRead = true;
        if (parameterPresets(k).notRead) unread += std::string(unread.empty() ? "" : ", ") + name;
    }
    presetsProblem.clear();
    if (unread.empty()) return "";
    std::string why = m_.presetProblem;
    if (n > 0 || why.empty())
        why = "no readable preset of " + unread + (why.empty() ? "" : " (" + why + ")");
    presetsProblem = withStop(why);
    return "The presets in '" + presetFile(trap) + "' could not be read: " + presetsProblem +
           " Their values are locked. Restore the file from a backup, or convert an Access file "
           "with " + accessConversion + ".";
}

void Corvel::IniSchreiben() {
    Trap trap(m_.reportAs("IniSchreiben"));
    for (int k = 1; k <= 4; ++k) {
        const int16_t p = MService::INI_Daten_Lesen(m_, planPresetNames[k - 1], 0);
        if (p > 0)
            trap.step([&] { m_.presetTable.at(static_cast<size_t>(p - 1)) = parameterPresets(k); });
    }
    bool saved = false;
    presetsSaveProblem.clear();
    trap.step([&] { saved = MService::INI_Datenbank_Schreiben(m_, presetDatabaseName(ocxName), allVariables); });
    if (saved) return;
    // What the file holds stays in force: the memory goes back to it.
    const std::string why = withStop(m_.presetProblem.empty() ? "the write-back failed" : m_.presetProblem);
    presetsSaveProblem = why;
    const std::string file = presetFile(trap);
    loadPresets(trap);
    trap.step([&] {
        m_.showMessage("The presets could not be saved in '" + file + "': " + why +
                       " The values the file holds stay in force.");
    });
}

}  // namespace corvel
