// The controller link as the station shows it: a failed data-server call's
// reason as the second line of the operator's message and in the error log,
// and the state of each panel's controller in the header data of /api/screen,
// /api/health and the diffs, pushed when it changes and silent otherwise.
// The controller is corvel-plc-sim on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "dataserver/modbus/factory.h"
#include "dataserver/modbus_support.h"
#include "host/plant/plant.h"
#include "host/station/linkjson.h"
#include "host/station_fixture.h"

namespace corvel::host::testing {
namespace {

using corvel::testing::SimulatedPlant;
using corvel::testing::planMapping;
using namespace std::chrono_literals;

// The demo project's station against a simulated controller for M01.
class ModbusStation : public ::testing::Test {
protected:
    ScratchFolder folder;
    ManualLoop loop;
    std::unique_ptr<SimulatedPlant> plant;
    std::shared_ptr<dataserver::ControllerTable> table;
    std::unique_ptr<DataServerFactory> dataServers;
    std::unique_ptr<Station> station;
    std::vector<json> sent;
    std::vector<Dialog> startupDialogs;  // what the start showed, acknowledged since
    json startupJson;                     // the same as the screen had it
    SqlitePresetEngine presets;

    void SetUp() override { writeDemoProject(folder); }

    // poll: the subscription's interval; long, so that only the component's calls meet a fault.
    Station& start(bool timeInputAllowed, const std::string& mappingText) {
        json variables = demoVariables();
        variables[hostvar::timeInputAllowed] = timeInputAllowed;
        folder.write("host/variables.json", variables.dump());
        folder.write("host/modbus.ini", mappingText);
        Project project = loadProject(folder.path());
        LinuxSettings layers;
        layers.projectDir = project.root;
        layers.ownFileName = project.settings.ocxName;
        Environment env = makeLinuxEnvironment(layers);
        auto post = [this](std::function<void()> job) { loop.post(std::move(job)); };
        table = openControllerTable(project, post);
        dataserver::DataServerConfig config;
        config.backend = "modbus";
        config.table = table;
        config.modbusMapping = (project.root / "host/modbus.ini").string();
        dataServers = dataserver::makeDataServerFactory(config, post);
        env.dataServers = dataServers.get();
        env.database = &presets;
        station = std::make_unique<Station>(std::move(project), std::move(env), loop);
        station->setBroadcast([this](const std::string& m) { sent.push_back(json::parse(m)); });
        station->start();
        // The first poll answered (connected, or refusing a register the mapping names), and the plan taken over.
        EXPECT_TRUE(pumpUntil([&] {
            return (linkStatus() == "connected" || linkStatus() == "refusing") && station->component().initialDataLoaded;
        }));
        startupDialogs = station->dialogs().open();
        startupJson = station->screen().body["dialogs"];
        for (const auto& d : startupDialogs) station->dialogs().close(d.id);
        station->flush();
        sent.clear();
        return *station;
    }

    // Runs posted work as the UI thread does, until done or the limit.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2s) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            loop.deliver();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    Reply event(const json& body) { return station->event(body); }
    void pumpFor(std::chrono::milliseconds d) {
        pumpUntil([] { return false; }, d);
    }
    std::string linkStatus() {
        json link = station->screen().body.value("link", json());
        return link.is_object() ? link.value("status", "") : "";
    }
    std::string controller() const { return "127.0.0.1:" + std::to_string(plant->sim->port()); }

