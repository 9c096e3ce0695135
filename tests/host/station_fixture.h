// A station on a project folder of its own, driven without sockets: a manual
// UI loop with a virtual clock, the real Linux layers and the embedded
// controller table, and every message for the displays captured.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "dataserver/embedded.h"
#include "dataserver/table.h"
#include "host/station/login.h"
#include "host/station/station.h"
#include "host/station/tablecells.h"
#include "persistence/sqlite/sqlite_presets.h"
#include "platform/linux/environment.h"
#include "platform/linux/scratch_folder.h"
#include "platform/testkit/plant_project.h"

namespace corvel::host::testing {

using nlohmann::json;
using std::chrono::milliseconds;

// Timers run on a virtual clock that only advance() moves.
class ManualLoop : public UiLoop {
public:
    std::unique_ptr<UiTimer> makeTimer() override;
    // Moves the clock on by d, firing due timers in the order of their deadlines;
    // posted work runs as the real loop would run it.
    void advance(milliseconds d);
    // Runs posted work the way the real loop does when woken.
    void deliver() { runWoken(); }
    milliseconds now{0};
    std::vector<milliseconds> firings;

protected:
    void wake() override {}

private:
    friend class ManualTimer;
    struct Armed {
        milliseconds deadline;
        std::function<void()> expired;
    };
    std::map<const void*, Armed> armed_;
};

class ManualTimer : public UiTimer {
public:
    explicit ManualTimer(ManualLoop& loop) : loop_(loop) {}
    ~ManualTimer() override { cancel(); }
    void start(milliseconds after, std::function<void()> expired) override {
        loop_.armed_[this] = {loop_.now + after, std::move(expired)};
    }
    void cancel() override { loop_.armed_.erase(this); }

private:
    ManualLoop& loop_;
};

inline std::unique_ptr<UiTimer> ManualLoop::makeTimer() { return std::make_unique<ManualTimer>(*this); }

inline void ManualLoop::advance(milliseconds d) {
    milliseconds target = now + d;
    for (;;) {
        auto next = armed_.end();
        for (auto it = armed_.begin(); it != armed_.end(); ++it)
            if (it->second.deadline <= target && (next == armed_.end() || it->second.deadline < next->second.deadline))
                next = it;
        if (next == armed_.end()) break;
        now = next->second.deadline;
        auto expired = std::move(next->second.expired);
        armed_.erase(next);
        firings.push_back(now);
        expired();
        deliver();
    }
    now = target;
    deliver();
}

// The smallest GIF there is: one transparent pixel.
inline std::string tinyGif() {
    static const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                          0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                          0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline const std::string shiftLeaderPin = "2468";

// The users entry of an operator with a PIN (few iterations: tests only).
inline json userEntry(const std::string& name, int level, const std::string& pin) {
    std::vector<unsigned char> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto toHex = [](const std::vector<unsigned char>& b) {
        static const char* d = "0123456789abcdef";
        std::string s;
        for (unsigned char c : b) s += {d[c >> 4], d[c & 15]};
        return s;
    };
    return {{"name", name}, {"level", level}, {"salt", toHex(salt)}, {"iterations", 1000},
            {"hash", toHex(pinHash(pin, salt, 1000))}};
}

inline json demoVariables() {
    return {{hostvar::currentMachine, 1},
            {hostvar::machineCount, 2},
            {hostvar::machineName(1), "Presse1"},
            {hostvar::machineName(2), "Presse2"},
            {hostvar::timeInputAllowed, true},
            {hostvar::accessLevel, 3},
            {hostvar::resolution, 1280},
            {hostvar::rightToLeft, false}};
}

// The demo presets of the source tree as the project's preset database.
inline void writeDemoPresets(const ScratchFolder& f) {
    testkit::createPresetDatabase(f.path() / componentFileName / (std::string(componentFileName) + ".mdb"));
}

// Two machines, access level 3, German and English; footer keys 3 and 9 offered.
inline void writeDemoProject(const ScratchFolder& f) {
    f.write("host/station.json",
            json{{"startPage", "/start.html"},
                 {"languages", {"de", "en"}},
                 {"language", "de"},
                 {"users", {userEntry("Schichtleiter", 5, shiftLeaderPin)}}}
                .dump());
    f.write("host/texts.json", json{{"@Corvel.0", {{"de", "Schichtplan"}, {"en", "Shift plan"}}},
                                    {"Standard.1110", {{"de", "Übernehmen"}, {"en", "Accept"}}}}
                                   .dump());
    f.write("host/variables.json", demoVariables().dump());
    f.write("drives/C/VelmoDCS/VDcs.ini", "[M01]\nTopic=M01\n[M02]\nTopic=M02\n");
    f.write("Corvel/Corvel.ini",
            "[Footer]\nF3=Standard\\F_Passwort_\nF9=Standard\\F_machine_1280.gif\n"
            "[Machine1]\nF3=TRUE\nF9=TRUE\n[Machine2]\nF3=TRUE\nF9=TRUE\n");
    for (const char* picture : {"Standard/OK_small_1280.gif", "Standard/ESC_small_1280.gif",
                                "Standard/empty_1280.gif", "Standard/F_Exit_1280.gif",
                                "Standard/F_Passwort_3_1280.gif", "Standard/F_Passwort_5_1280.gif"})
        f.write(picture, tinyGif());
    f.write("Standard/OK.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    writeDemoPresets(f);
}

// What the station logs while this lives, as corvel-hmi's log has it.
class StationLog {
public:
    StationLog() { spdlog::default_logger()->sinks().push_back(sink_); }
    ~StationLog() { std::erase(spdlog::default_logger()->sinks(), sink_); }
    StationLog(const StationLog&) = delete;
    StationLog& operator=(const StationLog&) = delete;
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    std::string text() const {
        std::string all;
        for (const std::string& line : lines()) all += line;
        return all;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(400);
};

class StationTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    ManualLoop loop;
    std::shared_ptr<dataserver::ControllerTable> table;
    std::unique_ptr<dataserver::EmbeddedDataServerFactory> dataServers;
    // When set, the station gets the factory it makes around the embedded one
    // (a controller that behaves otherwise on the wire).
    std::function<std::unique_ptr<DataServerFactory>(dataserver::EmbeddedDataServerFactory&)> wrapDataServers;
    std::unique_ptr<DataServerFactory> wrappedDataServers;
    std::unique_ptr<TableCells> cells;
    std::unique_ptr<Station> station;
    std::vector<json> sent;
    std::vector<std::string> startupMessages;
    SqlitePresetEngine presets;
    // Called with the station made, before it starts (a clock of its own set).
    std::function<void(Station&)> beforeStart;

    void SetUp() override { writeDemoProject(folder); }

    // Loads the project folder and starts the station as corvel-hmi does, on
    // the manual loop unless another one is given, on the embedded controller
    // table unless other data servers are given.
    Station& start(UiLoop* ui = nullptr, DataServerFactory* servers = nullptr) {
        UiLoop& uiLoop = ui ? *ui : loop;
        Project project = loadProject(folder.path());
        LinuxSettings layers;
        layers.projectDir = project.root;
        layers.ownFileName = project.settings.ocxName;
        Environment env = makeLinuxEnvironment(layers);
        table = openControllerTable(project, [&uiLoop](std::function<void()> job) { uiLoop.post(std::move(job)); });
        // The controller releases input at the HMI (its release cell), as the demo controller does.
        if (table->values("M01_pp!b11").at(0).isEmpty()) table->setCells("M01_pp!b11", {Variant(1.0)});
        dataServers = std::make_unique<dataserver::EmbeddedDataServerFactory>(table);
        env.dataServers = servers ? servers : dataServers.get();
        if (!servers && wrapDataServers) {
            wrappedDataServers = wrapDataServers(*dataServers);
            env.dataServers = wrappedDataServers.get();
        }
        env.database = &presets;
        cells = std::make_unique<TableCells>(*table);
        station = std::make_unique<Station>(std::move(project), std::move(env), uiLoop, cells.get());
        station->setBroadcast([this](const std::string& m) { sent.push_back(json::parse(m)); });
        if (beforeStart) beforeStart(*station);
        station->start();
        loop.deliver();
        // The operator acknowledges what the start showed.
        startupMessages.clear();
        for (const auto& d : std::vector<Dialog>(station->dialogs().open())) {
            startupMessages.push_back(d.text);
            station->dialogs().close(d.id);
        }
        station->flush();
        sent.clear();
        return *station;
    }

    Corvel& component() { return station->component(); }
    static bool storedActive(const Widget& w) { return w.get(Prop::Active).toBool(); }
    Reply event(const json& body) { return station->event(body); }
    json screen() { return station->screen().body; }

    // The props of one control in the current screen.
    json props(const std::string& name, int index = 0) {
        json all = screen();
        for (const auto& c : all["controls"])
            if (c["name"] == name && c["index"] == index) return c["props"];
        ADD_FAILURE() << "no control " << name << "(" << index << ")";
        return json::object();
    }

    // The props of a control in the diffs sent since the last clear, merged.
    json diffed(const std::string& name, int index = 0) {
        json merged = json::object();
        for (const auto& m : sent)
            if (m["type"] == "diff")
                for (const auto& c : m["controls"])
                    if (c["name"] == name && c["index"] == index) merged.update(c["props"]);
        return merged;
    }

    // Opens the keypad with a press on an hour; the limits stand in for those of a preset.
    void openKeypad(int cell, const std::string& lower, const std::string& upper) {
        ASSERT_EQ(event({{"control", "Stunden"}, {"index", cell}, {"event", "MouseDown"}}).status, 200);
        ASSERT_TRUE(storedActive(component().Eingabemaske)) << "the press opened no input mask";
        component().Pseudo.set(Prop::LowerLimit, Variant(lower));
        component().Pseudo.set(Prop::UpperLimit, Variant(upper));
        station->flush();
        sent.clear();
    }
};

}  // namespace corvel::host::testing
