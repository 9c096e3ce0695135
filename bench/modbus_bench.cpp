// The Modbus back end against corvel-plc-sim on loopback, with the demo
// plant's mapping: the component's WerteSchreiben (three blocks, each followed
// by its write code), what one poll of the plan reads, one poll plus one write
// on the controller's one connection while a subscription polls it, the CPU a
// running subscription costs at the demo's poll interval, key 10's requests
// for one changed value today and with the link's primitives, what pipelining
// the plan's reads could save, the window in which another client's change can
// be overwritten, and how long the station takes from SIGTERM to its end with
// each back end.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/bench_station.h"
#include "bench/modbus_plant.h"
#include "dataserver/modbus/modbus.h"

namespace corvel::bench {
namespace {

namespace fs = std::filesystem;

using Plant = ModbusPlant;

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

const std::string planItem = "M01_pp!b19-e25,g3-j9,b28-e34";

// The plan's three blocks as key 10 writes them, each followed by its write code.
struct PlanBlocks {
    std::vector<std::string> items = {"M01_pp!b19-e25", "M01_pp!b28-e34", "M01_pp!g3-j9"};
    std::vector<std::vector<Variant>> values;  // the block's values, then the code
    PlanBlocks() {
        const PlanValues plan = steadyPlan(false);
        values = {plan.times, plan.switches, plan.targets};
        const int16_t codes[] = {16, 32, 8};
        for (size_t b = 0; b < 3; ++b) values[b].emplace_back(codes[b]);
    }
    std::vector<Variant> cells(size_t b) const { return {values[b].begin(), values[b].end() - 1}; }
    std::string withCode(size_t b) const { return items[b] + ",b1"; }
    // Monday shift 2 at 14:00 or 15:00, by turns: one value changed.
    void toggle() {
        double hour = values[0][5].toDouble() * 24 < 14.5 ? 15 : 14;
        values[0][5] = Variant(timeSerial(static_cast<int>(hour), 0, 0));
    }
};

// What key 10 costs at the controller when one value changed. Arg 0: today's
// requests (the plan read to compare, its three blocks each with its write
// code, the plan read back: 12 requests); 1: the changed block alone with the
// link's primitives (its conditional write with the write code and its read
// back: 4 requests). Arg 1: the simulator's table file on a tmpfs (0) or on
// the disk (1), where each write costs it two flushed file replacements.
void BM_ModbusKey10OneValue(benchmark::State& state) {
    const bool primitives = state.range(0) == 1, onDisk = state.range(1) == 1;
    if (!onDisk && memoryFolderBase().empty()) return state.SkipWithError("no tmpfs");
    Plant plant(nullptr, {}, onDisk ? std::filesystem::path() : memoryFolderBase());
    auto writer = plant.factory.create();
    PlanBlocks plan;
    for (auto _ : state) {
        if (primitives) {
            std::vector<Variant> expected = plan.cells(0);
            plan.toggle();
            if (!plant.factory.writeIfUnchanged(plan.items[0], expected, plan.withCode(0), plan.values[0], 1000).written)
                return state.SkipWithError("the controller held another plan");
            benchmark::DoNotOptimize(plant.factory.readItems({plan.items[0]}, 1000));
        } else {
            plan.toggle();
            benchmark::DoNotOptimize(plant.factory.readCurrent(planItem, 1000));
            for (size_t b = 0; b < 3; ++b) writer->WriteItem(plan.withCode(b), Variant::array1(plan.values[b]), 1000);
            benchmark::DoNotOptimize(plant.factory.readCurrent(planItem, 1000));
        }
    }
    state.SetLabel(std::string(primitives ? "the changed block, conditional write" : "today's 12 requests") +
                   (onDisk ? ", table on the disk" : ", table on a tmpfs"));
}
BENCHMARK(BM_ModbusKey10OneValue)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// A client of our own on one connection: read requests as frames.
class RawClient {
public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("no connection");
    }
    ~RawClient() { ::close(fd_); }
    void sendRead(uint16_t tid, int address, int count) {
        const uint8_t frame[] = {uint8_t(tid >> 8), uint8_t(tid), 0, 0, 0, 6, 1, 3,
                                 uint8_t(address >> 8), uint8_t(address), uint8_t(count >> 8), uint8_t(count)};
        if (::send(fd_, frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame) throw std::runtime_error("not sent");
    }
    // One whole answer; its transaction id.
    int receive() {
        uint8_t head[7];
        receiveAll(head, sizeof head);
        std::vector<uint8_t> rest(static_cast<size_t>(((head[4] << 8) | head[5]) - 1));
        receiveAll(rest.data(), rest.size());
        return (head[0] << 8) | head[1];
    }

private:
    void receiveAll(uint8_t* into, size_t size) {
        for (size_t done = 0; done < size;) {
            ssize_t n = ::recv(fd_, into + done, size - done, 0);
            if (n <= 0) throw std::runtime_error("no answer");
            done += static_cast<size_t>(n);
        }
    }
    int fd_;
};

// The plan's three blocks read (what key 10 reads to compare and to read
// back): arg 0 through the back end (one request after the other, on the
// controller's worker); 1 by a client of our own, one after the other; 2 by
// the same client pipelined, the three requests sent before the first answer
// is read. 1 against 2 is what pipelining the reads can save.
void BM_ModbusPlanReads(benchmark::State& state) {
    Plant plant;
    const int requests[][2] = {{10, 28}, {40, 28}, {100, 56}};
    std::optional<RawClient> raw;
    if (state.range(0) > 0) raw.emplace(plant.simPort());
    const std::vector<std::string> blocks = PlanBlocks().items;
    uint16_t tid = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(plant.factory.readItems(blocks, 1000));
        } else if (state.range(0) == 1) {
            for (const auto& r : requests) {
                raw->sendRead(++tid, r[0], r[1]);
                raw->receive();
            }
        } else {
            for (const auto& r : requests) raw->sendRead(++tid, r[0], r[1]);
            for (int k = 0; k < 3; ++k) raw->receive();
        }
    }
    const char* labels[] = {"the back end", "one after the other", "pipelined"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_ModbusPlanReads)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

// How long another client's change to a block can be overwritten unseen: at
// the simulator (its request trace), from the read a write was compared
// against to that write of the same registers. Arg 0: today's key 10 (the
// plan read, then its three blocks each with its write code); 1: a
// conditional write per block. The simulator's table on the disk.
void BM_ModbusOverwriteWindow(benchmark::State& state) {
    const bool conditional = state.range(0) == 1;
    Plant plant(nullptr, {"--trace"});
    auto writer = plant.factory.create();
    PlanBlocks plan;
    for (auto _ : state) {
        plan.toggle();
        if (conditional) {
            for (size_t b = 0; b < 3; ++b) {
                // What the controller holds: what the station would have taken over.
                std::vector<Variant> held = plant.factory.readCurrent(plan.items[b], 1000)[0].array().items;
                benchmark::DoNotOptimize(
                    plant.factory.writeIfUnchanged(plan.items[b], held, plan.withCode(b), plan.values[b], 1000));
            }
        } else {
            benchmark::DoNotOptimize(plant.factory.readCurrent(planItem, 1000));
            for (size_t b = 0; b < 3; ++b) writer->WriteItem(plan.withCode(b), Variant::array1(plan.values[b]), 1000);
        }
    }
    // Each write of a block against the last read of the same registers before it.
    std::vector<double> windows;
    std::map<std::string, double> lastRead;
    std::istringstream lines(plant.simOutput());
    const std::regex traced(R"(^trace ([0-9.]+) ms: unit 1 function (3|16) (registers? [0-9-]+)$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, traced)) continue;
        double at = std::stod(m[1]);
        if (m[2] == "3") {
            lastRead[m[3]] = at;
        } else if (auto read = lastRead.find(m[3]); read != lastRead.end()) {
            windows.push_back(at - read->second);
            lastRead.erase(read);
        }
    }
    if (windows.empty()) return state.SkipWithError("no write against a read in the trace");
    std::sort(windows.begin(), windows.end());
    state.counters["window_median_ms"] = windows[windows.size() / 2];
    state.counters["window_max_ms"] = windows.back();
    state.counters["windows"] = static_cast<double>(windows.size());
    state.SetLabel(conditional ? "conditional write per block" : "today's read, then the block writes");
}
BENCHMARK(BM_ModbusOverwriteWindow)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef CORVEL_HMI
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
