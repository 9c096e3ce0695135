// The component on the Modbus back end, against corvel-plc-sim: what the
// operator writes reaches the registers block by block, what the machine sets
// reaches the grid, and a controller that goes away and comes back is seen.
#include "dataserver/modbus_support.h"
#include "support/fixture.h"

namespace corvel::testing {
namespace {

const std::string failed = "'Global.xls' Keine Verbindung zum Datenserver";

class ModbusComponent : public ComponentTest {
protected:
    SimulatedPlant plant;
    UiQueue ui;
    std::unique_ptr<modbus::ModbusDataServerFactory> factory;

    // The controller's plan: shifts at 06:00, 14:00 and 22:00, shift 4 off, targets 100 x shift.
    void SetUp() override {
        ComponentTest::SetUp();
        station.language.texts["Standard.1000"] = "Keine Verbindung zum Datenserver";
        factory = std::make_unique<modbus::ModbusDataServerFactory>(plant.mapping(), ui.poster());
        writeShiftPlan(*factory->create(), 500);
    }
    void TearDown() override {
        if (corvel) corvel->UserControl_Terminate();
        corvel.reset();
    }

    // Created and shown on a station whose data servers are the Modbus back end.
    Corvel& show() {
        Environment env = station.env();
        env.dataServers = factory.get();
        module = std::make_unique<MGlobal>(env);
        corvel = std::make_unique<Corvel>(*module);
        corvel->UserControl_Initialize();
        corvel->UserControl_Show();
        EXPECT_TRUE(ui.runUntil([&] { return corvel->planValid(); })) << plant.sim->transcript();
        messages().clear();  // show's own, of the project files this station lacks
        return *corvel;
    }

    Variant cell(const std::string& item) {
        Variant v;
        factory->create()->ReadItem(item, v, 500, 0);
        return v.array().at(0, 0);
    }
};

TEST_F(ModbusComponent, AWrittenEditReachesTheRegistersBlockByBlockEachBeforeItsWriteCode) {
    Corvel& c = show();
    EXPECT_TRUE(c.controllerInputEnabled);
    EXPECT_EQ(c.Stunden(6).text(), "14");
    // Monday shift 2 at 15:30, Sunday shift 3 target 2500, Sunday shift 4 on.
    c.Stunden(6).setText("15");
    c.Minuten(6).setText("30");
    c.Ziel(3).setText("2500");
    c.shiftEnabled(3) = true;
    c.changesPending = true;
    size_t before = plant.sim->lines().size();
    c.WerteSchreiben();
    EXPECT_EQ(messages(), std::vector<std::string>{});

    ASSERT_FALSE(plant.sim->waitForLine("write code 8", patience, before).empty()) << plant.sim->transcript();
    std::vector<std::string> writes = plant.sim->linesStartingWith("write ");
    writes.erase(writes.begin(), writes.end() - 6);
    EXPECT_EQ(writes, (std::vector<std::string>{
                          "write M01 b19-e25 (unit 1, registers 10-37): 28 values",
                          "write M01 b1 (unit 1, register 0): 1 value; write code 16 after b19-e25",
                          "write M01 b28-e34 (unit 1, registers 40-67): 28 values",
                          "write M01 b1 (unit 1, register 0): 1 value; write code 32 after b28-e34",
                          "write M01 g3-j9 (unit 1, registers 100-155): 28 values",
                          "write M01 b1 (unit 1, register 0): 1 value; write code 8 after g3-j9",
                      }));
    EXPECT_EQ(cell("M01_pp!c20"), Variant(timeSerial(15, 30, 0)));
    EXPECT_EQ(cell("M01_pp!i3"), Variant(2500.0));
    EXPECT_EQ(cell("M01_pp!e28"), Variant(1.0));
    // The simulator keeps its registers in the table file.
    dataserver::ControllerTable kept(plant.table, [](std::function<void()>) {});
    EXPECT_EQ(kept.values("M01_pp!c20-d20"),
              (std::vector<Variant>{Variant(timeSerial(15, 30, 0)), Variant(timeSerial(22, 0, 0))}));
}

TEST_F(ModbusComponent, WhatTheMachineSetsReachesTheGrid) {
    Corvel& c = show();
    plant.sim->command("set M01_pp!c20 15:45", "set M01_pp!c20");
    plant.sim->command("set M01_pp!e28 1", "set M01_pp!e28");
    plant.sim->command("set M01_pp!i3 777", "set M01_pp!i3");
    EXPECT_TRUE(ui.runUntil([&] {
        return c.Minuten(6).text() == "45" && c.shiftEnabled(3) && c.Ziel(3).text() == "777";
    })) << plant.sim->transcript();
    EXPECT_EQ(c.Stunden(6).text(), "15");
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

TEST_F(ModbusComponent, AControllerThatGoesAwayIsReportedAndSeenAgainWhenBack) {
    Corvel& c = show();
    c.Stunden(6).setText("15");
    c.changesPending = true;
    plant.sim->kill();

    // Each block write fails, then the poll's new-data event fails each fetch.
    c.WerteSchreiben();
    EXPECT_EQ(messages(), std::vector<std::string>(3, failed));
    EXPECT_TRUE(ui.runUntil([&] { return messages().size() == 6; }));
    EXPECT_EQ(messages(), std::vector<std::string>(6, failed));
    EXPECT_FALSE(c.planValid());
    EXPECT_EQ(c.Stunden(6).text(), "??");

    plant.restart();
    EXPECT_TRUE(ui.runUntil([&] { return c.planValid(); })) << plant.sim->transcript();
    EXPECT_EQ(c.Stunden(6).text(), "14");  // the controller's plan: the failed edit was not written
    EXPECT_EQ(messages().size(), 6u);

    c.Stunden(6).setText("15");
    c.changesPending = true;
    size_t before = plant.sim->lines().size();
    c.WerteSchreiben();
    EXPECT_EQ(messages().size(), 6u);
    EXPECT_FALSE(plant.sim->waitForLine("write code 8", patience, before).empty());
    EXPECT_EQ(cell("M01_pp!c20"), Variant(timeSerial(15, 0, 0)));
}

}  // namespace
}  // namespace corvel::testing