    // The link of the last diff that carried one, or an empty object.
    json lastSentLink() {
        json link = json::object();
        for (const auto& m : sent)
            if (m["type"] == "diff" && m.contains("link")) link = m["link"];
        return link;
    }
};

std::string withLine(std::string mapping, const std::string& from, const std::string& to) {
    size_t at = mapping.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) mapping.replace(at, from.size(), to);
    return mapping;
}

// Each failure keeps the component's own message and adds its reason as the
// second line in the panel's language; the error log gets the full description.
TEST_F(ModbusStation, TheMessageOfAFailedCallCarriesItsReason) {
    struct Case {
        const char* name;
        std::function<std::string(std::string)> mapping;  // the station's, from the plant's
        std::function<void(SimulatedPlant&)> fault;        // before the component's writes
        bool atStart;                                      // the start shows it, not the writes
        std::string language;
        std::string reason;  // "C" stands for the controller
    };
    auto same = [](std::string m) { return m; };
    const std::vector<Case> cases = {
        {"time-out", same, [](SimulatedPlant& p) { p.sim->command("fault silent", "fault silent"); }, false, "de",
         "Zeitüberschreitung nach 5000 ms: Steuerung C Einheit 1, Register 10\u201337"},
        {"exception 2 when reading the release flag",
         [](std::string m) { return withLine(m, "b11 = 1 switch", "b11 = 500 switch"); }, nullptr, true, "de",
         "Abgelehnt, Ausnahme 2 (unzulässige Adresse): Steuerung C Einheit 1, Register 500"},
        {"exception 4",
         same, [](SimulatedPlant& p) { std::filesystem::create_directory(dataserver::temporaryFileOf(p.table)); }, false, "de",
         "Abgelehnt, Ausnahme 4 (Gerätefehler): Steuerung C Einheit 1, Register 10\u201337"},
        {"refused connection", same, [](SimulatedPlant& p) { p.sim->kill(); }, false, "en",
         "No connection (connection refused): controller C unit 1"},
        {"a register beyond the controller's",
         [](std::string m) { return withLine(m, "b1 = 0 int16", "b1 = 65535 int16"); }, nullptr, false, "de",
         "Abgelehnt, Ausnahme 2 (unzulässige Adresse): Steuerung C Einheit 1, Register 65535; "
         "bereits geschrieben: Register 10\u201337"},
    };
    // The station log, as corvel-hmi writes it.
    StationLog stationLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plant = std::make_unique<SimulatedPlant>();
        // Polls far apart: the component's own calls meet the fault.
        std::string mapping = withLine(c.mapping(planMapping(plant->sim->port())), "poll = 20", "poll = 60000");
        start(false, mapping);
        if (c.language != "de") {
            ASSERT_EQ(event({{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", c.language}}).status, 200);
        }
        // The start's message, or key 10's writes.
        std::vector<Dialog> shown = startupDialogs;
        json shownJson = startupJson;
        if (!c.atStart) {
            if (c.fault) c.fault(*plant);
            ASSERT_EQ(station->call({{"method", "WerteSchreiben"}}).status, 200);
            shown = station->dialogs().open();
            shownJson = station->screen().body["dialogs"];
        }
        const std::string message = "'Global.xls' " + station->language().text("Standard.1000");
        auto it = std::find_if(shown.begin(), shown.end(), [&](const Dialog& d) { return d.text == message; });
        ASSERT_NE(it, shown.end()) << "no data-server message";
        size_t at = static_cast<size_t>(it - shown.begin());
        std::string expected = c.reason;
        expected.replace(expected.find('C'), 1, controller());
        EXPECT_EQ(it->reason, expected);
        EXPECT_EQ(shownJson.at(at).value("text", ""), message);
        EXPECT_EQ(shownJson.at(at).value("reason", ""), expected);

        std::ifstream log(folder.path() / "Corvel.log");
        std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(logged.find("Modbus controller " + controller() + " unit 1"), std::string::npos) << logged;
        std::vector<std::string> lines = stationLog.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("failed: Modbus controller " + controller() + " unit 1") != std::string::npos;
        })) << "no failure in the station log";
        std::filesystem::remove(dataserver::temporaryFileOf(plant->table));
        station.reset();
        dataServers.reset();
        plant.reset();
        std::filesystem::remove(folder.path() / "Corvel.log");
    }
}

// The header data of the panel follow the controller within 2 s of its going
// away, coming back and refusing, whether the component keeps its first
// take-over (time input allowed) or not; a steady link sends nothing.
TEST_F(ModbusStation, TheLinkReachesTheDisplaysWhenItChangesInBothTimeInputModes) {
    for (bool timeInputAllowed : {false, true}) {
        SCOPED_TRACE(timeInputAllowed ? "time input allowed" : "time input not allowed");
        plant = std::make_unique<SimulatedPlant>();
        start(timeInputAllowed, planMapping(plant->sim->port()));
        pumpFor(1s);
        EXPECT_TRUE(sent.empty()) << sent.size() << " messages in a steady second, the first " << sent.front().dump();

        json health = station->health().body;
        EXPECT_EQ(health["link"]["status"], "connected");
        EXPECT_EQ(health["link"]["controller"], controller());
        EXPECT_EQ(health["link"]["text"], "verbunden");
        EXPECT_EQ(health["link"]["reason"], nullptr);
        ASSERT_EQ(health["links"].size(), 2u) << health["links"].dump();  // the controller and the table
        EXPECT_EQ(health["links"][0], health["link"]);
        EXPECT_EQ(health["links"][1]["backend"], "embedded");

        plant->sim->kill();
        ASSERT_TRUE(pumpUntil([&] { return lastSentLink().value("status", "") == "unreachable"; }, 2s));
        json link = lastSentLink();
        EXPECT_EQ(link["text"], "nicht erreichbar seit " + link["since"].get<std::string>());
        // A poll under way when it went meets a reset connection; one after it, a refused one.
        EXPECT_TRUE(link["kind"] == "unreachable" || link["kind"] == "lost") << link.dump();
        EXPECT_EQ(station->screen().body["link"], link);
        EXPECT_EQ(station->health().body["link"], link);
        // In the panel's language.
        ASSERT_EQ(event({{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "en"}}).status, 200);
        EXPECT_EQ(lastSentLink()["text"], "not reachable since " + link["since"].get<std::string>());

        sent.clear();
        plant->restart();
        ASSERT_TRUE(pumpUntil([&] { return lastSentLink().value("status", "") == "connected"; }, 2s));
        plant->sim->command("fault busy", "fault busy");
        ASSERT_TRUE(pumpUntil([&] { return lastSentLink().value("status", "") == "refusing"; }, 2s));
        link = lastSentLink();
        // The first request the controller refuses: the release flag's register, which the
        // station polls with the plan.
        EXPECT_EQ(link["reason"], "Refused, exception 6 (server busy): controller " + controller() +
                                      " unit 1, register 1")
            << link.dump();
        EXPECT_EQ(link["text"], "refusing: " + link["reason"].get<std::string>());

        station.reset();
        dataServers.reset();
        plant.reset();
    }
}

// However many panels and plant instances show machine 1, its controller
// gets the polls of one: they all share them.
TEST_F(ModbusStation, PanelsAndThePlantOverviewShareTheControllersPolls) {
    plant = std::make_unique<SimulatedPlant>();
    start(false, planMapping(plant->sim->port()));
    plant->sim->command("trace on", "trace on");
    const std::string poll = "function 3 registers 10-37";
    auto pollsPerSecond = [&] {
        size_t from = plant->sim->lines().size();
        std::vector<corvel::testing::PlcSim::Traced> polls;
        EXPECT_TRUE(pumpUntil([&] { return (polls = plant->sim->traced(poll, from)).size() >= 20; }, 5s));
        return polls.size() < 2 ? 0.0 : static_cast<double>(polls.size() - 1) * 1000.0 / (polls.back().ms - polls.front().ms);
    };
    double one = pollsPerSecond();
    for (int k = 0; k < 5; ++k) ASSERT_EQ(station->openPanel("127.0.0.1").status, 200);
    station->plant().start();
    double many = pollsPerSecond();
    EXPECT_GT(one, 0);
    EXPECT_LT(many, 2 * one) << one << " polls per second with one panel, " << many << " with six and the overview";
    station.reset();
    dataServers.reset();
    EXPECT_TRUE(plant->sim->waitForQuiet(300ms)) << "still polled after the station ended";
}

// A component's creation takes the release flag from its machine's shared poll:
// however many panels and plant instances are made, the controller is asked for
// the flag only with the plan, once per poll, never by a creation of its own.
TEST_F(ModbusStation, CreationsTakeTheReleaseFlagFromTheSharedPoll) {
    plant = std::make_unique<SimulatedPlant>();
    plant->sim->send("set M01_pp!b11 1");  // the controller releases input
    plant->sim->command("trace on", "trace on");
    start(false, planMapping(plant->sim->port()));
    size_t from = plant->sim->lines().size();
    for (int k = 0; k < 5; ++k) ASSERT_EQ(station->openPanel("127.0.0.1").status, 200);
    station->plant().start();
    const std::string flag = "function 3 register 1", plan = "function 3 registers 10-37";
    ASSERT_TRUE(pumpUntil([&] { return plant->sim->traced(plan, from).size() >= 20; }, 5s));
    size_t flags = plant->sim->traced(flag, from).size(), plans = plant->sim->traced(plan, from).size();
    EXPECT_LE(flags, plans + 1) << flags << " reads of the flag, " << plans << " polls";
    EXPECT_GE(flags + 1, plans) << flags << " reads of the flag, " << plans << " polls";
    EXPECT_TRUE(station->component().controllerInputEnabled);
    for (int number = 2; number <= 6; ++number)
        EXPECT_TRUE(station->panelByNumber(number)->component().controllerInputEnabled) << "panel " << number;
}

// Another client's change while key 10's first block write is held at the
// controller: the next block is compared again before it goes out, so the
// change stays and key 10 asks, saying what is written already.
TEST_F(ModbusStation, KeyTenKeepsAChangeMadeWhileItsFirstBlockWriteIsHeld) {
    plant = std::make_unique<SimulatedPlant>();
    plant->sim->send("set M01_pp!b11 1");  // the controller releases input
    start(true, withLine(planMapping(plant->sim->port()), "poll = 20", "poll = 60000"));
    ASSERT_EQ(event({{"control", "Stunden"}, {"index", 5}, {"event", "MouseDown"}}).status, 200);
    station->component().Pseudo.set(Prop::LowerLimit, Variant("0"));
    station->component().Pseudo.set(Prop::UpperLimit, Variant("23"));
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 8}}).status, 200);
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    ASSERT_TRUE(station->component().changesPending);

    plant->sim->command("fault hold-writes", "fault hold-writes");
    bool held = false;
    std::thread elsewhere([&] {
        held = !plant->sim->waitForLine("holding unit 1 function 16").empty();
        if (held) plant->sim->send("set M01_pp!e34 1");  // Saturday shift 4 switched on elsewhere
        plant->sim->send("fault none");
    });
    Reply written = event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}});
    elsewhere.join();
    ASSERT_TRUE(held) << plant->sim->transcript();
    ASSERT_EQ(written.status, 200);

    const auto controllerValue = [&](const std::string& cell) {
        return dataserver::controllerLinksOf(*dataServers)->readCurrent("M01_pp!" + cell, 0).at(0).array().at(0, 0).toDouble();
    };
    EXPECT_DOUBLE_EQ(controllerValue("e34"), 1) << "the other client's change stays";
    EXPECT_DOUBLE_EQ(controllerValue("b20"), 8.0 / 24) << "the start times went out before it";
    EXPECT_TRUE(station->component().changesPending);
    const json dialogs = station->screen().body["dialogs"];
    json question;
    for (const auto& d : dialogs)
        if (d.value("name", "") == "writeConflict") question = d;
    ASSERT_FALSE(question.is_null()) << dialogs.dump();
    EXPECT_EQ(question["lines"], json({"Samstag 4. Schicht Ein/Aus: Steuerung Ein, hier Aus",
                                       "Bereits geschrieben: Beginnzeiten"}));
}

