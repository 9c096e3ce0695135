#include "bench/bench_station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "persistence/sqlite/sqlite_presets.h"
#include "platform/testkit/plant_project.h"


namespace corvel::bench {

namespace fs = std::filesystem;

fs::path memoryFolderBase() {
    if (const char* dir = std::getenv("CORVEL_BENCH_MEMORY_DIR")) return dir;
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::path();
}

PlanValues steadyPlan(bool withError, double targetBase) {
    PlanValues plan;
    const int hours[] = {6, 14, 22, 6};
    for (int cell = 1; cell <= 28; ++cell) {
        const int shift = (cell - 1) % 4 + 1;
        plan.times.emplace_back(timeSerial(hours[shift - 1], 0, 0));
        plan.switches.emplace_back(shift == 4 && !withError ? 0.0 : 1.0);
        plan.targets.emplace_back(targetBase + cell);
    }
    return plan;
}

std::string topicOf(int16_t machine) { return testkit::machineTopic(machine); }

void writePlan(dataserver::ControllerTable& table, int16_t machine, const PlanValues& plan) {
    const std::string topic = topicOf(machine) + "_pp!";
    const int firstTargetRow = 9 * machine - 6;
    table.setCells(topic + "b19-e25", plan.times);
    table.setCells(topic + "b28-e34", plan.switches);
    table.setCells(topic + "g" + std::to_string(firstTargetRow) + "-j" +
                       std::to_string(firstTargetRow + 6),
                   plan.targets);
    table.setCells(topic + "b11", {Variant(1.0)});
}

void editMondayShift2Hour(Corvel& c, double hour) {
    c.Stunden_MouseDown(6, 1, 0, 0, 0);
    c.Pseudo.set(Prop::Value, Variant(hour));
    c.Eingabemaske_EingabeAenderung();
    c.Eingabemaske_Eingabefertig();
}

void setSteadyClock(testkit::SettableClock& clock) { clock.set(2024, 1, 10, 10, 0, 0); }

namespace {

constexpr int plantMachines = 29;  // the target rows of the controller layout reach 29 machines

}  // namespace

BenchStation::BenchStation(Options options) : tableFolder(options.tableFolderBase) {
    writeProject();
    auto& v = kit.variables->values;
    v[hostvar::timeInputAllowed] = Variant(options.timeInputAllowed);
    v[hostvar::accessLevel] = Variant(int16_t{3});
    v[hostvar::resolution] = Variant(int16_t{1280});
    v[hostvar::rightToLeft] = Variant(false);
    v[hostvar::machineCount] = Variant(int16_t{plantMachines});
    auto& texts = kit.language.texts;
    texts["@Corvel.10"] = "Schicht";
    const char* days[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    for (int d = 1; d <= 7; ++d) texts["@Corvel." + std::to_string(20 + d)] = days[d - 1];
    for (int s = 1; s <= 4; ++s) texts["@Corvel." + std::to_string(10 + s)] = std::to_string(s);
    texts["Standard.1000"] = "Datenserver antwortet nicht";
    setSteadyClock(kit.clock);

    table = std::make_shared<dataserver::ControllerTable>(
        (tableFolder.path() / "controller.json").string(), queue.poster());
    factory = std::make_unique<dataserver::EmbeddedDataServerFactory>(table);
    presets = std::make_unique<SqlitePresetEngine>();

    Environment env = kit.onProject(project.path());
    env.dataServers = options.dataServers ? options.dataServers : factory.get();
    env.database = presets.get();
    module = std::make_unique<MGlobal>(env);
}

BenchStation::~BenchStation() {
    for (auto& c : instances_) c->UserControl_Terminate();
    instances_.clear();
    queue.clear();
}

void BenchStation::writeProject() {
    testkit::writePlantProject(project, {plantMachines, {1, 2, 3, 10}});
}

Corvel& BenchStation::addInstance(int16_t machine) {
    kit.variables->values[hostvar::currentMachine] = Variant(machine);
    kit.variables->values[hostvar::machineName(machine)] =
        Variant(topicOf(machine));
    auto c = std::make_unique<Corvel>(*module);
    c->UserControl_Initialize();
    c->UserControl_Resize();
    c->UserControl_Show();
    queue.drain();  // the subscription's first event
    instances_.push_back(std::move(c));
    return *instances_.back();
}

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ChildProcess::ChildProcess(std::vector<std::string> argv, fs::path log, int endSignal)
    : log_(std::move(log)), endSignal_(endSignal) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (!std::freopen(log_.c_str(), "w", stdout) || !std::freopen(log_.c_str(), "a", stderr) ||
            !std::freopen("/dev/null", "r", stdin))
            ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) end(endSignal_);
}

double ChildProcess::end(int signal) {
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int ChildProcess::numberAfter(const std::string& marker) const {
    for (int waited = 0; waited < 3000; ++waited) {
        const std::string text = fileText(log_);
        if (size_t at = text.find(marker); at != std::string::npos)
            return std::stoi(text.substr(at + marker.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("no \"" + marker + "\" from the program: " + fileText(log_));
}

SilentController::SilentController() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
        throw std::runtime_error("cannot listen");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

SilentController::~SilentController() { ::close(fd_); }

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace corvel::bench
