// The plant overview against the plan screens themselves: for a machine with a
// clean plan, one whose plan has a fault and one whose controller is away, the
// running shift and the plan state of GET /api/plant are what the machine's own
// screen shows on a panel. A steady overview sends its watchers nothing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "audit/store.h"
#include "dataserver/modbus/factory.h"
#include "host/net/api.h"
#include "host/plant/plant.h"
#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

// Wednesday 23 December 2026, 23:00: the night shift runs.
class FixedClock : public Clock {
public:
    Date now() override { return Date{46379.0 + 23.0 / 24.0}; }
};

// A loopback port that refuses connections: bound, never listening.
class ClosedPort {
public:
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class PlantTest : public StationTest {
protected:
    FixedClock clock;
    ClosedPort away;
    std::unique_ptr<DataServerFactory> servers;
    std::map<int, size_t> bytes;  // sent to the displays, by panel

    // Three machines with the demo controller's plans; machine 2's Monday has its
    // second shift at 02:24, before its first; machine 3's controller (Modbus) is away.
    void SetUp() override {
        StationTest::SetUp();
        json variables = demoVariables();
        variables[hostvar::machineCount] = 3;
        variables[hostvar::machineName(3)] = "Presse3";
        folder.write("host/variables.json", variables.dump());
        folder.write("drives/C/VelmoDCS/VDcs.ini", "[M01]\nTopic=M01\n[M02]\nTopic=M02\n[M03]\nTopic=M03\n");
        folder.write("Corvel/Corvel.ini",
                     "[Footer]\nF3=Standard\\F_Passwort_\nF9=Standard\\F_machine_1280.gif\n"
                     "[Machine1]\nF3=TRUE\nF9=TRUE\n[Machine2]\nF3=TRUE\nF9=TRUE\n[Machine3]\nF3=TRUE\nF9=TRUE\n");
        std::ifstream in(std::filesystem::path(std::getenv("CORVEL_SOURCE_DIR")) / "demo/controller/plan.json");
        json plans = json::parse(in);
        plans["topics"]["M02"]["c20"] = {{"date", 0.1}};
        plans["topics"].erase("M03");
        folder.write("controller/plan.json", plans.dump());
        folder.write("host/modbus.ini", "[M03]\naddress = 127.0.0.1\nport = " + std::to_string(away.port()) +
                                            "\nunit = 1\npoll = 50\ntimeout = 200\nbackoff = 100\n"
                                            "b1 = 0 int16\nb11 = 1 switch\nb19-e25 = 10 time\nb28-e34 = 40 switch\n"
                                            "g21-j27 = 100 float32\n");
    }

    // As corvel-hmi starts it with the Modbus back end: the topics outside the
    // mapping in the embedded table.
    Station& startPlant() {
        Project project = loadProject(folder.path());
        LinuxSettings layers;
        layers.projectDir = project.root;
        layers.ownFileName = project.settings.ocxName;
        Environment env = makeLinuxEnvironment(layers);
        env.clock = &clock;
        auto post = [this](std::function<void()> job) { loop.post(std::move(job)); };
        table = openControllerTable(project, post);
        servers = dataserver::makeDataServerFactory(
            {"modbus", table, (project.root / project.settings.modbusMapping).string(), nullptr}, post);
        env.dataServers = servers.get();
        env.database = &presets;
        cells = std::make_unique<TableCells>(*table);
        station = std::make_unique<Station>(std::move(project), std::move(env), loop, cells.get());
        station->setPanelBroadcast([this](int panel, const std::string& m) {
            bytes[panel] += m.size();
            if (panel == station->localPanel().number) sent.push_back(json::parse(m));
        });
        station->start();
        loop.advance(milliseconds(1000));
        for (const auto& d : std::vector<Dialog>(station->dialogs().open())) station->dialogs().close(d.id);
        station->flush();
        sent.clear();
        bytes.clear();
        return *station;
    }

    json overview() { return station->plant().overview()["machines"]; }
    // The overview once every machine's controller has answered its instance's first
    // poll, or failed to: the instances never wait on a controller when they are made.
    json overviewAfterFirstPolls() {
        json machines = overview();
        for (int k = 0; k < 400 && std::any_of(machines.begin(), machines.end(), [](const json& m) {
                            return m["waiting"] == true || m["link"]["status"] == "unknown";
                        });
             ++k) {
            std::this_thread::sleep_for(milliseconds(5));
            loop.deliver();
            machines = overview();
        }
        return machines;
    }

    // The machine's plan screen on the local panel, as the panel's display gets it.
    json screenOf(int machine) {
        Reply r = station->plant().show(station->localPanel(), {{"machine", machine}});
        EXPECT_EQ(r.status, 200) << r.body.dump();
        loop.advance(milliseconds(1000));
        for (const auto& d : std::vector<Dialog>(station->dialogs().open())) station->dialogs().close(d.id);
        return screen();
    }
};

json propsIn(const json& screen, const std::string& name, int index = 0) {
    for (const auto& c : screen["controls"])
        if (c["name"] == name && c["index"] == index) return c["props"];
    return json::object();
}

// What the screen shows of the running shift and the plan check, in the overview's terms.
json shownRunning(const json& s) {
    if (!propsIn(s, "Shape", 1).value("visible", true)) return nullptr;
    for (int cell = 1; cell <= 28; ++cell) {
        if (propsIn(s, "DoppelPunkt", cell).value("backColor", -1) != colour::LightGreen) continue;
        auto at = [&](int k) {
            return propsIn(s, "Stunden", k)["text"].get<std::string>() + ":" +
                   propsIn(s, "Minuten", k)["text"].get<std::string>();
        };
        return {{"day", (cell - 1) / 4 + 1}, {"shift", (cell - 1) % 4 + 1}, {"start", at(cell)},
                {"end", at(cell % 28 + 1)}, {"target", propsIn(s, "Ziel", cell)["text"]}};
    }
    return nullptr;
}

json shownCheck(const json& s) {
    json fault = propsIn(s, "FehlerText");
    return fault.value("visible", false) ? fault["text"] : json("");
}

TEST_F(PlantTest, RunningShiftAndPlanStateAreWhatEachMachinesScreenShows) {
    startPlant();
    json machines = overviewAfterFirstPolls();
    ASSERT_EQ(machines.size(), 3u);
    std::vector<json> screens = {screenOf(1), screenOf(2), screenOf(3)};
    for (int m = 1; m <= 3; ++m) {
        SCOPED_TRACE("machine " + std::to_string(m));
        const json& e = machines[m - 1];
        const json& s = screens[m - 1];
        EXPECT_EQ(e["machine"], m);
        json running = e["running"];
        if (running.is_object()) {
            running.erase("on");
            running["target"] = running["target"].is_string() ? running["target"] : json(running["target"].dump());
        }
        EXPECT_EQ(running, shownRunning(s));
        EXPECT_EQ(e["plan"]["valid"] ? e["plan"]["message"] : json(""), shownCheck(s));
    }

    // Clean, running its night shift: Wednesday, shift 3, 22:00 to Thursday's 06:00.
    EXPECT_EQ(machines[0]["name"], "Presse1");
    EXPECT_EQ(machines[0]["plan"], (json{{"clean", true}, {"valid", true}, {"message", ""}}));
    EXPECT_EQ(machines[0]["running"],
              (json{{"day", 4}, {"shift", 3}, {"start", "22:00"}, {"end", "06:00"}, {"target", 800}, {"on", true}}));
    EXPECT_EQ(machines[0]["link"]["status"], "connected");
    // The fault: the check's first message, as the screen's message line shows it.
    EXPECT_EQ(machines[1]["plan"]["clean"], false);
    EXPECT_FALSE(machines[1]["plan"]["message"].get<std::string>().empty());
    EXPECT_NE(shownCheck(screens[1]), "");
    // The same fault in the station's words, in each station language (the overview speaks its panel's).
    EXPECT_EQ(machines[1]["plan"]["fault"]["text"],
              (json{{"de", "Montag 1. Schicht beginnt nach der 2. Schicht."}, {"en", "Monday Shift 1 starts after Shift 2."}}));
    EXPECT_EQ(machines[1]["plan"]["fault"]["advice"]["en"], "Change a start time.");
    // Away: no plan to check and no running shift, the link says why.
    EXPECT_EQ(machines[2]["link"]["status"], "unreachable");
    EXPECT_EQ(machines[2]["link"]["text"]["en"].get<std::string>().rfind("not reachable since ", 0), 0u);
    EXPECT_EQ(machines[2]["running"], nullptr);
    EXPECT_EQ(machines[2]["plan"]["clean"], false);
    EXPECT_EQ(machines[2]["plan"], (json{{"clean", false}, {"valid", false}, {"message", nullptr}}));
    for (const json& e : machines) {
        EXPECT_EQ(e["pending"], false);
        EXPECT_EQ(e["authority"], nullptr);
        EXPECT_EQ(e["lastChange"], nullptr);  // nothing on the trail yet
    }
}

TEST_F(PlantTest, AWatcherGetsTheOverviewOnceThenOnlyWhatChanged) {
    startPlant();
    Panel& watcher = station->localPanel();
    json first = json::parse(station->plant().watch(watcher));
    EXPECT_EQ(first["type"], "plant");
    EXPECT_EQ(first["machines"].size(), 3u);

    // Steady: seconds of ticks of every instance and panel send nothing at all.
    for (int i = 0; i < 5; ++i) loop.advance(milliseconds(1000));
    EXPECT_EQ(bytes[watcher.number], 0u);

    // Another panel opens an input on machine 2: it holds the machine; only machine 2 is sent.
    Reply opened = station->openPanel("127.0.0.1");
    Panel* other = station->panelFor(opened.body["panel"].get<std::string>());
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(station->plant().show(*other, {{"machine", 2}}).status, 200);
    sent.clear();
    bool answered = false;
    station->event(*other, {{"control", "Stunden"}, {"index", 5}, {"event", "MouseDown"}}, "",
                   [&](Reply r) { answered = r.status == 200; }, true);
    ASSERT_TRUE(answered);
    loop.deliver();
    std::vector<json> plant;
    for (const json& m : sent)
        if (m["type"] == "plant") plant.push_back(m);
    ASSERT_EQ(plant.size(), 1u);
    ASSERT_EQ(plant[0]["machines"].size(), 1u);
    EXPECT_EQ(plant[0]["machines"][0]["machine"], 2);
    EXPECT_EQ(plant[0]["machines"][0]["authority"], "Panel 2");
    EXPECT_EQ(plant[0]["machines"][0]["pending"], false) << "an input open, nothing changed yet";

    // The panel with the open input cannot be sent to another machine from the overview.
    Reply refused = station->plant().show(*other, {{"machine", 1}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["code"], "input-open");
    EXPECT_EQ(other->machine(), 2);

    // A new display of the panel shows its plan again: it is no longer sent the overview.
    station->displayConnected(watcher, true);
    bytes.clear();
    station->event(*other, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}, "", [](Reply) {}, true);
    loop.advance(milliseconds(2000));
    EXPECT_EQ(bytes[watcher.number], 0u);
}

TEST_F(PlantTest, APlanChangedInTheControllerIsShownAtOnce) {
    startPlant();
    ASSERT_EQ(overview()[0]["plan"]["clean"], true);
    // A panel would ask its operator first (time input is allowed); the overview has nobody to ask.
    cells->write("M01_pp!c20", {Variant(Date{0.1})});
    loop.advance(milliseconds(1000));
    json m = overview()[0];
    EXPECT_EQ(m["plan"]["clean"], false);
    // As a plan screen made now shows it.
    Panel* fresh = station->panelFor(station->openPanel("127.0.0.1").body["panel"].get<std::string>());
    ASSERT_NE(fresh, nullptr);
    loop.deliver();
    EXPECT_EQ(m["plan"]["message"], shownCheck(station->screen(*fresh).body));
    EXPECT_NE(m["plan"]["message"], "");
}

TEST_F(PlantTest, TheLastChangeComesFromTheAuditTrail) {
    {
        audit::AuditStore store((folder.path() / "Corvel" / "audit.sqlite").string());
        store.beginWrite({"Panel 1", "127.0.0.1", "Schichtleiter", 5}, 1, {{5, "start", "06:00", "07:00"}})
            .readBack(true);
        store.login({"Panel 1", "127.0.0.1", "Schichtleiter", 5});
        store.changedElsewhere(2, {{1, "target", "0", "10"}});
    }
    startPlant();
    json machines = overview();
    EXPECT_EQ(machines[0]["lastChange"]["who"], "Schichtleiter");
    EXPECT_EQ(machines[0]["lastChange"]["kind"], "write_intent");
    EXPECT_FALSE(machines[0]["lastChange"]["when"].get<std::string>().empty());
    EXPECT_EQ(machines[1]["lastChange"]["kind"], "changed_elsewhere");
    EXPECT_EQ(machines[2]["lastChange"], nullptr);
}

// Each write of a machine's plan is the overview's last change at once, however the
// overview keeps what it read of the trail before.
TEST_F(PlantTest, TheLastChangeFollowsEachNewWrite) {
    startPlant();
    Panel& local = station->localPanel();
    auto at = [&](const json& body) {
        Reply out;
        station->event(local, body, "", [&](Reply r) { out = std::move(r); }, true);
        return out;
    };
    auto write = [&](int hour) {
        ASSERT_EQ(at({{"control", "Stunden"}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
        local.component().Pseudo.set(Prop::LowerLimit, Variant("0"));
        local.component().Pseudo.set(Prop::UpperLimit, Variant("23"));
        ASSERT_EQ(at({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", hour}}).status, 200);
        ASSERT_EQ(at({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
        ASSERT_EQ(at({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}}).status, 200);
        loop.advance(milliseconds(1000));
    };
    EXPECT_EQ(overview()[0]["lastChange"], nullptr);
    write(15);
    EXPECT_EQ(overview()[0]["lastChange"]["who"], "Panel 1");
    EXPECT_EQ(overview()[0]["lastChange"]["kind"], "write_intent");
    ASSERT_EQ(at({{"control", "Login"}, {"pin", shiftLeaderPin}}).status, 200);
    write(16);
    EXPECT_EQ(overview()[0]["lastChange"]["who"], "Schichtleiter") << "the newer write, not the one read before";
}

TEST_F(PlantTest, RoutesOfTheOverviewAndThePrintPage) {
    startPlant();
    const char* root = std::getenv("CORVEL_SOURCE_DIR");
    Api api(*station, std::filesystem::path(root) / "web");
    auto get = [&](const std::string& target) { return api.handle({"GET", target, "", "", "", std::nullopt, "", ""}); };
    HttpResponse all = get("/api/plant");
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(json::parse(all.body)["machines"].size(), 3u);
    HttpResponse screen = get("/api/plant/screen?machine=2");
    EXPECT_EQ(screen.status, 200);
    EXPECT_EQ(json::parse(screen.body)["machine"]["machine"], 2);
    EXPECT_FALSE(json::parse(screen.body)["controls"].empty());
    struct Case {
        std::string target;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"/api/plant/screen?machine=3", 200},
                                           {"/print?machine=3", 200},
                                           {"/api/plant/screen?machine=4", 404},
                                           {"/api/plant/screen", 400},
                                           {"/print?machine=1", 200},
                                           {"/print", 400},
                                           {"/print?machine=1x", 400},
                                           {"/print?machine=4", 404},
                                           {"/plant", 200}}) {
        EXPECT_EQ(get(c.target).status, c.status) << c.target;
    }
    EXPECT_NE(get("/print?machine=4").body.find("This plant has no machine 4."), std::string::npos);
    // In the language the address asks for; in both where nobody asks.
    struct Words {
        std::string target;
        bool german, english;
    };
    for (const Words& w : std::vector<Words>{{"/print?machine=4", true, true},
                                            {"/print?machine=4&lang=de", true, false},
                                            {"/print?machine=4&lang=en", false, true},
                                            {"/print?lang=en", false, true}}) {
        std::string body = get(w.target).body;
        EXPECT_EQ(body.find("Kein Plan zum Drucken") != std::string::npos, w.german) << w.target;
        EXPECT_EQ(body.find("No plan to print") != std::string::npos, w.english) << w.target;
        EXPECT_EQ(body.find("Anlagenübersicht") != std::string::npos, w.german) << w.target;
    }
    // The instance's screen with its texts in the language asked for; the instance keeps its own.
    auto heading = [&](const std::string& target) { return propsIn(json::parse(get(target).body), "Überschrift")["text"]; };
    EXPECT_EQ(heading("/api/plant/screen?machine=1&lang=en"), "Shift plan");
    EXPECT_EQ(heading("/api/plant/screen?machine=1"), "Schichtplan");
    EXPECT_EQ(heading("/api/plant/screen?machine=1&lang=fr"), "Schichtplan") << "a language the station has not";
    EXPECT_EQ(get("/plant").file->filename(), "plant.html");
    HttpResponse show = api.handle({"POST", "/api/plant/show", R"({"machine": 3})", "", "", std::nullopt, "", ""});
    EXPECT_EQ(show.status, 200);
    EXPECT_EQ(station->localPanel().machine(), 3);
    EXPECT_EQ(api.handle({"POST", "/api/plant/show", R"({"machine": 3})", "http://evil", "127.0.0.1", std::nullopt, "", ""}).status,
              403);
}

}  // namespace
}  // namespace corvel::host::testing
