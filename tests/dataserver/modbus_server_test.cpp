// The Modbus back end against corvel-plc-sim on loopback: values of every type
// there and back, subscriptions, and the errors of a controller that refuses,
// answers wrongly, does not answer or is not there.
#include <algorithm>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "dataserver/links.h"
#include "dataserver/modbus/factory.h"
#include "dataserver/modbus/link.h"
#include "dataserver/modbus_support.h"
#include "platform/error.h"

namespace corvel::testing {
namespace {

using modbus::ModbusDataServerFactory;

const std::string plan = "M01_pp!b19-e25,g3-j9,b28-e34";

std::vector<Variant> cellValues(const Variant& array) { return array.array().items; }

class ModbusServer : public ::testing::Test {
protected:
    SimulatedPlant plant;
    UiQueue ui;
    std::unique_ptr<ModbusDataServerFactory> factory;

    void SetUp() override { useMapping(plant.mapping()); }
    void useMapping(modbus::Mapping m) {
        factory.reset();
        factory = std::make_unique<ModbusDataServerFactory>(std::move(m), ui.poster());
    }

    Variant read(const std::string& item, int32_t timeout = 500) {
        Variant v;
        factory->create()->ReadItem(item, v, timeout, 0);
        return v;
    }
    // The description of the error a call gives; "" when it succeeds.
    template <class F>
    std::string failure(F call) {
        try {
            call();
        } catch (const PlatformError& e) {
            return e.description();
        }
        return "";
    }
};

TEST_F(ModbusServer, WrittenValuesOfEveryTypeComeBack) {
    std::vector<Variant> times, switches, targets;
    for (int c = 0; c < 28; ++c) {
        times.emplace_back(timeSerial(c % 24, c * 2, 0));
        switches.emplace_back(c % 3 == 0 ? 1.0 : 0.0);
        targets.emplace_back(c * 12.5);
    }
    auto s = factory->create();
    times.emplace_back(int16_t{16});
    s->WriteItem("M01_pp!b19-e25,b1", Variant::array1(times), 500);
    switches.push_back(Variant(int16_t{32}));
    s->WriteItem("M01_pp!b28-e34,b1", Variant::array1(switches), 500);
    s->WriteItem("M01_pp!g3-j9", Variant::array1(targets), 500);
    s->WriteItem("M01_pp!b11", Variant::array1({Variant(true)}), 500);

    times.pop_back();
    switches.pop_back();
    Variant t = read("M01_pp!b19-e25");
    EXPECT_EQ(t.array().extent, (std::vector<int32_t>{4, 7}));
    EXPECT_EQ(cellValues(t), times);
    EXPECT_EQ(cellValues(read("M01_pp!b28-e34")), switches);
    EXPECT_EQ(cellValues(read("M01_pp!g3-j9")), targets);
    EXPECT_EQ(cellValues(read("M01_pp!b11")), std::vector<Variant>{Variant(1.0)});
    EXPECT_EQ(cellValues(read("M01_pp!b1")), std::vector<Variant>{Variant(int16_t{32})});
    EXPECT_EQ(cellValues(read("M01_pp!c20")), std::vector<Variant>{Variant(times[5])});
}

TEST_F(ModbusServer, NewDataOnceAfterSubscribingThenOnlyOnChange) {
    auto s = factory->create();
    int events = 0;
    s->setOnNewData([&] { ++events; });
    s->SubscribeItem(plan, 0, 5000);
    ASSERT_TRUE(ui.runUntil([&] { return events == 1; }));
    Variant v;
    s->GetRangeValues(1, v, -1, 1, 0);
    EXPECT_EQ(v.array().extent, (std::vector<int32_t>{4, 7}));
    ui.runFor(200ms);  // ten polls of the same registers
    EXPECT_EQ(events, 1);

    plant.sim->command("set M01_pp!h4 1234.5", "set M01_pp!h4");
    ASSERT_TRUE(ui.runUntil([&] { return events == 2; }));
    s->GetRangeValues(1, v, -1, 1, 0);
    EXPECT_EQ(v.array().at(1, 1), Variant(1234.5));  // shift 2, day 2
    EXPECT_THROW(s->GetRangeValues(3, v, -1, 1, 0), PlatformError);

    s->Unsubscribe();
    plant.sim->command("set M01_pp!h4 99", "set M01_pp!h4");
    ui.runFor(200ms);
    EXPECT_EQ(events, 2);
    EXPECT_THROW(s->GetRangeValues(1, v, -1, 1, 0), PlatformError);
}

// However many objects subscribe to a machine, the controller gets the
// requests of one: one poll per period feeds them all, each its own event
// and values; one that ends hears no more, and the last one ends the poll.
TEST_F(ModbusServer, OnePollFeedsEverySubscriberOfTheMachine) {
    plant.sim->command("trace on", "trace on");
    const std::string poll = "function 3 registers 10-37";
    auto pollsPerSecond = [&] {
        size_t from = plant.sim->lines().size();
        EXPECT_TRUE(plant.sim->waitForTraced(20, poll, from));
        std::vector<PlcSim::Traced> polls = plant.sim->traced(poll, from);
        return static_cast<double>(polls.size() - 1) * 1000.0 / (polls.back().ms - polls.front().ms);
    };
    struct Subscriber {
        std::unique_ptr<DataServer> server;
        int events = 0;
        bool ended = false;
    };
    std::vector<std::unique_ptr<Subscriber>> all;
    auto subscribe = [&](const std::string& item) {
        all.push_back(std::make_unique<Subscriber>());
        Subscriber& s = *all.back();
        s.server = factory->create();
        s.server->setOnNewData([&s] { ++s.events; });
        s.server->SubscribeItem(item, 0, 5000);
    };
    auto everyoneHas = [&](int events) {
        return ui.runUntil([&] {
            return std::all_of(all.begin(), all.end(), [&](const auto& s) { return s->ended || s->events >= events; });
        });
    };
    subscribe(plan);
    ASSERT_TRUE(everyoneHas(1));
    double alone = pollsPerSecond();
    // 29 more, half of them of the targets only.
    for (int k = 0; k < 29; ++k) subscribe(k % 2 ? plan : "M01_pp!g3-j9");
    ASSERT_TRUE(everyoneHas(1));
    double shared = pollsPerSecond();
    EXPECT_LT(shared, 4 * alone) << alone << " polls per second for one subscriber, " << shared << " for 30";

    for (auto& s : all) s->events = 0;
    plant.sim->command("set M01_pp!h4 1234.5", "set M01_pp!h4");
    ASSERT_TRUE(everyoneHas(1));
    ui.runFor(100ms);
    for (size_t k = 0; k < all.size(); ++k) {
        EXPECT_EQ(all[k]->events, 1) << "subscriber " << k;
        Variant v;
        all[k]->server->GetRangeValues(k == 0 || k % 2 == 0 ? 1 : 0, v, -1, 1, 0);
        EXPECT_EQ(v.array().at(1, 1), Variant(1234.5)) << "subscriber " << k;
    }

    // Every other one ends, by Unsubscribe or by its release.
    for (size_t k = 0; k < all.size(); k += 2) {
        if (k % 4) all[k]->server->Unsubscribe();
        else all[k]->server.reset();
        all[k]->ended = true;
    }
    for (auto& s : all) s->events = 0;
    plant.sim->command("set M01_pp!h4 99", "set M01_pp!h4");
    ASSERT_TRUE(everyoneHas(1));
    ui.runFor(100ms);
    for (size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k]->events, k % 2 ? 1 : 0) << "subscriber " << k;

