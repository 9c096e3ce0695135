// The component against the embedded data server on a real file: the plan the
// operator writes is what the next process shows.
#include "dataserver/support.h"
#include "support/fixture.h"

namespace corvel::testing {
namespace {

using dataserver::ControllerTable;
using dataserver::EmbeddedDataServerFactory;

// One host process: its controller table on the shared file, its module state
// and one component, created and shown.
struct Process {
    std::shared_ptr<ControllerTable> table;
    EmbeddedDataServerFactory factory;
    std::unique_ptr<MGlobal> module;
    std::unique_ptr<Corvel> corvel;

    Process(testkit::Station& station, const std::string& file, PostQueue& queue)
        : table(std::make_shared<ControllerTable>(file, queue.poster())), factory(table) {
        Environment env = station.env();
        env.dataServers = &factory;
        module = std::make_unique<MGlobal>(env);
        corvel = std::make_unique<Corvel>(*module);
        corvel->UserControl_Initialize();
        corvel->UserControl_Show();  // subscribes; the first event waits in the queue
        queue.drain();
    }
    ~Process() {
        if (corvel) corvel->UserControl_Terminate();
    }
};

class RoundTrip : public ComponentTest {
protected:
    ScratchFolder folder;
    PostQueue queue;
    std::string file = folder.file("controller.json");

    // The controller's plan: shifts at 06:00, 14:00 and 22:00, shift 4 off, targets 100 x shift.
    void SetUp() override {
        ComponentTest::SetUp();
        std::vector<Variant> times, switches, targets;
        for (int day = 1; day <= 7; ++day)
            for (int shift = 1; shift <= 4; ++shift) {
                times.emplace_back(timeSerial(shift == 1 ? 6 : shift == 2 ? 14 : 22, 0, 0));
                switches.emplace_back(shift == 4 ? 0.0 : 1.0);
                targets.emplace_back(100.0 * shift);
            }
        ControllerTable controller(file, queue.poster());
        controller.setCells("M01_pp!b19-e25", times);
        controller.setCells("M01_pp!b28-e34", switches);
        controller.setCells("M01_pp!g3-j9", targets);
        controller.setCells("M01_pp!b11", {Variant(1.0)});
    }
};

TEST_F(RoundTrip, TheWrittenPlanIsWhatTheNextProcessShows) {
    {
        Process first(station, file, queue);
        Corvel& c = *first.corvel;
        ASSERT_TRUE(c.planValid());
        EXPECT_TRUE(c.controllerInputEnabled);
        EXPECT_EQ(c.Stunden(6).text(), "14");
        EXPECT_EQ(c.Ziel(3).text(), "300");

        // Monday shift 2 at 15:30, Sunday shift 3 target 2500, Sunday shift 4 on.
        c.Stunden(6).setText("15");
        c.Minuten(6).setText("30");
        c.Ziel(3).setText("2500");
        c.shiftEnabled(3) = true;
        c.changesPending = true;
        messages().clear();  // show's own, of the project files this station lacks
        c.WerteSchreiben();
        EXPECT_EQ(messages(), std::vector<std::string>{});
        EXPECT_FALSE(c.changesPending);
        queue.drain();  // the controller's new-data event for the written cells
        EXPECT_EQ(c.Stunden(6).text(), "15");
    }

    ControllerTable reread(file, queue.poster());
    EXPECT_EQ(reread.values("M01_pp!c20")[0], Variant(timeSerial(15, 30, 0)));
    EXPECT_EQ(reread.values("M01_pp!i3")[0], Variant(2500.0));
    EXPECT_EQ(reread.values("M01_pp!e28")[0], Variant(1.0));
    EXPECT_EQ(reread.values("M01_pp!b1")[0].toInt32(), 8);  // the last block's write code

    Process next(station, file, queue);
    Corvel& c = *next.corvel;
    ASSERT_TRUE(c.planValid());
    EXPECT_EQ(c.Stunden(6).text(), "15");
    EXPECT_EQ(c.Minuten(6).text(), "30");
    EXPECT_EQ(c.Stunden(7).text(), "22");
    EXPECT_EQ(c.Ziel(3).text(), "2500");
    EXPECT_TRUE(c.shiftEnabled(3));
    EXPECT_FALSE(c.shiftEnabled(7));
}

}  // namespace
}  // namespace corvel::testing
