// The link to a Modbus controller: one connection for polls and calls, the
// reasons of failures as the log and the operator get them, the link state
// and its notifications, the read outside subscriptions, and stopping.
#include <filesystem>
#include <thread>

#include "dataserver/links.h"
#include "dataserver/modbus_support.h"
#include "dataserver/operator_words.h"

namespace corvel::testing {
namespace {

using dataserver::DataServerError;
using dataserver::FailureReason;
using dataserver::LinkState;
using modbus::ModbusDataServerFactory;

const std::string plan = "M01_pp!b19-e25,g3-j9,b28-e34";

std::vector<Variant> times(int base) {
    std::vector<Variant> v;
    for (int c = 0; c < 28; ++c) v.emplace_back(timeSerial((base + c) % 24, 0, 0));
    v.emplace_back(int16_t{16});
    return v;
}

struct Link : ::testing::Test {
    explicit Link(std::vector<std::string> simOptions = {}) : plant("", std::move(simOptions)) {}
    SimulatedPlant plant;
    UiQueue ui;
    std::unique_ptr<ModbusDataServerFactory> factory;
    std::vector<LinkState> changes;
    std::vector<FailureReason> failures;

    void SetUp() override { useMapping(plant.mapping()); }
    void useMapping(modbus::Mapping m) {
        factory.reset();
        factory = std::make_unique<ModbusDataServerFactory>(std::move(m), ui.poster());
        factory->setLinkListener([this](const LinkState& s) { changes.push_back(s); });
        factory->setFailureListener([this](const FailureReason& r) { failures.push_back(r); });
    }
    std::string controller() const { return "127.0.0.1:" + std::to_string(plant.sim->port()); }
    LinkState::Status status() { return factory->linkStateOf("M01").status; }
    bool waitFor(LinkState::Status s) {
        return ui.runUntil([&] { return !changes.empty() && changes.back().status == s; }, 2s);
    }
    // The reason of the call's failure; fails the test when it succeeds.
    template <class F>
    FailureReason reasonOf(F call) {
        try {
            call();
        } catch (const DataServerError& e) {
            EXPECT_FALSE(failures.empty());
            if (!failures.empty()) {
                EXPECT_EQ(failures.back(), e.reason());
            }
            EXPECT_EQ(e.description(), e.reason().description);
            return e.reason();
        }
        ADD_FAILURE() << "the call succeeded";
        return {};
    }
};

struct OneConnectionLink : Link {
    OneConnectionLink() : Link({"--max-clients", "1"}) {}
};

// A controller that resets every second connection still serves the
// subscription, the calls and the read outside it, all on one connection.
TEST_F(OneConnectionLink, PollsAndCallsShareOneConnection) {
    auto shown = factory->create();
    int events = 0;
    shown->setOnNewData([&] { ++events; });
    shown->SubscribeItem(plan, 0, 5000);
    ASSERT_TRUE(ui.runUntil([&] { return events == 1; }));
    Variant v;
    shown->GetRangeValues(0, v, -1, 1, 0);

    auto writer = factory->create();
    for (int k = 0; k < 5; ++k) writer->WriteItem("M01_pp!b19-e25,b1", Variant::array1(times(k)), 5000);
    writer->ReadItem("M01_pp!b11", v, 5000, 0);
    std::vector<Variant> now = factory->readCurrent("M01_pp!b19-e25,b1", 5000);
    ASSERT_EQ(now.size(), 2u);
    std::vector<Variant> last = times(4);
    last.pop_back();
    EXPECT_EQ(now[0].array().items, last);
    ASSERT_TRUE(ui.runUntil([&] { return events >= 2; }));

    EXPECT_EQ(plant.sim->linesStartingWith("client connected").size(), 1u) << plant.sim->transcript();
    EXPECT_TRUE(plant.sim->linesStartingWith("client refused").empty()) << plant.sim->transcript();
    EXPECT_EQ(status(), LinkState::Status::Connected);
}

// The read outside subscriptions sees a change made in the controller at
// once, whatever the subscription has delivered.
TEST_F(Link, ReadCurrentBypassesTheSubscription) {
    auto shown = factory->create();
    shown->SubscribeItem(plan, 0, 5000);
    ui.runFor(100ms);
    plant.sim->command("set M01_pp!g3 1234", "set M01_pp!g3");
    std::vector<Variant> now = factory->readCurrent("M01_pp!g3-j9,b28-e34", 0);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].array().items[0], Variant(1234.0));
    EXPECT_EQ(now[1].array().items.size(), 28u);
}

