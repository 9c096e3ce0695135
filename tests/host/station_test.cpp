// The station without sockets: events in, diffs out, refusals that change
// nothing, the keys the component leaves to its host, and the container timer.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "host/net/api.h"
#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

TEST_F(StationTest, SnapshotShowsEveryControlWithResolvedTextsAndFooterKeys) {
    start();
    json s = screen();
    EXPECT_EQ(s["twipsPerPixel"], 15);
    EXPECT_EQ(s["width"], 19200);
    std::set<std::string> names;
    for (const auto& c : s["controls"]) names.insert(c["name"].get<std::string>() + "#" + std::to_string(c["index"].get<int>()));
    for (const char* n : {"UserControl#0", "Shape#1", "Shape#2", "Stunden#28", "Sollwert#1", "Fußzeile#0",
                          "Eingabemaske#0", "Pseudo#0", "Header#0", "FehlerText#0"})
        EXPECT_TRUE(names.count(n)) << n;
    json heading = props("Überschrift");
    EXPECT_EQ(heading["text"], "Schichtplan");
    EXPECT_EQ(heading["textKey"], "@Corvel.0");
    json keys = props("Fußzeile")["keys"];
    ASSERT_EQ(keys.size(), 11u);
    EXPECT_EQ(keys[10]["key"], 11);
    EXPECT_EQ(keys[10]["picture"], "/project/Standard/F_Exit_1280.gif");
    EXPECT_EQ(keys[9]["textNumber"], 1110);
    EXPECT_EQ(keys[9]["text"], "Übernehmen");
    EXPECT_EQ(keys[0]["text"], "1101");  // no text: the number
    EXPECT_EQ(props("Header")["languages"], json({"de", "en"}));
}

TEST_F(StationTest, ASteadyScreenSendsNothingAndALanguageSwitchSendsTheNewTexts) {
    start();
    loop.advance(milliseconds(3000));
    EXPECT_EQ(loop.firings.size(), 3u);
    EXPECT_TRUE(sent.empty()) << sent.front().dump();

    ASSERT_EQ(event({{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "en"}}).status, 200);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(diffed("Überschrift"), json({{"text", "Shift plan"}}));
    EXPECT_EQ(diffed("Header")["language"], "en");
    EXPECT_EQ(diffed("Fußzeile")["keys"][9]["text"], "Accept");
    EXPECT_EQ(station->health().body["language"], "en");
}

