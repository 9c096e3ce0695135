// The controller's release flag while a panel is open: taken away, input turns
// grey as at a creation without it, presses open nothing and key 10 writes
// nothing; given back, input is black again and what was changed green again.
#include <gtest/gtest.h>

#include "host/plant/plant.h"
#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

class ReleaseTest : public StationTest {
protected:
    Reply key(int k) { return event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", k}}); }
    void release(double flag) {
        ASSERT_EQ(station->writeController({{"item", "M01_pp!b11"}, {"values", {flag}}}).status, 200);
        loop.deliver();
    }
    int64_t colourOf(const std::string& control, int index) {
        json p = props(control, index);
        return p.contains("foreColor") ? static_cast<int64_t>(p["foreColor"].get<double>()) : -1;
    }
    double controllerCell(const std::string& cell) {
        json v = station->readController("M01_pp!" + cell).body["values"][0];
        return v.is_null() ? 0.0 : v.get<double>();
    }
};

TEST_F(ReleaseTest, TheComponentFollowsTheReleaseFlagWhileThePanelIsOpen) {
    start();
    ASSERT_TRUE(component().controllerInputEnabled);
    openKeypad(6, "0", "23");
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 9}}).status, 200);
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    ASSERT_EQ(colourOf("Stunden", 6), colour::Green);
    ASSERT_EQ(colourOf("Stunden", 7), colour::Black);

    release(0);
    EXPECT_FALSE(component().controllerInputEnabled);
    for (const char* control : {"Stunden", "Minuten", "Ziel"})
        for (int cell : {6, 7, 28}) EXPECT_EQ(colourOf(control, cell), colour::Grey) << control << " " << cell;
    EXPECT_EQ(props("SchichtAuffuellen").value("enabled", true), false);
    // A press opens nothing; key 10 is refused with the reason and sends nothing.
    EXPECT_EQ(event({{"control", "Stunden"}, {"index", 7}, {"event", "MouseDown"}}).status, 200);
    EXPECT_FALSE(storedActive(component().Eingabemaske));
    Reply refused = key(10);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["code"], "not-released") << refused.body.dump();
    EXPECT_DOUBLE_EQ(controllerCell("c20"), 0);
    EXPECT_TRUE(component().changesPending) << "the edit stays pending";

    release(1);
    EXPECT_TRUE(component().controllerInputEnabled);
    EXPECT_EQ(colourOf("Stunden", 6), colour::Green) << "the pending change is marked again";
    EXPECT_EQ(colourOf("Stunden", 7), colour::Black);
    EXPECT_EQ(colourOf("Ziel", 28), colour::Black);
    ASSERT_EQ(key(10).status, 200);
    EXPECT_DOUBLE_EQ(controllerCell("c20"), 9.0 / 24);
    EXPECT_FALSE(component().changesPending);
}

// Every component of the machine follows its flag, the plant overview's too; a
// component of another machine keeps its own.
TEST_F(ReleaseTest, EveryComponentOfTheMachineFollowsItsFlag) {
    start();
    Reply opened = station->openPanel("10.0.0.2");
    ASSERT_EQ(opened.status, 200);
    Panel& other = *station->panelFor(opened.body.value("panel", std::string()));
    Reply r;
    station->event(other, {{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 9}}, "10.0.0.2",
                   [&](Reply a) { r = std::move(a); }, true);
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(other.machine(), 2);
    table->setCells("M02_pp!b11", {Variant(1.0)});
    loop.deliver();
    ASSERT_TRUE(other.component().controllerInputEnabled);
    json plant = station->plant().overview();
    ASSERT_EQ(plant["machines"].size(), 2u);

    release(0);
    EXPECT_FALSE(component().controllerInputEnabled);
    EXPECT_TRUE(other.component().controllerInputEnabled) << "machine 2 keeps its release";
    Reply machine1 = station->plant().planScreen(1);
    ASSERT_EQ(machine1.status, 200);
    bool seen = false;
    for (const auto& c : machine1.body["controls"]) {
        if (c["name"] != "Stunden" || c["index"] != 6) continue;
        seen = true;
        EXPECT_EQ(c["props"]["foreColor"], colour::Grey) << "the plant overview's instance follows too";
    }
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace corvel::host::testing
