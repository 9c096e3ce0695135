// Writing the plan while the data server or its disk fails: the operator sees
// the data-server message once per block that did not arrive, the edit stays
// pending (green, keys 10 and 11 armed), the controller file holds exactly the
// blocks it accepted, and once the fault is gone key 10 writes the whole plan,
// which the next start shows.
#include <chrono>
#include <functional>

#include "faults/fault_station.h"

namespace corvel::testing {
namespace {

using dataserver::AtomicStage;
using dataserver::Faults;

class WriteFaults : public FaultStation {};

struct WriteFault {
    const char* what;
    // Prepares the fault before the station starts (a disk of its own) ...
    std::function<void(WriteFaults&, FailingDisk&)> before;
    // ... and sets it off once the operator's plan is in the grid.
    std::function<void(WriteFaults&, FailingDisk&)> arrange;
    // The blocks (times, switches, targets) the controller accepted all the same.
    std::string accepted;
    bool diskRefuses = false;
};

// True when a new file can be written in the folder.
bool diskTakes(const fs::path& folder) {
    std::ofstream probe(folder / "probe", std::ios::binary);
    probe << std::string(8192, 'p');
    probe.close();
    const bool took = probe.good();
    std::error_code ec;
    fs::remove(folder / "probe", ec);
    return took;
}

TEST_F(WriteFaults, NothingAcceptedIsLostAndKeyTenWritesTheRestLater) {
    const auto none = [](WriteFaults&, FailingDisk&) {};
    const WriteFault cases[] = {
        {"the data server refuses", none,
         [](WriteFaults& t, FailingDisk&) { t.factory->setFaults({true, {}, {"WriteItem"}}); },
         "AAA"},
        {"the data server stalls past the time-out", none,
         [](WriteFaults& t, FailingDisk&) {
             t.factory->setFaults({false, std::chrono::milliseconds(20), {"WriteItem"}});
         },
         "AAA"},
        // Gone for good once the first block is on the disk.
        {"the data server vanishes after the first block", none,
         [](WriteFaults& t, FailingDisk&) {
             auto* factory = t.factory.get();
             t.table->setWriteHook([factory](AtomicStage s) {
                 if (s == AtomicStage::SyncFolder) factory->setFaults({true, {}, {}});
             });
         },
         "BAA"},
        {"the disk is full", [](WriteFaults&, FailingDisk& d) { d.ownDisk(); },
         [](WriteFaults&, FailingDisk& d) { d.fill(); }, "AAA", true},
        {"the disk is read-only", none, [](WriteFaults&, FailingDisk& d) { d.makeReadOnly(); },
         "AAA", true},
    };
    for (const WriteFault& k : cases) {
        SCOPED_TRACE(k.what);
        FailingDisk disk(tableFile.parent_path());
        k.before(*this, disk);
        controllerHolds(planA);
        Corvel& c = start();
        ASSERT_TRUE(c.planValid());
        messages().clear();
        enterPlan(planB);
        enterHour(6, 15);  // Monday shift 2, as plan B has it
        k.arrange(*this, disk);
        ASSERT_EQ(diskTakes(tableFile.parent_path()), !k.diskRefuses);

        key(10);
        const size_t refused = static_cast<size_t>(std::count(k.accepted.begin(), k.accepted.end(), 'A'));
        EXPECT_EQ(messages(), std::vector<std::string>(refused, dataServerMessage));
        EXPECT_TRUE(c.changesPending);
        EXPECT_TRUE(c.confirmKeysActive);
        EXPECT_EQ(c.Stunden(6).text(), "15");
        EXPECT_EQ(c.Stunden(6).foreColor(), colour::Green);
        EXPECT_TRUE(c.Fußzeile.get(Prop::KeyEnabled, 10).toBool());
        // The station goes on: the next second's tick runs without a failure.
        reports().clear();
        c.Timer_Timer();
        EXPECT_TRUE(reports().empty());
        EXPECT_TRUE(c.Timer.get(Prop::Enabled).toBool());

        disk.heal();
        factory->setFaults({});
        table->setWriteHook(nullptr);
        const std::string fileHolds = {blockPlan(timesItem), blockPlan(switchesItem),
                                       blockPlan(targetsItem)};
        EXPECT_EQ(fileHolds, k.accepted);

        messages().clear();
        key(10);
        EXPECT_EQ(messages(), std::vector<std::string>{});
        EXPECT_FALSE(c.changesPending);
        EXPECT_EQ(std::string({blockPlan(timesItem), blockPlan(switchesItem), blockPlan(targetsItem)}),
                  "BBB");
        Corvel& next = start();
        ASSERT_TRUE(next.planValid());
        EXPECT_EQ(next.Stunden(6).text(), "15");
        EXPECT_TRUE(next.shiftEnabled(3));
        EXPECT_EQ(next.Ziel(1).text(), "2500");
        stop();
    }
}

}  // namespace
}  // namespace corvel::testing
