// The Modbus back end against corvel-plc-sim on loopback, with the demo
// plant's mapping: the component's WerteSchreiben (three blocks, each followed
// by its write code), what one poll of the plan reads, one poll plus one write
// on the controller's one connection while a subscription polls it, the CPU a
// running subscription costs at the demo's poll interval, and how long the
// station takes from SIGTERM to its end with each back end.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/bench_station.h"
#include "dataserver/modbus/modbus.h"

#ifndef CORVEL_PLC_SIM
#define CORVEL_PLC_SIM "corvel-plc-sim"
#endif
#ifndef CORVEL_SOURCE_DIR
#define CORVEL_SOURCE_DIR "."
#endif

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;

// Jobs the pollers post from their threads, run here as the UI thread would.
using UiQueue = dataserver::PostQueue;

// The simulator on a free loopback port, its registers in a table of its own,
// and the back end on the demo's mapping for the port the simulator took. The
// controller holds the steady plan of machine 1, as the machine would have it.
class Plant {
public:
    Plant()
        : demo_(fileText(fs::path(CORVEL_SOURCE_DIR) / "demo/host/modbus.ini")),
          sim_({CORVEL_PLC_SIM, "--mapping", folder_.write("sim.ini", demo_).string(), "--table",
                (folder_.path() / "plc.json").string(), "--port", "0"},
               folder_.path() / "sim.out", SIGKILL),
          factory(modbus::parseMapping(
                      std::regex_replace(demo_, std::regex("port( *)= *1502"),
                                         "port$1= " + std::to_string(sim_.numberAfter("listening on 127.0.0.1:"))),
                      "demo mapping"),
                  ui.poster()) {
        const PlanValues plan = steadyPlan(false);
        auto server = factory.create();
        server->WriteItem("M01_pp!b19-e25", Variant::array1(plan.times), 1000);
        server->WriteItem("M01_pp!b28-e34", Variant::array1(plan.switches), 1000);
        server->WriteItem("M01_pp!g3-j9", Variant::array1(plan.targets), 1000);
        server->WriteItem("M01_pp!b11", Variant::array1({Variant(1.0)}), 1000);
    }

private:
    ScratchFolder folder_;
    std::string demo_;
    ChildProcess sim_;

public:
    UiQueue ui;
    modbus::ModbusDataServerFactory factory;
};

// Key 10 with a changed plan in the grid: three block writes, each with its write code.
void BM_ModbusWerteSchreiben(benchmark::State& state) {
    Plant plant;
    BenchStation::Options options;
    options.dataServers = &plant.factory;
    BenchStation station(options);
    Corvel& c = station.addInstance(1);
    if (!plant.ui.runUntil([&] { return c.planValid(); }, std::chrono::seconds(5)))
        return state.SkipWithError("the plan did not arrive");
    station.kit.messages.shown.clear();
    int hour = 14;
    for (auto _ : state) {
        hour = hour == 14 ? 15 : 14;
        c.Stunden(6).setText(std::to_string(hour));
        c.changesPending = true;
        c.WerteSchreiben();
    }
    plant.ui.clear();
    if (!station.kit.messages.shown.empty() || c.changesPending)
        return state.SkipWithError("a write failed");
}
BENCHMARK(BM_ModbusWerteSchreiben)->UseRealTime()->Unit(benchmark::kMillisecond);

// What one poll of the plan reads: its three ranges, one request each.
void BM_ModbusPoll(benchmark::State& state) {
    Plant plant;
    auto server = plant.factory.create();
    const char* ranges[] = {"M01_pp!b19-e25", "M01_pp!g3-j9", "M01_pp!b28-e34"};
    Variant result;
    for (auto _ : state)
        for (const char* r : ranges) server->ReadItem(r, result, 1000, 0);
    if (!result.isArray()) state.SkipWithError("no answer");
}
BENCHMARK(BM_ModbusPoll)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One poll's reads (the plan's three ranges, outside the subscription) and one
// block write with its write code, on the connection the running subscription
// polls at the demo's interval: what key 10's compare and write cost per block.
void BM_ModbusPollPlusWriteShared(benchmark::State& state) {
    Plant plant;
    auto shown = plant.factory.create();
    bool raised = false;
    shown->setOnNewData([&] { raised = true; });
    shown->SubscribeItem("M01_pp!b19-e25,g3-j9,b28-e34", 0, 5000);
    if (!plant.ui.runUntil([&] { return raised; }, std::chrono::seconds(5)))
        return state.SkipWithError("no first poll");
    auto writer = plant.factory.create();
    std::vector<Variant> times = steadyPlan(false).times;
    times.emplace_back(int16_t{16});
    for (auto _ : state) {
        std::vector<Variant> now = plant.factory.readCurrent("M01_pp!b19-e25,g3-j9,b28-e34", 1000);
        writer->WriteItem("M01_pp!b19-e25,b1", Variant::array1(times), 1000);
        benchmark::DoNotOptimize(now);
    }
    plant.ui.clear();
}
BENCHMARK(BM_ModbusPollPlusWriteShared)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A subscription polling at the demo's 500 ms while nothing changes: the CPU of
// this process over the span (the simulator's own is not counted).
void BM_ModbusSubscriptionSeconds(benchmark::State& state) {
    Plant plant;
    auto server = plant.factory.create();
    bool raised = false;  // the first poll's event
    server->setOnNewData([&] { raised = true; });
    server->SubscribeItem("M01_pp!b19-e25,g3-j9,b28-e34", 0, 5000);
    if (!plant.ui.runUntil([&] { return raised; }, std::chrono::seconds(5)))
        return state.SkipWithError("no first poll");
    const auto span = std::chrono::seconds(10);
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        plant.ui.runUntil([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(span));
        cpu = processCpuSeconds() - before;
    }
    server->Unsubscribe();
    state.counters["cpu_share"] = cpu / std::chrono::duration<double>(span).count();
}
BENCHMARK(BM_ModbusSubscriptionSeconds)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

#ifdef CORVEL_HMI
// A loopback port that takes connections and never answers: a controller that hangs.
class SilentController {
public:
    SilentController() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen");
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentController() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// corvel-hmi on a copy of the demo project, from its readiness to SIGTERM and
// its end: arg 0 the embedded table, 1 Modbus with the controller absent, 2
// Modbus with a controller that takes the connection and never answers (a poll
// waits on it when the signal comes).
void BM_StationSigtermToExit(benchmark::State& state) {
    SilentController silent;
    for (auto _ : state) {
        ScratchFolder project;
        fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo", project.path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::string backend = state.range(0) == 0 ? "embedded" : "modbus";
        int port = state.range(0) == 2 ? silent.port() : 1;  // nothing listens on port 1
        const fs::path mapping = project.path() / "host/modbus.ini";
        project.write("host/modbus.ini", std::regex_replace(fileText(mapping), std::regex("port( *)= *1502"),
                                                            "port$1= " + std::to_string(port)));
        const fs::path log = project.path() / "station.out";
        std::vector<std::string> argv = {CORVEL_HMI, "--project", project.path().string(), "--port", "0",
                                         "--listen", "127.0.0.1", "--backend", backend};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            if (!std::freopen(log.c_str(), "w", stdout) || !std::freopen(log.c_str(), "a", stderr)) ::_exit(126);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        bool ready = false;
        for (int k = 0; k < 3000 && !ready; ++k) {
            ready = fileText(log).find("Corvel station ready") != std::string::npos;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first polls under way
        auto start = std::chrono::steady_clock::now();
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ready) return state.SkipWithError("the station did not start");
    }
}
BENCHMARK(BM_StationSigtermToExit)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
