// Stations of one plant on a broker of the test's own, as a subscriber of the
// plant (Node-RED, an MES) sees them: each machine's state, retained, and the
// events of its writes; nothing in a steady minute; and the other stations'
// machines in a station's overview, with the page that serves them.
#include <gtest/gtest.h>

#include "mqtt/subscriber.h"
#include "stations/plant_station.h"
#include "tests/support/servers.h"

namespace corvel::host::testing {
namespace {

using corvel::testing::sharedBroker;
using corvel::testing::uniqueName;

// The kind of a state's last change ("write_intent"), "" for none.
std::string lastChangeOf(const json& state) {
    const json& change = state.is_object() ? state.value("lastChange", json()) : json();
    return change.is_object() ? change.value("kind", "") : "";
}

class BrokerStations : public ::testing::Test {
protected:
    std::string plant = uniqueName("plant");
    json settingsOf(const std::string& station) {
        return {{"station", station}, {"mqtt", {{"url", sharedBroker().url()}, {"plant", plant}}}};
    }
};

TEST_F(BrokerStations, EachStationPublishesItsMachinesAndSeesTheOthers) {
    mqtt::testing::Subscriber subscriber(sharedBroker().url(), "corvel/" + plant + "/#");
    PlantStation a(settingsOf("hall-a"), "");
    PlantStation office(settingsOf("office"), "");
    const std::string prefix = "corvel/" + plant + "/hall-a/";

    auto seen = [&](const std::string& topic, const std::string& field, const json& value) {
        return a.until([&] { return mqtt::testing::Subscriber::find(subscriber.messages(), topic, field, value).has_value(); });
    };
    EXPECT_TRUE(seen(prefix + "status", "state", "online"));
    EXPECT_TRUE(seen(prefix + "1/state", "name", "Presse1"));
    EXPECT_TRUE(seen(prefix + "2/state", "name", "Presse2"));
    // The office shows hall-a's machines, with the page that serves them.
    ASSERT_TRUE(office.until([&] { return office.other("hall-a", 1).value("online", false); }));
    EXPECT_EQ(office.other("hall-a", 1)["page"], "http://127.0.0.1:8080/");
    EXPECT_EQ(office.other("hall-a", 1)["name"], "Presse1");
    {
        // Browsers follow a station's page: one that is no web address is not offered.
        mqtt::PublisherOptions o;
        o.statusFields = {{"page", "javascript:alert(1)"}};
        mqtt::MqttSettings broker;
        broker.url = sharedBroker().url();
        broker.plant = plant;
        mqtt::Publisher rogue(broker, "rogue", o);
        rogue.publishState("1", {{"machine", 1}, {"name", "X"}});
        ASSERT_TRUE(office.until([&] { return office.other("rogue", 1).value("online", false); }));
        EXPECT_EQ(office.other("rogue", 1)["page"], nullptr);
    }

    // A write: its event with the cells, and the machine's new state, here and in the office.
    a.write(6, 15);
    ASSERT_TRUE(seen(prefix + "1/events", "event", "written"));
    auto events = subscriber.on(prefix + "1/events");
    json written = events.back().json();
    EXPECT_EQ(written["station"], "hall-a");
    EXPECT_EQ(written["panel"], "Panel 1");
    ASSERT_EQ(written["cells"].size(), 1u) << written.dump();
    EXPECT_EQ(written["cells"][0]["new"], "15:00");
    EXPECT_FALSE(events.back().retained);
    auto written15 = [&](const std::vector<mqtt::testing::Message>& all) {
        for (const auto& m : all)
            if (m.topic == prefix + "1/state" && lastChangeOf(m.json()) == "write_intent")
                return true;
        return false;
    };
    EXPECT_TRUE(a.until([&] { return written15(subscriber.messages()); }));
    EXPECT_TRUE(office.until([&] {
        return lastChangeOf(office.other("hall-a", 1)) == "write_intent";
    }));

    // A change at the controller that no write of the station made.
    a.table->setCells("M01_pp!i4", {Variant(1500.0)});
    ASSERT_TRUE(seen(prefix + "1/events", "event", "changedElsewhere"));
    json elsewhere = subscriber.on(prefix + "1/events").back().json();
    ASSERT_EQ(elsewhere["cells"].size(), 1u) << elsewhere.dump();
    EXPECT_EQ(elsewhere["cells"][0]["field"], "target");

    // A steady minute sends nothing.
    mqtt::Publisher& publisher = *a.station->plant().publisher();
    auto settled = [&] {
        mqtt::PublisherState s = publisher.state();
        return s.awaiting == 0 && s.acknowledged == s.sent;
    };
    ASSERT_TRUE(a.until(settled));
    const uint64_t sent = publisher.state().sent;
    auto fromHallA = [&] {
        size_t n = 0;
        for (const auto& m : subscriber.messages()) n += m.topic.rfind(prefix, 0) == 0;
        return n;
    };
    const size_t before = fromHallA();
    for (int second = 0; second < 60; ++second) {
        a.loop.advance(1000ms);
        a.station->sweep();
    }
    ASSERT_TRUE(a.until(settled));
    EXPECT_EQ(publisher.state().sent, sent);
    EXPECT_EQ(fromHallA(), before) << "a message of hall-a in a steady minute";
}

}  // namespace
}  // namespace corvel::host::testing
