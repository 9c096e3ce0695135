// GET /metrics: the counts follow what the station does (events, key 10's
// writes by result, ticks, panels, controller calls, audit rows), the route is
// for this machine unless allowed, and the start refuses plain HTTP beyond
// loopback unless asked. Peers are named in the requests: nothing leaves loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/net/api.h"
#include "host/net/tls.h"
#include "platform/version.h"
#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

// The value of one sample line ("name{labels} value"); fails the test when it is missing.
double sampleOf(const std::string& text, const std::string& sample) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(sample + " ", 0) == 0) return std::stod(line.substr(sample.size() + 1));
    ADD_FAILURE() << "no sample " << sample << " in\n" << text;
    return -1;
}

class MetricsTest : public StationTest {
protected:
    // The project's settings with some changed, before the station starts.
    void settings(const json& patch) {
        const auto file = folder.path() / "host/station.json";
        std::ifstream in(file);
        json s = json::parse(in);
        s.update(patch);
        folder.write("host/station.json", s.dump());
    }
    std::string metrics() { return station->metrics().text(); }
    double sample(const std::string& name) { return sampleOf(metrics(), name); }
    Reply at(Panel& p, const json& body) {
        Reply out;
        station->event(p, body, "", [&](Reply r) { out = std::move(r); }, true);
        return out;
    }
    // Hour `value` into the cell, keypad closed, then key 10.
    Reply enterAndWrite(int cell, int value) {
        Panel& p = station->localPanel();
        EXPECT_EQ(at(p, {{"control", "Stunden"}, {"index", cell}, {"event", "MouseDown"}}).status, 200);
        p.component().Pseudo.set(Prop::LowerLimit, Variant("0"));
        p.component().Pseudo.set(Prop::UpperLimit, Variant("23"));
        EXPECT_EQ(at(p, {{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", value}}).status, 200);
        EXPECT_EQ(at(p, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
        EXPECT_TRUE(p.changesPending());
        return at(p, {{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}});
    }
};

TEST_F(MetricsTest, CountsFollowEventsWritesTicksPanelsAndControllerCalls) {
    start();
    const std::string controller = "backend=\"embedded\",controller=\"" + table->path() + "\"";
    EXPECT_EQ(sample("corvel_event_handling_seconds_count"), 0);
    EXPECT_EQ(sample("corvel_panels"), 1);
    double calls = sample("corvel_controller_request_seconds_count{" + controller + "}");

    ASSERT_EQ(enterAndWrite(6, 14).status, 200);
    std::string text = metrics();
    EXPECT_EQ(sampleOf(text, "corvel_event_handling_seconds_count"), 4);
    EXPECT_EQ(sampleOf(text, "corvel_event_handling_seconds_bucket{le=\"+Inf\"}"), 4);
    EXPECT_GE(sampleOf(text, "corvel_event_handling_seconds_bucket{le=\"5\"}"), 4);
    EXPECT_EQ(sampleOf(text, "corvel_plan_writes_total{result=\"ok\"}"), 1);
    EXPECT_EQ(sampleOf(text, "corvel_plan_writes_total{result=\"failed\"}"), 0);
    EXPECT_GT(sampleOf(text, "corvel_controller_request_seconds_count{" + controller + "}"), calls);
    EXPECT_EQ(sampleOf(text, "corvel_controller_link_state{" + controller + ",state=\"connected\"}"), 1);
    EXPECT_EQ(sampleOf(text, "corvel_controller_link_state{" + controller + ",state=\"unreachable\"}"), 0);

    // The controller refuses the write (of a plan without faults, which key 10 writes unasked):
    // the changes stay pending.
    dataServers->setFaults({true, std::nullopt, {"WriteItem", "writeIfUnchanged"}});
    enterAndWrite(7, 21);
    dataServers->setFaults({});
    EXPECT_EQ(sample("corvel_plan_writes_total{result=\"failed\"}"), 1);
    EXPECT_EQ(sample("corvel_plan_writes_total{result=\"ok\"}"), 1);

    double ticks = sample("corvel_ticks_total");
    loop.advance(std::chrono::seconds(3));
    EXPECT_GE(sample("corvel_ticks_total"), ticks + 2);

    ASSERT_EQ(station->openPanel("127.0.0.1").status, 200);
    EXPECT_EQ(sample("corvel_panels"), 2);

    // Every row the trail committed for the writes above is counted.
    ASSERT_NE(station->trail(), nullptr);
    EXPECT_GT(station->trail()->rowCount(), 0);
    EXPECT_EQ(sample("corvel_audit_rows_written_total"), station->trail()->rowCount());
    EXPECT_NE(metrics().find("# TYPE corvel_audit_rows_written_total counter\n"), std::string::npos);
    EXPECT_EQ(sample("corvel_build_info{version=\"" + std::string(version) + "\"}"), 1);
}

TEST_F(MetricsTest, TheRouteIsForThisMachineUnlessAllowed) {
    struct Case {
        json settings;
        HttpRequest request;
        int status;
    } cases[] = {
        {json::object(), {"GET", "/metrics", "", "", "127.0.0.1:8080", "", "", "127.0.0.1"}, 200},
        {json::object(), {"GET", "/metrics", "", "", "[::1]:8080", "", "", "::1"}, 200},
        {json::object(), {"GET", "/metrics", "", "", "localhost", "", "", "::ffff:127.0.0.1"}, 200},
        {json::object(), {"GET", "/metrics?x=1", "", "", "", "", "", ""}, 200},  // a caller in this process
        {json::object(), {"GET", "/metrics", "", "", "127.0.0.1:8080", "", "", "192.0.2.7"}, 403},
        {json::object(), {"GET", "/metrics", "", "", "127.0.0.1:8080", "", "", "::ffff:192.0.2.7"}, 403},
        {json::object(), {"GET", "/metrics", "", "", "evil.example", "", "", "127.0.0.1"}, 403},
        {json::object(), {"POST", "/metrics", "", "", "", "", "", "127.0.0.1"}, 405},
        {{{"metrics", {{"allowRemote", true}}}}, {"GET", "/metrics", "", "", "", "", "", "192.0.2.7"}, 200},
        {{{"metrics", {{"enabled", false}}}}, {"GET", "/metrics", "", "", "", "", "", "127.0.0.1"}, 404},
    };
    for (const auto& c : cases) {
        station.reset();  // before the data servers it uses go
        settings(c.settings);
        start();
        Api api(*station, std::nullopt);
        std::string what = c.settings.dump() + " " + c.request.method + " " + c.request.target + " from " +
                           c.request.address + " for " + c.request.host;
        // The same answer on the I/O thread's path and through the whole API.
        std::optional<HttpResponse> now = api.handleAnyThread(c.request);
        ASSERT_TRUE(now) << what;
        HttpResponse r = api.handle(c.request);
        EXPECT_EQ(now->status, c.status) << what << ": " << now->body;
        EXPECT_EQ(r.status, c.status) << what << ": " << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.contentType, metricsContentType);
            EXPECT_NE(r.body.find("# TYPE corvel_ticks_total counter"), std::string::npos);
        }
    }
    EXPECT_FALSE(Api(*station, std::nullopt).handleAnyThread({"GET", "/api/health", "", "", "", "", "", ""}));
}

TEST(ListenDecision, PlainHttpBeyondLoopbackOnlyWhenAskedForAndThenWarned) {
    struct Case {
        const char* address;
        bool tls, insecureHttp;
        bool refused;
        const char* warning;  // a part of it, "" for none
    } cases[] = {
        {"127.0.0.1", false, false, false, ""},
        {"127.0.0.5", false, false, false, ""},
        {"::1", false, false, false, ""},
        {"localhost", false, true, false, ""},
        {"0.0.0.0", false, false, true, ""},
        {"192.0.2.1", false, false, true, ""},
        {"::", false, false, true, ""},
        {"0.0.0.0", false, true, false, "plain HTTP (--insecure-http)"},
        {"0.0.0.0", true, false, false, "every station on that network can operate"},
        {"0.0.0.0", true, true, false, "every station on that network can operate"},
    };
    for (const auto& c : cases) {
        ListenDecision d = listenDecision(c.address, c.tls, c.insecureHttp);
        std::string what = std::string(c.address) + (c.tls ? " tls" : "") + (c.insecureHttp ? " insecure" : "");
        EXPECT_EQ(!d.refusal.empty(), c.refused) << what << ": " << d.refusal;
        if (c.refused) {
            EXPECT_NE(d.refusal.find("--insecure-http"), std::string::npos) << d.refusal;
            EXPECT_NE(d.refusal.find("tls.certificate"), std::string::npos) << d.refusal;
        }
        if (*c.warning) EXPECT_NE(d.warning.find(c.warning), std::string::npos) << what << ": " << d.warning;
        else EXPECT_EQ(d.warning, "") << what;
    }
}

}  // namespace
}  // namespace corvel::host::testing