// Each reason names the back end, controller, unit, item and registers, and
// gives the operator one line in German and English.
TEST_F(Link, EveryFailureCarriesItsReason) {
    std::string c = controller();
    useMapping(plant.mapping("k1 = 500 int16\n"));
    auto s = factory->create();
    Variant v;

    FailureReason r = reasonOf([&] { s->ReadItem("M01_pp!k1", v, 500, 0); });
    EXPECT_EQ(r.kind, FailureReason::Kind::Refused);
    EXPECT_EQ(r.exception, 2);
    EXPECT_EQ(r.item, "M01_pp!k1");
    EXPECT_EQ(operatorLine(r, "de"), "Abgelehnt, Ausnahme 2 (unzulässige Adresse): Steuerung " + c +
                                         " Einheit 1, Register 500");

    plant.sim->command("fault silent", "fault silent");
    r = reasonOf([&] { s->ReadItem("M01_pp!b19-e25", v, 100, 0); });
    EXPECT_EQ(operatorLine(r, "de"), "Zeitüberschreitung nach 100 ms: Steuerung " + c + " Einheit 1, Register 10\u201337");
    EXPECT_EQ(operatorLine(r, "en"), "Time-out after 100 ms: controller " + c + " unit 1, registers 10\u201337");
    plant.sim->command("fault none", "fault none");
    // Right after it a call fails at once with that reason; once its own time-out
    // has passed since, it goes out again.
    r = reasonOf([&] { s->ReadItem("M01_pp!b11", v, 500, 0); });
    EXPECT_EQ(r.kind, FailureReason::Kind::Timeout);
    EXPECT_NE(r.description.find("did not answer ReadItem \"M01_pp!b19-e25\""), std::string::npos) << r.description;
    std::this_thread::sleep_for(std::chrono::milliseconds(550));

    // The simulator cannot keep a write in its table: exception 4, after the
    // first request of the item went through.
    std::filesystem::create_directory(dataserver::temporaryFileOf(plant.table));
    r = reasonOf([&] { s->WriteItem("M01_pp!b19-e25,b1", Variant::array1(times(0)), 500); });
    std::filesystem::remove(dataserver::temporaryFileOf(plant.table));
    EXPECT_EQ(r.exception, 4);
    EXPECT_EQ(operatorLine(r, "de"), "Abgelehnt, Ausnahme 4 (Gerätefehler): Steuerung " + c + " Einheit 1, Register 10\u201337");

    r = reasonOf([&] { s->WriteItem("M01_pp!f1", Variant::array1({Variant(1.0)}), 500); });
    EXPECT_EQ(r.kind, FailureReason::Kind::Invalid);
    EXPECT_EQ(operatorLine(r, "de"), "Ungültiger Aufruf: M01_pp!f1");

    plant.sim->kill();
    r = reasonOf([&] { s->ReadItem("M01_pp!b11", v, 500, 0); });
    EXPECT_EQ(r.kind, FailureReason::Kind::Unreachable);
    EXPECT_EQ(r.description, "Modbus controller " + c + " unit 1 cannot be reached for ReadItem \"M01_pp!b11\": Connection refused");
    EXPECT_EQ(operatorLine(r, "de"), "Keine Verbindung (Verbindung abgewiesen): Steuerung " + c + " Einheit 1");
    EXPECT_EQ(operatorLine(r, "en"), "No connection (connection refused): controller " + c + " unit 1");
}

// The back end maps the write code where the controller has no register: the
// times are written, the write code is refused, and the reason says so.
TEST_F(Link, AWriteRefusedHalfwaySaysWhatWasWritten) {
    std::string text = planMapping(plant.sim->port());
    text.replace(text.find("b1 = 0 int16"), 12, "b1 = 500 int16");
    useMapping(modbus::parseMapping(text, "test mapping"));
    FailureReason r = reasonOf([&] { factory->create()->WriteItem("M01_pp!b19-e25,b1", Variant::array1(times(0)), 500); });
    EXPECT_EQ(r.exception, 2);
    EXPECT_EQ(r.registers, "register 500");
    EXPECT_EQ(r.written, "registers 10-37");
    EXPECT_NE(r.description.find("; the 1 request(s) before it were written"), std::string::npos) << r.description;
    EXPECT_EQ(operatorLine(r, "en"), "Refused, exception 2 (illegal data address): controller " + controller() +
                                        " unit 1, register 500; already written: registers 10\u201337");
    EXPECT_EQ(operatorLine(r, "de"), "Abgelehnt, Ausnahme 2 (unzulässige Adresse): Steuerung " + controller() +
                                        " Einheit 1, Register 500; bereits geschrieben: Register 10\u201337");
}

