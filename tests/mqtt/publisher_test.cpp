// The publisher against a real mosquitto: retained states sent only on change,
// events once and in order, the station's online and offline status, a broker
// that hangs or goes away (behind a proxy), a login with a password's file, and
// mqtts with an authority made by openssl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "mqtt/publisher.h"
#include "platform/linux/scratch_folder.h"
#include "tests/mqtt/subscriber.h"
#include "tests/support/servers.h"
#include "tests/support/tcp_proxy.h"

namespace corvel::mqtt::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using corvel::testing::MosquittoBroker;
using corvel::testing::TcpProxy;
using corvel::testing::eventually;
using corvel::testing::uniqueName;
using nlohmann::json;

struct PublisherTest : ::testing::Test {
    MosquittoBroker& broker = corvel::testing::sharedBroker();
    // Each test a station of its own: its own topics.
    const std::string station = uniqueName("hall");

    MqttSettings settings(const std::string& url) const {
        MqttSettings s;
        s.url = url;
        s.plant = "werk";
        return s;
    }
    static PublisherOptions quick() {
        PublisherOptions o;
        o.retryMin = 20ms;
        o.retryMax = 200ms;
        o.connectTimeout = 1s;
        return o;
    }
    std::string topics() const { return "corvel/werk/" + station + "/#"; }
    std::string stateOf(const std::string& machine) const { return "corvel/werk/" + station + "/" + machine + "/state"; }
    std::string eventsOf(const std::string& machine) const { return "corvel/werk/" + station + "/" + machine + "/events"; }
    std::string status() const { return "corvel/werk/" + station + "/status"; }

    static bool connected(const Publisher& p) { return p.state().status == PublisherState::Status::Connected; }
    // Everything handed over was acknowledged.
    static bool settled(const Publisher& p) {
        const PublisherState s = p.state();
        return s.status == PublisherState::Status::Connected && s.awaiting == 0 && s.queuedEvents == 0;
    }
};

TEST_F(PublisherTest, AStateIsRetainedAndSentOnlyWhenItChanges) {
    Publisher p(settings(broker.url()), station, quick());
    EXPECT_EQ(p.stateTopic("M01"), stateOf("M01"));
    p.publishState("M01", {{"shift", 2}, {"plan", "ok"}});
    ASSERT_TRUE(eventually([&] { return settled(p) && p.state().sent == 2; }));  // online, M01

    // A subscriber that comes later gets the retained state and the status.
    Subscriber s(broker.url(), topics());
    ASSERT_TRUE(s.waitFor(stateOf("M01"), "shift", 2));
    ASSERT_TRUE(s.waitFor(status(), "state", "online"));
    EXPECT_TRUE(s.on(stateOf("M01")).front().retained);

    // The same state again: nothing goes out.
    for (int i = 0; i < 5; ++i) p.publishState("M01", {{"plan", "ok"}, {"shift", 2}});
    EXPECT_EQ(p.state().sent, 2u);
    // Another machine's state marks the point: the broker delivers in order, so
    // every M01 message before it would be seen by now.
    p.publishState("M02", {{"shift", 1}});
    ASSERT_TRUE(s.waitFor(stateOf("M02"), "shift", 1));
    EXPECT_EQ(s.on(stateOf("M01")).size(), 1u);

    p.publishState("M01", {{"shift", 3}, {"plan", "ok"}});
    ASSERT_TRUE(s.waitFor(stateOf("M01"), "shift", 3));
    EXPECT_FALSE(s.on(stateOf("M01")).back().retained);  // live, to a subscriber already there
    EXPECT_EQ(s.on(stateOf("M01")).size(), 2u);
}

TEST_F(PublisherTest, EventsGoOnceInOrderAndAreNotRetained) {
    Publisher p(settings(broker.url()), station, quick());
    Subscriber s(broker.url(), topics());
    for (int i = 1; i <= 5; ++i) p.publishEvent("M01", {{"event", "write"}, {"n", i}});
    ASSERT_TRUE(s.waitFor(eventsOf("M01"), "n", 5));
    std::vector<int> order;
    for (const Message& m : s.on(eventsOf("M01"))) {
        order.push_back(m.json()["n"].get<int>());
        EXPECT_FALSE(m.retained);
    }
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 4, 5));
    ASSERT_TRUE(eventually([&] { return settled(p); }));
    Subscriber late(broker.url(), topics());
    ASSERT_TRUE(late.waitFor(status(), "state", "online"));
    EXPECT_TRUE(late.on(eventsOf("M01")).empty());
}

