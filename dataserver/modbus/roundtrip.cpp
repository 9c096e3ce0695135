// corvel-modbus-roundtrip: times the plan's transfers against a controller
// (normally corvel-plc-sim on loopback): WriteItem of the start times with
// their write code (29 values), the reads of one poll of the plan, and the
// time from SubscribeItem to the first OnNewData.
//   corvel-modbus-roundtrip --mapping FILE [--topic M01] [--targets g3-j9] [--rounds N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "dataserver/modbus/modbus.h"
#include "dataserver/post_queue.h"
#include "platform/design_facts.h"
#include "platform/error.h"

using namespace corvel;
using namespace corvel::modbus;
using Micros = std::chrono::duration<double, std::micro>;

namespace {

// The posting function's queue, drained by this thread as a UI thread would.
using Queue = dataserver::PostQueue;

void report(const std::string& what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<size_t>(q * (us.size() - 1))]; };
    std::printf("%-44s n=%-5zu min %8.1f us  median %8.1f us  p99 %8.1f us\n", what.c_str(), us.size(),
                us.front(), at(0.5), at(0.99));
}

template <class F>
std::vector<double> timed(int rounds, F f) {
    std::vector<double> us;
    for (int k = 0; k < rounds; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        f(k);
        us.push_back(Micros(std::chrono::steady_clock::now() - t0).count());
    }
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mappingFile, topic = "M01", targets = "g3-j9";
    int rounds = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--mapping") mappingFile = v;
        else if (a == "--topic") topic = v;
        else if (a == "--targets") targets = v;
        else if (a == "--rounds") rounds = std::max(1, std::stoi(v));
    }
    if (mappingFile.empty()) {
        std::cerr << "usage: corvel-modbus-roundtrip --mapping FILE [--topic M01] [--targets g3-j9] [--rounds N]\n";
        return 2;
    }
    try {
        Queue queue;
        ModbusDataServerFactory factory(loadMapping(mappingFile), queue.poster());
        auto server = factory.create();
        std::string write = topic + "_pp!b19-e25,b1";
        auto values = [](int k) {
            std::vector<Variant> list;
            for (int c = 0; c < grid::cells; ++c) list.emplace_back(timeSerial(6 + (c + k) % 12, 0, 0));
            list.emplace_back(int16_t{16});
            return Variant::array1(std::move(list));
        };
        report("WriteItem " + write + " (29 values)",
               timed(rounds, [&](int k) { server->WriteItem(write, values(k), 5000); }));
        // What one poll of the plan reads: its three ranges, one request each.
        Variant result;
        std::string ranges[] = {topic + "_pp!b19-e25", topic + "_pp!" + targets, topic + "_pp!b28-e34"};
        report("one poll: ReadItem of the plan's 3 ranges", timed(rounds, [&](int) {
                   for (const auto& r : ranges) server->ReadItem(r, result, 5000, 0);
               }));
        std::string plan = topic + "_pp!b19-e25," + targets + ",b28-e34";
        bool raised = false;
        server->setOnNewData([&] { raised = true; });
        report("SubscribeItem to first OnNewData (one poll)", timed(std::max(1, rounds / 10), [&](int) {
                   raised = false;
                   server->SubscribeItem(plan, 0, 5000);
                   while (!raised) queue.runOne();
               }));
        server->Unsubscribe();
    } catch (const PlatformError& e) {
        std::cerr << "corvel-modbus-roundtrip: " << e.description() << "\n";
        return 1;
    }
    return 0;
}
