// The link to a Modbus controller: one connection for polls and calls, the
// reasons of failures as the log and the operator get them, the link state
// and its notifications, the read outside subscriptions, and stopping.
#include <algorithm>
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
    explicit Link(std::vector<std::string> simOptions = {}, const std::string& extra = "")
        : plant(extra, std::move(simOptions)) {}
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
    bool waitUntil(LinkState::Status s) {
        return ui.runUntil([&] { return status() == s; });
    }
    void useMappingText(const std::string& text) { useMapping(modbus::parseMapping(text, "test mapping")); }
    // A subscription of the plan, polled until it has had its first poll.
    std::unique_ptr<DataServer> subscribed(const std::string& item = plan) {
        auto s = factory->create();
        bool first = false;
        s->setOnNewData([&first] { first = true; });
        s->SubscribeItem(item, 0, 5000);
        EXPECT_TRUE(ui.runUntil([&] { return first; }));
        s->setOnNewData([] {});
        return s;
    }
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

// Machine 2 on unit 2 of the same controller, polled as often as machine 1.
std::string secondMachine(int port) {
    return "[M02]\naddress = 127.0.0.1\nport = " + std::to_string(port) +
           "\nunit = 2\npoll = 20\ntimeout = 5000\nbackoff = 100\nb1 = 0 int16\nb19-e25 = 10 time\n";
}