TEST_F(PublisherTest, AStopSaysOffline) {
    {
        Publisher p(settings(broker.url()), station, quick());
        ASSERT_TRUE(eventually([&] { return settled(p); }));
    }
    Subscriber s(broker.url(), status());
    ASSERT_TRUE(s.waitFor(status(), "state", "offline"));
    EXPECT_TRUE(s.on(status()).back().retained);
    EXPECT_EQ(s.on(status()).back().json()["station"], station);
}

TEST_F(PublisherTest, WhileTheBrokerIsAwayTheLatestStateAndTheNewestEventsAreKept) {
    TcpProxy proxy(broker.port());
    PublisherOptions o = quick();
    o.eventLimit = 3;
    Publisher p(settings("mqtt://127.0.0.1:" + std::to_string(proxy.port())), station, o);
    Subscriber s(broker.url(), topics());  // beside the proxy, on the broker itself
    p.publishState("M01", {{"version", 1}});
    ASSERT_TRUE(s.waitFor(stateOf("M01"), "version", 1));

    // The broker stops answering: every call still returns at once (or the test never ends).
    proxy.hang();
    p.publishState("M01", {{"version", 2}});
    for (int i = 1; i <= 5; ++i) p.publishEvent("M01", {{"n", i}});
    p.publishState("M01", {{"version", 3}});
    // Then the connection is lost, and the broker sends the station's last will.
    proxy.refuse();
    ASSERT_TRUE(s.waitFor(status(), "state", "offline"));
    ASSERT_TRUE(eventually([&] { return p.state().status == PublisherState::Status::Unreachable; }));
    EXPECT_FALSE(p.state().reason.empty());
    p.publishState("M01", {{"version", 4}});
    EXPECT_EQ(p.state().queuedEvents, 3u);
    EXPECT_EQ(p.state().droppedEvents, 2u);

    proxy.forward();
    ASSERT_TRUE(eventually([&] { return settled(p); }))
        << p.state().statusName() << " " << p.state().reason << " sent " << p.state().sent << " acknowledged "
        << p.state().acknowledged << " awaiting " << p.state().awaiting << " queued " << p.state().queuedEvents;
    ASSERT_TRUE(s.waitFor(eventsOf("M01"), "n", 5));
    // Online again, the latest state only, and the three newest events in order.
    const auto all = s.messages();
    const auto offline = Subscriber::find(all, status(), "state", "offline");
    ASSERT_TRUE(offline.has_value());
    std::vector<json> after;
    for (size_t i = *offline + 1; i < all.size(); ++i) after.push_back(all[i].json());
    std::vector<json> versions, events;
    for (const Message& m : s.on(stateOf("M01"))) versions.push_back(m.json()["version"]);
    for (const Message& m : s.on(eventsOf("M01"))) events.push_back(m.json()["n"]);
    EXPECT_THAT(versions, ElementsAre(1, 4));
    EXPECT_THAT(events, ElementsAre(3, 4, 5));
    EXPECT_EQ(after.front()["state"], "online");
}

