// corvel-hmi: one HMI station serving the component's screen to browsers.
//   corvel-hmi --project DIR [--listen ADDR] [--port N] [--machine N] [--web DIR] [--backend NAME]
//              [--allow-controller-writes] [--insecure-http]
//   corvel-hmi --check PROJECT [--user NAME] [--json]
//   corvel-hmi --version
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include "dataserver/links.h"
#include "dataserver/modbus/factory.h"
#include "dataserver/table.h"
#include "host/net/api.h"
#include "host/plant/several_stations.h"
#include "host/log/journal.h"
#include "host/threads/asioloop.h"
#include "host/project/project_check.h"
#include "host/project/project.h"
#include "host/net/server.h"
#include "host/station/station.h"
#include "host/station/tablecells.h"
#include "host/net/tls.h"
#include "persistence/sqlite/sqlite_presets.h"
#include "platform/itemstring.h"
#include "platform/linux/change_watch.h"
#include "platform/linux/environment.h"
#include "platform/version.h"

namespace fs = std::filesystem;
using namespace corvel;
using namespace corvel::host;

namespace {

struct Options {
    fs::path project;
    std::optional<std::string> listen;
    std::optional<uint16_t> port;
    std::optional<int16_t> machine;
    std::optional<fs::path> web;
    std::optional<std::string> backend;
    bool allowControllerWrites = false;
    bool insecureHttp = false;
    std::optional<std::string> check;
    std::optional<std::string> user;
    bool json = false;
};

constexpr const char* usage =
    "Usage: corvel-hmi --project DIR [--listen ADDR] [--port N] [--machine N] [--web DIR] [--backend NAME] "
    "[--allow-controller-writes] [--insecure-http]\n"
    "  or:  corvel-hmi --check PROJECT [--user NAME] [--json]\n"
    "  or:  corvel-hmi --version\n"
    "\n"
    "  --project DIR  the HMI project folder (host/station.json, texts, variables, pictures)\n"
    "  --listen ADDR  address to listen on (default from the settings, else 127.0.0.1)\n"
    "  --port N       port (default from the settings, else 8080; 0 takes a free one)\n"
    "  --machine N    machine shown first (default from the project's variables)\n"
    "  --web DIR      folder of the browser page (default: the installed page, else the source tree's)\n"
    "  --backend NAME data server: embedded or modbus (default from the settings)\n"
    "  --allow-controller-writes  take POST /api/controller (commissioning and tests only)\n"
    "  --insecure-http  serve plain HTTP on an address that is not loopback (without tls.certificate and tls.key)\n"
    "  --check PROJECT  check the project folder (or the name of a service project in /var/lib/corvel)\n"
    "                 without serving it: one line per problem, exit 1 if any (warnings alone: 0)\n"
    "  --user NAME    with --check: the user the station runs as (default: corvel for a service project,\n"
    "                 else the owner of the folder); files are checked as that user may use them\n"
    "  --json         with --check: the problems as JSON\n"
    "  --version      the version of the station\n";

long number(const std::string& text, long lo, long hi, const char* what) {
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < lo || n > hi)
        throw std::invalid_argument(std::string(what) + " must be a number from " + std::to_string(lo) +
                                    " to " + std::to_string(hi));
    return n;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            std::exit(0);
        }
        if (a == "--version") {
            std::cout << "corvel-hmi " << version << "\n";
            std::exit(0);
        }
        if (a == "--allow-controller-writes") {
            o.allowControllerWrites = true;
            continue;
        }
        if (a == "--json") {
            o.json = true;
            continue;
        }
        if (a == "--insecure-http") {
            o.insecureHttp = true;
            continue;
        }
        if (i + 1 >= argc) throw std::invalid_argument("unknown option or missing value: " + a);
        std::string v = argv[++i];
        if (a == "--project") o.project = v;
        else if (a == "--listen") o.listen = v;
        else if (a == "--port") o.port = static_cast<uint16_t>(number(v, 0, 65535, "--port"));
        else if (a == "--machine") o.machine = static_cast<int16_t>(number(v, 1, 32767, "--machine"));
        else if (a == "--web") o.web = v;
        else if (a == "--check") o.check = v;
        else if (a == "--user") o.user = v;
        else if (a == "--backend" && (v == "embedded" || v == "modbus")) o.backend = v;
        else if (a == "--backend") throw std::invalid_argument("--backend is embedded or modbus");
        else throw std::invalid_argument("unknown option " + a);
    }
    if (o.check && !o.project.empty()) throw std::invalid_argument("--check and --project do not go together");
    if (o.json && !o.check) throw std::invalid_argument("--json goes with --check");
    if (o.user && !o.check) throw std::invalid_argument("--user goes with --check");
    if (!o.check && o.project.empty()) throw std::invalid_argument("--project is required");
    return o;
}

