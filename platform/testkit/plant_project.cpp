#include "platform/testkit/plant_project.h"

#include <sqlite3.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "platform/design_facts.h"

namespace corvel::testkit {

namespace fs = std::filesystem;

namespace {

std::string sourceText(const std::string& relative) {
    std::ifstream in(fs::path(CORVEL_SOURCE_DIR) / relative);
    std::ostringstream s;
    s << in.rdbuf();
    if (!in && s.str().empty()) throw std::runtime_error("Cannot read " + relative);
    return s.str();
}

// A BMP header of 40 bytes' info, enough to be recognised.
std::string bmpHead() {
    std::string b = "BM";
    b.resize(54, '\0');
    b[14] = 40;
    return b;
}

}  // namespace

std::string machineTopic(int machine) {
    char topic[16];
    std::snprintf(topic, sizeof topic, "M%02d", machine);
    return topic;
}

void createPresetDatabase(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fs::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("preset file " + file.string());
    const std::string sql = sourceText("persistence/sql/preset_defs.sql");
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string why = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("preset file: " + why);
}

void writePlantProject(const ScratchFolder& folder, const PlantProject& project) {
    std::string dcsFile, ini;
    for (int m = 1; m <= project.machines; ++m) {
        dcsFile += "[" + dcs::machineSection(m) + "]\r\nTopic=" + machineTopic(m) + "\r\n";
        ini += "[Machine" + std::to_string(m) + "]\r\n";
        for (int key : project.offeredKeys) ini += "F" + std::to_string(key) + "=True\r\n";
    }
    ini += "[Footer]\r\nF1=Standard\\F_Start_1280.gif\r\nF2=Standard\\F_Plan_1280.gif\r\n"
           "F3=Standard\\F_Level\r\nF10=Standard\\F_OK_1280.gif\r\n";
    // The component's own files: <name>/<name>.ini, its pictures and its database.
    const std::string own = std::string(componentFileName) + "/" + componentFileName;
    folder.write("drives/C/VelmoDCS/VDcs.ini", dcsFile);
    folder.write(own + ".ini", ini);
    for (const std::string& gif : {std::string("Standard/OK_small_1280.gif"), std::string("Standard/ESC_small_1280.gif"),
                                  std::string("Standard/empty_1280.gif"), own + "_Shift_1280.gif"})
        folder.write(gif, "GIF89a\x01");
    folder.write(own + "_1280.bmp", bmpHead());
    createPresetDatabase(folder.path() / (own + ".mdb"));
}

}  // namespace corvel::testkit
