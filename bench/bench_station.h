// A station for measurements: the component on the plant's project folder the
// fault tests run on too (platform/testkit/plant_project.h: the Linux path
// service, files, pictures and error log, presets in an SQLite file), the
// embedded controller on a table file, and the host's remaining parts from the
// test kit (process variables, clock, language, message box).
#pragma once

#include <sys/resource.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataserver/embedded.h"
#include "dataserver/post_queue.h"
#include "dataserver/table.h"
#include "platform/linux/scratch_folder.h"
#include "platform/testkit/plant_project.h"
#include "platform/testkit/testkit.h"
#include "shell/corvel.h"

namespace corvel::bench {

// Where "in memory" table files go: a tmpfs, so that flushing the file costs nothing.
// CORVEL_BENCH_MEMORY_DIR overrides; "" when the machine has none.
std::filesystem::path memoryFolderBase();

// The posted jobs of the controller table, run when the station drains them
// (as the host's UI thread runs them after the current handler).
using dataserver::PostQueue;

// The plan every instance shows: each day 06:00, 14:00, 22:00 and shift 4 at the
// next day's 06:00. Shift 4 switched off is a clean plan; switched on, every
// shift 4 has zero length and the check shows a message.
struct PlanValues {
    std::vector<Variant> times, switches, targets;
};
PlanValues steadyPlan(bool withError, double targetBase = 1000);
std::string topicOf(int16_t machine);
void writePlan(dataserver::ControllerTable& table, int16_t machine, const PlanValues& plan);

class BenchStation {
public:
    struct Options {
        std::filesystem::path tableFolderBase;  // where the controller table file lives
        bool timeInputAllowed = true;
        DataServerFactory* dataServers = nullptr;  // another back end than the embedded table
    };
    BenchStation() : BenchStation(Options{}) {}
    explicit BenchStation(Options options);
    ~BenchStation();

    // Creates, lays out and shows one instance of the machine, and delivers its first data.
    Corvel& addInstance(int16_t machine);
    std::vector<std::unique_ptr<Corvel>>& instances() { return instances_; }

    testkit::Station kit;
    ScratchFolder project;
    ScratchFolder tableFolder;
    PostQueue queue;
    std::shared_ptr<dataserver::ControllerTable> table;
    std::unique_ptr<dataserver::EmbeddedDataServerFactory> factory;
    std::unique_ptr<DatabaseEngine> presets;
    std::unique_ptr<MGlobal> module;

private:
    void writeProject();
    std::vector<std::unique_ptr<Corvel>> instances_;
};

// An SQLite preset file with the demo presets of the source tree.
using testkit::createPresetDatabase;

// The operator's part of an edit, up to key 10: press on Monday shift 2's hour,
// the hour from the keypad, the mask closed.
void editMondayShift2Hour(Corvel& c, double hour);

// The clock of a steady plan: Wednesday 10:00, in the middle of shift 1.
void setSteadyClock(testkit::SettableClock& clock);

// A program of the build as a process of its own; its standard output and error
// go to a log file. Killed with the signal at the end.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, std::filesystem::path log, int endSignal);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // The number that follows the first line's marker in the log, once it is there
    // (a port the program took); throws when it does not come within 30 s.
    int numberAfter(const std::string& marker) const;
    int pid() const { return pid_; }
    // Sends the signal and waits for the end; milliseconds from the signal to the end.
    double end(int signal);

private:
    std::filesystem::path log_;
    int endSignal_;
    int pid_ = -1;
};

std::string fileText(const std::filesystem::path& p);

// A loopback port that takes connections and never answers: a controller that hangs.
class SilentController {
public:
    SilentController();
    ~SilentController();
    SilentController(const SilentController&) = delete;
    SilentController& operator=(const SilentController&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Resident memory of this process in bytes (from /proc/self/statm).
double residentBytes();
// CPU time of this process (user and system) in seconds.
double processCpuSeconds();

}  // namespace corvel::bench
