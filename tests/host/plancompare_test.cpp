// The plan against the controller's: a plan changed in the controller while the
// panel keeps its first take-over is noticed and can be reloaded; key 10 asks
// before it writes over such a change and writes nothing while the question is
// open; what the controller did not take as written is reported and marked.
#include <gtest/gtest.h>

#include "bent_controller.h"
#include "dataserver/operator_words.h"
#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

using corvel::testing::operatorLine;

constexpr double hours14 = 14.0 / 24;

// A controller that takes targets up to 1000 only, as a PLC with a limit of
// its own does: the write is answered, the value clamped.
void clampTargets(const std::string& item, std::vector<Variant>& values) {
    if (item.find("!g") == std::string::npos) return;
    for (size_t i = 0; i + 1 < values.size(); ++i)  // the last is the write code
        if (values[i].toDouble() > 1000) values[i] = Variant(1000.0);
}

// A controller whose current values cannot be read: its time-out.
dataserver::FailureReason timedOut() {
    dataserver::FailureReason r;
    r.kind = dataserver::FailureReason::Kind::Timeout;
    r.backend = "modbus";
    r.controller = "127.0.0.1:1502";
    r.unit = 1;
    r.operation = "readCurrent";
    r.firstRegister = 10;
    r.lastRegister = 37;
    r.registers = dataserver::registersText(10, 37);
    r.timeout = std::chrono::milliseconds(5000);
    r.description = "readCurrent: no answer within 5000 ms";
    return r;
}

void readTimesOut(const std::string&) { throw dataserver::DataServerError(err::DataServer, timedOut(), "test"); }

class PlanCompareTest : public StationTest {
protected:
    BentController* other = nullptr;
    void SetUp() override {
        StationTest::SetUp();
        wrapDataServers = [this](dataserver::EmbeddedDataServerFactory& inner) {
            auto f = std::make_unique<BentController>(inner);
            other = f.get();
            return f;
        };
    }
    // A change made elsewhere: one cell of the machine's plan in the controller.
    void elsewhere(const std::string& cell, double value) {
        Reply r = station->writeController({{"item", "M01_pp!" + cell}, {"values", {value}}});
        ASSERT_EQ(r.status, 200) << r.body.dump();
    }
    double controllerCell(const std::string& cell) {
        Reply r = station->readController("M01_pp!" + cell);
        EXPECT_EQ(r.status, 200) << r.body.dump();
        const json& v = r.body["values"][0];
        return v.is_null() ? 0.0 : v.get<double>();  // a cell never written reads as 0
    }
    // The open dialog of that kind and name, or null.
    json dialog(const std::string& kind, const std::string& name = "") {
        const json s = screen();
        for (const auto& d : s["dialogs"])
            if (d["kind"] == kind && (name.empty() || d.value("name", "") == name)) return d;
        return nullptr;
    }
    json notice() { return dialog("notice", "planChanged"); }
    json question() { return dialog("question", "writeConflict"); }
    std::vector<std::string> answersOf(const json& d) {
        std::vector<std::string> list;
        for (const auto& a : d["answers"]) list.push_back(a["answer"]);
        return list;
    }
    Reply answer(const json& d, const std::string& a) {
        return event({{"control", "Dialog"}, {"event", "Answer"}, {"id", d["id"]}, {"answer", a}});
    }
    Reply key(int k) { return event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", k}}); }
    // A value through the keypad of a grid element, not yet written.
    void enter(const char* control, int cell, int value, const char* upper = "23") {
        ASSERT_EQ(event({{"control", control}, {"index", cell}, {"event", "MouseDown"}}).status, 200);
        ASSERT_TRUE(storedActive(component().Eingabemaske)) << control << " opened no input";
        component().Pseudo.set(Prop::LowerLimit, Variant("0"));
        component().Pseudo.set(Prop::UpperLimit, Variant(upper));
        ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", value}}).status, 200);
        ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);
        ASSERT_TRUE(component().changesPending);
    }
};

