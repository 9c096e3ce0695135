// The station as its browsers see it: corvel-hmi on a copy of the demo project,
// and a WebSocket display of ours on loopback. From a browser event to the
// diff it causes, what a steady second sends, and the station's memory and CPU.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench/bench_station.h"

#ifndef CORVEL_HMI
#define CORVEL_HMI "corvel-hmi"
#endif
#ifndef CORVEL_SOURCE_DIR
#define CORVEL_SOURCE_DIR "."
#endif

namespace corvel::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using nlohmann::json;
namespace fs = std::filesystem;

// corvel-hmi as a process of its own on a free loopback port.
class StationProcess {
public:
    // withMessage: the controller's plan has shift 4 switched on, so the check shows a message.
    explicit StationProcess(bool withMessage) {
        fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo", project_.path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        createPresets();
        if (withMessage) switchShiftFourOn();
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{CORVEL_HMI, "--project", project_.path().string(), "--port", "0",
                                     "--listen", "127.0.0.1"},
            project_.path() / "station.out", SIGTERM);
        port_ = process_->numberAfter("Corvel station ready: open http://127.0.0.1:");
    }
    int port() const { return port_; }

    double residentBytes() const {
        std::ifstream statm("/proc/" + std::to_string(process_->pid()) + "/statm");
        double pages = 0, resident = 0;
        statm >> pages >> resident;
        return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
    }
    // User and system time of the process, in seconds.
    double cpuSeconds() const {
        std::istringstream stat(fileText("/proc/" + std::to_string(process_->pid()) + "/stat"));
        std::string field;
        double ticks = 0;
        for (int k = 1; k <= 15 && stat >> field; ++k)
            if (k == 14 || k == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    void createPresets() {
        const fs::path db = project_.path() / "Corvel/Corvel.mdb";
        if (!fs::exists(db)) createPresetDatabase(db);
    }
    void switchShiftFourOn() {
        const fs::path plan = project_.path() / "controller/plan.json";
        json table = json::parse(fileText(plan));
        for (int row = 28; row <= 34; ++row) table["topics"]["M01"]["e" + std::to_string(row)] = 1.0;
        std::ofstream(plan) << table.dump(1);
    }

    ScratchFolder project_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// A display on the station's WebSocket: what it receives, message by message.
class Display {
public:
    explicit Display(int port) : ws_(io_) {
        tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    }
    std::string read() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        received_ += buffer.size();
        return beast::buffers_to_string(buffer.data());
    }
    // Reads until a message of the type arrives; the others are counted too.
    json readType(const std::string& type) {
        for (;;) {
            json m = json::parse(read());
            if (m.value("type", "") == type) return m;
            if (m.value("type", "") == "error") throw std::runtime_error(m.dump());
        }
    }
    void send(const json& message) { ws_.write(asio::buffer(message.dump())); }
    // Everything that arrives during the span: bytes and messages.
    std::pair<double, double> receiveFor(std::chrono::milliseconds span) {
        double bytes = 0, messages = 0;
        beast::flat_buffer buffer;
        asio::steady_timer end(io_, span);
        bool over = false;
        end.async_wait([&](beast::error_code) {
            over = true;
            ws_.next_layer().cancel();
        });
        std::function<void()> next = [&] {
            ws_.async_read(buffer, [&](beast::error_code ec, size_t n) {
                if (ec || over) return;
                bytes += static_cast<double>(n);
                messages += 1;
                buffer.consume(buffer.size());
                next();
            });
        };
        next();
        io_.restart();
        io_.run();
        return {bytes, messages};
    }
    double received() const { return static_cast<double>(received_); }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
    size_t received_ = 0;
};

const json pressHour = {{"control", "Stunden"}, {"index", 6}, {"event", "MouseDown"}};
const json closeMask = {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}};

// One browser event to the diff every display gets: the press that opens the
// input mask on Monday shift 2's hour, then the mask's close, in turn.
void BM_HostEventToDiff(benchmark::State& state) {
    StationProcess station(false);
    Display display(station.port());
    const double snapshot = static_cast<double>(display.read().size());
    double diffBytes = 0;
    bool open = false;
    for (auto _ : state) {
        const double before = display.received();
        display.send(open ? closeMask : pressHour);
        display.readType("diff");
        diffBytes += display.received() - before;
        open = !open;
    }
    state.counters["snapshot_bytes"] = snapshot;
    state.counters["diff_bytes"] = benchmark::Counter(diffBytes, benchmark::Counter::kAvgIterations);
    state.counters["station_rss_MiB"] = station.residentBytes() / (1024.0 * 1024.0);
}
BENCHMARK(BM_HostEventToDiff)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a display receives while the screen is steady, over a few seconds of
// the station's own ticks, and the station's CPU meanwhile. Arg 0: a clean
// plan; arg 1: a plan whose check shows a message.
void BM_HostSteadySeconds(benchmark::State& state) {
    const bool withMessage = state.range(0) == 1;
    StationProcess station(withMessage);
    Display display(station.port());
    const json snapshot = json::parse(display.read());
    bool messageShown = false;
    for (const json& c : snapshot["screen"]["controls"])
        if (c.value("name", "") == "FehlerText") messageShown = c["props"].value("visible", false);
    if (messageShown != withMessage) return state.SkipWithError("the plan check did not show what it should");
    const auto span = std::chrono::seconds(10);
    std::pair<double, double> got{};
    double cpu = 0;
    for (auto _ : state) {
        const double before = station.cpuSeconds();
        got = display.receiveFor(span);
        cpu = station.cpuSeconds() - before;
    }
    const double seconds = std::chrono::duration<double>(span).count();
    state.counters["bytes/tick"] = got.first / seconds;
    state.counters["messages/tick"] = got.second / seconds;
    state.counters["station_cpu_share"] = cpu / seconds;
    state.counters["station_rss_MiB"] = station.residentBytes() / (1024.0 * 1024.0);
    state.SetLabel(withMessage ? "plan with a message" : "clean plan");
}
BENCHMARK(BM_HostSteadySeconds)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
