// Panels driven the way their displays drive them: a station whose clock the
// test moves, every panel's messages captured by panel, and the presses,
// keys and logins of one panel at a given address.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "station_fixture.h"

namespace corvel::host::testing {

class PanelTest : public StationTest {
protected:
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
    std::map<int, std::vector<json>> byPanel;

    Station& startPanels() {
        start();
        station->setClock([this] { return clock; });
        station->setPanelBroadcast([this](int panel, const std::string& m) { byPanel[panel].push_back(json::parse(m)); });
        return *station;
    }
    Panel& open(const std::string& address = "10.0.0.2") {
        Reply r = station->openPanel(address);
        EXPECT_EQ(r.status, 200) << r.body.dump();
        Panel* p = station->panelFor(r.body.value("panel", std::string()));
        EXPECT_NE(p, nullptr);
        for (const auto& d : std::vector<Dialog>(p->dialogs.open())) p->dialogs.close(d.id);  // the start's messages
        return *p;
    }
    Reply at(Panel& p, const json& body, const std::string& address = "10.0.0.2") {
        Reply out;
        station->event(p, body, address, [&](Reply r) { out = std::move(r); }, true);
        return out;
    }
    Reply press(Panel& p, int cell = 6) { return at(p, {{"control", "Stunden"}, {"index", cell}, {"event", "MouseDown"}}); }
    Reply key(Panel& p, int k) { return at(p, {{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", k}}); }
    Reply pin(Panel& p, const std::string& pin, const std::string& address = "10.0.0.2") {
        return at(p, {{"control", "Login"}, {"pin", pin}}, address);
    }
    // Hour `value` into the cell, keypad closed, not yet written.
    void enter(Panel& p, int cell, int value) {
        ASSERT_EQ(press(p, cell).status, 200);
        p.component().Pseudo.set(Prop::LowerLimit, Variant("0"));
        p.component().Pseudo.set(Prop::UpperLimit, Variant("23"));
        ASSERT_EQ(at(p, {{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", value}}).status, 200);
        ASSERT_EQ(at(p, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    }
    void later(std::chrono::seconds s) {
        clock += s;
        station->sweep();
    }
};

}  // namespace corvel::host::testing