// GET /api/screen serves a text kept since the last change: it always reads as the
// screen does, through ticks, events, a language switch and a dialog.
TEST_F(StationTest, TheServedScreenFollowsEveryChange) {
    start();
    Api api(*station, std::nullopt);
    const auto served = [&] {
        HttpResponse r = api.handle({"GET", "/api/screen", "", "", ""});
        EXPECT_EQ(r.status, 200);
        return json::parse(r.body);
    };
    const json first = served();
    EXPECT_EQ(first, screen());
    loop.advance(milliseconds(2000));
    EXPECT_EQ(served(), first);

    ASSERT_EQ(event({{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "en"}}).status, 200);
    const json english = served();
    EXPECT_NE(english, first);
    EXPECT_EQ(english, screen());
    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 3}}).status, 200);
    const json withDialog = served();
    EXPECT_EQ(withDialog["dialogs"][0]["kind"], "login");
    EXPECT_EQ(withDialog, screen());
    ASSERT_EQ(event({{"control", "Stunden"}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
    EXPECT_EQ(served(), screen());
}

TEST_F(StationTest, BadRequestsAreRefusedAndChangeNothing) {
    start();
    json before = screen();
    auto variables = station->variables();
    struct Case {
        json body;
        int status;
    } cases[] = {
        {json::array({1, 2}), 400},
        {{{"event", "MouseDown"}}, 400},
        {{{"control", "Gibtsnicht"}, {"event", "Click"}}, 400},
        {{{"control", 7}}, 400},
        {{{"control", "Stunden"}, {"index", 0}, {"event", "MouseDown"}}, 400},
        {{{"control", "Stunden"}, {"index", 29}, {"event", "MouseDown"}}, 400},
        {{{"control", "Stunden"}, {"index", "6"}, {"event", "MouseDown"}}, 400},
        {{{"control", "Stunden"}, {"index", 6.5}, {"event", "MouseDown"}}, 400},
        {{{"control", "Stunden"}, {"event", "MouseDown"}}, 400},
        {{{"control", "Stunden"}, {"index", 6}, {"event", "Click"}}, 400},
        {{{"control", "Ziel"}, {"index", 6}, {"event", "MouseDown"}, {"x", "left"}}, 400},
        {{{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 12}}, 400},
        {{{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 5}}, 409},  // not offered
        {{{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 14}}, 409},
        {{{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}, 409},
        {{{"control", "Eingabemaske"}, {"event", "Schliessen"}}, 400},
        {{{"control", "IniEingabe"}, {"event", "EingabeFertig"}, {"level", 3}}, 409},
        {{{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "fr"}}, 422},
        {{{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", 1}}, 400},
        {{{"control", "Dialog"}, {"id", 99}, {"event", "OK"}}, 404},
        {{{"control", "Login"}, {"pin", ""}}, 400},
        {{{"control", "Login"}, {"pin", std::string(65, '1')}}, 400},
        {{{"control", "Login"}, {"pin", 2468}}, 400},
    };
    for (const auto& c : cases) {
        Reply r = event(c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << " -> " << r.body.dump();
        EXPECT_TRUE(r.body.contains("error")) << c.body.dump();
    }
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(station->variables(), variables);
    EXPECT_TRUE(sent.empty());

    Reply call = station->call({{"method", "WertGedrueckt"}, {"args", {{1, 2}}}});
    EXPECT_EQ(call.status, 400);
    for (const char* method : {"WertGedrueckt", "FußzeileFreigabe"}) {
        Reply null = station->call({{"method", method}, {"args", json::array({nullptr})}});
        EXPECT_EQ(null.status, 400) << method;
        EXPECT_NE(null.body.dump().find("Invalid use of Null"), std::string::npos) << null.body.dump();
    }
    EXPECT_EQ(station->call({{"method", "Gibtsnicht"}}).status, 400);
    EXPECT_EQ(station->call({{"args", json::array()}}).status, 400);
    EXPECT_EQ(station->readController("M01_pp!").status, 400);
    EXPECT_EQ(station->writeController({{"item", "M01_pp!b11"}, {"values", {"eins"}}}).status, 400);
    EXPECT_EQ(station->writeController({{"item", "M01_pp!b11-b12"}, {"values", {1}}}).status, 400);
    EXPECT_EQ(screen(), before);
}

TEST_F(StationTest, TheKeypadTakesValuesWithinTheLimitsOnly) {
    start();
    openKeypad(6, "0", "23");
    struct Case {
        double value;
        const char* reason;
    } refused[] = {{24, "above the upper limit 23"}, {-1, "below the lower limit 0"}, {14.5, "not a whole number"}};
    for (const auto& c : refused) {
        Reply r = event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", c.value}});
        EXPECT_EQ(r.status, 422);
        EXPECT_NE(r.body["error"].get<std::string>().find(c.reason), std::string::npos) << r.body.dump();
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(component().Stunden(6).text(), "00");
    EXPECT_EQ(component().Pseudo.get(Prop::Value), Variant(0.0));

    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 14}}).status, 200);
    EXPECT_EQ(component().Pseudo.get(Prop::Value), Variant(14.0));
    EXPECT_EQ(component().Stunden(6).text(), "14");
    EXPECT_EQ(diffed("Stunden", 6)["text"], "14");
    EXPECT_EQ(diffed("Pseudo")["value"], 14);
    EXPECT_TRUE(component().changesPending);
}

// The screen carries what the component says of its plan, the running cell and
// the values not yet written; a diff has it only when it changed.
TEST_F(StationTest, TheScreenSaysWhichCellRunsAndWhichAreChanged) {
    start();
    ASSERT_TRUE(component().planValid());
    json plan = screen()["plan"];
    EXPECT_EQ(plan["running"], component().runningCell());
    EXPECT_GE(component().runningCell(), 1);
    EXPECT_EQ(plan["changed"], json::array());
    auto sentPlans = [&] {
        std::vector<json> plans;
        for (const auto& m : sent)
            if (m.contains("plan")) plans.push_back(m["plan"]);
        return plans;
    };

    openKeypad(6, "0", "23");
    EXPECT_TRUE(sentPlans().empty()) << "an open input changes no value";
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 14}}).status, 200);
    ASSERT_EQ(sentPlans().size(), 1u);
    EXPECT_EQ(sentPlans()[0]["changed"], json::parse(R"([{"cell":6,"field":"start"}])"));
    EXPECT_EQ(screen()["plan"], sentPlans()[0]);
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    sent.clear();
    json before = screen()["plan"];
    loop.advance(milliseconds(2000));
    for (const json& p : sentPlans()) {  // the ticks send it only when the running cell moves on
        EXPECT_NE(p["running"], before["running"]);
        EXPECT_EQ(p["changed"], before["changed"]);
        before = p;
    }

    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 11}}).status, 200);
    ASSERT_EQ(sentPlans().size(), 1u);
    EXPECT_EQ(sentPlans()[0]["changed"], json::array()) << "thrown away";
}

