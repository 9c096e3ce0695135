// Two stations on one simulated controller and a third on a table of its own,
// on a PostgreSQL server of the test's own: the machine's authority is a lease
// in the shared store that one station holds at a time, given back with a write
// and lost by a station that dies at its expiry.
#include <gtest/gtest.h>

#include "dataserver/modbus_support.h"
#include "pgstore/leases.h"
#include "stations/plant_station.h"
#include "tests/support/servers.h"

namespace corvel::host::testing {
namespace {

using corvel::testing::SimulatedPlant;
using corvel::testing::planMapping;
using corvel::testing::sharedPostgres;

class SeveralStations : public ::testing::Test {
protected:
    SimulatedPlant controller;  // M01 of hall-a and hall-b
    std::string database = sharedPostgres().createDatabase("plant");

    // The controller holds the demo's plan of M01.
    void SetUp() override {
        json plans = demoPlans();
        plans["topics"] = {{"M01", plans["topics"]["M01"]}};
        std::ofstream(controller.table) << plans.dump();
        controller.restart();
    }

    json settingsOf(const std::string& station) {
        return {{"station", station},
                {"store", sharedPostgres().uri(database)},
                {"authorityLeaseSeconds", 2}};
    }
    std::string sharedMapping() { return planMapping(controller.sim->port()); }
    // A lease of a station that died holding the machine (none renews it).
    void leaseOfADeadStation() {
        pgstore::StoreSettings s;
        s.uri = sharedPostgres().uri(database);
        pgstore::Connection c(s);
        const pgstore::ControllerKey key{"modbus", "127.0.0.1", controller.sim->port(), 1};
        auto taken = c.run(
            [&](pgstore::Session& session) {
                return pgstore::takeLease(session, key, "", {"hall-dead", "Panel 1", "Meier"}, 2s);
            },
            deadline);
        ASSERT_TRUE(taken.taken);
    }
};

TEST_F(SeveralStations, TwoStationsOnOneControllerNeverBothOperateIt) {
    PlantStation a(settingsOf("hall-a"), sharedMapping());
    PlantStation b(settingsOf("hall-b"), sharedMapping());
    PlantStation office(settingsOf("office"), "");  // the embedded table: shares no controller

    a.enter(6, 15);
    ASSERT_EQ(a.station->authorityHolder(1), &a.station->localPanel()) << "the lease was free";
    Reply refused = b.press();
    EXPECT_EQ(refused.status, 409) << refused.body.dump();
    EXPECT_EQ(refused.body.value("code", ""), "authority");
    EXPECT_EQ(refused.body.value("station", ""), "hall-a");
    EXPECT_EQ(refused.body.value("text", ""), "bedient an Station hall-a von Panel 1");
    EXPECT_EQ(office.press().status, 200) << "a machine no other station reaches needs no lease";
    json health = a.station->health(a.station->localPanel()).body["plant"];
    EXPECT_EQ(health["station"], "hall-a");
    EXPECT_EQ(health["store"]["status"], "connected");
    EXPECT_EQ(health["store"]["held"], 1);
    // The panel of hall-b is told who operates the machine, once its station learned it.
    EXPECT_TRUE(b.until([&] { return b.station->screen().body["authority"].value("station", "") == "hall-a"; }))
        << b.station->screen().body["authority"].dump();

    // A write ends the edit at hall-a and gives the lease back.
    ASSERT_EQ(a.key10().status, 200);
    ASSERT_EQ(a.station->authorityHolder(1), nullptr);
    // hall-b's plan was read before hall-a's write: its key 10 asks about the cell
    // changed in both places, and writes once told so.
    b.enter(6, 16);
    ASSERT_EQ(b.key10().status, 200);
    json conflict;
    const json dialogs = b.station->screen().body["dialogs"];
    for (const json& d : dialogs)
        if (d.value("name", "") == "writeConflict") conflict = d;
    ASSERT_FALSE(conflict.is_null()) << dialogs.dump();
    ASSERT_EQ(b.at({{"control", "Dialog"}, {"event", "Answer"}, {"id", conflict["id"]}, {"answer", "write"}}).status,
              200);
    EXPECT_EQ(b.station->authorityHolder(1), nullptr);

    // A station that dies holding the lease loses it at its expiry.
    leaseOfADeadStation();
    refused = a.press();
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body.value("station", ""), "hall-dead");
    EXPECT_EQ(refused.body.value("holder", ""), "Meier");
    EXPECT_TRUE(a.until([&] { return a.press().status == 200; })) << "the dead station's lease did not end";
}

// The store stopped mid-day: a press that needs the lease is refused with the
// reason, and a lease held meanwhile ends at its time, before any other station
// could take it; the holder's edits stay as a draft. Back, the machine is free.
TEST_F(SeveralStations, WithTheStoreAwayNoStationOperatesASharedMachine) {
    PlantStation a(settingsOf("hall-a"), sharedMapping());
    PlantStation b(settingsOf("hall-b"), sharedMapping());
    a.enter(6, 15);
    ASSERT_EQ(a.station->authorityHolder(1), &a.station->localPanel());

    sharedPostgres().stop();
    Reply refused = b.press();
    EXPECT_EQ(refused.status, 503) << refused.body.dump();
    EXPECT_EQ(refused.body.value("code", ""), "store");
    EXPECT_EQ(refused.body.value("text", ""), "Hier nicht bedienbar: die gemeinsame Datenbank der Anlage antwortet nicht.");
    EXPECT_TRUE(a.until([&] { return a.station->authorityHolder(1) == nullptr; })) << "the lease held on";
    const auto& told = a.station->localPanel().dialogs.open();
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const Dialog& d) {
        return d.text.rfind("Bedienung beendet: die gemeinsame Datenbank der Anlage", 0) == 0;
    })) << "the holder is told why";
    EXPECT_FALSE(a.station->localPanel().changesPending()) << "kept as a draft, not pending";

    sharedPostgres().start();
    EXPECT_TRUE(b.until([&] { return b.press().status == 200; }));
}

}  // namespace
}  // namespace corvel::host::testing
