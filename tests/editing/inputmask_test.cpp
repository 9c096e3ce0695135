// The input mask dialogue: values into the grid, accept and discard, the
// parameter mode key, and the re-application of Pseudo's value.
#include <functional>

#include "editing/editing_fixture.h"

namespace corvel::testing {
namespace {

// Follows a value from a press through the input mask into the grid and on to the data server. A
// press opens the mask for an element, enter() puts the value into Pseudo and reports it, and
// closeMask() ends the input; key 10 then writes the plan, while key 11 restores the received one.
// Pseudo's value and selectedIndex outlive an input. The later tests break the match between the
// two on purpose and check that the grid keeps its values. Key 4 and its conditions have a table
// of their own.
TEST_F(EditingTest, AnEnteredHourIsShownGreenAndWrittenWithKey10) {
    pressHour(6);  // Monday shift 2, 12:00
    enter(13);
    enter(14);  // the mask may report several values; the latest counts
    EXPECT_EQ(c->Stunden(6).text(), "14");
    EXPECT_EQ(c->Stunden(6).foreColor(), colour::Green);
    EXPECT_EQ(c->Stunden(6).backColor(), colour::Silver);
    expectConfirmKeysArmed();
    EXPECT_FALSE(keyEnabled(1)) << "only the accept and discard keys can be pressed";

    closeMask();
    EXPECT_FALSE(maskOpen());
    EXPECT_FALSE(c->Eingabemaske.visible());
    EXPECT_EQ(c->Stunden(6).text(), "14");
    EXPECT_EQ(c->Stunden(6).foreColor(), colour::Green);
    EXPECT_TRUE(keyEnabled(10));
    EXPECT_EQ(writeCalls(), 0);

    key(10);
    EXPECT_EQ(writtenTime(6), "14:00");
    EXPECT_EQ(writtenTime(5), "06:00");
    auto times = written("M01_pp!b19-e25,b1");
    // 28 cell values are followed by the write code at index 28, which differs for times, switches
    // and targets.
    ASSERT_EQ(times.size(), 29u);
    EXPECT_EQ(times[28], Variant(int16_t{16}));
    EXPECT_EQ(written("M01_pp!b28-e34,b1").at(28), Variant(int16_t{32}));
    EXPECT_EQ(written("M01_pp!g3-j9,b1").at(28), Variant(int16_t{8}));
    // A single changed hour still sends the whole plan: one write each for times, switches and
    // targets.
    EXPECT_EQ(writeCalls(), 3);
    EXPECT_FALSE(c->changesPending);
    EXPECT_FALSE(c->confirmKeysActive);
    EXPECT_EQ(c->Stunden(6).foreColor(), colour::Black) << "written values lose their mark";
    EXPECT_TRUE(keyEnabled(1)) << "the footer is unlocked again";
}

// The component says which values are changed, so that nobody reads it from the
// paint: the times and targets it paints green and the switches turned, until
// key 10 writes them or key 11 throws them away; none without a valid plan.
TEST_F(EditingTest, TheChangedCellsAreTheValuesShownOtherwiseThanTakenOver) {
    EXPECT_TRUE(c->changedCells().empty());
    edit(&EditingTest::pressHour, 6, 14);
    edit(&EditingTest::pressTarget, 7, 1500);
    pressSwitch(8);  // Monday shift 4, off
    // The component's cells (the fixture's PlanCell is a shift's values).
    using Cells = std::vector<corvel::PlanCell>;
    const Cells changed{{6, PlanField::Start}, {8, PlanField::Switch}, {7, PlanField::Target}};
    EXPECT_EQ(c->changedCells(), changed);
    EXPECT_EQ(c->Stunden(6).foreColor(), colour::Green);
    EXPECT_EQ(c->Ziel(7).foreColor(), colour::Green);
    c->timesValid = false;
    EXPECT_TRUE(c->changedCells().empty());
    c->timesValid = true;

    key(11);
    EXPECT_TRUE(c->changedCells().empty());
    edit(&EditingTest::pressHour, 6, 14);
    EXPECT_EQ(c->changedCells(), (Cells{{6, PlanField::Start}}));
    key(10);
    EXPECT_EQ(writtenTime(6), "14:00");
    EXPECT_TRUE(c->changedCells().empty()) << "written: the taken-over plan is the shown one";
}

TEST_F(EditingTest, EnteredValuesTakeTheFormOfTheirElement) {
    // Hours and minutes are padded to two digits, so 7 becomes 07 and 0 becomes 00; a target of 7
    // stays 7.
    struct Case {
        void (EditingTest::*press)(int);
        double value;
        const char* shown;
        std::function<Widget&(Corvel&)> label;
    } cases[] = {
        {&EditingTest::pressHour, 7, "07", [](Corvel& c) -> Widget& { return c.Stunden(6); }},
        {&EditingTest::pressHour, 10, "10", [](Corvel& c) -> Widget& { return c.Stunden(6); }},
        {&EditingTest::pressHour, 0, "00", [](Corvel& c) -> Widget& { return c.Stunden(6); }},
        {&EditingTest::pressMinute, 5, "05", [](Corvel& c) -> Widget& { return c.Minuten(6); }},
        {&EditingTest::pressMinute, 45, "45", [](Corvel& c) -> Widget& { return c.Minuten(6); }},
        {&EditingTest::pressTarget, 7, "7", [](Corvel& c) -> Widget& { return c.Ziel(6); }},
        {&EditingTest::pressTarget, 1500, "1500", [](Corvel& c) -> Widget& { return c.Ziel(6); }},
    };
    for (const Case& k : cases) {
        Fresh<EditingTest> t;
        (t.*k.press)(6);
        t.enter(k.value);
        EXPECT_EQ(k.label(*t.c).text(), k.shown) << k.value;
        // Closing re-applies Pseudo's value, so the form is checked a second time: a 7 put back
        // unpadded would show here.
        t.closeMask();
        EXPECT_EQ(k.label(*t.c).text(), k.shown) << k.value;
    }
}

TEST_F(EditingTest, ClosingTheMaskWithoutAChangeLeavesThePlanAsItWas) {
    pressMinute(9);
    closeMask();
    EXPECT_EQ(c->Minuten(9).backColor(), colour::Silver);
    EXPECT_EQ(c->Minuten(9).text(), "00");
    EXPECT_EQ(c->Minuten(9).foreColor(), colour::Black);
    EXPECT_FALSE(c->changesPending);
    EXPECT_FALSE(c->confirmKeysActive);
    EXPECT_TRUE(keyEnabled(1)) << "the footer is unlocked";
    EXPECT_FALSE(maskOpen());
}

TEST_F(EditingTest, TwoCellsEditedOneAfterTheOtherAreWrittenTogether) {
    edit(&EditingTest::pressHour, 6, 14);
    edit(&EditingTest::pressTarget, 20, 900);
    EXPECT_EQ(c->Stunden(6).foreColor(), colour::Green);
    EXPECT_EQ(c->Ziel(20).foreColor(), colour::Green);
    EXPECT_EQ(c->Stunden(6).text(), "14");
    key(10);
    EXPECT_EQ(writeCalls(), 3);
    EXPECT_EQ(writtenTime(6), "14:00");
    EXPECT_EQ(writtenTarget(20), 900);
    EXPECT_EQ(writtenTarget(6), 1100);
}

TEST_F(EditingTest, Key11DiscardsTheChangesWithoutContactingTheDataServer) {
    edit(&EditingTest::pressHour, 6, 14);
    // Turns cell 7 off, which is on in the steady plan, so the discard has a switch to restore as
    // well as a text.
    pressSwitch(7);
    key(11);
    EXPECT_EQ(c->Stunden(6).text(), "12");
    EXPECT_EQ(c->Stunden(6).foreColor(), colour::Black);
    EXPECT_TRUE(c->shiftEnabled(6));
    EXPECT_EQ(c->Sollwert(7).get(Prop::Picture).toString(), switchPicture(true));
    EXPECT_FALSE(c->changesPending);
    EXPECT_FALSE(c->confirmKeysActive);
    EXPECT_TRUE(keyEnabled(1));
    EXPECT_TRUE(station.dataServer->calls.empty());
}

TEST_F(EditingTest, TheConfirmKeysActOnlyInTheirRoles) {
    // Key 11 without armed confirm keys is not ours, even with changes pending.
    c->changesPending = true;
    key(11);
    EXPECT_TRUE(c->changesPending);
    // Key 10 without changes only disarms.
    c->changesPending = false;
    c->confirmKeysActive = true;
    key(10);
    EXPECT_FALSE(c->confirmKeysActive);
    EXPECT_EQ(writeCalls(), 0);
    // Other keys are the host's.
    c->screen().resetWriteCount();
    // Keys 4, 10 and 11 are left out because the component answers them; 0 and 12 lie outside the
    // keys 1 to 11 that the fixture sets up.
    for (int k : {1, 2, 3, 5, 9, 12, 0}) key(k);
    EXPECT_EQ(c->screen().writeCount(), 0u);
}

TEST_F(EditingTest, Key4SwitchesParameterModeOnlyAtLevel5WithNothingOpenOrArmed) {
    struct Case {
        const char* name;
        int16_t level;
        std::function<void(Corvel&)> state;
        bool toggles;
    } cases[] = {
        {"level 5", 5, [](Corvel&) {}, true},
        {"level 4", 4, [](Corvel&) {}, false},
        {"level 6", 6, [](Corvel&) {}, false},
        {"mask open", 5, [](Corvel& c) { c.Eingabemaske.set(Prop::Active, Variant(true)); }, false},
        {"parameter input open", 5,
         [](Corvel& c) { c.IniEingabe.set(Prop::Active, Variant(true)); }, false},
        {"confirm keys armed", 5, [](Corvel& c) { c.confirmKeysActive = true; }, false},
        // The host's write clears changesPending but not the armed keys.
        {"written by the host", 5,
         [](Corvel& c) {
             c.parameterMode = false;
             c.WertGedrueckt(60);
             c.WerteSchreiben();
         },
         false},
    };
    for (const Case& k : cases) {
        // Tried from both modes, since a refused key 4 must neither enter nor leave parameter
        // mode.
        for (bool from : {false, true}) {
            Fresh<EditingTest> t;
            Corvel* c = t.c;
            c->accessLevel = k.level;
            k.state(*c);
            // Assigned after the state step, because the host case sets the member itself.
            c->parameterMode = from;
            t.key(4);
            bool expected = k.toggles ? !from : from;
            EXPECT_EQ(c->parameterMode, expected) << k.name << " from " << from;
            // Checked where key 4 takes effect. In the refused cases the mode was put into the
            // member directly, so the colour need not agree with it.
            if (k.toggles) {
                EXPECT_EQ(c->Fußzeile.get(Prop::KeyColour, 4).toInt32(),
                          expected ? colour::BrightGreen : colour::Silver)
                    << k.name;
            }
        }
    }
}

// The completion step a switch press runs re-applies Pseudo's value to the
// element selectedIndex names. Each sequence below leaves selectedIndex naming
// an element Pseudo does not hold the value of; the grid must keep what it
// shows, and key 10 must write exactly that.
TEST_F(EditingTest, ASwitchPressNeverPutsPseudosValueIntoAnotherElement) {
    // The step in before sets up the mismatch, shown reads the element at risk, and expected is
    // its text both before and after the switch press.
    struct Case {
        const char* name;
        std::function<void(EditingTest&)> before;
        std::function<std::string(Corvel&)> shown;  // the element selectedIndex names
        const char* expected;
    } cases[] = {
        {"a refused target press after an hour input",
         [](EditingTest& t) {
             // Pseudo keeps 14 from the hour; the refused press leaves selectedIndex naming the
             // target of cell 6, where 14 would replace 1100.
             t.edit(&EditingTest::pressHour, 6, 14);
             t.c->accessLevel = 2;  // below the targets' level
             t.pressTarget(6);
         },
         [](Corvel& c) { return c.Ziel(6).text(); }, "1100"},
        {"a refused target press after an input of another target",
         [](EditingTest& t) {
             // Same kind of element, other cell: Pseudo holds 1500 for target 1 while target 6
             // shows 1100, so comparing kinds would not be enough.
             t.edit(&EditingTest::pressTarget, 1, 1500);
             t.c->accessLevel = 2;
             t.pressTarget(6);
         },
         [](Corvel& c) { return c.Ziel(6).text(); }, "1100"},
        {"a press in parameter mode",
         [](EditingTest& t) {
             t.edit(&EditingTest::pressHour, 6, 14);
             t.c->accessLevel = 5;
             // Writes the plan and disarms the confirm keys first, because key 4 is refused while
             // they are armed.
             t.key(10);
             t.key(4);
             t.pressHour(9);  // opens the parameter input for record 1, which edits Pseudo
             t.c->Pseudo.set(Prop::Value, Variant(3.0));
             t.c->IniEingabe.set(Prop::RequiredLevel, Variant(3.0));
             t.c->IniEingabe_EingabeFertig();
             // Leaves parameter mode again; otherwise the switch press that follows would open the
             // parameter input instead of changing cell 28.
             t.key(4);
         },
         [](Corvel& c) { return c.Stunden(1).text(); }, "06"},
        {"a mask opened without Pseudo loaded",
         [](EditingTest& t) {
             t.edit(&EditingTest::pressTarget, 1, 1500);
             // Keeps the hour press from loading its value into Pseudo, so the mask opens over a
             // value that belongs to target 1.
             t.c->Pseudo.failOn(Prop::Value, Widget::Access::Write,
                                PlatformError(err::InvalidCall, "no value"));
             t.pressHour(6);
             t.closeMask();  // Pseudo still holds 1500
             t.c->Pseudo.clearFailures();
         },
         [](Corvel& c) { return c.Stunden(6).text(); }, "12"},
        {"a fill over the element of the last input",
         [](EditingTest& t) {
             // The fill replaces the 14 in cell 6 with Sunday's 13. Pseudo was last given 14 for
             // this very element, so even a matching element does not make the value current.
             t.c->Stunden(2).setText("13");
             t.edit(&EditingTest::pressHour, 6, 14);
             t.c->SchichtAuffuellen_Click();
         },
         [](Corvel& c) { return c.Stunden(6).text(); }, "13"},
    };
    for (const Case& k : cases) {
        Fresh<EditingTest> t;
        k.before(t);
        // Checked before the press too, so a broken setup is not mistaken for a wrong
        // re-application.
        EXPECT_EQ(k.shown(*t.c), k.expected) << k.name;
        // Cell 28 is off in the steady plan and is none of the elements at risk; the press runs
        // the completion step and turns it on, hence 1.0 below.
        t.pressSwitch(28);
        EXPECT_EQ(k.shown(*t.c), k.expected) << k.name;
        EXPECT_TRUE(t.c->confirmKeysActive) << k.name;
        t.key(10);
        EXPECT_EQ(t.writtenSwitch(28), 1.0) << k.name;
        t.expectWrittenAsShown(k.name);
    }
}

// The re-application itself, on the path the dialogue was built for: after an
// input the element keeps the value entered for it at every later close.
TEST_F(EditingTest, ClosingAgainAfterAChangeKeepsTheEnteredValue) {
    pressHour(6);
    enter(14);
    closeMask();
    // Same cell number, other kind of element: the 14 left by the hour must not land in the
    // target.
    pressTarget(6);
    closeMask();  // no new value: the target keeps its own
    EXPECT_EQ(c->Ziel(6).text(), "1100");
    EXPECT_EQ(c->Stunden(6).text(), "14");
    EXPECT_TRUE(keyEnabled(10));
    EXPECT_TRUE(keyEnabled(11));
    EXPECT_EQ(c->Ziel(6).backColor(), colour::Silver);
}

}  // namespace
}  // namespace corvel::testing