// Two values differ where the grid would show them differently, and only there.
TEST(PlanDifferences, ValuesDifferAsTheOperatorReadsThem) {
    struct Case {
        PlanField field;
        double controller, here;
        const char* shown;  // the controller's value as the operator reads it; "" when alike
    };
    const Case cases[] = {
        {PlanField::Start, hours14, 0.25, "14:00"},
        {PlanField::Start, 0.25 + 10.0 / 86400, 0.25, ""},  // seconds the grid does not show
        {PlanField::Start, 23.5 / 24, 0, "23:30"},
        {PlanField::Switch, 0.4, 0, ""},  // both off in the grid
        {PlanField::Switch, 1, 0, "Ein"},
        {PlanField::Target, 1200, 1200.0, ""},
        {PlanField::Target, 1200.5, 1200, "1200.5"},
    };
    const auto words = [](const char* language) { return LanguageTables(TextTable{}, {"de", "en"}, language); };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(fieldName(k.field)) + " " + std::to_string(k.controller));
        PlanValues controller, here;
        const auto set = [&](PlanValues& p, double v) {
            (k.field == PlanField::Start ? p.start : k.field == PlanField::Switch ? p.switches : p.targets)[10] = v;
        };
        set(controller, k.controller);
        set(here, k.here);
        std::vector<PlanDifference> d = planDifferences(controller, here);
        if (!*k.shown) {
            EXPECT_TRUE(d.empty());
            continue;
        }
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].at, (PlanCell{11, k.field}));
        EXPECT_EQ(valueText(k.field, d[0].controller, words("de")), k.shown);
    }
    EXPECT_EQ(valueText(PlanField::Switch, 1, words("en")), "on");
    EXPECT_EQ(valueText(PlanField::Switch, 0, words("en")), "off");
}

// The comparison takes ranges of 4 shifts x 7 days only: element (shift - 1,
// day - 1) is that cell; a range of another shape is refused, not read as part
// of a plan.
TEST(ControllerPlan, TakesRangesOfFourShiftsBySevenDaysOnly) {
    auto range = [](int columns, int rows) {
        std::vector<Variant> items;
        for (int k = 0; k < columns * rows; ++k) items.emplace_back(static_cast<double>(k));
        return Variant::array2(columns, rows, std::move(items));
    };
    const auto planOf = [](const Variant& targets) {
        return controllerPlan({Variant(), targets, Variant()});
    };
    PlanValues plan = planOf(range(4, 7));
    EXPECT_DOUBLE_EQ(plan.targets[(3 - 1) * 4 + 2 - 1], 2 * 4 + 1) << "Tuesday shift 2 is element (1, 2)";
    EXPECT_DOUBLE_EQ(plan.targets[27], 27);
    EXPECT_DOUBLE_EQ(plan.start[27], 0) << "a range that is no array reads as zeros";

    struct Case {
        const char* name;
        Variant range;
    };
    auto shiftsFromOne = std::make_shared<VariantArray>();  // 4 x 7, but shifts 1 to 4
    shiftsFromOne->lower = {1, 0};
    shiftsFromOne->extent = {4, 7};
    shiftsFromOne->items.assign(28, Variant(1.0));
    const Case refused[] = {
        {"5 x 7", range(5, 7)},
        {"4 x 8", range(4, 8)},
        {"3 x 7", range(3, 7)},
        {"4 x 6", range(4, 6)},
        {"28 in one row", Variant::array1(std::vector<Variant>(28, Variant(1.0)))},
        {"columns from 1", Variant(shiftsFromOne)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(planOf(c.range), PlatformError);
    }
}

// Key 10 writes over a cell changed in the controller since the take-over only
// when the operator agrees: whether the operator changed it too or not, unless
// the controller holds what the grid would write.
TEST(WriteConflicts, AreTheControllersChangesTheGridWouldWriteOver) {
    struct Case {
        const char* name;
        PlanField field;
        double before, controller, here;
        bool conflict;
    };
    const Case cases[] = {
        {"changed there only", PlanField::Start, 0, 0.25, 0, true},
        {"changed there and here, differently", PlanField::Start, 0, 0.25, 8.0 / 24, true},
        {"changed there to the operator's value", PlanField::Start, 0, 8.0 / 24, 8.0 / 24, false},
        {"changed there by seconds the grid does not show", PlanField::Start, 0, 10.0 / 86400, 8.0 / 24, false},
        {"changed here only", PlanField::Target, 100, 100, 300, false},
        {"a target changed there and here", PlanField::Target, 100, 200, 300, true},
        {"a switch changed there", PlanField::Switch, 0, 1, 0, true},
        {"a switch switched on there and here", PlanField::Switch, 0, 1, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PlanValues before, controller, here;
        const auto set = [&](PlanValues& p, double v) {
            (k.field == PlanField::Start ? p.start : k.field == PlanField::Switch ? p.switches : p.targets)[3] = v;
        };
        set(before, k.before);
        set(controller, k.controller);
        set(here, k.here);
        std::vector<WriteConflict> found = writeConflicts(controller, before, here);
        if (!k.conflict) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], (WriteConflict{{4, k.field}, k.before, k.controller, k.here}));
    }
}