std::optional<fs::path> webFolder(const Options& o) {
    std::error_code ec;
    if (o.web) return fs::is_directory(*o.web, ec) ? std::optional(fs::canonical(*o.web)) : std::nullopt;
#ifdef CORVEL_WEB_FROM_BIN
    // An installed station: the page beside the program, ../share/corvel/web.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path installed = self.parent_path() / CORVEL_WEB_FROM_BIN;
        if (fs::is_regular_file(installed / "index.html", ec)) return fs::canonical(installed);
    }
#endif
#ifdef CORVEL_WEB_DIR
    if (fs::is_directory(CORVEL_WEB_DIR, ec)) return fs::canonical(CORVEL_WEB_DIR);
#endif
    return std::nullopt;
}

int runCheck(const Options& options) {
    CheckTarget target = checkTarget(*options.check, options.user);
    std::vector<CheckProblem> problems = checkProject(target);
    const fs::path& folder = target.folder;
    size_t warnings = std::count_if(problems.begin(), problems.end(), [](const CheckProblem& p) { return p.warning; });
    size_t errors = problems.size() - warnings;
    if (options.json) {
        std::cout << problemJson(problems, target);
    } else {
        std::cout << problemLines(problems);
        std::string noted = warnings ? " (" + std::to_string(warnings) + " warning(s))" : "";
        if (errors == 0)
            std::cout << "corvel-hmi: " << folder.string() << " is ready to serve as " << target.user << noted << "\n";
        else
            std::cout << "corvel-hmi: " << errors << " problem(s) in " << folder.string() << " for " << target.user
                      << noted << "\n";
    }
    return errors == 0 ? 0 : 1;
}

// SIGINT and SIGTERM from the first moment of the station on, on a thread of
// their own: the UI thread may be waiting on a controller, at the start too.
// A signal cuts off the controllers' calls that wait, so that such a wait
// ends at once, and has the UI thread stop next, however early it came.
class StopSignals {
public:
    // Undoes cutOff when the controllers' factory goes.
    class CutOff {
    public:
        explicit CutOff(StopSignals& s) : signals_(&s) {}
        CutOff(CutOff&& other) noexcept : signals_(std::exchange(other.signals_, nullptr)) {}
        CutOff(const CutOff&) = delete;
        CutOff& operator=(const CutOff&) = delete;
        CutOff& operator=(CutOff&&) = delete;
        ~CutOff() {
            if (signals_) signals_->setLinks(nullptr);
        }

    private:
        StopSignals* signals_;
    };