struct TwoMachineLink : Link {
    TwoMachineLink() : Link({}, secondMachine(1502)) {}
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

// Several items of one controller in the fewest requests: registers that
// touch or overlap are read together, per unit, up to 125 in one request.
TEST_F(Link, SeveralItemsAreReadInTheFewestRequests) {
    writeShiftPlan(*factory->create(), 500);
    const std::vector<std::string> items = {"M01_pp!b19-e25", "M01_pp!c19-d20", "M01_pp!b11",
                                            "M01_pp!b1", "M01_pp!g3-j9,b28-e34"};
    std::vector<std::vector<Variant>> each;
    for (const auto& item : items) each.push_back(factory->readCurrent(item, 500));
    plant.sim->command("trace on", "trace on");
    size_t from = plant.sim->lines().size();
    EXPECT_EQ(factory->readItems(items, 500), each);
    ASSERT_TRUE(plant.sim->waitForTraced(4, "function 3", from));
    std::vector<std::string> requests;
    for (const auto& t : plant.sim->traced("function 3", from)) requests.push_back(t.request);
    EXPECT_EQ(requests, (std::vector<std::string>{"unit 1 function 3 registers 0-1", "unit 1 function 3 registers 10-37",
                                                  "unit 1 function 3 registers 40-67",
                                                  "unit 1 function 3 registers 100-155"}));

    // Items of two controllers are no one call.
    useMappingText(planMapping(plant.sim->port(), "[M02]\naddress = 127.0.0.1\nport = 1\nb1 = 0 int16\n"));
    try {
        factory->readItems({"M01_pp!b11", "M02_pp!b1"}, 500);
        ADD_FAILURE() << "read";
    } catch (const DataServerError& e) {
        EXPECT_EQ(e.number(), err::InvalidCall);
        EXPECT_NE(e.description().find("\"M02_pp!b1\" is on controller 127.0.0.1:1"), std::string::npos) << e.description();
    }
}

// The conditional write reads and writes back to back, and writes only over
// what the caller expected the controller to hold.
TEST_F(Link, AConditionalWriteWritesOnlyOverWhatWasExpected) {
    writeShiftPlan(*factory->create(), 500);
    const std::string block = "M01_pp!b19-e25", withCode = "M01_pp!b19-e25,b1";
    std::vector<Variant> held = factory->readCurrent(block, 500)[0].array().items;
    std::vector<Variant> edited = held;
    edited[5] = Variant(timeSerial(15, 30, 0));  // Monday shift 2
    std::vector<Variant> values = edited;
    values.emplace_back(int16_t{16});
    // The simulator's lines reach the test through a pipe: the answer to a command
    // comes after every line it wrote before, so counting after it misses none.
    auto writesSoFar = [&] {
        plant.sim->command("trace off", "trace off");
        return plant.sim->linesStartingWith("write ").size();
    };

    size_t before = writesSoFar();
    dataserver::ConditionalWrite w = factory->writeIfUnchanged(block, held, withCode, values, 500);
    EXPECT_TRUE(w.written);
    ASSERT_EQ(w.held.size(), 1u);
    EXPECT_EQ(w.held[0].array().items, held);
    ASSERT_FALSE(plant.sim->waitForLine("write code 16 after b19-e25").empty());
    EXPECT_EQ(writesSoFar(), before + 2);
    EXPECT_EQ(factory->readCurrent(block, 500)[0].array().items, edited);

    // Changed at the controller since: nothing written, the controller's plan given back.
    plant.sim->command("set M01_pp!c20 16:00", "set M01_pp!c20");
    values[5] = Variant(timeSerial(17, 0, 0));
    before = writesSoFar();
    w = factory->writeIfUnchanged(block, edited, withCode, values, 500);
    EXPECT_FALSE(w.written);
    EXPECT_EQ(w.held[0].array().at(1, 1), Variant(timeSerial(16, 0, 0)));
    EXPECT_EQ(factory->readCurrent(block, 500)[0].array().at(1, 1), Variant(timeSerial(16, 0, 0)));
    EXPECT_EQ(writesSoFar(), before);

    // Refused before anything goes out.
    std::vector<Variant> noSwitch(28, Variant(0.5));
    struct Case {
        const char* what;
        std::function<void()> call;
    } refused[] = {
        {"an expected value no register holds",
         [&] { factory->writeIfUnchanged("M01_pp!b28-e34", noSwitch, withCode, values, 500); }},
        {"too few expected values", [&] { factory->writeIfUnchanged(block, {Variant(0.25)}, withCode, values, 500); }},
        {"too few values", [&] { factory->writeIfUnchanged(block, edited, withCode, edited, 500); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        FailureReason r = reasonOf(c.call);
        EXPECT_EQ(r.kind, FailureReason::Kind::Invalid);
    }
    factory->readCurrent(block, 500);  // the simulator has taken everything sent before
    EXPECT_EQ(writesSoFar(), before);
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
    // Right after it a call fails at once with that reason; once a reconnection
    // read is answered, calls go out again.
    r = reasonOf([&] { s->ReadItem("M01_pp!b11", v, 500, 0); });
    EXPECT_EQ(r.kind, FailureReason::Kind::Timeout);
    EXPECT_NE(r.description.find("did not answer ReadItem \"M01_pp!b19-e25\""), std::string::npos) << r.description;
    ASSERT_TRUE(ui.runUntil([&] { return status() == LinkState::Status::Connected; }));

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

// A controller stays known unreachable until it answers again, however long
// the back-off between two polls of it (here 1 s, ten times a call's 100 ms):
// every call in the gaps fails at once with the reason, none waits its time-out.
TEST_F(Link, AControllerKnownUnreachableFailsEveryCallAtOnceUntilItAnswers) {
    useMappingText(withSetting(withSetting(planMapping(plant.sim->port()), "timeout", "100"), "backoff", "1000"));
    auto shown = subscribed();
    ASSERT_TRUE(waitUntil(LinkState::Status::Connected));
    plant.sim->command("fault silent", "fault silent");
    ASSERT_TRUE(waitUntil(LinkState::Status::Unreachable));

    auto caller = factory->create();
    Variant v;
    int calls = 0;
    for (auto end = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < end; ++calls) {
        FailureReason r = reasonOf([&] { caller->ReadItem("M01_pp!b11", v, 100, 0); });
        ASSERT_NE(r.description.find("cannot be reached for ReadItem \"M01_pp!b11\": not reachable since"),
                  std::string::npos)
            << "call " << calls << ": " << r.description;
        ui.runFor(30ms);
    }
    plant.sim->command("fault none", "fault none");
    ASSERT_TRUE(waitUntil(LinkState::Status::Connected));
    caller->ReadItem("M01_pp!b11", v, 100, 0);
}

// When the next poll is far (a minute here), the worker tries the controller
// itself after the back-off, and calls go out again once it answers.
TEST_F(Link, AReconnectionReadEndsTheFailFastBeforeAFarPoll) {
    useMappingText(withSetting(withSetting(planMapping(plant.sim->port()), "poll", "60000"), "timeout", "100"));
    auto shown = subscribed();
    auto caller = factory->create();
    Variant v;
    plant.sim->command("fault silent", "fault silent");
    FailureReason r = reasonOf([&] { caller->ReadItem("M01_pp!b11", v, 100, 0); });
    EXPECT_EQ(r.kind, FailureReason::Kind::Timeout);
    plant.sim->command("fault none", "fault none");
    ASSERT_TRUE(waitUntil(LinkState::Status::Connected));
    caller->ReadItem("M01_pp!b11", v, 100, 0);
}

// "Unreachable since" is when the controller stopped answering: the polls
// that find it silent after that leave it so.
TEST_F(Link, UnreachableSinceIsTheFirstFailureNotTheLatest) {
    useMappingText(withSetting(planMapping(plant.sim->port()), "timeout", "50"));
    auto shown = subscribed();
    plant.sim->command("trace on", "trace on");
    plant.sim->command("fault silent", "fault silent");
    ASSERT_TRUE(waitUntil(LinkState::Status::Unreachable));
    const LinkState down = factory->linkStateOf("M01");
    // Four more polls, each left without an answer.
    ASSERT_TRUE(plant.sim->waitForTraced(4, "function 3", plant.sim->lines().size()));
    ui.runFor(10ms);

    LinkState now = factory->linkStateOf("M01");
    EXPECT_EQ(now.status, LinkState::Status::Unreachable);
    EXPECT_EQ(now.since, down.since);
    for (const LinkState& c : changes)
        if (c.status == LinkState::Status::Unreachable) {
            EXPECT_EQ(c.since, down.since);
        }
    FailureReason r = reasonOf([&] { factory->readCurrent("M01_pp!b11", 100); });
    EXPECT_NE(r.description.find("not reachable since " + dataserver::clockText(down.since)), std::string::npos)
        << r.description;
}

// A refusing controller is polled less and less often, but never less often
// than the back-off says (100 ms here, the poll 20 ms).
TEST_F(Link, PollsOfAFailingControllerBackOffUpToTheCap) {
    auto shown = subscribed();
    plant.sim->command("trace on", "trace on");
    plant.sim->command("fault busy", "fault busy");
    size_t from = plant.sim->lines().size();  // every poll from here on refused
    const std::string poll = "function 3 registers 10-37";  // the first request of each poll
    ASSERT_TRUE(plant.sim->waitForTraced(8, poll, from, 10s));
    std::vector<PlcSim::Traced> polls = plant.sim->traced(poll, from);
    double longest = 0;
    for (size_t k = 1; k < polls.size(); ++k) longest = std::max(longest, polls[k].ms - polls[k - 1].ms);
    EXPECT_GT(longest, 50);        // it backs off
    EXPECT_LT(longest, 100 + 900);  // but not past the cap; doubling without one, the 8th is 1280 ms after the 7th
}

// Calls go out in the order they came, each ahead of the polls that are due
// meanwhile: two callers queue while the worker waits for a held poll.
TEST_F(TwoMachineLink, CallsGoInTheOrderTheyCameAheadOfDuePolls) {
    int port = plant.sim->port();
    useMappingText(withSetting(planMapping(port, secondMachine(port)), "timeout", "5000"));
    auto m01 = subscribed();
    auto m02 = subscribed("M02_pp!b19-e25");
    plant.sim->command("trace on", "trace on");
    size_t from = plant.sim->lines().size();
    plant.sim->command("fault hold", "fault hold");
    ASSERT_FALSE(plant.sim->waitForLine("holding ", patience, from).empty());
    size_t held = from;
    while (plant.sim->lines()[held].rfind("holding ", 0) != 0) ++held;
    std::string heldUnit = plant.sim->lines()[held].substr(8, 6);  // "unit 1" or "unit 2"

    auto waitingCalls = [&](size_t n) {
        for (auto end = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(1ms))
            if (factory->callsWaiting() == n) return true;
        return false;
    };
    std::vector<Variant> startTimes = times(0);
    startTimes.pop_back();
    auto first = factory->create(), second = factory->create();
    std::thread a([&] { first->WriteItem("M01_pp!b19-e25", Variant::array1(startTimes), 5000); });
    ASSERT_TRUE(waitingCalls(1));
    std::thread b([&] { second->WriteItem("M01_pp!b28-e34", Variant::array1(std::vector<Variant>(28, Variant(1.0))), 5000); });
    ASSERT_TRUE(waitingCalls(2));
    plant.sim->command("fault none", "fault none");
    a.join();
    b.join();

    ASSERT_TRUE(plant.sim->waitForTraced(2, "function 16", held));
    std::vector<PlcSim::Traced> after = plant.sim->traced("", held);
    auto at = [&](const std::string& request) {
        return std::find_if(after.begin(), after.end(), [&](const auto& t) { return t.request == request; }) - after.begin();
    };
    long firstWrite = at("unit 1 function 16 registers 10-37"), secondWrite = at("unit 1 function 16 registers 40-67");
    EXPECT_LT(firstWrite, secondWrite);
    // Before the first: the held poll's own requests, and no poll of the other machine.
    for (long k = 0; k < firstWrite; ++k) EXPECT_EQ(after[k].request.substr(0, 6), heldUnit) << after[k].request;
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