// The limits of the presets hold exactly: both ends are taken, one past them is not.
TEST_F(StationTest, TheKeypadTakesBothLimitsOfThePresetsAndNothingBeyond) {
    struct Case {
        const char* control;
        double lower, upper;
    } cases[] = {{"Stunden", 0, 23}, {"Minuten", 0, 59}, {"Ziel", 0, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        start();
        ASSERT_EQ(event({{"control", c.control}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
        ASSERT_TRUE(storedActive(component().Eingabemaske));
        for (double refused : {c.lower - 1, c.upper + 1})
            EXPECT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", refused}}).status,
                      422)
                << refused;
        for (double taken : {c.lower, c.upper}) {
            EXPECT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", taken}}).status,
                      200)
                << taken;
            EXPECT_EQ(component().Pseudo.get(Prop::Value), Variant(taken));
        }
    }
}

// Presets that cannot be read: one message with what to do, the plan locked,
// and the health says why.
TEST_F(StationTest, UnreadablePresetsLeaveTheStationDegraded) {
    start();
    EXPECT_EQ(station->health().body["status"], "ok");
    EXPECT_FALSE(station->health().body.contains("reason"));

    std::filesystem::remove(folder.path() / "Corvel" / "Corvel.mdb");
    start();
    std::vector<std::string> aboutPresets;  // the test project has no pictures either
    for (const auto& m : startupMessages)
        if (m.find("Corvel.mdb") != std::string::npos) aboutPresets.push_back(m);
    ASSERT_EQ(aboutPresets.size(), 1u) << ::testing::PrintToString(startupMessages);
    EXPECT_NE(aboutPresets[0].find("scripts/corvel-mdb-to-sqlite"), std::string::npos);
    json health = station->health().body;
    EXPECT_EQ(health["status"], "degraded");
    EXPECT_NE(health["reason"].get<std::string>().find("presets unreadable"), std::string::npos) << health;
    EXPECT_NE(health["reason"].get<std::string>().find("not found"), std::string::npos) << health;
    EXPECT_EQ(event({{"control", "Ziel"}, {"index", 6}, {"event", "MouseDown"}}).status, 409) << "disabled";
    EXPECT_EQ(event({{"control", "Stunden"}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
    EXPECT_FALSE(storedActive(component().Eingabemaske)) << "grey: nothing opens";
}

// A parameter change that could not be saved: the event was handled (200), the
// operator gets the message, and the station goes on with what the file holds.
TEST_F(StationTest, AParameterChangeThatIsNotSavedIsShownAndNotKept) {
    presets = SqlitePresetEngine({.readOnly = true});
    start();
    component().parameterMode = true;
    ASSERT_EQ(event({{"control", "Ziel"}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
    ASSERT_TRUE(storedActive(component().IniEingabe));
    Reply r = event({{"control", "IniEingabe"}, {"event", "EingabeFertig"}, {"level", 1}, {"upper", 4000}});
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(station->dialogs().open().size(), 1u);
    EXPECT_NE(station->dialogs().open()[0].text.find("could not be saved"), std::string::npos)
        << station->dialogs().open()[0].text;
    EXPECT_EQ(component().parameterPresets(4).Max, 5000);
    EXPECT_EQ(component().parameterPresets(4).Pass, 2);
    EXPECT_EQ(station->health().body["status"], "ok");
}

TEST_F(StationTest, TheParameterInputChecksLimitsAgainstTheAbsoluteLimits) {
    start();
    Widget& input = component().IniEingabe;
    input.set(Prop::Active, Variant(true));
    input.set(Prop::LimitsMode, Variant(true));
    input.set(Prop::AbsLowerLimit, Variant(0.0));
    input.set(Prop::AbsUpperLimit, Variant(9999.0));
    input.set(Prop::LowerLimit, Variant(10.0));
    input.set(Prop::UpperLimit, Variant(1000.0));
    component().selectedIndex = 4;
    struct Case {
        json body;
        int status;
    } cases[] = {
        {{{"lower", -1}}, 422},
        {{{"upper", 10000}}, 422},
        {{{"lower", 2000}}, 422},  // above the upper limit it keeps
        {{{"lower", 500}, {"upper", 400}}, 422},
        {{{"level", 40000}}, 400},
        {{{"level", "drei"}}, 400},
    };
    for (auto c : cases) {
        c.body.update({{"control", "IniEingabe"}, {"event", "EingabeFertig"}});
        EXPECT_EQ(event(c.body).status, c.status) << c.body.dump();
    }
    EXPECT_EQ(input.get(Prop::LowerLimit), Variant(10.0));
    EXPECT_TRUE(storedActive(input));

    ASSERT_EQ(event({{"control", "IniEingabe"}, {"event", "EingabeFertig"}, {"level", 2}, {"lower", 100}, {"upper", 5000}})
                  .status,
              200);
    EXPECT_EQ(component().parameterPresets(4).Pass, 2);
    EXPECT_EQ(component().parameterPresets(4).Min, 100);
    EXPECT_EQ(component().parameterPresets(4).Max, 5000);
    EXPECT_FALSE(storedActive(input));

    // Without limits mode only the level may be given.
    input.set(Prop::Active, Variant(true));
    input.set(Prop::LimitsMode, Variant(false));
    EXPECT_EQ(event({{"control", "IniEingabe"}, {"event", "EingabeFertig"}, {"lower", 1}}).status, 422);
}

TEST_F(StationTest, DisabledControlsAndKeysRaiseNoEvents) {
    start();
    component().Ziel(3).setEnabled(false);
    component().Stunden(4).setVisible(false);
    component().ZielAuffuellen.setEnabled(false);
    station->flush();
    sent.clear();
    EXPECT_EQ(event({{"control", "Ziel"}, {"index", 3}, {"event", "MouseDown"}}).status, 409);
    EXPECT_EQ(event({{"control", "Stunden"}, {"index", 4}, {"event", "MouseDown"}}).status, 409);
    EXPECT_EQ(event({{"control", "ZielAuffuellen"}, {"event", "Click"}}).status, 409);
    component().Fußzeile.set(Prop::KeyEnabled, Variant(false), 11);
    EXPECT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 11}}).status, 409);
    EXPECT_EQ(station->navigations(), 0);
}

TEST_F(StationTest, KeyElevenLeavesForTheStartPageOnlyOutsideTheConfirmState) {
    start();
    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 11}}).status, 200);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), json({{"type", "navigate"}, {"url", "/start.html"}}));
    EXPECT_EQ(station->health().body["navigations"], 1);

    // Armed as the discard key, key 11 discards and stays on the screen.
    openKeypad(6, "0", "23");
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 14}}).status, 200);
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    ASSERT_TRUE(component().confirmKeysActive);
    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 11}}).status, 200);
    EXPECT_FALSE(component().confirmKeysActive);
    EXPECT_EQ(station->navigations(), 1);
}