    for (auto& s : all) s->server.reset();
    EXPECT_TRUE(plant.sim->waitForQuiet(300ms)) << "still polled";
}

TEST_F(ModbusServer, ControllerFaultsGiveErrorsNamingControllerAndItem) {
    std::string controller = "Modbus controller 127.0.0.1:" + std::to_string(plant.sim->port()) + " unit 1";
    // The back end maps a register the controller does not have.
    useMapping(plant.mapping("k1 = 500 int16\n"));
    EXPECT_EQ(failure([&] { read("M01_pp!k1"); }),
              controller + " refused ReadItem \"M01_pp!k1\" (register 500): exception 2, Illegal data address");

    struct Case {
        std::string fault, message;
    } cases[] = {
        {"busy", controller + " refused ReadItem \"M01_pp!b19-e25\" (registers 10-37): exception 6, Slave device or server is busy"},
        {"short", controller + " gave a faulty answer to ReadItem \"M01_pp!b19-e25\" (registers 10-37): Invalid data"},
        {"silent", controller + " did not answer ReadItem \"M01_pp!b19-e25\" (registers 10-37) within 100 ms"},
    };
    for (const auto& c : cases) {
        plant.sim->command("fault " + c.fault, "fault " + c.fault);
        EXPECT_EQ(failure([&] { read("M01_pp!b19-e25", 100); }), c.message);
        plant.sim->command("fault none", "fault none");
        // A call left unanswered makes the controller known unreachable until it answers again.
        if (c.fault == "silent") {
            ASSERT_TRUE(ui.runUntil(
                [&] { return factory->linkStateOf("M01").status == dataserver::LinkState::Status::Connected; }));
        }
        EXPECT_EQ(failure([&] { read("M01_pp!b19-e25"); }), "") << "after " << c.fault;
    }

    plant.sim->kill();
    EXPECT_EQ(failure([&] { read("M01_pp!b11"); }),
              controller + " cannot be reached for ReadItem \"M01_pp!b11\": Connection refused");
}

// A controller whose queue of connections is full takes no new one: the call
// still ends by its time-out, with the reason.
TEST(ModbusConnect, ConnectingKeepsTheTimeOut) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> queued;
    for (int k = 0; k < 3; ++k) {
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        (void)::connect(queued.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    UiQueue ui;
    ModbusDataServerFactory factory(modbus::parseMapping(planMapping(ntohs(addr.sin_port)), "m"), ui.poster());
    Variant v;
    try {
        factory.create()->ReadItem("M01_pp!b11", v, 200, 0);
        ADD_FAILURE() << "connected";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.description(), "Modbus controller 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                                       " unit 1 cannot be reached for ReadItem \"M01_pp!b11\": no connection "
                                       "within the time-out");
    }
    for (int fd : queued) ::close(fd);
    ::close(listener);
}

TEST_F(ModbusServer, AWriteNoRegisterCanTakeSendsNothing) {
    std::vector<Variant> switches(28, Variant(1.0));
    switches[5] = Variant(0.5);
    switches.push_back(Variant(int16_t{32}));
    auto s = factory->create();
    EXPECT_EQ(failure([&] { s->WriteItem("M01_pp!b28-e34,b1", Variant::array1(switches), 500); }),
              "WriteItem \"M01_pp!b28-e34,b1\": cell c29 (switch, register 45) cannot take \"0.5\": a switch is 0 or 1");
    EXPECT_EQ(failure([&] { s->WriteItem("M01_pp!b1", Variant::array1({Variant(1.0), Variant(2.0)}), 500); }),
              "WriteItem \"M01_pp!b1\" takes 1 values, not 2");
    EXPECT_EQ(failure([&] { s->WriteItem("M01_pp!f1", Variant::array1({Variant(1.0)}), 500); }),
              "Item \"M01_pp!f1\": the cell f1 is not mapped to a register of 127.0.0.1:" +
                  std::to_string(plant.sim->port()) + " unit 1");
    s->WriteItem("M01_pp!b1", Variant::array1({Variant(int16_t{8})}), 500);
    ASSERT_FALSE(plant.sim->waitForLine("write code 8").empty());
    EXPECT_EQ(plant.sim->linesStartingWith("write "),
              std::vector<std::string>{"write M01 b1 (unit 1, register 0): 1 value; write code 8"});
}

// What a controller refuses even from a client that sends it: half of a
// float, a time beyond the day, a register no block maps.
TEST_F(ModbusServer, TheSimulatorRefusesWhatAControllerRefuses) {
    modbus::Link link({"127.0.0.1", plant.sim->port()});
    auto deadline = [] { return modbus::SteadyClock::now() + 500ms; };
    struct Case {
        int address;
        std::vector<uint16_t> registers;
        int exception;
    } cases[] = {{101, {0}, 3}, {10, {1440}, 3}, {38, {0}, 2}, {40, {2}, 3}};
    for (const auto& c : cases) {
        try {
            link.write(1, c.address, c.registers, deadline());
            ADD_FAILURE() << "register " << c.address << " accepted";
        } catch (const modbus::LinkError& e) {
            EXPECT_EQ(e.exception, c.exception) << "register " << c.address;
        }
    }
    EXPECT_THROW(link.read(9, 0, 1, deadline()), modbus::LinkError);  // no such unit
    ASSERT_FALSE(plant.sim->waitForLine("refused unit 9").empty());
    EXPECT_EQ(plant.sim->linesStartingWith("write "), std::vector<std::string>{});
}

TEST_F(ModbusServer, TopicsOutsideTheMappingStayInTheEmbeddedTable) {
    writeFile(plant.folder.file("modbus.ini"), planMapping(plant.sim->port()));
    auto table = std::make_shared<dataserver::ControllerTable>(plant.folder.file("station.json"),
                                                               ui.poster());
    auto servers = dataserver::makeDataServerFactory(
        {"modbus", table, plant.folder.file("modbus.ini"), nullptr}, ui.poster());
    auto s = servers->create();
    s->WriteItem("M01_pp!b11", Variant::array1({Variant(1.0)}), 500);
    s->WriteItem("X01_pp!b11", Variant::array1({Variant(0.0)}), 500);
    EXPECT_EQ(table->values("X01_pp!b11"), std::vector<Variant>{Variant(0.0)});
    EXPECT_EQ(table->values("M01_pp!b11"), std::vector<Variant>{Variant()});
    EXPECT_EQ(cellValues(read("M01_pp!b11")), std::vector<Variant>{Variant(1.0)});

    // The links of both back ends, each topic's from the one that holds it.
    dataserver::ControllerLinks* links = dataserver::controllerLinksOf(*servers);
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->linkStates().size(), 2u);
    EXPECT_EQ(links->linkStateOf("M01").backend, "modbus");
    EXPECT_EQ(links->linkStateOf("M01").status, dataserver::LinkState::Status::Connected);
    EXPECT_EQ(links->linkStateOf("X01").backend, "embedded");
    // Where another station reaches the same machine: only a controller on the network has an address.
    EXPECT_EQ(links->addressOf("M01"), (dataserver::ControllerAddress{"modbus", "127.0.0.1", plant.sim->port(), 1}));
    EXPECT_EQ(links->addressOf("X01"), std::nullopt);
    EXPECT_EQ(cellValues(links->readCurrent("X01_pp!b11", 0)[0]), std::vector<Variant>{Variant(0.0)});
    EXPECT_EQ(cellValues(links->readCurrent("M01_pp!b11", 0)[0]), std::vector<Variant>{Variant(1.0)});

