// What the screen model says of the plan, so that no page reads it from
// colours: the running cell, the values that really differ from the plan taken
// over, and the plan check's first fault in words, with the question key 10
// asks before it writes a plan the screen marks as faulty.
#include <gtest/gtest.h>

#include "host/station/planstate.h"
#include "machine/planvalues.h"
#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

TEST(PlanFaultWords, EachKindOfTheCheckInWordsWithWhatToDo) {
    TextTable texts;
    const char* days[][2] = {{"Sonntag", "Sunday"},   {"Montag", "Monday"}, {"Dienstag", "Tuesday"},
                             {"Mittwoch", "Wednesday"}, {"Donnerstag", "Thursday"}, {"Freitag", "Friday"},
                             {"Samstag", "Saturday"}};
    for (int d = 0; d < 7; ++d) texts["@Corvel." + std::to_string(21 + d)] = {{"de", days[d][0]}, {"en", days[d][1]}};
    for (int s = 1; s <= 4; ++s)
        texts["@Corvel." + std::to_string(10 + s)] = {{"de", std::to_string(s) + ". Schicht"}, {"en", "Shift " + std::to_string(s)}};
    LanguageTables language(texts, {"de", "en"}, "de");
    struct Case {
        int cell, kind;
        const char* de;
        const char* en;
        const char* advice;
    };
    const Case cases[] = {
        {10, faultKind::nextStartsEarlier, "Dienstag 2. Schicht beginnt nach der 3. Schicht.",
         "Tuesday Shift 2 starts after Shift 3.", "Eine Beginnzeit ändern."},
        {11, faultKind::startsBeforePrevious, "Dienstag 3. Schicht beginnt vor der 2. Schicht.",
         "Tuesday Shift 3 starts before Shift 2.", "Eine Beginnzeit ändern."},
        // Across midnight the other shift is named with its day; Saturday's follows into Sunday.
        {28, faultKind::nextStartsEarlier, "Samstag 4. Schicht beginnt nach Sonntag 1. Schicht.",
         "Saturday Shift 4 starts after Sunday Shift 1.", "Eine Beginnzeit ändern."},
        {1, faultKind::startsBeforePrevious, "Sonntag 1. Schicht beginnt vor Samstag 4. Schicht.",
         "Sunday Shift 1 starts before Saturday Shift 4.", "Eine Beginnzeit ändern."},
        {4, faultKind::noLength, "Sonntag 4. Schicht ist eingeschaltet, hat aber keine Dauer.",
         "Sunday Shift 4 is on but has no length.", "Die Schicht ausschalten oder ihren Beginn ändern."},
        {28, faultKind::afterMidnight, "Samstag 4. Schicht ist eingeschaltet, beginnt aber erst am Sonntag.",
         "Saturday Shift 4 is on but starts only on Sunday.",
         "Die Schicht ausschalten oder vor Mitternacht beginnen lassen."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.cell) + "/" + std::to_string(k.kind));
        PlanFault f{k.cell, k.kind, "formula"};
        language.select("de");
        EXPECT_EQ(faultText(language, f), k.de);
        EXPECT_EQ(faultAdvice(language, f), k.advice);
        language.select("en");
        EXPECT_EQ(faultText(language, f), k.en);
        json j = faultJson(language, f);
        EXPECT_EQ(j["field"], k.kind <= faultKind::nextStartsEarlier ? "start" : "switch");
        EXPECT_EQ(j["message"], "formula") << "the component's message goes along as it is";
    }
}