TEST_F(StationTest, KeyNineSwitchesToTheNextMachineAndBack) {
    start();
    ASSERT_TRUE(component().Fußzeile.get(Prop::KeyEnabled, 9).toBool());
    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 9}}).status, 200);
    EXPECT_EQ(component().currentMachine, 2);
    EXPECT_EQ(component().machineName, "Presse2");
    EXPECT_EQ(component().dcsTopic, "M02");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front()["type"], "snapshot");
    EXPECT_EQ(sent.front()["screen"]["controls"].size(), screen()["controls"].size());
    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 9}}).status, 200);
    EXPECT_EQ(component().currentMachine, 1);
}

TEST_F(StationTest, MessageBoxesAreDialogsTheOperatorAcknowledges) {
    start();
    station->dialogs().show("Picture 'x' can not be loaded !");
    station->dialogs().show("Picture 'x' can not be loaded !");
    station->flush();
    ASSERT_EQ(sent.size(), 1u);
    json dialogs = sent.back()["dialogs"];
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]["count"], 2);
    ASSERT_EQ(event({{"control", "Dialog"}, {"id", dialogs[0]["id"]}, {"event", "OK"}}).status, 200);
    EXPECT_TRUE(sent.back()["dialogs"].empty());
}

TEST_F(StationTest, WritingTheTimerEnabledRestartsTheInterval) {
    start();
    loop.advance(milliseconds(1000));
    ASSERT_EQ(loop.firings, std::vector<milliseconds>{milliseconds(1000)});
    loop.advance(milliseconds(500));
    component().Timer.setEnabled(false);
    loop.advance(milliseconds(5000));
    EXPECT_EQ(loop.firings.size(), 1u);  // stopped
    component().Timer.setEnabled(true);  // now = 6500
    loop.advance(milliseconds(400));
    component().Timer.setEnabled(true);  // restarts at 6900
    loop.advance(milliseconds(2000));
    EXPECT_EQ(loop.firings, (std::vector<milliseconds>{milliseconds(1000), milliseconds(7900), milliseconds(8900)}));
    station->stop();
    loop.advance(milliseconds(5000));
    EXPECT_EQ(loop.firings.size(), 3u);
}