    // ui: the UI thread's loop, which must outlive this.
    explicit StopSignals(boost::asio::io_context& ui) : ui_(ui), set_(io_, SIGINT, SIGTERM) {
        set_.async_wait([this](const boost::system::error_code& ec, int signal) {
            if (!ec) caught(signal);
        });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~StopSignals() {
        io_.stop();
        thread_.join();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // A signal cuts off the calls of these links, one that came before included.
    [[nodiscard]] CutOff cutOff(dataserver::ControllerLinks* links) {
        setLinks(links);
        return CutOff(*this);
    }
    // What the UI thread does on a signal; it runs once the UI thread's loop runs.
    void onStop(std::function<void()> stop) {
        std::lock_guard lock(mutex_);
        stop_ = std::move(stop);
    }
    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

private:
    void setLinks(dataserver::ControllerLinks* links) {
        bool cut = false;
        {
            std::lock_guard lock(mutex_);
            links_ = links;
            cut = stopping_ && links;
        }
        if (cut) links->stopCalls();
    }
    void caught(int signal) {
        spdlog::info("signal {}: stopping", signal);
        // The kernel clears the file watches up while the station stops.
        linuxfs::ChangeWatch::shared().endWatches();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (links_) links_->stopCalls();  // under the lock: the factory cannot go meanwhile
        }
        boost::asio::post(ui_, [this] {
            std::function<void()> stop;
            {
                std::lock_guard lock(mutex_);
                stop = stop_;
            }
            if (stop) stop();
        });
    }

    boost::asio::io_context& ui_;
    boost::asio::io_context io_;
    boost::asio::signal_set set_;
    std::thread thread_;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    dataserver::ControllerLinks* links_ = nullptr;
    std::function<void()> stop_;
};

int runStation(const Options& options) {
    boost::asio::io_context io;  // the UI thread's; the server has an I/O thread of its own
    StopSignals signals(io);
    Project project = loadProject(options.project);
    // The first line names the version whatever the log level leaves out after it.
    spdlog::info("corvel-hmi {} on project {}", version, project.root.string());
    spdlog::set_level(*logLevelNamed(project.settings.logLevel));
    for (const auto& w : project.warnings) spdlog::warn("{}", w);
    for (const auto& key : project.settings.unknownKeys)
        spdlog::warn("host/station.json: the station does not know the setting \"{}\" and ignores it; "
                     "is it misspelt? (corvel-hmi --check)", key);
    if (options.machine) project.variables[hostvar::currentMachine] = Variant(*options.machine);
    if (options.backend) project.settings.backend = *options.backend;
    const StationSettings& settings = project.settings;
    std::string address = options.listen.value_or(settings.listen);
    uint16_t port = options.port.value_or(settings.port);
    // Before anything is opened or bound: a refusal leaves no trace.
    std::optional<TlsFiles> tlsFileNames = tlsFiles(settings, project.root);
    ListenDecision decision = listenDecision(address, tlsFileNames.has_value(), options.insecureHttp);
    if (!decision.refusal.empty()) throw std::runtime_error(decision.refusal);
    std::shared_ptr<boost::asio::ssl::context> tls;
    if (tlsFileNames) {
        tls = tlsContext(*tlsFileNames);
        for (const auto& w : tlsWarnings(*tlsFileNames)) spdlog::warn("{}", w.text);
    }

    LinuxSettings layers;
    layers.projectDir = project.root;
    layers.permission = settings.permission;
    layers.ownFileName = settings.ocxName;
    Environment env = makeLinuxEnvironment(layers);
    SqlitePresetEngine presets;
    env.database = &presets;

    AsioLoop loop(io);

    auto table = openControllerTable(project, [&loop](std::function<void()> job) { loop.post(std::move(job)); });
    dataserver::DataServerConfig config;
    config.backend = settings.backend;
    config.table = table;
    config.modbusMapping = (project.root / settings.modbusMapping).string();
    config.log = [](const std::string& line) { spdlog::info("{}", line); };
    std::unique_ptr<DataServerFactory> dataServers = dataserver::makeDataServerFactory(
        config, [&loop](std::function<void()> job) { loop.post(std::move(job)); });
    std::unique_ptr<TableCells> cells;  // the controller API works on the embedded table only
    if (settings.backend == "embedded") {
        cells = std::make_unique<TableCells>(*table);
        spdlog::info("embedded controller table {}", table->path());
    } else {
        spdlog::info("Modbus controllers of {}; other topics in {}", config.modbusMapping, table->path());
    }
    env.dataServers = dataServers.get();
    StopSignals::CutOff cutOff = signals.cutOff(dataserver::controllerLinksOf(*dataServers));

    Station station(std::move(project), std::move(env), loop, cells.get());
    auto web = webFolder(options);
    if (!web) spdlog::warn("no folder of the browser page: only the API is served");
    Api::Options apiOptions;
    apiOptions.allowControllerWrites = options.allowControllerWrites;
    if (options.allowControllerWrites)
        spdlog::warn("controller writes over POST /api/controller are allowed (--allow-controller-writes)");
    Api api(station, web, apiOptions);
    Server server(loop, api, station, address, port, tls);
    if (!decision.warning.empty()) spdlog::warn("{}", decision.warning);

    const std::string page = pageOf(tls != nullptr, address, server.port());
    std::unique_ptr<mqtt::PlantReader> otherStations = joinPlant(station, station.sharedStore(), loop, page);

    if (!signals.stopping()) station.start();
    std::cout << "Corvel station ready: open " << page << " in a browser" << std::endl;

    // Idle panels end and idle logins end, once a second.
    boost::asio::steady_timer sweeper(io);
    std::function<void()> sweepSoon = [&] {
        sweeper.expires_after(std::chrono::seconds(1));
        sweeper.async_wait([&](const boost::system::error_code& ec) {
            if (ec) return;
            station.sweep();
            sweepSoon();
        });
    };
    sweepSoon();

    signals.onStop([&] {
        sweeper.cancel();
        station.stop();
        // The displays get the end's changes and their close frames; then the I/O thread ends.
        server.stop();
        io.stop();
    });
    for (;;) {
        try {
            io.run();
            break;
        } catch (const std::exception& e) {
            spdlog::error("a request failed: {}", e.what());
        }
    }
    spdlog::info("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    startLog("corvel-hmi");
    int rc = 0;
    try {
        Options options = parse(argc, argv);
        rc = options.check ? runCheck(options) : runStation(options);
    } catch (const std::invalid_argument& e) {
        std::cerr << "corvel-hmi: " << e.what() << "\n" << usage;
        rc = 2;
    } catch (const std::exception& e) {
        spdlog::error("{}", e.what());
        rc = 1;
    }
    spdlog::shutdown();
    return rc;
}