// The state follows the controller within 2 s of its going away and coming
// back, a subscription polling it; a call then fails at once with the reason.
TEST_F(Link, StateFollowsTheControllerAndCallsFailAtOnceWhileItIsGone) {
    EXPECT_EQ(status(), LinkState::Status::Unknown);
    auto shown = factory->create();
    shown->setOnNewData([] {});
    shown->SubscribeItem(plan, 0, 5000);
    ASSERT_TRUE(waitFor(LinkState::Status::Connected));

    plant.sim->command("fault busy", "fault busy");
    ASSERT_TRUE(waitFor(LinkState::Status::Refusing));
    ASSERT_TRUE(changes.back().reason);
    EXPECT_EQ(changes.back().reason->exception, 6);
    plant.sim->command("fault none", "fault none");
    ASSERT_TRUE(waitFor(LinkState::Status::Connected));

    plant.sim->kill();
    ASSERT_TRUE(waitFor(LinkState::Status::Unreachable));
    EXPECT_EQ(changes.back().controller, controller());
    EXPECT_EQ(changes.back().topics, std::vector<std::string>{"M01"});
    EXPECT_EQ(linkWords(changes.back(), "de"), "nicht erreichbar seit " + dataserver::clockText(changes.back().since));

    auto writer = factory->create();
    FailureReason r = reasonOf([&] { writer->WriteItem("M01_pp!b19-e25,b1", Variant::array1(times(0)), 5000); });
    EXPECT_EQ(r.kind, FailureReason::Kind::Unreachable);
    EXPECT_NE(r.description.find("cannot be reached for WriteItem \"M01_pp!b19-e25,b1\": not reachable since"),
              std::string::npos)
        << r.description;

    plant.restart();
    ASSERT_TRUE(waitFor(LinkState::Status::Connected));
    writer->WriteItem("M01_pp!b19-e25,b1", Variant::array1(times(0)), 5000);
}

// Every call that ended counts in its controller's request times, a failed
// one too, with at least the time it waited for the answer that never came.
TEST_F(Link, RequestTimesCountEveryEndedCallOfItsController) {
    auto s = factory->create();
    Variant v;
    s->ReadItem("M01_pp!b11", v, 5000, 0);
    s->WriteItem("M01_pp!b19-e25,b1", Variant::array1(times(0)), 5000);
    plant.sim->command("fault silent", "fault silent");
    EXPECT_THROW(s->ReadItem("M01_pp!b11", v, 300, 0), DataServerError);

    std::vector<dataserver::RequestTimes> all = factory->requestTimes();
    ASSERT_EQ(all.size(), 1u);
    const auto& t = all[0];
    EXPECT_EQ(t.backend, "modbus");
    EXPECT_EQ(t.controller, controller());
    EXPECT_EQ(t.count, 3u);
    EXPECT_GE(t.seconds, 0.3);
    uint64_t fast = 0, allWithin = 0;
    for (size_t i = 0; i < t.bounds.size(); ++i) {
        allWithin += t.within[i];
        if (t.bounds[i] < 0.3) fast += t.within[i];
    }
    EXPECT_EQ(allWithin, 3u);  // none above 5 s
    EXPECT_LE(fast, 2u);        // the silent one waited its 300 ms
}

// A call waiting on a silent controller is listed as under way; stopping cuts
// it off instead of letting it run to its time-out.
TEST_F(Link, StoppingCutsOffTheRequestUnderWay) {
    plant.sim->command("fault silent", "fault silent");
    auto s = factory->create();
    std::string description;
    std::thread caller([&] {
        try {
            Variant v;
            s->ReadItem("M01_pp!b11", v, 60000, 0);
        } catch (const PlatformError& e) {
            description = e.description();
        }
    });
    // The wait is seen from another thread, as a station's health sees it.
    std::vector<dataserver::CallUnderWay> under;
    for (auto end = std::chrono::steady_clock::now() + patience;
         under.empty() && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms))
        under = factory->callsUnderWay();
    ASSERT_EQ(under.size(), 1u);
    EXPECT_EQ(under[0].operation, "ReadItem");
    EXPECT_EQ(under[0].item, "M01_pp!b11");
    EXPECT_EQ(under[0].controller, controller());
    ASSERT_FALSE(plant.sim->waitForLine("client connected").empty());
    std::this_thread::sleep_for(50ms);  // the request on the wire
    factory.reset();
    caller.join();
    // Cut off on the wire ("lost the connection during"), or not yet sent.
    EXPECT_NE(description.find("ReadItem \"M01_pp!b11\""), std::string::npos) << description;
    EXPECT_EQ(description.find("did not answer"), std::string::npos) << description;
}

}  // namespace
}  // namespace corvel::testing