TEST_F(StationTest, AControllerWriteIsTakenOverBeforeTheAnswer) {
    json variables = demoVariables();
    variables[hostvar::timeInputAllowed] = false;  // the grid follows every controller change
    folder.write("host/variables.json", variables.dump());
    start();
    ASSERT_EQ(component().Ziel(6).text(), "0");  // the empty table reads as zeros
    auto write = [&](const char* item, const json& value) {
        Reply r = station->writeController({{"item", item}, {"values", std::vector<json>(28, value)}});
        EXPECT_EQ(r.status, 200) << item << ": " << r.body.dump();
    };
    write("M01_pp!b19-e25", 0.25);
    write("M01_pp!b28-e34", 1);
    write("M01_pp!g3-j9", 1200);
    // No loop ran in between: the new-data notification ran inside the request.
    EXPECT_TRUE(component().planValid());
    EXPECT_EQ(component().Ziel(6).text(), "1200");
    EXPECT_EQ(diffed("Ziel", 6)["text"], "1200");
    Reply read = station->readController("M01_pp!b19-c19");
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.body["values"], json({0.25, 0.25}));
}

TEST(SameOrigin, OnlyTheStationsOwnPageMayAct) {
    struct Case {
        const char* origin;
        const char* host;
        bool allowed;
        bool secure = false;  // the request came over TLS
    } cases[] = {
        {"", "127.0.0.1:8080", true},  // curl, scripts
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"HTTP://LOCALHOST:8080", "localhost:8080", true},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"http://127.0.0.1:9999", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", "", false},
        // The whole host:port, never a part of it.
        {"http://evil.localhost:8080", "localhost:8080", false},
        {"http://localhost:8080.evil.example", "localhost:8080", false},
        {"http://localhost:80", "localhost:8080", false},
        // Over TLS only the https page is the station's; without, a proxy may have ended TLS.
        {"https://127.0.0.1:8443", "127.0.0.1:8443", true, true},
        {"HTTPS://Localhost:8443", "localhost:8443", true, true},
        {"", "127.0.0.1:8443", true, true},
        {"http://127.0.0.1:8443", "127.0.0.1:8443", false, true},
        {"https://evil.example", "127.0.0.1:8443", false, true},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sameOrigin(c.origin, c.host, c.secure), c.allowed) << c.origin << " " << c.host << " " << c.secure;
}

