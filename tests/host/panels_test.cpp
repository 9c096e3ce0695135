// Panels: each display its own component, dialogs, language, login and
// machine; the operating authority of a machine passed from panel to panel;
// wrong PINs counted per panel and per address; idle logout and panel end on a
// clock the test moves; tokens, the Host check and the controller-write hook.
#include <gtest/gtest.h>

#include <thread>

#include "host/net/api.h"
#include "panel_fixture.h"

namespace corvel::host::testing {
namespace {

TEST_F(PanelTest, EachPanelHasItsOwnKeypadDialogsLanguageLoginMachineAndNavigation) {
    startPanels();
    Panel& a = station->localPanel();
    Panel& b = open();
    ASSERT_NE(&a.component(), &b.component());

    ASSERT_EQ(press(a).status, 200);
    EXPECT_TRUE(storedActive(a.component().Eingabemaske));
    EXPECT_FALSE(storedActive(b.component().Eingabemaske));
    // B's value cannot land in A's open cell: B has no open input.
    EXPECT_EQ(at(b, {{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 20}}).body["code"], "not-open");
    ASSERT_EQ(at(a, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);

    ASSERT_EQ(at(b, {{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "en"}}).status, 200);
    EXPECT_EQ(b.language.current(), "en");
    EXPECT_EQ(a.language.current(), "de");
    EXPECT_EQ(station->screen(a).body["controls"].dump().find("Shift plan"), std::string::npos);

    ASSERT_EQ(key(b, 3).status, 200);
    EXPECT_EQ(b.dialogs.open().size(), 1u);
    EXPECT_TRUE(a.dialogs.open().empty());
    ASSERT_EQ(pin(b, shiftLeaderPin).status, 200);
    EXPECT_EQ(b.component().accessLevel, 5);
    EXPECT_EQ(a.component().accessLevel, 3);
    EXPECT_EQ(station->health(b).body["operator"], "Schichtleiter");
    EXPECT_EQ(station->health(a).body["operator"], nullptr);

    ASSERT_EQ(key(b, 9).status, 200);
    EXPECT_EQ(b.component().currentMachine, 2);
    EXPECT_EQ(a.component().currentMachine, 1);
    json screenB = station->screen(b).body;
    for (const char* k : {"panel", "accessLevel", "operator", "machine", "authority"}) EXPECT_TRUE(screenB.contains(k)) << k;
    EXPECT_EQ(screenB["panel"], b.number);
    EXPECT_EQ(screenB["machine"], 2);
    EXPECT_EQ(screenB["accessLevel"], 5);

    byPanel.clear();
    ASSERT_EQ(key(b, 11).status, 200);
    EXPECT_EQ(byPanel[b.number].back()["type"], "navigate");
    EXPECT_TRUE(byPanel[a.number].empty());
    EXPECT_EQ(b.navigations, 1);
    EXPECT_EQ(a.navigations, 0);
}

TEST_F(PanelTest, AuthorityIsTakenRefusedWithTheHoldersNameAndHandedOver) {
    startPanels();
    Panel& a = station->localPanel();
    Panel& b = open();
    ASSERT_EQ(press(a).status, 200);
    EXPECT_EQ(station->authorityHolder(1), &a);
    Reply refused = press(b, 7);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["code"], "authority");
    EXPECT_EQ(refused.body["holder"], "Panel 1");
    EXPECT_EQ(station->screen(b).body["authority"], json({{"holder", "Panel 1"}, {"mine", false}}));
    EXPECT_EQ(station->screen(a).body["authority"], json({{"holder", "Panel 1"}, {"mine", true}}));
    EXPECT_EQ(at(b, {{"control", "SchichtAuffuellen"}, {"event", "Click"}}).status, 409);
    EXPECT_EQ(station->call(b, {{"method", "WertGedrueckt"}, {"args", {7}}}).status, 409);
    EXPECT_EQ(station->health(b).body["panels"]["authority"]["1"], "Panel 1");
    // The other panel may still look elsewhere and change its language.
    EXPECT_EQ(at(b, {{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "en"}}).status, 200);
    ASSERT_EQ(at(a, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    EXPECT_EQ(station->authorityHolder(1), nullptr) << "an input closed unchanged gives it back";

    // Key 10 writes, gives the authority back, and the other panel shows the written plan.
    enter(a, 6, 14);
    EXPECT_EQ(station->authorityHolder(1), &a);
    byPanel.clear();
    ASSERT_EQ(key(a, 10).status, 200);
    EXPECT_EQ(station->authorityHolder(1), nullptr);
    EXPECT_EQ(b.component().Stunden(6).text(), "14");
    bool snapshot = false;
    for (const auto& m : byPanel[b.number]) snapshot = snapshot || m["type"] == "snapshot";
    EXPECT_TRUE(snapshot) << "B's displays get the new instance";

    // Now B takes it; key 11 discards and hands it back.
    enter(b, 7, 9);
    EXPECT_EQ(station->authorityHolder(1), &b);
    EXPECT_EQ(press(a, 5).body["holder"], "Panel " + std::to_string(b.number));
    ASSERT_EQ(key(b, 11).status, 200);
    EXPECT_EQ(station->authorityHolder(1), nullptr);
    EXPECT_EQ(b.navigations, 0);

    // A panel on the other machine is not held up.
    Panel& c = open();
    ASSERT_EQ(press(a).status, 200);
    ASSERT_EQ(key(c, 9).status, 200);
    EXPECT_NE(press(c).body.value("code", ""), "authority");
    ASSERT_EQ(at(a, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);

    // At the end of a panel its authority is free, its edits thrown away.
    ASSERT_EQ(press(b, 1).status, 200);
    EXPECT_EQ(station->authorityHolder(1), &b);
    std::string tokenB = b.token();
    later(std::chrono::seconds(600));
    EXPECT_EQ(station->panelFor(tokenB), nullptr);
    EXPECT_EQ(station->authorityHolder(1), nullptr);
    EXPECT_EQ(press(a).status, 200) << "the local panel never ends";
}

TEST_F(PanelTest, AnOperatorsNameIsTheHolderAndLogoutGivesItBack) {
    startPanels();
    Panel& a = station->localPanel();
    Panel& b = open();
    ASSERT_EQ(pin(a, shiftLeaderPin).status, 200);
    ASSERT_EQ(press(a).status, 200);
    EXPECT_EQ(press(b).body["holder"], "Schichtleiter");
    EXPECT_EQ(at(a, {{"control", "Logout"}}).body["code"], "input-open");
    ASSERT_EQ(at(a, {{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    ASSERT_EQ(at(a, {{"control", "Logout"}}).status, 200);
    EXPECT_EQ(station->authorityHolder(1), nullptr);
    EXPECT_EQ(press(b).status, 200);
}

TEST_F(PanelTest, APressWhileAnInputIsOpenIsRefusedWithTheReason) {
    startPanels();
    Panel& a = station->localPanel();
    ASSERT_EQ(press(a, 6).status, 200);
    for (const json& body : {json{{"control", "Stunden"}, {"index", 7}, {"event", "MouseDown"}},
                             json{{"control", "Minuten"}, {"index", 7}, {"event", "MouseDown"}}}) {
        Reply r = at(a, body);
        EXPECT_EQ(r.status, 409) << body.dump();
        EXPECT_EQ(r.body["code"], "input-open");
    }
    EXPECT_EQ(a.component().selectedIndex, 6);
}

TEST_F(PanelTest, WrongPinsLockOnlyTheirPanelAndAGuessingAddressGetsLockedPanels) {
    startPanels();
    Panel& operatorPanel = open("10.0.0.1");
    Panel& attacker = open("10.6.6.6");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pin(attacker, "0000", "10.6.6.6").status, 403);
    Reply locked = pin(attacker, shiftLeaderPin, "10.6.6.6");
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body["code"], "locked");
    EXPECT_EQ(locked.body["retryAfter"], 30);
    ASSERT_EQ(key(attacker, 3).status, 200);
    EXPECT_EQ(pin(attacker, "0000", "10.6.6.6").status, 429);
    EXPECT_EQ(attacker.dialogs.toJson(station->project().root)[0]["retryAfter"], 30);
    EXPECT_EQ(pin(operatorPanel, shiftLeaderPin, "10.0.0.1").status, 200) << "the real operator logs in meanwhile";

    // After the wait one more wrong PIN locks it for twice as long.
    later(std::chrono::seconds(30));
    EXPECT_EQ(pin(attacker, "0000", "10.6.6.6").status, 403);
    EXPECT_EQ(pin(attacker, "0000", "10.6.6.6").body["retryAfter"], 60);

    // New panels do not give a guessing address new guesses.
    for (int n = 0; n < 3; ++n) {
        Panel& fresh = open("10.6.6.6");
        for (int i = 0; i < 5; ++i) pin(fresh, "0000", "10.6.6.6");
    }
    Panel& lockedFromStart = open("10.6.6.6");
    EXPECT_EQ(pin(lockedFromStart, shiftLeaderPin, "10.6.6.6").status, 429);
    Reply fourth = station->openPanel("10.6.6.6");
    Reply fifth = station->openPanel("10.6.6.6");
    EXPECT_EQ(fourth.status, 200);
    EXPECT_EQ(fifth.status, 200);
    Reply refused = station->openPanel("10.6.6.6");
    EXPECT_EQ(refused.status, 429);
    EXPECT_GT(refused.body["retryAfter"].get<int>(), 0);
    Panel& elsewhere = open("10.0.0.7");
    EXPECT_EQ(pin(elsewhere, shiftLeaderPin, "10.0.0.7").status, 200);
}

// 20 wrong PINs of one address in ten minutes make it a guesser; 19 do not.
TEST_F(PanelTest, TheAddressLimitIsExactlyTwentyWrongPins) {
    startPanels();
    for (int wrong : {19, 20}) {
        const std::string address = "10.9.0." + std::to_string(wrong);
        // Five to a panel: a sixth at the same panel would only be refused as locked.
        for (int left = wrong; left > 0; left -= LoginGuard::maxFailures) {
            Panel& p = open(address);
            for (int i = 0; i < std::min(left, LoginGuard::maxFailures); ++i) ASSERT_EQ(pin(p, "0000", address).status, 403);
        }
        Panel& fresh = open(address);
        EXPECT_EQ(pin(fresh, shiftLeaderPin, address).status, wrong < 20 ? 200 : 429) << wrong << " wrong PINs";
    }
}

TEST_F(PanelTest, ARightPinStartsTheCountOfWrongOnesAnew) {
    startPanels();
    Panel& p = open();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < LoginGuard::maxFailures - 1; ++i) ASSERT_EQ(pin(p, "0000").status, 403);
        ASSERT_EQ(pin(p, shiftLeaderPin).status, 200) << "round " << round;
        ASSERT_EQ(at(p, {{"control", "Logout"}}).status, 200);
    }
    EXPECT_EQ(pin(p, "0000").status, 403);
}

TEST_F(PanelTest, UnknownNamesCostAHashAsKnownOnesDo) {
    Operator op = parseStationSettings(json{{"users", {userEntry("A", 5, "1234")}}}.dump(), "s").users[0];
    EXPECT_TRUE(verifyPin({op}, "1234", std::string("A")));
    EXPECT_FALSE(verifyPin({op}, "1234", std::string("B")));
    EXPECT_FALSE(verifyPin({}, "1234", std::string("B")));
    EXPECT_TRUE(verifyPin({op}, "1234", std::nullopt));
}

TEST_F(PanelTest, IdleLoginsEndAndIdlePanelsEndUnlessADisplayIsConnected) {
    startPanels();
    Panel& watched = open();
    Panel& left = open();  // its display went away: it stays as long as a reload may come back
    station->displayConnected(left, true);
    station->displayConnected(left, false);
    std::string idleToken = left.token();
    station->displayConnected(watched, true);
    ASSERT_EQ(pin(watched, shiftLeaderPin).status, 200);
    later(std::chrono::seconds(299));
    EXPECT_EQ(watched.component().accessLevel, 5);
    ASSERT_EQ(key(watched, 3).status, 200);  // a press keeps the login
    later(std::chrono::seconds(299));
    EXPECT_EQ(watched.component().accessLevel, 5);
    later(std::chrono::seconds(1));
    EXPECT_EQ(watched.component().accessLevel, 3);
    EXPECT_FALSE(watched.operatorName);

    EXPECT_EQ(station->panelCount(), 3u) << "600 s have not passed";
    later(std::chrono::seconds(1));
    EXPECT_EQ(station->panelCount(), 2u);
    EXPECT_EQ(station->panelFor(idleToken), nullptr);
    int number = watched.number;
    EXPECT_NE(station->panelByNumber(number), nullptr) << "a display is connected";
    station->displayConnected(watched, false);
    later(std::chrono::seconds(600));
    EXPECT_EQ(station->panelByNumber(number), nullptr);
    EXPECT_EQ(station->panelCount(), 1u);
}

TEST_F(PanelTest, ThePinIsCheckedOffTheUiThreadWhileOtherPanelsAreServed) {
    startPanels();
    Panel& a = open();
    Panel& b = open();
    std::optional<Reply> login;
    station->event(a, {{"control", "Login"}, {"pin", shiftLeaderPin}}, "10.0.0.2", [&](Reply r) { login = r; });
    EXPECT_EQ(at(a, {{"control", "Login"}, {"pin", shiftLeaderPin}}).body["code"], "busy");
    EXPECT_EQ(press(b).status, 200) << "another panel's press is answered meanwhile";
    for (int i = 0; i < 500 && !login; ++i) {
        std::this_thread::sleep_for(milliseconds(5));
        loop.deliver();
    }
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_EQ(a.component().accessLevel, 5);
}

TEST_F(PanelTest, TheMostPanelsAreASetting) {
    json settings = json::parse(std::ifstream(folder.path() / "host/station.json"));
    settings["maxPanels"] = 3;
    folder.write("host/station.json", settings.dump());
    startPanels();
    open("10.0.0.2");
    open("10.0.0.3");
    Reply full = station->openPanel("10.0.0.4");
    EXPECT_EQ(full.status, 503);
    EXPECT_NE(full.body["error"].get<std::string>().find("most panels"), std::string::npos);
    EXPECT_EQ(station->health().body["panels"]["count"], 3);
}

// 31 POSTs from one address once took every panel: an address gets a share (its
// oldest unused panel makes room for its next), and the last free panel waits for
// an address with none.
TEST_F(PanelTest, OneAddressHoldsAShareOfThePanelsAndTheLastOneIsKeptForAnother) {
    startPanels();
    const StationSettings& settings = station->project().settings;
    const int share = settings.maxPanelsPerAddress;
    ASSERT_EQ(share, settings.maxPanels / 4) << "the default share";
    std::vector<std::string> tokens;
    for (int i = 0; i < 31; ++i) tokens.push_back(station->openPanel("10.6.6.6").body.value("panel", ""));
    EXPECT_EQ(station->panelCount(), 1u + share);
    EXPECT_EQ(station->panelFor(tokens.front()), nullptr) << "the oldest unused panel made room";
    ASSERT_NE(station->panelFor(tokens.back()), nullptr);
    // Panels in use (a display each, or a pending edit) are not given up.
    for (int i = 31 - share; i < 31; ++i) station->displayConnected(*station->panelFor(tokens[i]), true);
    Reply refused = station->openPanel("10.6.6.6");
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body["error"].get<std::string>().find("this address"), std::string::npos) << refused.body;
    EXPECT_GT(refused.body["retryAfter"].get<int>(), 0);
    EXPECT_EQ(station->openPanel("10.0.0.7").status, 200) << "another address is not kept out";

    // Fill the station from other addresses up to its last panel.
    auto full = [&] { return static_cast<int>(station->panelCount()) >= settings.maxPanels - 1; };
    for (int a = 10; !full(); ++a)
        for (int i = 0; i < share - 1 && !full(); ++i)
            ASSERT_EQ(station->openPanel("10.0.1." + std::to_string(a)).status, 200);
    EXPECT_EQ(station->openPanel("10.0.0.7").status, 503) << "an address with a panel takes not the last one";
    EXPECT_EQ(station->openPanel("10.0.0.8").status, 200) << "an address with none does";
    EXPECT_EQ(station->openPanel("10.0.0.9").status, 503) << "now it is full";
}

TEST_F(PanelTest, APanelNoDisplayEverTookEndsAfterAMinuteWithoutARequest) {
    startPanels();
    Panel& unbound = open();
    Panel& polled = open();
    Panel& shown = open();
    Panel& left = open();
    std::string unboundToken = unbound.token();
    station->displayConnected(shown, true);
    station->displayConnected(left, true);
    station->displayConnected(left, false);
    later(std::chrono::seconds(30));
    station->panelFor(polled.token());  // a program's requests keep its panel
    later(std::chrono::seconds(30));
    EXPECT_EQ(station->panelFor(unboundToken), nullptr) << "never bound, a minute without a request";
    EXPECT_EQ(station->panelCount(), 4u);
    int polledNumber = polled.number, leftNumber = left.number;
    later(std::chrono::seconds(29));
    EXPECT_NE(station->panelByNumber(polledNumber), nullptr);
    later(std::chrono::seconds(1));
    EXPECT_EQ(station->panelByNumber(polledNumber), nullptr) << "a minute after its last request";
    later(std::chrono::seconds(509));
    EXPECT_NE(station->panelByNumber(leftNumber), nullptr) << "a display went away: a reload may come back";
    later(std::chrono::seconds(1));
    EXPECT_EQ(station->panelByNumber(leftNumber), nullptr) << "after panelIdleSeconds";
    EXPECT_NE(station->panelByNumber(shown.number), nullptr) << "a display is connected";
}

TEST_F(PanelTest, TheApiNamesPanelsByHeaderOrCookieAndChecksHostAndHook) {
    startPanels();
    Api api(*station, std::nullopt);
    api.setPort(8080);
    const std::string page = "http://127.0.0.1:8080";  // a browser's POST names the page it comes from
    HttpResponse opened = api.handle({"POST", "/api/panel", "", page, "127.0.0.1:8080"});
    ASSERT_EQ(opened.status, 200);
    std::string token = json::parse(opened.body)["panel"];
    EXPECT_GE(token.size(), 32u);
    ASSERT_EQ(opened.headers.size(), 1u);
    EXPECT_EQ(opened.headers[0].second, "corvel_panel=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    std::string cookie = "theme=dark; corvel_panel=" + token;
    // A reload comes back to its panel.
    HttpResponse again = api.handle({"POST", "/api/panel", "", page, "127.0.0.1:8080", std::nullopt, cookie});
    EXPECT_EQ(json::parse(again.body)["panel"], token);

    const std::string pressBody = R"({"control":"Stunden","index":6,"event":"MouseDown"})";
    ASSERT_EQ(api.handle({"POST", "/api/event", pressBody, "", "localhost:8080", token}).status, 200);
    Panel* p = station->panelFor(token);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(storedActive(p->component().Eingabemaske));
    EXPECT_FALSE(storedActive(component().Eingabemaske)) << "the local panel is another";
    EXPECT_EQ(json::parse(api.handle({"GET", "/api/screen", "", "", "", std::nullopt, cookie}).body)["panel"], p->number);
    EXPECT_EQ(json::parse(api.handle({"GET", "/api/health", "", "", ""}).body)["panel"], 1);

    struct Case {
        HttpRequest request;
        int status;
        const char* code;
    } cases[] = {
        {{"GET", "/api/health", "", "", "", "ffff"}, 401, "unknown-panel"},
        {{"GET", "/api/screen", "", "", "", std::nullopt, "corvel_panel=0000"}, 401, "unknown-panel"},
        {{"GET", "/api/health", "", "", "evil.example:8080"}, 403, "forbidden"},
        {{"GET", "/index.html", "", "", "rebound.example"}, 403, "forbidden"},
        {{"GET", "/api/health", "", "", "127.0.0.1:9999"}, 403, "forbidden"},
        {{"GET", "/api/health", "", "", "localhost.evil.example:8080"}, 403, "forbidden"},
        {{"POST", "/api/controller", R"({"item":"M01_pp!b11","values":[1]})", "", "127.0.0.1:8080"}, 403, "forbidden"},
        {{"POST", "/api/event", pressBody, "http://evil.localhost:8080", "localhost:8080"}, 403, "forbidden"},
    };
    for (const auto& c : cases) {
        HttpResponse r = api.handle(c.request);
        EXPECT_EQ(r.status, c.status) << c.request.target << " " << c.request.host << ": " << r.body;
        EXPECT_EQ(json::parse(r.body)["code"], c.code) << r.body;
    }
    for (const char* host : {"127.0.0.1:8080", "localhost", "[::1]:8080", "LOCALHOST:8080", ""})
        EXPECT_EQ(api.handle({"GET", "/api/health", "", "", host}).status, 200) << host;
    EXPECT_EQ(api.handle({"GET", "/api/controller?item=M01_pp%21b11", "", "", ""}).status, 200) << "reading stays open";

    Api hook(*station, std::nullopt, {true});
    EXPECT_EQ(hook.handle({"POST", "/api/controller", R"({"item":"M01_pp!b11","values":[1]})", "", ""}).status, 200);
}

TEST(OwnHost, NamesTheStationOnly) {
    struct Case {
        const char* host;
        const char* listen;
        bool own;
    } cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", true},
        {"hmi.plant.local:8080", "127.0.0.1", true},  // in "hosts"
        {"HMI.PLANT.LOCAL", "127.0.0.1", true},
        {"attacker.example:8080", "127.0.0.1", false},
        {"192.168.1.20:8080", "0.0.0.0", true},   // any address literal when listening on all
        {"192.168.1.20:8080", "127.0.0.1", false},
        {"127.0.0.1:80", "127.0.0.1", false},
        {"127.0.0.1:8080x", "127.0.0.1", false},
        {"[::1", "127.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ownHost(c.host, c.listen, 8080, {"hmi.plant.local"}), c.own) << c.host;
}

}  // namespace
}  // namespace corvel::host::testing
