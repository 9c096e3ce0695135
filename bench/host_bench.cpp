// The station as its browsers see it: corvel-hmi on a copy of the demo project,
// and a WebSocket display of ours on loopback. From a browser event to the
// diff it causes, what a steady second sends, and the station's memory and CPU.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "audit/store.h"
#include "bench/bench_station.h"

#ifndef CORVEL_HMI
#define CORVEL_HMI "corvel-hmi"
#endif
#ifndef CORVEL_SOURCE_DIR
#define CORVEL_SOURCE_DIR "."
#endif
#ifndef CORVEL_AUDIT
#define CORVEL_AUDIT "corvel-audit"
#endif
#ifndef CORVEL_PLC_SIM
#define CORVEL_PLC_SIM "corvel-plc-sim"
#endif

namespace corvel::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;
namespace fs = std::filesystem;

// The station program; CORVEL_BENCH_HMI measures another build of it (the one
// before a change, say) with this benchmark.
std::string stationProgram() {
    const char* other = std::getenv("CORVEL_BENCH_HMI");
    return other && *other ? other : CORVEL_HMI;
}

// corvel-hmi as a process of its own on a free loopback port.
class StationProcess {
public:
    // withMessage: the controller's plan has shift 4 switched on, so the check shows a message.
    // settings: what differs from the project's station settings (maxPanels for many
    // panels, maxConnections for a flood beyond the project's limit).
    // modbusPort: the Modbus back end with the demo's controllers on this port (0: the embedded table).
    // prepare: more for the project folder before the station starts (an audit trail, a plant).
    explicit StationProcess(bool withMessage, const json& settings = json::object(), int modbusPort = 0,
                            const std::function<void(const fs::path&)>& prepare = nullptr) {
        fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo", project_.path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        createPresets();
        if (prepare) prepare(project_.path());
        if (withMessage) switchShiftFourOn();
        if (!settings.empty()) {
            const fs::path file = project_.path() / "host/station.json";
            json s = json::parse(fileText(file));
            s.update(settings);
            std::ofstream(file) << s.dump(1);
        }
        std::vector<std::string> argv = {stationProgram(), "--project", project_.path().string(), "--port", "0",
                                         "--listen", "127.0.0.1"};
        if (modbusPort > 0) {
            const fs::path mapping = project_.path() / "host/modbus.ini";
            const std::string demo = fileText(mapping);
            std::ofstream(mapping) << std::regex_replace(demo, std::regex("port( *)= *1502"),
                                                         "port$1= " + std::to_string(modbusPort));
            argv.insert(argv.end(), {"--backend", "modbus"});
        }
        process_ = std::make_unique<ChildProcess>(argv, project_.path() / "station.out", SIGTERM);
        port_ = process_->numberAfter("Corvel station ready: open http://127.0.0.1:");
    }
    int port() const { return port_; }
    // SIGTERM; milliseconds to the end of the process.
    double stop() { return process_->end(SIGTERM); }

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
    // panel: the token of the display's panel; none for the station's local panel.
    explicit Display(int port, const std::string& panel = "") : ws_(io_) {
        tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        if (!panel.empty())
            ws_.set_option(websocket::stream_base::decorator(
                [panel](websocket::request_type& r) { r.set("X-Corvel-Panel", panel); }));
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

// The demo's operator logs in at the display (the demo's own level edits nothing): its screen anew.
void logIn(Display& display) {
    display.send({{"control", "Login"}, {"pin", "1111"}});
    display.readType("snapshot");
}

// One browser event to the diff every display gets: the press that opens the
// input mask on Monday shift 2's hour, then the mask's close, in turn.
void BM_HostEventToDiff(benchmark::State& state) {
    StationProcess station(false);
    Display display(station.port());
    const double snapshot = static_cast<double>(display.read().size());
    logIn(display);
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

// The plant overview's display: the whole overview once, then what a steady
// plant sends over a few seconds of every instance's ticks, and the station's
// CPU and memory with one plant instance per machine of the demo (three).
void BM_HostPlantSteadySeconds(benchmark::State& state) {
    StationProcess station(false);
    Display display(station.port());
    display.read();  // the panel's snapshot
    const double before = display.received();
    display.send({{"type", "plant"}});
    const json overview = display.readType("plant");
    if (overview["machines"].size() != 3) return state.SkipWithError("the overview has not the demo's three machines");
    const double overviewBytes = display.received() - before;
    const auto span = std::chrono::seconds(10);
    std::pair<double, double> got{};
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = station.cpuSeconds();
        got = display.receiveFor(span);
        cpu = station.cpuSeconds() - cpuBefore;
    }
    const double seconds = std::chrono::duration<double>(span).count();
    state.counters["overview_bytes"] = overviewBytes;
    state.counters["bytes/tick"] = got.first / seconds;
    state.counters["messages/tick"] = got.second / seconds;
    state.counters["station_cpu_share"] = cpu / seconds;
    state.counters["station_rss_MiB"] = station.residentBytes() / (1024.0 * 1024.0);
}
BENCHMARK(BM_HostPlantSteadySeconds)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// io_contexts for the clients, one thread each (one shared context would make its
// threads contend for it), joined at the end.
class ClientThreads {
public:
    explicit ClientThreads(int n) : contexts_(static_cast<size_t>(n)) {
        for (auto& io : contexts_) {
            work_.push_back(asio::make_work_guard(io));
            threads_.emplace_back([&io] { io.run(); });
        }
    }
    ~ClientThreads() {
        work_.clear();
        for (auto& io : contexts_) io.stop();
        for (auto& t : threads_) t.join();
    }
    asio::io_context& io(size_t i) { return contexts_[i % contexts_.size()]; }

private:
    std::deque<asio::io_context> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

// Keep-alive HTTP connections, each asking the same GET again as soon as the
// answer is in, until stopped; spread over the clients' threads.
class Askers {
public:
    Askers(ClientThreads& clients, int port, std::string target, int connections) {
        for (int i = 0; i < connections; ++i)
            askers_.push_back(std::make_shared<Asker>(clients.io(static_cast<size_t>(i)), port, target, *this));
    }
    void start() {
        for (auto& a : askers_) a->start();
    }
    void stop() {
        stopped_ = true;
        for (auto& a : askers_) a->close();
    }
    uint64_t answers() const { return answers_.load(); }
    uint64_t failures() const { return failures_.load(); }

private:
    struct Asker : std::enable_shared_from_this<Asker> {
        Asker(asio::io_context& io, int port, const std::string& target, Askers& owner)
            : stream(io), owner(owner), endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)) {
            request = {http::verb::get, target, 11};
            request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
            request.keep_alive(true);
        }
        void start() {
            stream.async_connect(endpoint, [self = shared_from_this()](beast::error_code ec) {
                if (ec) return self->fail();
                self->ask();
            });
        }
        void ask() {
            if (owner.stopped_) return;
            http::async_write(stream, request, [self = shared_from_this()](beast::error_code ec, size_t) {
                if (ec) return self->fail();
                self->response = {};
                http::async_read(self->stream, self->buffer, self->response,
                                 [self](beast::error_code ec2, size_t) {
                                     if (ec2 || self->response.result_int() != 200) return self->fail();
                                     ++self->owner.answers_;
                                     self->ask();
                                 });
            });
        }
        void fail() {
            if (!owner.stopped_) ++owner.failures_;
        }
        void close() {
            asio::post(stream.get_executor(), [self = shared_from_this()] {
                beast::error_code ec;
                self->stream.socket().close(ec);
            });
        }
        beast::tcp_stream stream;
        Askers& owner;
        tcp::endpoint endpoint;
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        http::response<http::string_body> response;
    };
    std::vector<std::shared_ptr<Asker>> askers_;
    std::atomic<bool> stopped_{false};
    std::atomic<uint64_t> answers_{0}, failures_{0};
};

// The process may hold as many connections as the system lets it (a flood needs
// more than the usual 1024); the station started afterwards inherits the limit.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// GET /api/screen over 32 keep-alive loopback connections: answers per second,
// measured over a few seconds of a steady station.
void BM_HostScreenRequests(benchmark::State& state) {
    StationProcess station(false);
    double perSecond = 0, failures = 0, bytes = 0;
    {
        Display probe(station.port());  // the snapshot's size: what one answer carries
        bytes = static_cast<double>(probe.read().size());
    }
    double cpuPerRequest = 0;
    for (auto _ : state) {
        ClientThreads clients(4);
        Askers askers(clients, station.port(), "/api/screen", 32);
        askers.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all connected
        const uint64_t before = askers.answers();
        const double cpuBefore = station.cpuSeconds();
        const auto span = std::chrono::seconds(3);
        std::this_thread::sleep_for(span);
        const double seconds = std::chrono::duration<double>(span).count();
        const double answers = static_cast<double>(askers.answers() - before);
        const double cpu = station.cpuSeconds() - cpuBefore;
        perSecond = answers / seconds;
        state.counters["station_cpu_share"] = cpu / seconds;
        cpuPerRequest = answers > 0 ? cpu / answers : 0;
        askers.stop();
        failures = static_cast<double>(askers.failures());
    }
    state.counters["requests/s"] = perSecond;
    // The station's own CPU per answer, and the answers one core could give at that
    // price: what the clients' share of a busy machine does not blur.
    state.counters["station_cpu_us/request"] = cpuPerRequest * 1e6;
    state.counters["requests/s_per_core"] = cpuPerRequest > 0 ? 1 / cpuPerRequest : 0;
    state.counters["failures"] = failures;
    state.counters["snapshot_bytes"] = bytes;
    state.counters["connections"] = 32;
}
BENCHMARK(BM_HostScreenRequests)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A fresh connection while 1,000 others ask for the screen without pause: from
// its connect to the whole answer of GET /api/health, twenty times, 100 ms apart.
// A try gives up after 10 s (counted as 10 s); after three of those, or a minute of
// trying, the rest are left. Each iteration is a round of its own (a new flood and
// twenty tries): the slowest try of every round counts.
void BM_HostFreshConnectionUnderFlood(benchmark::State& state) {
    raiseOpenFileLimit();
    // The project's limit (256) answers connections beyond it 503 at once: the flood
    // is measured on a station that takes all of it and the fresh connection besides
    // (all from loopback, so without the share of one address).
    StationProcess station(false, {{"maxConnections", 2000}, {"maxConnectionsPerAddress", 2000}});
    std::vector<double> waits, roundSlowest;
    double answered = 0, floodPerSecond = 0, givenUp = 0;
    for (auto _ : state) {
        const size_t before = waits.size();
        ClientThreads clients(4);
        Askers flood(clients, station.port(), "/api/screen", 1000);
        flood.start();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const uint64_t floodBefore = flood.answers();
        const auto floodStart = std::chrono::steady_clock::now();
        for (int k = 0; k < 20 && givenUp < 3 && std::chrono::steady_clock::now() - floodStart < std::chrono::seconds(60); ++k) {
            const auto start = std::chrono::steady_clock::now();
            // Asynchronous, so that the 10 s limit holds for each step.
            asio::io_context io;
            beast::tcp_stream stream(io);
            stream.expires_after(std::chrono::seconds(10));
            http::request<http::empty_body> req{http::verb::get, "/api/health", 11};
            req.set(http::field::host, "127.0.0.1");
            beast::flat_buffer buffer;
            http::response<http::string_body> res;
            bool ok = false;
            stream.async_connect(
                tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(station.port())),
                [&](beast::error_code ec) {
                    if (ec) return;
                    http::async_write(stream, req, [&](beast::error_code ec2, size_t) {
                        if (ec2) return;
                        http::async_read(stream, buffer, res, [&](beast::error_code ec3, size_t) {
                            ok = !ec3 && res.result_int() == 200;
                        });
                    });
                });
            io.run();
            if (ok)
                answered += 1;
            else
                givenUp += 1;
            waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        floodPerSecond = static_cast<double>(flood.answers() - floodBefore) /
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
        flood.stop();
        roundSlowest.push_back(*std::max_element(waits.begin() + static_cast<std::ptrdiff_t>(before), waits.end()));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood's connections closed
    }
    std::sort(waits.begin(), waits.end());
    state.counters["fresh_median_ms"] = waits[waits.size() / 2];
    state.counters["fresh_max_ms"] = waits.back();
    for (size_t r = 0; r < roundSlowest.size(); ++r)
        state.counters["round" + std::to_string(r + 1) + "_slowest_ms"] = roundSlowest[r];
    state.counters["rounds_over_50ms"] = static_cast<double>(
        std::count_if(roundSlowest.begin(), roundSlowest.end(), [](double ms) { return ms > 50; }));
    state.counters["fresh_answered"] = answered;
    state.counters["fresh_tries"] = static_cast<double>(waits.size());
    state.counters["fresh_given_up"] = givenUp;
    state.counters["flood_requests/s"] = floodPerSecond;
    state.counters["flood_connections"] = 1000;
}
BENCHMARK(BM_HostFreshConnectionUnderFlood)->Iterations(6)->UseRealTime()->Unit(benchmark::kSecond);
// A new panel of the station, as a page gets it: POST /api/panel.
std::string openPanel(int port) {
    namespace http = beast::http;
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::string_body> req(http::verb::post, "/api/panel", 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (res.result_int() != 200) throw std::runtime_error("POST /api/panel: " + res.body());
    return json::parse(res.body())["panel"].get<std::string>();
}

// Many panels on one station, each with its display: what the station costs
// while they are steady, and a press at the first panel answered as with one
// panel. Arg: the number of panels (the local one included).
void BM_HostPanels(benchmark::State& state) {
    const int panels = static_cast<int>(state.range(0));
    StationProcess station(false, {{"maxPanels", 64}, {"maxPanelsPerAddress", 64}});  // every display on loopback
    std::vector<std::unique_ptr<Display>> displays;
    displays.push_back(std::make_unique<Display>(station.port()));
    for (int i = 1; i < panels; ++i) displays.push_back(std::make_unique<Display>(station.port(), openPanel(station.port())));
    for (auto& d : displays) d->readType("snapshot");
    logIn(*displays.front());
    // Steady: every panel's component ticks once a second; a steady screen sends nothing.
    const auto span = std::chrono::seconds(10);
    const double before = station.cpuSeconds();
    std::this_thread::sleep_for(span);
    const double cpu = station.cpuSeconds() - before;
    // The press and the close at the first panel, in turn, each to its diff;
    // between them the station sends the other panels the authority's notice
    // (not timed: the figure is the answer to one press, not a flood of them).
    bool open = false;
    for (auto _ : state) {
        displays.front()->send(open ? closeMask : pressHour);
        displays.front()->readType("diff");
        open = !open;
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        state.ResumeTiming();
    }
    state.counters["panels"] = panels;
    state.counters["station_cpu_share"] = cpu / std::chrono::duration<double>(span).count();
    state.counters["station_rss_MiB"] = station.residentBytes() / (1024.0 * 1024.0);
}
// A fixed count of presses: the other displays are not read meanwhile, and
// each press sends them the authority's notice.
BENCHMARK(BM_HostPanels)->Arg(1)->Arg(50)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);

// GET /api/health while the UI thread waits on a controller: corvel-hmi on the
// Modbus back end against corvel-plc-sim (the demo's mapping and plan), the
// hour of Monday shift 2 changed, the simulator stopped (SIGSTOP: it keeps the
// connection and answers nothing), then key 10. One client asks for health
// without pause over a keep-alive connection until the station no longer
// waits; the figure is the answer time of the requests answered busy.
void BM_HostHealthWhileControllerWaits(benchmark::State& state) {
    ScratchFolder plant;
    fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo/controller/plan.json", plant.path() / "plc.json");
    ChildProcess sim({CORVEL_PLC_SIM, "--mapping", (fs::path(CORVEL_SOURCE_DIR) / "demo/host/modbus.ini").string(),
                      "--table", (plant.path() / "plc.json").string(), "--port", "0"},
                     plant.path() / "sim.out", SIGKILL);
    StationProcess station(false, json::object(), sim.numberAfter("listening on 127.0.0.1:"));
    Display display(station.port());
    display.readType("snapshot");
    logIn(display);
    std::vector<double> busy;
    double stallMs = 0, idleMs = 0;
    std::string waitedFor;
    for (auto _ : state) {
        display.send(pressHour);
        display.readType("diff");
        display.send({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 15}});
        display.send(closeMask);
        display.readType("diff");
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(station.port())));
        http::request<http::empty_body> req{http::verb::get, "/api/health", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(station.port()));
        req.keep_alive(true);
        beast::flat_buffer buffer;
        // One answer and its time in ms.
        auto ask = [&] {
            const auto start = std::chrono::steady_clock::now();
            http::write(stream, req);
            http::response<http::string_body> res;
            http::read(stream, buffer, res);
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            return std::pair{json::parse(res.body()), ms};
        };
        idleMs = ask().second;
        ::kill(sim.pid(), SIGSTOP);
        display.send({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}});
        const auto stalled = std::chrono::steady_clock::now();
        bool seen = false;
        while (std::chrono::steady_clock::now() - stalled < std::chrono::seconds(30)) {
            auto [health, ms] = ask();
            if (health.value("busy", false)) {
                seen = true;
                busy.push_back(ms);
                waitedFor = health.value("busyWith", "");
            } else if (seen) {
                break;
            }
        }
        stallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stalled).count();
        ::kill(sim.pid(), SIGCONT);
    }
    if (busy.empty()) return state.SkipWithError("health never said busy");
    std::sort(busy.begin(), busy.end());
    state.counters["busy_median_ms"] = busy[busy.size() / 2];
    state.counters["busy_max_ms"] = busy.back();
    state.counters["busy_answers"] = static_cast<double>(busy.size());
    state.counters["idle_ms"] = idleMs;
    state.counters["stall_ms"] = stallMs;
    state.SetLabel(waitedFor);
}
BENCHMARK(BM_HostHealthWhileControllerWaits)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// SIGTERM to the end of the station while its UI thread waits on a controller:
// the same stopped simulator and key 10 as above, the signal once health says busy.
void BM_HostSigtermWhileControllerWaits(benchmark::State& state) {
    ScratchFolder plant;
    fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo/controller/plan.json", plant.path() / "plc.json");
    ChildProcess sim({CORVEL_PLC_SIM, "--mapping", (fs::path(CORVEL_SOURCE_DIR) / "demo/host/modbus.ini").string(),
                      "--table", (plant.path() / "plc.json").string(), "--port", "0"},
                     plant.path() / "sim.out", SIGKILL);
    double stopMs = 0;
    for (auto _ : state) {
        StationProcess station(false, json::object(), sim.numberAfter("listening on 127.0.0.1:"));
        Display display(station.port());
        display.readType("snapshot");
        logIn(display);
        display.send(pressHour);
        display.readType("diff");
        display.send({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 15}});
        display.send(closeMask);
        display.readType("diff");
        ::kill(sim.pid(), SIGSTOP);
        display.send({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}});
        bool busy = false;
        for (int k = 0; k < 1000 && !busy; ++k) {
            asio::io_context io;
            beast::tcp_stream stream(io);
            stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(station.port())));
            http::request<http::empty_body> req{http::verb::get, "/api/health", 11};
            req.set(http::field::host, "127.0.0.1:" + std::to_string(station.port()));
            http::write(stream, req);
            beast::flat_buffer buffer;
            http::response<http::string_body> res;
            http::read(stream, buffer, res);
            busy = json::parse(res.body()).value("busy", false);
        }
        if (!busy) return state.SkipWithError("health never said busy");
        stopMs = station.stop();
        state.SetIterationTime(stopMs / 1000);
        ::kill(sim.pid(), SIGCONT);
    }
    state.counters["stop_ms"] = stopMs;
}
BENCHMARK(BM_HostSigtermWhileControllerWaits)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// SIGTERM to the end of a steady station, arg 0: no display; arg N: N displays that
// read all the time, as a browser does, and so answer the station's close frames.
// Each iteration a station of its own; the median and the slowest besides the mean.
void BM_HostSigtermToExit(benchmark::State& state) {
    const int displays = static_cast<int>(state.range(0));
    std::vector<double> stops;
    for (auto _ : state) {
        StationProcess station(false);
        std::vector<std::unique_ptr<Display>> open;
        for (int k = 0; k < displays; ++k) {
            open.push_back(std::make_unique<Display>(station.port()));
            open.back()->readType("snapshot");
        }
        std::vector<std::thread> readers;
        for (auto& d : open)
            readers.emplace_back([&d] {
                try {
                    for (;;) d->read();
                } catch (const std::exception&) {
                    // the station closed the connection
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double ms = station.stop();
        for (auto& r : readers) r.join();
        stops.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    std::sort(stops.begin(), stops.end());
    state.counters["median_ms"] = stops[stops.size() / 2];
    state.counters["slowest_ms"] = stops.back();
    state.counters["displays"] = displays;
}
BENCHMARK(BM_HostSigtermToExit)->Arg(0)->Arg(3)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);


// A plant of 20 machines on the Modbus back end, machines 1 to 19 on
// corvel-plc-sim (one unit each), machine 20 on a controller that takes the
// connection and never answers. A display on the local panel (machine 1)
// presses and closes Monday shift 2's hour without pause while a client asks
// for the plant overview for the first time, which makes the plant's
// instances: how long the first GET /api/plant takes, and the presses'
// round trips (press to its diff) from just before it until a second after
// its answer. CORVEL_BENCH_HMI measures the build before the change the same way.
constexpr int plantMachines = 20;

// Machines 1 to 19 on the simulator, with the last on the hung one when asked for.
std::string plantMapping(int simPort, int hungPort, bool withHung = true) {
    std::string mapping;
    for (int m = 1; m <= plantMachines - (withHung ? 0 : 1); ++m) {
        const int row = 9 * m - 6;
        mapping += "[M" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "]\naddress = 127.0.0.1\nport = " +
                   std::to_string(m == plantMachines ? hungPort : simPort) + "\nunit = " +
                   std::to_string(m == plantMachines ? 1 : m) +
                   "\npoll = 500\ntimeout = 1000\nbackoff = 5000\n"
                   "b1 = 0 int16\nb11 = 1 switch\nb19-e25 = 10 time\nb28-e34 = 40 switch\ng" +
                   std::to_string(row) + "-j" + std::to_string(row + 6) + " = 100 float32\n";
    }
    return mapping;
}

void makePlantProject(const fs::path& project, const std::string& mapping) {
    const fs::path variables = project / "host/variables.json";
    json v = json::parse(fileText(variables));
    v["parameter<.maschinenanzahl>"] = plantMachines;
    std::string topics = "; the plant of the benchmark\n";
    for (int m = 1; m <= plantMachines; ++m) {
        v["parameter<.maschinenbez_" + std::to_string(m) + ">"] = "Presse" + std::to_string(m);
        topics += "[M0" + std::to_string(m) + "]\nTopic=M" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "\n";
    }
    std::ofstream(variables) << v.dump(1);
    std::ofstream(project / "drives/C/VelmoDCS/VDcs.ini") << topics;
    std::ofstream(project / "host/modbus.ini") << mapping;
}

// One GET of the station; its body.
json getJson(int port, const std::string& target) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return json::parse(res.body(), nullptr, false);
}

// Once the controller's plan and release have arrived, the local panel's Monday shift 2
// hour is black (released); false when that does not come within 10 s.
bool inputReleased(int port) {
    for (int k = 0; k < 1000; ++k) {
        json screen = getJson(port, "/api/screen");
        for (const json& c : screen.value("controls", json::array()))
            if (c.value("name", "") == "Stunden" && c.value("index", 0) == 6 &&
                c["props"].value("foreColor", -1.0) == 0 && c["props"].value("text", "") != "??")
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void BM_HostPlantWithAHungController(benchmark::State& state) {
    ScratchFolder plant;
    SilentController hung;
    fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo/controller/plan.json", plant.path() / "plc.json");
    const fs::path simMapping = plant.path() / "sim.ini";
    std::ofstream(simMapping) << plantMapping(1502, 0, false);
    double plantMs = 0, pressMax = 0, pressMedian = 0, presses = 0, waiting = 0;
    for (auto _ : state) {
        fs::remove(plant.path() / "sim.out");  // the port read is this simulator's
        ChildProcess sim({CORVEL_PLC_SIM, "--mapping", simMapping.string(), "--table", (plant.path() / "plc.json").string(),
                          "--port", "0", "--set", "M01_pp!b11=1"},
                         plant.path() / "sim.out", SIGKILL);
        const int simPort = sim.numberAfter("listening on 127.0.0.1:");
        StationProcess station(false, json::object(), simPort, [&](const fs::path& project) {
            makePlantProject(project, plantMapping(simPort, hung.port()));
        });
        Display display(station.port());
        display.readType("snapshot");
        if (!inputReleased(station.port())) return state.SkipWithError("machine 1's input was not released");
        display.send(pressHour);
        display.readType("diff");
        display.send(closeMask);
        display.readType("diff");

        std::atomic<bool> answered{false};
        json overview;
        const auto asked = std::chrono::steady_clock::now();
        std::thread asker([&] {
            overview = getJson(station.port(), "/api/plant");
            plantMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
            answered = true;
        });
        std::vector<double> times;
        bool open = false;
        std::optional<std::chrono::steady_clock::time_point> answeredAt;
        while (!answeredAt || std::chrono::steady_clock::now() < *answeredAt + std::chrono::seconds(1)) {
            const auto start = std::chrono::steady_clock::now();
            display.send(open ? closeMask : pressHour);
            display.readType("diff");
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            open = !open;
            if (answered && !answeredAt) answeredAt = std::chrono::steady_clock::now();
        }
        asker.join();
        if (open) display.send(closeMask);
        std::sort(times.begin(), times.end());
        pressMax = times.back();
        pressMedian = times[times.size() / 2];
        presses = static_cast<double>(times.size());
        const json machines = overview.is_object() ? overview.value("machines", json::array()) : json::array();
        if (machines.size() != plantMachines) return state.SkipWithError("the overview has not the plant's machines");
        waiting = machines.back().value("waiting", false) ? 1 : 0;
        state.SetIterationTime(plantMs / 1000);
    }
    state.counters["plant_first_ms"] = plantMs;
    state.counters["press_max_ms"] = pressMax;
    state.counters["press_median_ms"] = pressMedian;
    state.counters["presses"] = presses;
    state.counters["hung_waiting"] = waiting;
}
BENCHMARK(BM_HostPlantWithAHungController)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);


// One value written as an operator does it: the press on Monday shift 2's hour,
// the value from the keypad, the mask closed and key 10, each a POST /api/event
// on one keep-alive connection answered before the next; the time runs from the
// press to key 10's answer, which comes once the value is in the register and
// read back. corvel-hmi on the Modbus back end against corvel-plc-sim with the
// demo's mapping and plan; arg 0 the simulator's table on a tmpfs, 1 on the
// disk (each write flushed there before it is answered). CORVEL_BENCH_HMI
// measures another build the same way.
void BM_HostOneValueWritten(benchmark::State& state) {
    const bool onDisk = state.range(0) == 1;
    if (!onDisk && memoryFolderBase().empty()) return state.SkipWithError("no tmpfs");
    ScratchFolder plant(onDisk ? fs::path() : memoryFolderBase());
    fs::copy(fs::path(CORVEL_SOURCE_DIR) / "demo/controller/plan.json", plant.path() / "plc.json");
    ChildProcess sim({CORVEL_PLC_SIM, "--mapping", (fs::path(CORVEL_SOURCE_DIR) / "demo/host/modbus.ini").string(),
                      "--table", (plant.path() / "plc.json").string(), "--port", "0"},
                     plant.path() / "sim.out", SIGKILL);
    StationProcess station(false, json::object(), sim.numberAfter("listening on 127.0.0.1:"));
    if (!inputReleased(station.port())) return state.SkipWithError("the input was not released");
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(station.port())));
    beast::flat_buffer buffer;
    auto post = [&](const json& body) {
        http::request<http::string_body> req{http::verb::post, "/api/event", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(station.port()));
        req.keep_alive(true);
        req.body() = body.dump();
        req.prepare_payload();
        http::write(stream, req);
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        if (res.result_int() != 200) throw std::runtime_error(res.body());
    };
    int hour = 14;
    for (auto _ : state) {
        hour = hour == 14 ? 15 : 14;
        post(pressHour);
        post({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", hour}});
        post(closeMask);
        post({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}});
    }
    const json screen = getJson(station.port(), "/api/screen");
    if (!screen.value("dialogs", json::array()).empty()) return state.SkipWithError("a write showed a message");
    state.SetLabel(onDisk ? "simulator's table on the disk" : "simulator's table on a tmpfs");
}
BENCHMARK(BM_HostOneValueWritten)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// ---- the audit trail's export -------------------------------------------------------

// A trail of `rows` rows as a station writes them for operators' key-10 writes, seven rows
// each (authority taken, the intent with the whole plan, three blocks, the read-back,
// authority given back). The first write's rows are made by the store; the rest are copies of them
// with ids of their own (their chain is not checked here: an export reads rows, not hashes).
void writeTrail(const fs::path& file, int64_t rows) {
    fs::create_directories(file.parent_path());
    {
        audit::AuditStore trail(file.string());
        const audit::Actor anna{"Panel 1", "127.0.0.1", "Anna", 5};
        audit::Plan before;
        before.start.fill(0.25);
        before.switches.fill(1);
        before.target.fill(1500);
        audit::Plan after = before;
        after.start[5] = 14.0 / 24;
        trail.authorityTaken(anna, 1);
        audit::WriteRecord w = trail.beginWrite(anna, 1, before, after);
        for (audit::Block b : {audit::Block::Start, audit::Block::Switch, audit::Block::Target}) w.block(b, true);
        w.readBack(true);
        trail.authorityReturned(anna, 1, "written");
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    const std::string sql =
        "BEGIN; CREATE TEMP TABLE one AS SELECT * FROM audit;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows / 7) +
        ")"
        " INSERT INTO audit SELECT one.id + 7 * n.i, time, utc_offset, kind, panel, client, operator, level,"
        " machine, CASE WHEN ref IS NULL THEN NULL ELSE ref + 7 * n.i END, outcome, detail, changes, plan, prev, hash"
        " FROM n, one WHERE one.id + 7 * n.i <= " +
        std::to_string(rows) + "; COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string why = error ? error : "?";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error("the trail could not be made: " + why);
    }
    sqlite3_close(db);
}

// The highest of resident() while `during` runs, sampled every 5 ms.
double peakDuring(const std::function<double()>& resident, const std::function<void()>& during) {
    std::atomic<bool> done{false};
    double peak = resident();
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, resident());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    during();
    done = true;
    sampler.join();
    return std::max(peak, resident());
}

// GET /api/audit.csv read to its end as a browser saves it, holding 64 KiB at a time:
// the bytes of the body and its lines.
std::pair<double, double> readExport(int port) {
    namespace http = beast::http;
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::empty_body> req(http::verb::get, "/api/audit.csv", 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    http::read_header(stream, buffer, parser);
    if (parser.get().result_int() != 200) throw std::runtime_error("GET /api/audit.csv answered otherwise than 200");
    std::vector<char> piece(64 * 1024);
    double bytes = 0, lines = 0;
    while (!parser.is_done()) {
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        beast::error_code ec;
        http::read(stream, buffer, parser, ec);
        if (ec && ec != http::error::need_buffer) throw std::runtime_error("the export broke off: " + ec.message());
        const size_t n = piece.size() - parser.get().body().size;
        bytes += static_cast<double>(n);
        lines += static_cast<double>(std::count(piece.begin(), piece.begin() + static_cast<long>(n), '\n'));
    }
    return {bytes, lines};
}

// The highest resident memory of a command run to its end, its output thrown away.
double peakResidentOf(const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
    return static_cast<double>(usage.ru_maxrss) * 1024;
}

// One export of a trail of 1,000,000 rows over HTTP: the station's resident memory before
// it and at its highest while it runs, the time, and corvel-audit export of the same file.
void BM_AuditExportMillionRows(benchmark::State& state) {
    constexpr int64_t rows = 1'000'000;
    fs::path trailFile;
    StationProcess station(false, json::object(), 0, [&](const fs::path& project) {
        trailFile = project / "Corvel" / "audit.sqlite";
        writeTrail(trailFile, rows);
    });
    const double before = station.residentBytes();
    double peak = 0, bytes = 0, lines = 0, seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        peak = peakDuring([&] { return station.residentBytes(); },
                          [&] { std::tie(bytes, lines) = readExport(station.port()); });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (lines != rows + 1) return state.SkipWithError("the export did not have every row");
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["csv_MiB"] = bytes / (1 << 20);
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(trailFile)) / (1 << 20);
    state.counters["seconds"] = seconds;
    state.counters["station_before_MiB"] = before / (1 << 20);
    state.counters["station_peak_MiB"] = peak / (1 << 20);
    state.counters["station_growth_MiB"] = std::max(0.0, peak - before) / (1 << 20);
    state.counters["tool_peak_MiB"] = peakResidentOf({CORVEL_AUDIT, "export", trailFile.string()}) / (1 << 20);
}
BENCHMARK(BM_AuditExportMillionRows)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