TEST_F(PlanCompareTest, AChangeInTheControllerIsNoticedWithItsCellsAndReloadShowsIt) {
    start();
    ASSERT_TRUE(component().timeInputAllowed);
    EXPECT_TRUE(notice().is_null());
    // Monday shift 2 starts at 14:00, Monday shift 3 targets 1500, Saturday shift 4 is switched on.
    elsewhere("c20", hours14);
    elsewhere("i4", 1500);
    elsewhere("e34", 1);
    EXPECT_EQ(component().Stunden(6).text(), "00") << "the component keeps its first take-over";
    json n = notice();
    ASSERT_FALSE(n.is_null()) << screen()["dialogs"].dump();
    EXPECT_EQ(n["text"], "Plan in der Steuerung geändert");
    EXPECT_EQ(n["modal"], false);
    EXPECT_EQ(n["lines"], json({"Montag 2. Schicht Beginn: Steuerung 14:00, hier 00:00",
                                "Samstag 4. Schicht Ein/Aus: Steuerung Ein, hier Aus",
                                "Montag 3. Schicht Soll: Steuerung 1500, hier 0"}));
    EXPECT_EQ(answersOf(n), std::vector<std::string>{"reload"});
    EXPECT_EQ(n["answers"][0]["text"], "Neu laden");
    // The displays got it with the change, not only a later screen.
    bool sentWithDiff = false;
    for (const auto& m : sent)
        if (m.contains("dialogs"))
            for (const auto& d : m["dialogs"]) sentWithDiff = sentWithDiff || d.value("name", "") == "planChanged";
    EXPECT_TRUE(sentWithDiff);
    EXPECT_EQ(event({{"control", "Dialog"}, {"event", "OK"}, {"id", n["id"]}}).status, 409) << "it is no message";

    // In the panel's language.
    ASSERT_EQ(event({{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "en"}}).status, 200);
    EXPECT_EQ(notice()["lines"][0], "Monday Shift 2 start: controller 14:00, here 00:00");
    EXPECT_EQ(notice()["text"], "Plan changed in the controller");
    ASSERT_EQ(event({{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "de"}}).status, 200);

    // Two cells back as they were: only the third is named; all back: the notice goes.
    elsewhere("i4", 0);
    elsewhere("e34", 0);
    EXPECT_EQ(notice()["lines"], json({"Montag 2. Schicht Beginn: Steuerung 14:00, hier 00:00"}));
    elsewhere("c20", 0);
    EXPECT_TRUE(notice().is_null());
    elsewhere("c20", hours14);

    // Pending edits: no reload offered, and none taken.
    enter("Stunden", 5, 8);
    EXPECT_TRUE(answersOf(notice()).empty());
    EXPECT_EQ(answer(notice(), "reload").status, 409);
    ASSERT_EQ(key(11).status, 200);  // discarded
    ASSERT_EQ(answersOf(notice()), std::vector<std::string>{"reload"});

    ASSERT_EQ(answer(notice(), "reload").status, 200);
    EXPECT_EQ(component().Stunden(6).text(), "14");
    EXPECT_TRUE(notice().is_null());
}

