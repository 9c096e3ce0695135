// corvel-plc-sim on a free loopback port with the demo plant's mapping, holding
// the steady plan of machine 1 as the machine would have it, and the Modbus back
// end on it: on the simulator's own port, or on one in front of it (a proxy).
#pragma once

#include <signal.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_station.h"
#include "dataserver/modbus/modbus.h"

#ifndef CORVEL_PLC_SIM
#define CORVEL_PLC_SIM "corvel-plc-sim"
#endif
#ifndef CORVEL_SOURCE_DIR
#define CORVEL_SOURCE_DIR "."
#endif

namespace corvel::bench {

// The demo's mapping with every topic on the given port.
inline std::string demoMappingOn(int port) {
    return std::regex_replace(fileText(std::filesystem::path(CORVEL_SOURCE_DIR) / "demo/host/modbus.ini"),
                              std::regex("port( *)= *1502"), "port$1= " + std::to_string(port));
}

class ModbusPlant {
public:
    // front: the port the back end talks to, given the simulator's; none: the simulator's own.
    // folderBase: where the simulator's table file goes (a tmpfs: its writes cost no flush).
    explicit ModbusPlant(const std::function<int(int)>& front = nullptr, std::vector<std::string> simOptions = {},
                         const std::filesystem::path& folderBase = {})
        : folder_(folderBase),
          sim_(simArguments(std::move(simOptions)), folder_.path() / "sim.out", SIGKILL),
          simPort_(sim_.numberAfter("listening on 127.0.0.1:")),
          factory(modbus::parseMapping(demoMappingOn(front ? front(simPort_) : simPort_), "demo mapping"),
                  ui.poster()) {
        const PlanValues plan = steadyPlan(false);
        auto server = factory.create();
        server->WriteItem("M01_pp!b19-e25", Variant::array1(plan.times), 1000);
        server->WriteItem("M01_pp!b28-e34", Variant::array1(plan.switches), 1000);
        server->WriteItem("M01_pp!g3-j9", Variant::array1(plan.targets), 1000);
        server->WriteItem("M01_pp!b11", Variant::array1({Variant(1.0)}), 1000);
    }

    int simPort() const { return simPort_; }
    // What the simulator printed so far.
    std::string simOutput() const { return fileText(folder_.path() / "sim.out"); }

private:
    std::vector<std::string> simArguments(std::vector<std::string> extra) {
        std::vector<std::string> args = {CORVEL_PLC_SIM, "--mapping", folder_.write("sim.ini", demoMappingOn(1502)).string(),
                                         "--table", (folder_.path() / "plc.json").string(), "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    ScratchFolder folder_;
    ChildProcess sim_;
    int simPort_;

public:
    dataserver::PostQueue ui;  // the pollers' jobs, run here as the UI thread would
    modbus::ModbusDataServerFactory factory;
};

}  // namespace corvel::bench