// The station belongs to the thread that runs its loop: the tests' station has
// the check on, and a request handed in from another thread ends the process.
TEST_F(StationTest, AnEntryPointCalledOffTheUiThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start();
    loop.deliver();  // the loop ran its work on this thread
    Api api(*station, std::nullopt);
    auto offThread = [&](const std::function<void()>& call) { std::thread(call).join(); };
    EXPECT_DEATH(offThread([&] { station->event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 3}}); }),
                 "event called off the UI thread");
    EXPECT_DEATH(offThread([&] { api.handle({"GET", "/api/screen", "", "", ""}); }), "route called off the UI thread");
    EXPECT_DEATH(offThread([&] { station->sweep(); }), "sweep called off the UI thread");
    // Anything may still hand work to it, and the UI thread answers.
    std::thread([&] { station->uiLoop().post([] {}); }).join();
    loop.deliver();
    EXPECT_EQ(station->health().status, 200);
}

TEST_F(StationTest, TheApiRoutesCheckMethodSizeAndOrigin) {
    start();
    Api api(*station, std::nullopt);
    json before = screen();
    const std::string press = R"({"control":"Stunden","index":6,"event":"MouseDown"})";
    struct Case {
        HttpRequest request;
        int status;
    } cases[] = {
        {{"POST", "/api/event", press, "http://evil.example", "127.0.0.1:8080"}, 403},
        {{"POST", "/api/event", "{\"control\":", "", ""}, 400},
        {{"POST", "/api/event", std::string(Api::maxBody + 1, ' '), "", ""}, 413},
        {{"GET", "/api/event", "", "", ""}, 405},
        {{"PUT", "/api/screen", "", "", ""}, 405},
        {{"GET", "/api/gibtsnicht", "", "", ""}, 404},
        {{"GET", "/index.html", "", "", ""}, 404},  // no page folder given
        {{"GET", "/project/host/station.json", "", "", ""}, 404},
        {{"GET", "/api/controller", "", "", ""}, 400},
    };
    for (const auto& c : cases) {
        HttpResponse r = api.handle(c.request);
        EXPECT_EQ(r.status, c.status) << c.request.method << " " << c.request.target << ": " << r.body;
        EXPECT_TRUE(json::parse(r.body).contains("error"));
    }
    EXPECT_EQ(screen(), before);
    EXPECT_FALSE(storedActive(component().Eingabemaske));

    HttpResponse picture = api.handle({"GET", "/project/standard/f_exit_1280.GIF", "", "", ""});
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.contentType, "image/gif");
    EXPECT_EQ(api.handle({"GET", "/api/controller?item=M01_pp%21b11", "", "", ""}).body,
              R"({"item":"M01_pp!b11","values":[1]})");  // the fixture's release
    EXPECT_EQ(api.message("[1"), std::optional<std::string>(R"({"error":"the message is not valid JSON","type":"error"})"));
    EXPECT_EQ(api.message(press), std::nullopt);  // accepted: its diff goes to every display
    EXPECT_TRUE(storedActive(component().Eingabemaske));
    // A display's ping is answered and acts on nothing; a refusal names its reason.
    EXPECT_EQ(api.message(R"({"type":"ping","id":7})"), std::optional<std::string>(R"({"id":7,"type":"pong"})"));
    auto refused = api.message(R"({"control":"Fußzeile","event":"TasteClick","key":5})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(json::parse(*refused)["code"], "disabled");
}

}  // namespace
}  // namespace corvel::host::testing