// Every panel of the machine gets the notice in its own language; a panel on
// another machine does not; a panel that wrote shows no notice of its own write.
TEST_F(PlanCompareTest, TheNoticeGoesToThePanelsOfThatMachineOnly) {
    start();
    const auto panel = [&] {
        Reply r = station->openPanel("10.0.0.2");
        EXPECT_EQ(r.status, 200);
        Panel* p = station->panelFor(r.body.value("panel", std::string()));
        for (const auto& d : std::vector<Dialog>(p->dialogs.open())) p->dialogs.close(d.id);
        return p;
    };
    const auto at = [&](Panel& p, const json& body) {
        Reply out;
        station->event(p, body, "10.0.0.2", [&](Reply r) { out = std::move(r); }, true);
        return out;
    };
    const auto noticeOf = [&](Panel& p) -> json {
        const json dialogs = station->screen(p).body["dialogs"];
        for (const auto& d : dialogs)
            if (d["kind"] == "notice") return d;
        return nullptr;
    };
    Panel& a = station->localPanel();
    Panel& b = *panel();
    Panel& other = *panel();
    ASSERT_EQ(at(other, {{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 9}}).status, 200);
    ASSERT_EQ(other.machine(), 2);
    ASSERT_EQ(at(b, {{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "en"}}).status, 200);

    elsewhere("c20", hours14);
    EXPECT_EQ(noticeOf(a)["lines"], json({"Montag 2. Schicht Beginn: Steuerung 14:00, hier 00:00"}));
    EXPECT_EQ(noticeOf(b)["lines"], json({"Monday Shift 2 start: controller 14:00, here 00:00"}));
    EXPECT_TRUE(noticeOf(other).is_null());

    // A writes over it (confirmed): the plans agree everywhere again.
    enter("Stunden", 5, 8);
    ASSERT_EQ(key(10).status, 200);
    ASSERT_EQ(answer(question(), "write").status, 200);
    EXPECT_FALSE(component().changesPending);
    EXPECT_TRUE(noticeOf(a).is_null());
    EXPECT_TRUE(noticeOf(b).is_null()) << "B took the written plan";
    EXPECT_EQ(b.component().Stunden(5).text(), "08");
}

TEST_F(PlanCompareTest, KeyTenAsksBeforeWritingOverChangesMadeInTheController) {
    start();
    enter("Stunden", 5, 8);  // the operator's: Monday shift 1 at 08:00
    // Elsewhere: the operator's cell too (asked about with all three values), and two others.
    elsewhere("b20", 0.25);
    elsewhere("c20", hours14);
    elsewhere("h4", 900);
    const auto untouched = [&] {
        EXPECT_DOUBLE_EQ(controllerCell("b20"), 0.25);
        EXPECT_DOUBLE_EQ(controllerCell("c20"), hours14);
        EXPECT_DOUBLE_EQ(controllerCell("h4"), 900);
        EXPECT_TRUE(component().changesPending) << "the edits stay pending";
        EXPECT_EQ(component().Stunden(5).text(), "08");
    };

    ASSERT_EQ(key(10).status, 200);
    json q = question();
    ASSERT_FALSE(q.is_null()) << screen()["dialogs"].dump();
    EXPECT_EQ(q["modal"], true);
    EXPECT_EQ(q["lines"], json({"Montag 1. Schicht Beginn: geladen 00:00, Steuerung 06:00, hier 08:00",
                                "Montag 2. Schicht Beginn: Steuerung 14:00, hier 00:00",
                                "Montag 2. Schicht Soll: Steuerung 900, hier 0"}));
    EXPECT_EQ(answersOf(q), (std::vector<std::string>{"write", "cancel"}));
    EXPECT_EQ(q["answers"][0]["text"], "Trotzdem schreiben");
    EXPECT_EQ(q["answers"][1]["text"], "Abbrechen");
    untouched();
    EXPECT_EQ(answer(q, "maybe").status, 409);

    ASSERT_EQ(answer(q, "cancel").status, 200);
    EXPECT_TRUE(question().is_null());
    untouched();
    EXPECT_EQ(station->authorityHolder(1), &station->localPanel()) << "the panel still holds the machine";

    // Asked again; meanwhile one more cell changes there: asked once more, with all four.
    ASSERT_EQ(key(10).status, 200);
    q = question();
    ASSERT_FALSE(q.is_null());
    elsewhere("d20", 0.5);
    ASSERT_EQ(answer(q, "write").status, 200);
    q = question();
    ASSERT_FALSE(q.is_null()) << "a change after the question is asked about too";
    EXPECT_EQ(q["lines"].size(), 4u);
    untouched();

    ASSERT_EQ(answer(q, "write").status, 200);
    EXPECT_TRUE(question().is_null());
    EXPECT_FALSE(component().changesPending);
    EXPECT_DOUBLE_EQ(controllerCell("b20"), 8.0 / 24);
    EXPECT_DOUBLE_EQ(controllerCell("c20"), 0);
    EXPECT_DOUBLE_EQ(controllerCell("h4"), 0);
    EXPECT_EQ(station->authorityHolder(1), nullptr);
    EXPECT_TRUE(notice().is_null()) << "the plans agree after the write";
    EXPECT_TRUE(screen()["marked"].empty());
}

