// A plant's project folder, as the fault tests and the benchmarks run the
// component on it: the data server's configuration of the machines (topic
// M01, M02, ...), the component's INI file with the footer keys each machine
// offers, its pictures at 1280 pixels (heads the picture loader recognises)
// and its presets, the source tree's persistence/sql/preset_defs.sql.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/scratch_folder.h"

namespace corvel::testkit {

struct PlantProject {
    int machines = 1;
    std::vector<int> offeredKeys{1, 10};  // F<n>=True of every [Machine<m>]
};

// Writes (over) the project's files; the presets start as the source tree has them.
void writePlantProject(const ScratchFolder& folder, const PlantProject& project = {});
// An SQLite preset file (made anew) with the schema and the demo presets of the source tree.
void createPresetDatabase(const std::filesystem::path& file);
// "M01" for machine 1: the topic the project gives the machine.
std::string machineTopic(int machine);

}  // namespace corvel::testkit
