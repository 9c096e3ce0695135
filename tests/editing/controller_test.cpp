// One whole edit against the embedded data server on a real file: what the
// operator enters in the mask is what the controller file holds afterwards.
#include "dataserver/support.h"
#include "support/fixture.h"

namespace corvel::testing {
namespace {

using dataserver::ControllerTable;
using dataserver::EmbeddedDataServerFactory;

class ControllerEdit : public ComponentTest {
protected:
    ScratchFolder folder;
    PostQueue queue;
    std::string file = folder.file("controller.json");
    std::shared_ptr<ControllerTable> table;
    std::unique_ptr<EmbeddedDataServerFactory> factory;

    // The controller's plan: every day 06:00, 12:00, 22:00, 06:00, shift 4 off.
    void SetUp() override {
        ComponentTest::SetUp();
        table = std::make_shared<ControllerTable>(file, queue.poster());
        std::vector<Variant> times, switches, targets;
        for (int cell = 1; cell <= 28; ++cell) {
            int shift = (cell - 1) % 4 + 1;
            int hours[] = {6, 12, 22, 6};
            times.emplace_back(timeSerial(hours[shift - 1], 0, 0));
            switches.emplace_back(shift == 4 ? 0.0 : 1.0);
            targets.emplace_back(1000.0);
        }
        table->setCells("M01_pp!b19-e25", times);
        table->setCells("M01_pp!b28-e34", switches);
        table->setCells("M01_pp!g3-j9", targets);
        table->setCells("M01_pp!b11", {Variant(1.0)});
        station.variables->values[hostvar::timeInputAllowed] = Variant(true);
        factory = std::make_unique<EmbeddedDataServerFactory>(table);
        Environment env = station.env();
        env.dataServers = factory.get();
        module = std::make_unique<MGlobal>(env);
        corvel = std::make_unique<Corvel>(*module);
        corvel->UserControl_Initialize();
        corvel->UserControl_Show();
        queue.drain();  // the subscription's first event
        corvel->parameterPresets(1).Max = 23;
        corvel->parameterPresets(2).Max = 59;
        corvel->parameterPresets(4).Max = 9999;
        // The station has no preset database: these records stand in for read ones.
        for (int k = 1; k <= 4; ++k) corvel->parameterPresets(k).notRead = false;
    }
    void TearDown() override { corvel->UserControl_Terminate(); }
};

TEST_F(ControllerEdit, AnHourEnteredInTheMaskReachesTheControllerFile) {
    Corvel& c = *corvel;
    ASSERT_TRUE(c.planValid());
    ASSERT_EQ(c.Stunden(6).text(), "12");

    c.Stunden_MouseDown(6, 1, 0, 0, 0);
    ASSERT_TRUE(c.Eingabemaske.get(Prop::Active).toBool());
    EXPECT_EQ(c.Pseudo.get(Prop::Value), Variant(12.0));
    c.Pseudo.set(Prop::Value, Variant(14.0));
    c.Eingabemaske_EingabeAenderung();
    c.Eingabemaske_Eingabefertig();
    c.Fußzeile_TasteClick(10);
    queue.drain();

    ControllerTable reread(file, queue.poster());
    EXPECT_EQ(reread.values("M01_pp!c20")[0], Variant(timeSerial(14, 0, 0)));  // Monday shift 2
    EXPECT_EQ(reread.values("M01_pp!b20")[0], Variant(timeSerial(6, 0, 0)));
    EXPECT_EQ(reread.values("M01_pp!c29")[0], Variant(1.0));
    EXPECT_EQ(reread.values("M01_pp!h4")[0], Variant(1000.0));
    EXPECT_EQ(reread.values("M01_pp!b1")[0].toInt32(), 8);  // the code of the last block
    EXPECT_EQ(c.Stunden(6).text(), "14");
    EXPECT_FALSE(c.changesPending);
}

}  // namespace
}  // namespace corvel::testing