// Another client changes a block between key 10's compare read and that block's
// write: each block is compared again right before it goes out, so the change
// stays, nothing after it is sent, and the question names the change and the
// blocks already written. Agreed to, the plan is written whole.
TEST_F(PlanCompareTest, KeyTenStopsBeforeABlockChangedInTheControllerSinceItsCompare) {
    struct Case {
        const char* changedBefore;  // the write item at whose write the other client's change arrives
        const char* cell;
        double value;
        const char* line;
        const char* written;  // the question's last line; "" when nothing was written yet
    };
    const Case cases[] = {
        {"M01_pp!b19-e25,b1", "c20", hours14, "Montag 2. Schicht Beginn: Steuerung 14:00, hier 00:00", ""},
        {"M01_pp!b28-e34,b1", "e34", 1, "Samstag 4. Schicht Ein/Aus: Steuerung Ein, hier Aus",
         "Bereits geschrieben: Beginnzeiten"},
        {"M01_pp!g3-j9,b1", "h4", 900, "Montag 2. Schicht Soll: Steuerung 900, hier 0",
         "Bereits geschrieben: Beginnzeiten, Schalter"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.changedBefore);
        start();
        enter("Stunden", 5, 8);  // Monday shift 1 at 08:00
        std::vector<std::string> items;
        bool changed = false;
        other->onWrite = [&](const std::string& item, std::vector<Variant>&) {
            items.push_back(item);
            if (item != k.changedBefore || changed) return;
            changed = true;
            other->writeElsewhere("M01_pp!" + std::string(k.cell), {Variant(k.value)});
        };
        ASSERT_EQ(key(10).status, 200);
        ASSERT_TRUE(changed) << ::testing::PrintToString(items);
        EXPECT_EQ(items.back(), k.changedBefore) << "nothing after the changed block was sent";
        EXPECT_DOUBLE_EQ(controllerCell(k.cell), k.value) << "the other client's change stays";
        EXPECT_DOUBLE_EQ(controllerCell("b20"), *k.written ? 8.0 / 24 : 0) << "what went out before stays written";
        EXPECT_TRUE(component().changesPending);
        EXPECT_TRUE(dialog("message").is_null()) << "the question instead of the data server's message";
        json q = question();
        ASSERT_FALSE(q.is_null()) << screen()["dialogs"].dump();
        json lines = {k.line};
        if (*k.written) lines.push_back(k.written);
        EXPECT_EQ(q["lines"], lines);

        ASSERT_EQ(answer(q, "write").status, 200);
        EXPECT_TRUE(question().is_null());
        EXPECT_TRUE(station->dialogs().open().empty()) << station->dialogs().open()[0].text;
        EXPECT_FALSE(component().changesPending);
        EXPECT_DOUBLE_EQ(controllerCell(k.cell), 0) << "written over once agreed";
        EXPECT_DOUBLE_EQ(controllerCell("b20"), 8.0 / 24);
        other->onWrite = nullptr;
        other->writeElsewhere("M01_pp!b20", {Variant(0.0)});  // the next case starts from the same plan
        station.reset();
    }
}

