// One station of a plant, started as corvel-hmi starts it from its settings:
// the shared store, the broker's publisher and the reader of the other stations.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dataserver/modbus/factory.h"
#include "host/plant/plant.h"
#include "host/plant/several_stations.h"
#include "host/station_fixture.h"

namespace corvel::host::testing {

using namespace std::chrono_literals;

// The demo controller's plans, input released at the HMI.
inline json demoPlans() {
    std::ifstream in(std::filesystem::path(std::getenv("CORVEL_SOURCE_DIR")) / "demo/controller/plan.json");
    return json::parse(in);
}

// Every wait here ends by then at the latest (a busy machine with two cores).
constexpr auto deadline = 20s;

// One station of the plant: its project folder, its UI loop, and what corvel-hmi
// makes around it from the settings (the store, the broker's reader).
struct PlantStation {
    ScratchFolder folder;
    ManualLoop loop;
    SqlitePresetEngine presets;
    std::shared_ptr<dataserver::ControllerTable> table;
    std::unique_ptr<DataServerFactory> servers;
    std::unique_ptr<Station> station;
    std::unique_ptr<mqtt::PlantReader> others;  // ends before it

    // settings: added to the demo project's; mapping: host/modbus.ini ("": the embedded table only).
    PlantStation(const json& settings, const std::string& mapping) {
        writeDemoProject(folder);
        json s = json::parse(std::ifstream(folder.path() / "host/station.json"));
        s.update(settings);
        folder.write("host/station.json", s.dump());
        if (!mapping.empty()) folder.write("host/modbus.ini", mapping);
        folder.write("controller/plan.json", demoPlans().dump());
        Project project = loadProject(folder.path());
        LinuxSettings layers;
        layers.projectDir = project.root;
        layers.ownFileName = project.settings.ocxName;
        Environment env = makeLinuxEnvironment(layers);
        auto post = [this](std::function<void()> job) { loop.post(std::move(job)); };
        table = openControllerTable(project, post);
        dataserver::DataServerConfig config;
        config.backend = mapping.empty() ? "embedded" : "modbus";
        config.table = table;
        config.modbusMapping = (project.root / "host/modbus.ini").string();
        servers = dataserver::makeDataServerFactory(config, post);
        env.dataServers = servers.get();
        env.database = &presets;
        station = std::make_unique<Station>(std::move(project), std::move(env), loop);
        others = joinPlant(*station, station->sharedStore(), loop, "http://127.0.0.1:8080/");
        station->start();
        // Connected, and the plan taken over.
        EXPECT_TRUE(until([&] { return station->component().initialDataLoaded; }));
        for (const auto& d : std::vector<Dialog>(station->dialogs().open())) station->dialogs().close(d.id);
    }
    ~PlantStation() {
        others.reset();
        station.reset();
    }

    // Runs posted work and the sweep as the UI thread does, until done; false when it did not hold in time.
    bool until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            loop.advance(50ms);
            station->sweep();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    Reply at(const json& body) {
        Reply out;
        station->event(station->localPanel(), body, "", [&](Reply r) { out = std::move(r); }, true);
        return out;
    }
    Reply press(int cell = 6) { return at({{"control", "Stunden"}, {"index", cell}, {"event", "MouseDown"}}); }
    // Hour `hour` into the cell, keypad closed, not yet written: the panel operates the machine.
    void enter(int cell, int hour) {
        ASSERT_EQ(press(cell).status, 200);
        Corvel& c = station->localPanel().component();
        c.Pseudo.set(Prop::LowerLimit, Variant("0"));
        c.Pseudo.set(Prop::UpperLimit, Variant("23"));
        Reply changed = at({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", hour}});
        ASSERT_EQ(changed.status, 200) << changed.body.dump();
        ASSERT_EQ(at({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    }
    Reply key10() { return at({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}}); }
    void write(int cell, int hour) {
        enter(cell, hour);
        ASSERT_EQ(key10().status, 200);
    }
    // The machine of another station in this station's overview ({} when it has none).
    json other(const std::string& at, int machine) {
        const json all = station->plant().overview();
        for (const json& e : all["others"])
            if (e["station"] == at && e["machine"] == machine) return e;
        return json::object();
    }
};

}  // namespace corvel::host::testing
