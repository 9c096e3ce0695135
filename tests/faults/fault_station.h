// A station as a plant runs it, for faults of its surroundings: the component
// on the plant's project folder the benchmarks measure too
// (platform/testkit/plant_project.h: Linux path service, files, pictures, error
// log file, presets in an SQLite file) and the embedded controller on a table
// file; the host's own parts (variables, texts, message boxes, clock) from the
// test kit. Each start is a new host process on the same files.
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dataserver/embedded.h"
#include "dataserver/support.h"
#include "dataserver/table.h"
#include "persistence/sqlite/sqlite_presets.h"
#include "platform/linux/scratch_folder.h"
#include "platform/testkit/plant_project.h"
#include "support/fixture.h"

namespace corvel::testing {

namespace fs = std::filesystem;

// Two plans an operator may switch between: every day 06:00, 14:00, 22:00 and
// shift 4 at the next day's 06:00, shift 4 off; the second starts shift 2 at
// 15:00, switches shift 4 on and has other targets.
struct Plan {
    int shift2Hour;
    bool shift4On;
    double target;
};
inline constexpr Plan planA{14, false, 1000};
inline constexpr Plan planB{15, true, 2500};

// The plan's three blocks as the controller holds them, cell order.
inline constexpr const char* timesItem = "M01_pp!b19-e25";
inline constexpr const char* switchesItem = "M01_pp!b28-e34";
inline constexpr const char* targetsItem = "M01_pp!g3-j9";

inline int startHour(const Plan& p, int cell) {
    const int hours[] = {6, p.shift2Hour, 22, 6};
    return hours[(cell - 1) % 4];
}
inline bool switchedOn(const Plan& p, int cell) { return (cell - 1) % 4 != 3 || p.shift4On; }

// A disk that fails as a plant's disks do. As the superuser the folder gets a
// disk of its own in a mount namespace of this process (a tiny tmpfs that can
// fill up, a read-only bind mount), since permissions do not bind the
// superuser; otherwise a file size limit stands for the full disk and the
// folder's permissions for the read-only one.
class FailingDisk {
public:
    explicit FailingDisk(fs::path folder);
    ~FailingDisk();
    // Call before the folder is used: as the superuser it becomes a small disk of its own.
    void ownDisk();
    void fill();
    void makeReadOnly();
    void heal();
    bool real() const { return privateMounts_; }

private:
    fs::path folder_;
    bool privateMounts_ = false;
    bool mounted_ = false;
    bool readOnly_ = false;
    bool limited_ = false;
    rlimit saved_{};
};

// Public, so that the cases of a table can arrange their fault.
class FaultStation : public ComponentTest {
public:
    ScratchFolder project;
    fs::path tableFile = project.path() / "controller" / "controller.json";
    fs::path presetFile = project.path() / "Corvel" / "Corvel.mdb";
    PostQueue queue;
    std::shared_ptr<dataserver::ControllerTable> table;
    std::unique_ptr<dataserver::EmbeddedDataServerFactory> factory;
    std::unique_ptr<SqlitePresetEngine> presets;
    SqlitePresetOptions presetOptions{.busyTimeoutMs = 0, .readOnly = false};
    const std::string dataServerMessage = "'Global.xls' Data server does not answer";

    void SetUp() override;
    void TearDown() override;

    // Writes the project's files (writePlantProject): the data-server configuration,
    // the component's INI file, its pictures and its presets.
    void writeProject();
    // The controller holds the plan (written by a table of its own, as the machine would).
    void controllerHolds(const Plan& p);
    // A new host process on the project and the table file: creation, show, first data.
    Corvel& start();
    void stop();

    // The operator enters an hour in the mask and closes it; changes are pending after.
    void enterHour(int cell, double hour);
    // The operator enters a whole plan in the grid.
    void enterPlan(const Plan& p);
    void key(int16_t k) { corvel->Fußzeile_TasteClick(k); }

    // What the table file holds, read by a table of its own.
    std::vector<Variant> fileValues(const std::string& item);
    // Which of the two plans a block of the file holds entirely: 'A', 'B', or '?' for a mixture.
    char blockPlan(const std::string& item);
    std::string logText();
    // Each message once, with how often it was shown.
    bool shown(const std::string& part);
};

}  // namespace corvel::testing
