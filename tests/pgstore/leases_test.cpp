// Operating-authority leases across stations: one winner when several take at
// once, the holder's own renewal and release, and the expiry of a holder that
// stopped renewing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "pgstore/leases.h"
#include "pgstore/schema.h"
#include "tests/pgstore/store_fixture.h"

namespace corvel::pgstore::testing {
namespace {

const ControllerKey press{"modbus", "10.0.0.7", 502, 1};

struct LeaseTest : StoreTest {
    std::unique_ptr<Connection> a = connect(), b = connect();
    const Holder anna{"hall-1", "Panel 1", "Anna"};
    const Holder bernd{"hall-2", "Panel 3", "Bernd"};

    void SetUp() override {
        a->run([](Session& s) { migrate(s, "hall-1"); }, patience);
    }
    TakeResult take(Connection& c, const Holder& h, std::chrono::milliseconds d, const std::string& machine = "M01") {
        return c.run([&](Session& s) { return takeLease(s, press, machine, h, d); }, patience);
    }
    bool renew(Connection& c, const Holder& h, std::chrono::milliseconds d) {
        return c.run([&](Session& s) { return renewLease(s, press, "M01", h, d); }, patience);
    }
    // The server's clock, as the leases are measured on it.
    std::chrono::system_clock::time_point serverNow() {
        const int64_t ms = *a->run([](Session& s) {
            return s.exec("SELECT (extract(epoch FROM clock_timestamp()) * 1000)::bigint").number(0, 0);
        }, patience);
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    }
};

TEST_F(LeaseTest, StationsTakingAtOnceHaveOneWinnerPerMachine) {
    constexpr int stations = 6;
    constexpr int machines = 8;
    std::vector<std::unique_ptr<Connection>> conns;
    for (int i = 0; i < stations; ++i) conns.push_back(connect());
    for (auto& c : conns) ASSERT_TRUE(eventually([&] { return connected(*c); }));
    std::barrier start(stations);
    std::vector<std::vector<TakeResult>> results(stations);
    std::vector<std::thread> threads;
    for (int i = 0; i < stations; ++i)
        threads.emplace_back([&, i] {
            const Holder h{"station-" + std::to_string(i), "Panel 1", "op"};
            for (int m = 0; m < machines; ++m) {
                start.arrive_and_wait();
                results[static_cast<size_t>(i)].push_back(take(*conns[static_cast<size_t>(i)], h, 30s, "M" + std::to_string(m)));
            }
        });
    for (auto& t : threads) t.join();
    for (size_t m = 0; m < machines; ++m) {
        int winners = 0;
        std::optional<Holder> winner;
        for (const auto& r : results)
            if (r[m].taken) ++winners, winner = r[m].lease->holder;
        ASSERT_EQ(winners, 1) << "machine " << m;
        for (const auto& r : results) {
            ASSERT_TRUE(r[m].lease.has_value());
            EXPECT_EQ(r[m].lease->holder, *winner) << "machine " << m;
        }
    }
}

TEST_F(LeaseTest, AHeldLeaseRefusesOthersUntilItsHolderGivesItBack) {
    const TakeResult mine = take(*a, anna, 30s);
    ASSERT_TRUE(mine.taken);
    EXPECT_GT(mine.lease->expiresIn, 25s);

    const TakeResult theirs = take(*b, bernd, 30s);
    EXPECT_FALSE(theirs.taken);
    ASSERT_TRUE(theirs.lease.has_value());
    EXPECT_EQ(theirs.lease->holder, anna);  // "bedient an Station hall-1 von Anna"
    EXPECT_EQ(theirs.lease->controller, press);
    EXPECT_FALSE(b->run([&](Session& s) { return releaseLease(s, press, "M01", bernd); }, patience));

    // The holder takes it again: the same lease, renewed, with the operator now logged in.
    const Holder annaThenCarl{"hall-1", "Panel 1", "Carl"};
    const TakeResult again = take(*a, annaThenCarl, 30s);
    ASSERT_TRUE(again.taken);
    EXPECT_EQ(again.lease->takenAt, mine.lease->takenAt);
    EXPECT_EQ(again.lease->holder.operatorName, "Carl");
    // Another panel of the same station is another holder.
    EXPECT_FALSE(take(*a, Holder{"hall-1", "Panel 2", "Dora"}, 30s).taken);

    EXPECT_TRUE(a->run([&](Session& s) { return releaseLease(s, press, "M01", anna); }, patience));
    EXPECT_FALSE(a->run([&](Session& s) { return leaseOf(s, press, "M01"); }, patience).has_value());
    EXPECT_TRUE(take(*b, bernd, 30s).taken);
    // Another unit of the same controller is another machine's lease.
    EXPECT_TRUE(a->run([&](Session& s) {
        return takeLease(s, ControllerKey{"modbus", "10.0.0.7", 502, 2}, "M01", anna, 30s);
    }, patience).taken);
}

TEST_F(LeaseTest, AHolderThatStopsRenewingLosesTheLeaseAtItsExpiry) {
    ASSERT_TRUE(take(*a, anna, 300ms).taken);
    // The other station keeps trying, as a panel would on each press.
    ASSERT_TRUE(eventually([&] { return take(*b, bernd, 30s).taken; }));
    EXPECT_FALSE(renew(*a, anna, 30s));
    EXPECT_FALSE(take(*a, anna, 30s).taken);
    const auto now = b->run([&](Session& s) { return leaseOf(s, press, "M01"); }, patience);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->holder, bernd);
}

TEST_F(LeaseTest, RenewalKeepsTheLeasePastItsFirstExpiry) {
    const TakeResult first = take(*a, anna, 300ms);
    ASSERT_TRUE(first.taken);
    ASSERT_TRUE(renew(*a, anna, 30s));
    ASSERT_TRUE(eventually([&] { return serverNow() > first.lease->expiresAt; }));
    const TakeResult theirs = take(*b, bernd, 30s);
    EXPECT_FALSE(theirs.taken);
    ASSERT_TRUE(theirs.lease.has_value());
    EXPECT_EQ(theirs.lease->holder, anna);
    EXPECT_GT(theirs.lease->expiresAt, first.lease->expiresAt);
}

TEST_F(LeaseTest, AStationGivesBackAllItsLeasesAtOnce) {
    ASSERT_TRUE(take(*a, anna, 30s, "M01").taken);
    ASSERT_TRUE(take(*a, Holder{"hall-1", "Panel 2", "Dora"}, 30s, "M02").taken);
    ASSERT_TRUE(take(*b, bernd, 30s, "M03").taken);
    EXPECT_EQ(a->run([](Session& s) { return releaseStation(s, "hall-1"); }, patience), 2);
    const auto left = a->run([](Session& s) { return leasesInForce(s); }, patience);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].machine, "M03");
    EXPECT_EQ(left[0].holder, bernd);
}

}  // namespace
}  // namespace corvel::pgstore::testing
