// A station with two operators and its trail, driven as a panel is: PINs, cells
// entered, keys pressed, and the rows the trail took since an id.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audit/store.h"
#include "machine/items.h"
#include "station_fixture.h"

namespace corvel::host::testing {

inline const std::string annaPin = "1357";
inline const std::string berndPin = "8642";

class TrailTest : public StationTest {
protected:
    using Row = audit::Row;
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};

    void SetUp() override {
        StationTest::SetUp();
        settings(json::object());
    }
    // The demo station with Anna and Bernd as operators, and more settings.
    void settings(const json& more) {
        json s = {{"languages", {"de", "en"}},
                  {"language", "de"},
                  {"users", {userEntry("Anna", 5, annaPin), userEntry("Bernd", 5, berndPin)}}};
        s.update(more);
        folder.write("host/station.json", s.dump());
    }
    Station& startTrail() {
        start();
        station->setClock([this] { return clock; });
        return *station;
    }
    Panel& open(const std::string& address) {
        Reply r = station->openPanel(address);
        EXPECT_EQ(r.status, 200) << r.body.dump();
        Panel* p = station->panelFor(r.body.value("panel", std::string()));
        for (const auto& d : std::vector<Dialog>(p->dialogs.open())) p->dialogs.close(d.id);
        return *p;
    }
    Reply at(Panel& p, const json& body) {
        Reply out;
        station->event(p, body, p.address, [&](Reply r) { out = std::move(r); }, true);
        return out;
    }
    Reply key(Panel& p, int k) { return at(p, {{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", k}}); }
    // Key 10, answered "Trotzdem schreiben" where the plan check finds fault with the plan.
    Reply writeAnyway(Panel& p) {
        Reply r = key(p, 10);
        for (const Dialog& d : std::vector<Dialog>(p.dialogs.open()))
            if (d.name == faultyPlanQuestion)
                return at(p, {{"control", "Dialog"}, {"event", "Answer"}, {"id", d.id}, {"answer", "write"}});
        return r;
    }
    Reply pin(Panel& p, const std::string& pin) { return at(p, {{"control", "Login"}, {"pin", pin}}); }
    void enter(Panel& p, int cell, int hour) {
        ASSERT_EQ(at(p, {{"control", "Stunden"}, {"index", cell}, {"event", "MouseDown"}}).status, 200);
        p.component().Pseudo.set(Prop::LowerLimit, Variant("0"));
        p.component().Pseudo.set(Prop::UpperLimit, Variant("23"));
        ASSERT_EQ(at(p, {{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", hour}}).status, 200);
        ASSERT_EQ(at(p, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    }
    std::vector<Row> rowsAfter(int64_t id) {
        audit::RowFilter f;
        f.oldestFirst = true;
        std::vector<Row> out;
        for (auto& r : station->trail()->rows(f))
            if (r.id > id) out.push_back(std::move(r));
        return out;
    }
    int64_t lastId() {
        audit::RowFilter f;
        f.limit = 1;
        auto rows = station->trail()->rows(f);
        return rows.empty() ? 0 : rows[0].id;
    }
    std::vector<Variant> timesInController() { return table->values(timesWriteItem(component().dcsTopic)); }
    // The open message boxes of the panel that tell of the trail.
    std::vector<std::string> trailMessages(Panel& p) {
        std::vector<std::string> out;
        for (const Dialog& d : p.dialogs.open())
            if (d.text.rfind("Audit trail", 0) == 0) out.push_back(d.text);
        return out;
    }
};

}  // namespace corvel::host::testing
