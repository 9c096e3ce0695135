// The requests per second a controller gets from the Modbus back end while
// data-server objects subscribe to machine 1's plan, as each panel's component
// and each instance of the plant overview does: counted at a proxy in front of
// corvel-plc-sim, with 1 and with 50 subscribers, over 5 s of a steady plan at
// the demo's poll interval. Uses only the data-server objects, so the same file
// measures any build of the back end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "bench/counting_proxy.h"
#include "bench/modbus_plant.h"

namespace corvel::bench {
namespace {

using namespace std::chrono_literals;

void BM_ModbusRequestsPerSubscribers(benchmark::State& state) {
    std::optional<CountingProxy> proxy;
    ModbusPlant plant([&](int simPort) { return proxy.emplace(simPort).port(); });
    const int subscribers = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<DataServer>> servers;
    std::vector<int> events(static_cast<size_t>(subscribers), 0);
    for (int k = 0; k < subscribers; ++k) {
        servers.push_back(plant.factory.create());
        servers.back()->setOnNewData([&events, k] { ++events[static_cast<size_t>(k)]; });
        servers.back()->SubscribeItem("M01_pp!b19-e25,g3-j9,b28-e34", 0, 5000);
    }
    auto everyOneHadItsFirst = [&] {
        for (int e : events)
            if (e == 0) return false;
        return true;
    };
    if (!plant.ui.runUntil(everyOneHadItsFirst, 10s)) return state.SkipWithError("not every subscriber had its first event");
    plant.ui.runFor(1s);  // the first polls behind
    const auto span = 5s;
    double perSecond = 0;
    for (auto _ : state) {
        const uint64_t before = proxy->requests();
        const auto start = std::chrono::steady_clock::now();
        plant.ui.runFor(span);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        perSecond = static_cast<double>(proxy->requests() - before) / seconds;
    }
    state.counters["requests_per_second"] = perSecond;
    state.counters["subscribers"] = subscribers;
}
BENCHMARK(BM_ModbusRequestsPerSubscribers)->Arg(1)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvel::bench

BENCHMARK_MAIN();