class PlanStateTest : public StationTest {
protected:
    // The demo controller's plan: Sunday only the night shift, Monday to Friday three, Saturday two.
    void SetUp() override {
        StationTest::SetUp();
        std::ifstream in(std::filesystem::path(std::getenv("CORVEL_SOURCE_DIR")) / "demo/controller/plan.json");
        folder.write("controller/plan.json", std::string(std::istreambuf_iterator<char>(in), {}));
    }
    json plan() { return screen()["plan"]; }
    Reply key(int k) { return event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", k}}); }
    void enterHour(int cell, int hour) {
        openKeypad(cell, "0", "23");
        ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", hour}}).status, 200);
        ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    }
    json question() {
        const json s = screen();
        for (const auto& d : s["dialogs"])
            if (d.value("name", "") == faultyPlanQuestion) return d;
        return nullptr;
    }
    Reply answer(const json& d, const std::string& a) {
        return event({{"control", "Dialog"}, {"event", "Answer"}, {"id", d["id"]}, {"answer", a}});
    }
    static json value(int cell, const char* field) { return {{"cell", cell}, {"field", field}}; }
};

TEST_F(PlanStateTest, TheScreenSaysTheRunningCellAndTheValuesThatReallyDiffer) {
    start();
    ASSERT_TRUE(component().planValid());
    const int running = component().runningCell();
    ASSERT_GE(running, 1);
    EXPECT_EQ(plan()["running"], running);
    EXPECT_EQ(props("DoppelPunkt", running)["backColor"], colour::LightGreen) << "the cell the clock marks";
    EXPECT_EQ(plan()["changed"], json::array());
    EXPECT_TRUE(plan()["fault"].is_null());
    EXPECT_EQ(plan()["parameterMode"], false);
    EXPECT_EQ(plan()["editable"], json({{"times", true}, {"targets", true}})) << "level 3 edits both";

    // The keypad's value is named, not found by its bright green.
    openKeypad(6, "0", "23");
    EXPECT_EQ(plan()["edited"], json({{"cell", 6}, {"field", "hour"}}));
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
    EXPECT_TRUE(plan()["edited"].is_null());

    // Typed and typed back: still green, but no difference any more.
    enterHour(6, 15);
    EXPECT_EQ(plan()["changed"], json::array({value(6, "start")}));
    bool told = false;
    for (const auto& m : sent) told = told || (m["type"] == "diff" && m.contains("plan"));
    EXPECT_TRUE(told) << "the displays get the change with the diff";
    enterHour(6, 14);
    EXPECT_EQ(props("Stunden", 6)["foreColor"], colour::Green);
    EXPECT_TRUE(component().changesPending);
    EXPECT_EQ(plan()["changed"], json::array());
    ASSERT_EQ(key(11).status, 200);

    // Sunday copied to every day: 61 values turn green, 13 switches differ.
    ASSERT_EQ(event({{"control", "SchichtAuffuellen"}, {"event", "Click"}}).status, 200);
    int green = 0;
    for (int cell = 1; cell <= grid::cells; ++cell)
        for (const char* name : {"Stunden", "Minuten"})
            if (props(name, cell)["foreColor"] == colour::Green) ++green;
    json changed = plan()["changed"];
    EXPECT_GT(green, 40);
    ASSERT_EQ(changed.size(), 13u) << changed.dump();
    for (const auto& c : changed) EXPECT_EQ(c["field"], "switch") << c.dump();
    EXPECT_EQ(changed[0], value(5, "switch"));  // Monday's first shift, off as on Sunday
}

TEST_F(PlanStateTest, KeyTenAsksBeforeAFaultyPlanIsWrittenNamingTheFirstFault) {
    start();
    const std::string times = "M01_pp!b19-e25";
    const std::vector<Variant> before = table->values(times);
    enterHour(7, 9);  // Monday shift 3 before shift 2
    json fault = plan()["fault"];
    ASSERT_FALSE(fault.is_null());
    EXPECT_EQ(fault["text"], "Montag 2. Schicht beginnt nach der 3. Schicht.");
    EXPECT_EQ(fault["advice"], "Eine Beginnzeit ändern.");
    EXPECT_EQ(fault["message"], props("FehlerText")["text"]) << "the component's message as it shows it";
    // Every value the check paints dark red, and no other.
    json faults = json::array();
    for (int cell = 1; cell <= grid::cells; ++cell) {
        if (props("Stunden", cell)["backColor"] == colour::DarkRed) faults.push_back(value(cell, "start"));
    }
    for (int cell = 1; cell <= grid::cells; ++cell)
        if (props("Sollwert", cell)["backColor"] == colour::DarkRed) faults.push_back(value(cell, "switch"));
    EXPECT_EQ(plan()["faults"], faults);
    EXPECT_GE(faults.size(), 2u);

    ASSERT_EQ(key(10).status, 200);
    json asked = question();
    ASSERT_FALSE(asked.is_null());
    EXPECT_EQ(asked["text"], "Der Plan hat Fehler: Montag 2. Schicht beginnt nach der 3. Schicht. Trotzdem schreiben?");
    EXPECT_EQ(asked["answers"][0]["answer"], "write");
    EXPECT_EQ(asked["answers"][0]["text"], "Trotzdem schreiben");
    EXPECT_EQ(asked["answers"][1]["answer"], "cancel");
    EXPECT_EQ(table->values(times), before) << "nothing written while it asks";

    ASSERT_EQ(answer(asked, "cancel").status, 200);
    EXPECT_TRUE(question().is_null());
    EXPECT_EQ(table->values(times), before);
    EXPECT_TRUE(component().changesPending);
    EXPECT_TRUE(plan()["written"].is_null());

    ASSERT_EQ(key(10).status, 200);
    ASSERT_EQ(answer(question(), "write").status, 200);
    EXPECT_NEAR(table->values(times).at(6).toDouble(), 9.0 / 24, 1e-9);
    EXPECT_FALSE(component().changesPending);
    EXPECT_EQ(plan()["written"], json({{"count", 1}, {"id", 1}}));

    // In English the question is asked in English.
    enterHour(7, 22);
    ASSERT_EQ(key(10).status, 200);
    EXPECT_TRUE(question().is_null()) << "a plan without faults is written unasked";
    EXPECT_EQ(plan()["written"]["id"], 2);
    ASSERT_EQ(event({{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "en"}}).status, 200);
    enterHour(7, 9);
    EXPECT_EQ(plan()["fault"]["text"], "Monday Shift 2 starts after Shift 3.");
    ASSERT_EQ(key(10).status, 200);
    EXPECT_EQ(question()["text"], "The plan has faults: Monday Shift 2 starts after Shift 3. Write anyway?");
}

TEST_F(PlanStateTest, BelowThePresetsLevelsTheModelSaysNothingCanBeEdited) {
    json variables = demoVariables();
    variables["Ch-1.intern<.passwort>"] = 0;  // the presets need 1 for the times, 2 for the targets
    folder.write("host/variables.json", variables.dump());
    start();
    EXPECT_EQ(plan()["editable"], json({{"times", false}, {"targets", false}}));
    ASSERT_EQ(event({{"control", "Stunden"}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
    EXPECT_FALSE(storedActive(component().Eingabemaske)) << "the component opens nothing either";
}

TEST_F(PlanStateTest, KeyThreeIsRefusedWhileChangesArePendingBeforeAPinIsTyped) {
    start();
    enterHour(6, 15);
    Reply r = key(3);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body["code"], "changes-pending");
    const json refused = screen();
    for (const auto& d : refused["dialogs"]) EXPECT_NE(d["kind"], "login") << "no login opened";
    ASSERT_EQ(key(11).status, 200);
    ASSERT_EQ(key(3).status, 200);
    bool login = false;
    const json asked = screen();
    for (const auto& d : asked["dialogs"]) login = login || d["kind"] == "login";
    EXPECT_TRUE(login);
}

}  // namespace
}  // namespace corvel::host::testing