// A loopback port that takes connections and never answers: a controller that hangs.
class SilentPort {
public:
    SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// Machine 2's controller hangs (its time-out far off): the plant overview is
// answered at once with that machine waiting for its controller, a panel of
// machine 1 is served meanwhile, and a panel that goes to machine 2 is made
// without waiting either: no creation waits on a controller for the release flag.
TEST_F(ModbusStation, AHungControllerHoldsUpNeitherThePlantOverviewNorAnyPanel) {
    SilentPort hung;
    plant = std::make_unique<SimulatedPlant>();
    plant->sim->send("set M01_pp!b11 1");  // machine 1's controller releases input
    plant->sim->command("trace on", "trace on");
    start(true, planMapping(plant->sim->port()) + "[M02]\naddress = 127.0.0.1\nport = " + std::to_string(hung.port()) +
                     "\nunit = 1\npoll = 20\ntimeout = 60000\nbackoff = 100\nb1 = 0 int16\nb11 = 1 switch\n"
                     "b19-e25 = 10 time\nb28-e34 = 40 switch\ng12-j18 = 100 float32\n");
    ASSERT_TRUE(station->component().controllerInputEnabled);
    json machines = station->plant().overview()["machines"];
    ASSERT_EQ(machines.size(), 2u);
    EXPECT_EQ(machines[1]["waiting"], true);
    EXPECT_EQ(machines[1]["link"]["status"], "unknown") << "the overview waited for the controller's time-out";
    EXPECT_EQ(machines[1]["plan"]["valid"], false);
    ASSERT_TRUE(pumpUntil([&] { return station->plant().overview()["machines"][0]["waiting"] == false; }));
    EXPECT_EQ(station->plant().overview()["machines"][0]["plan"]["valid"], true);

    ASSERT_EQ(event({{"control", "Stunden"}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
    EXPECT_TRUE(station->component().Eingabemaske.get(Prop::Active).toBool()) << "machine 1 is served";

    Reply opened = station->openPanel("127.0.0.1");
    ASSERT_EQ(opened.status, 200);
    Panel& second = *station->panelFor(opened.body.value("panel", std::string()));
    Reply switched;
    station->event(second, {{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 9}}, "127.0.0.1",
                   [&](Reply r) { switched = std::move(r); }, true);
    ASSERT_EQ(switched.status, 200);
    EXPECT_EQ(second.machine(), 2);
    EXPECT_FALSE(second.component().controllerInputEnabled) << "no release before the controller tells one";
    EXPECT_EQ(station->health(second).body["link"]["status"], "unknown") << "made before the controller's time-out";
}

// The embedded table's file errors are its link's: refusing with the reason
// while its file cannot be written, connected again once it can.
TEST_F(StationTest, TheEmbeddedTableReportsItsFileErrorsAsItsLink) {
    start();
    json link = screen()["link"];
    EXPECT_EQ(link["status"], "connected");
    EXPECT_EQ(link["backend"], "embedded");
    // Shown to browsers by its place in the project (the log names the whole path).
    const std::string shown = "<project>/" + station->project().settings.controllerFile;
    EXPECT_EQ(link["controller"], shown);

    const std::string blocker = dataserver::temporaryFileOf(table->path());
    std::filesystem::create_directory(blocker);
    EXPECT_EQ(station->writeController({{"item", "M01_pp!b1"}, {"values", {7}}}).status, 500);
    loop.deliver();
    json refusing;
    for (const auto& m : sent)
        if (m.contains("link")) refusing = m["link"];
    ASSERT_TRUE(refusing.is_object()) << "no link in the diffs";
    EXPECT_EQ(refusing["status"], "refusing");
    EXPECT_EQ(refusing["kind"], "file");
    EXPECT_EQ(refusing["reason"].get<std::string>().rfind("Dateifehler", 0), 0u) << refusing.dump();
    EXPECT_NE(refusing["reason"].get<std::string>().find("Steuerungstabelle " + shown), std::string::npos);
    EXPECT_EQ(station->health().body["link"], refusing);

    std::filesystem::remove(blocker);
    sent.clear();
    EXPECT_EQ(station->writeController({{"item", "M01_pp!b1"}, {"values", {8}}}).status, 200);
    loop.deliver();
    ASSERT_FALSE(sent.empty());
    json back;
    for (const auto& m : sent)
        if (m.contains("link")) back = m["link"];
    EXPECT_EQ(back.value("status", ""), "connected");
}

}  // namespace
}  // namespace corvel::host::testing