TEST_F(PublisherTest, ALoginTakesThePasswordFromItsFileAndNeverShowsIt) {
    const std::string password = "mqtt-Secret-9";
    MosquittoBroker guarded({.user = std::string("plant-a"), .password = password, .certificateFile = {}, .keyFile = {}});
    ScratchFolder folder;
    const struct {
        const char* what;
        std::string file;
        bool connects;
        const char* reason;
    } cases[] = {
        {"the right password", folder.write("right", password + "\n").string(), true, ""},
        {"a wrong password", folder.write("wrong", "guess\n").string(), false, "not authorised"},
        {"no password file", folder.file("missing"), false, "missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MqttSettings s = settings(guarded.url());
        s.username = "plant-a";
        s.passwordFile = c.file;
        Publisher p(s, station, quick());
        p.publishState("M01", {{"shift", 1}});
        ASSERT_TRUE(eventually([&] { return p.state().status != PublisherState::Status::Connecting; }));
        EXPECT_EQ(connected(p), c.connects) << p.state().reason;
        EXPECT_THAT(p.state().reason, HasSubstr(c.reason));
        EXPECT_THAT(p.state().reason, Not(HasSubstr(password)));
        if (c.connects) {
            Subscriber sub(guarded.url(), topics(), {.user = "plant-a", .password = password, .caFile = {}});
            EXPECT_TRUE(sub.waitFor(stateOf("M01"), "shift", 1));
        }
    }
}

TEST_F(PublisherTest, MqttsChecksTheBrokersCertificate) {
    ScratchFolder folder;
    const auto certs = corvel::testing::makeCertificates(folder.path());
    MosquittoBroker secure({.user = {}, .password = {}, .certificateFile = certs.certificateFile, .keyFile = certs.keyFile});
    ASSERT_EQ(secure.url().rfind("mqtts://", 0), 0u);
    {
        MqttSettings s = settings(secure.url());
        s.caFile = certs.caFile;
        Publisher p(s, station, quick());
        p.publishState("M01", {{"shift", 4}});
        Subscriber sub(secure.url(), topics(), {.user = {}, .password = {}, .caFile = certs.caFile});
        EXPECT_TRUE(sub.waitFor(stateOf("M01"), "shift", 4));
    }
    MqttSettings untrusting = settings(secure.url());
    untrusting.caFile = certs.otherCaFile;
    Publisher p(untrusting, station, quick());
    ASSERT_TRUE(eventually([&] { return p.state().status == PublisherState::Status::Unreachable; }));
    EXPECT_THAT(p.state().reason, HasSubstr("certificate verify failed"));
    EXPECT_EQ(p.state().sent, 0u);
}

TEST(MqttSettings, TheBrokerAndTheNamesAreChecked) {
    const struct {
        std::string url;
        std::string host;
        int port;
        bool tls;
    } good[] = {
        {"mqtt://broker.example", "broker.example", 1883, false},
        {"mqtt://10.0.0.9:1884", "10.0.0.9", 1884, false},
        {"mqtts://broker.example/", "broker.example", 8883, true},
        {"mqtts://[::1]:8884", "::1", 8884, true},
    };
    for (const auto& g : good) {
        const BrokerAddress a = parseBrokerUrl(g.url);
        EXPECT_EQ(a.host, g.host) << g.url;
        EXPECT_EQ(a.port, g.port) << g.url;
        EXPECT_EQ(a.tls, g.tls) << g.url;
    }
    const struct {
        std::string url, says;
    } bad[] = {
        {"tcp://broker:1883", "must start with mqtt:// or mqtts://"},
        {"mqtt://user:pw@broker", "must not hold a user or password"},
        {"mqtt://broker:99999", "beyond 1 to 65535"},
        {"mqtt://broker:x", "not a number"},
        {"mqtt://broker:", "no port"},
        {"mqtt://:1883", "names no host"},
        {"mqtt://broker/topic", "only a host and a port"},
    };
    for (const auto& b : bad) {
        try {
            parseBrokerUrl(b.url);
            ADD_FAILURE() << b.url << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(b.says)) << b.url;
            EXPECT_THAT(e.what(), Not(HasSubstr("pw@")));
        }
    }
    for (const char* name : {"", "a/b", "a+", "#", "$SYS"})
        EXPECT_THROW(checkTopicLevel(name, "the plant's name"), std::invalid_argument) << name;
    EXPECT_NO_THROW(checkTopicLevel("Halle 3 (Süd)", "the plant's name"));
    MqttSettings s;
    s.url = "mqtt://broker";
    s.plant = "werk";
    s.caFile = "/ca.crt";
    EXPECT_THROW(Publisher(s, "hall-1"), std::invalid_argument);  // TLS files for a plain URL
}

}  // namespace
}  // namespace corvel::mqtt::testing