    EXPECT_NE(failure([&] { dataserver::makeDataServerFactory({"opc", table, "", nullptr}, ui.poster()); })
                  .find("Unknown data-server back end \"opc\""),
              std::string::npos);
}

// The read of several items and the conditional write go to the back end
// holding the items' topics; items of both at once are refused.
TEST_F(ModbusServer, SeveralItemsAndConditionalWritesGoWhereTheirTopicsAre) {
    writeFile(plant.folder.file("modbus.ini"), planMapping(plant.sim->port()));
    auto table = std::make_shared<dataserver::ControllerTable>(plant.folder.file("station.json"), ui.poster());
    auto servers = dataserver::makeDataServerFactory({"modbus", table, plant.folder.file("modbus.ini"), nullptr},
                                                     ui.poster());
    dataserver::ControllerLinks& links = *dataserver::controllerLinksOf(*servers);
    table->setCells("X01_pp!b11", {Variant(0.0)});

    EXPECT_TRUE(links.writeIfUnchanged("M01_pp!b11", {Variant(0.0)}, "M01_pp!b11", {Variant(1.0)}, 500).written);
    EXPECT_EQ(cellValues(read("M01_pp!b11")), std::vector<Variant>{Variant(1.0)});
    EXPECT_TRUE(links.writeIfUnchanged("X01_pp!b11", {Variant(0.0)}, "X01_pp!b11", {Variant(1.0)}, 500).written);
    EXPECT_EQ(table->values("X01_pp!b11"), std::vector<Variant>{Variant(1.0)});

    EXPECT_EQ(cellValues(links.readItems({"M01_pp!b11", "M01_pp!b1"}, 500)[0][0]), std::vector<Variant>{Variant(1.0)});
    EXPECT_EQ(cellValues(links.readItems({"X01_pp!b11"}, 500)[0][0]), std::vector<Variant>{Variant(1.0)});
    EXPECT_NE(failure([&] { links.readItems({"M01_pp!b11", "X01_pp!b11"}, 500); }).find("not on one controller"),
              std::string::npos);
    EXPECT_NE(failure([&] { links.writeIfUnchanged("X01_pp!b11", {Variant(1.0)}, "M01_pp!b11", {Variant(0.0)}, 500); })
                  .find("not on one controller"),
              std::string::npos);
    EXPECT_EQ(cellValues(read("M01_pp!b11")), std::vector<Variant>{Variant(1.0)});
}

}  // namespace
}  // namespace corvel::testing