// A block found otherwise than compared asks nothing where nothing would be lost:
// the controller holds there what the grid writes, or the change went away again
// before the plan was read anew (then written whole once more).
TEST_F(PlanCompareTest, KeyTenGoesOnWhenABlockChangedOnlyInWaysNothingIsLost) {
    struct Case {
        const char* name;
        const char* cell;  // changed by another client as the switches go out
        double value;
        bool goesAway;     // set back before the station reads the plan again
        double after;      // the cell in the controller after key 10
    };
    const Case cases[] = {
        {"to the operator's value", "h4", 1200, false, 1200},
        {"and back again", "e34", 1, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start();
        enter("Ziel", 6, 1200, "5000");  // Monday shift 2 target, h4 in the controller
        bool changed = false, back = false;
        other->onWrite = [&](const std::string& item, std::vector<Variant>&) {
            if (item != "M01_pp!b28-e34,b1" || changed) return;
            changed = true;
            other->writeElsewhere("M01_pp!" + std::string(k.cell), {Variant(k.value)});
        };
        other->onReadCurrent = [&](const std::string&) {
            if (!changed || back || !k.goesAway) return;
            back = true;
            other->writeElsewhere("M01_pp!" + std::string(k.cell), {Variant(0.0)});
        };
        ASSERT_EQ(key(10).status, 200);
        ASSERT_TRUE(changed);
        EXPECT_EQ(back, k.goesAway);
        EXPECT_TRUE(station->dialogs().open().empty()) << station->dialogs().open()[0].text;
        EXPECT_FALSE(component().changesPending);
        EXPECT_DOUBLE_EQ(controllerCell(k.cell), k.after);
        EXPECT_DOUBLE_EQ(controllerCell("h4"), 1200);
        other->onWrite = nullptr;
        other->onReadCurrent = nullptr;
        other->writeElsewhere("M01_pp!h4", {Variant(0.0)});  // the next case starts from the same plan
        station.reset();
    }
}

TEST_F(PlanCompareTest, KeyTenWithNothingChangedElsewhereWritesAtOnceAndAnUnreadableControllerWritesNothing) {
    start();
    enter("Stunden", 6, 9);
    other->onReadCurrent = readTimesOut;
    ASSERT_EQ(key(10).status, 200);
    ASSERT_EQ(station->dialogs().open().size(), 1u);
    const Dialog& refused = station->dialogs().open()[0];
    EXPECT_EQ(refused.kind, "message");
    EXPECT_EQ(refused.text.substr(0, refused.text.find('\n')),
              "Nicht geschrieben: der Plan in der Steuerung ließ sich vorher nicht lesen.");
    EXPECT_EQ(refused.text.substr(refused.text.find('\n') + 1), operatorLine(timedOut(), "de"))
        << "with the link's reason";
    EXPECT_DOUBLE_EQ(controllerCell("c20"), 0);
    EXPECT_TRUE(component().changesPending);
    station->dialogs().close(refused.id);

    other->onReadCurrent = nullptr;
    ASSERT_EQ(key(10).status, 200);
    EXPECT_TRUE(station->dialogs().open().empty()) << station->dialogs().open()[0].text;
    EXPECT_DOUBLE_EQ(controllerCell("c20"), 9.0 / 24);
    EXPECT_FALSE(component().changesPending);
}

TEST_F(PlanCompareTest, ValuesTheControllerDidNotTakeAreReportedAndStayMarkedUntilTheNextWrite) {
    start();
    other->onWrite = clampTargets;
    enter("Ziel", 6, 1200, "5000");
    enter("Ziel", 7, 800, "5000");
    ASSERT_EQ(key(10).status, 200);
    EXPECT_FALSE(component().changesPending);
    EXPECT_DOUBLE_EQ(controllerCell("h4"), 1000);
    json message = dialog("message");
    ASSERT_FALSE(message.is_null()) << screen()["dialogs"].dump();
    EXPECT_EQ(message["text"],
              "Die Steuerung hat nicht alle Werte übernommen:\nMontag 2. Schicht Soll: Steuerung 1000, hier 1200");
    EXPECT_EQ(screen()["marked"], json({{{"name", "Ziel"}, {"index", 6}, {"cell", 6}, {"field", "target"}}}));
    EXPECT_EQ(component().Ziel(6).text(), "1200") << "the screen keeps what was written";
    // The displays got the marks with the write.
    json marked;
    for (const auto& m : sent)
        if (m.contains("marked")) marked = m["marked"];
    EXPECT_EQ(marked, screen()["marked"]);
    // The controller holds another value than the panel now: the notice says so too.
    EXPECT_EQ(notice()["lines"], json({"Montag 2. Schicht Soll: Steuerung 1000, hier 1200"}));

    PlanReadBack again = station->planWriter().readBack(station->localPanel());
    EXPECT_TRUE(again.failure.empty());
    ASSERT_EQ(again.mismatches.size(), 1u);
    EXPECT_EQ(again.mismatches[0].at, (PlanCell{6, PlanField::Target}));
    EXPECT_DOUBLE_EQ(again.mismatches[0].controller, 1000);
    EXPECT_DOUBLE_EQ(again.mismatches[0].here, 1200);

    // The next write that the controller takes clears the marks.
    station->dialogs().close(message["id"]);
    enter("Ziel", 6, 1000, "5000");
    ASSERT_EQ(key(10).status, 200);
    EXPECT_TRUE(screen()["marked"].empty());
    EXPECT_TRUE(dialog("message").is_null());
    EXPECT_TRUE(notice().is_null());
}

}  // namespace
}  // namespace corvel::host::testing
