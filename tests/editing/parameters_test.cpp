// The parameter input: levels and limits back into the presets.
#include "editing/editing_fixture.h"

namespace corvel::testing {
namespace {

// Each test starts with parameter mode already on. The operator's level of 5 matters later,
// because a level entered above it greys the elements.
class ParameterTest : public EditingTest {
public:
    void SetUp() override {
        EditingTest::SetUp();
        c->accessLevel = 5;
        key(4);
        ASSERT_TRUE(c->parameterMode);
    }
    // The operator ends the parameter input with these values in it.
    void finish(Variant level, Variant lower = {}, Variant upper = {}) {
        // The level is written each time, a limit only when one is passed. A limit left out keeps
        // what the press or the test put into the input before, and one test relies on this to
        // plant an unreadable limit.
        c->IniEingabe.set(Prop::RequiredLevel, level);
        if (!lower.isEmpty()) c->IniEingabe.set(Prop::LowerLimit, lower);
        if (!upper.isEmpty()) c->IniEingabe.set(Prop::UpperLimit, upper);
        c->IniEingabe_EingabeFertig();
    }
    void expectClosed() {
        EXPECT_FALSE(parameterInputOpen());
        EXPECT_FALSE(c->IniEingabe.visible());
        EXPECT_TRUE(c->parameterMode) << "the mode stays on";
        EXPECT_TRUE(keyEnabled(1)) << "the footer is unlocked";
    }
};

TEST_F(ParameterTest, TheTimeParametersShareTheEnteredLevel) {
    struct Case {
        double entered;
        int16_t stored;
    } cases[] = {{3, 3}, {2.5, 2}, {3.5, 4}, {0.4, 0}};  // nearest integer, halves to even
    for (const Case& k : cases) {
        // A fresh station for each value, so that a level stored by one case can't pass for the
        // result of the next.
        Fresh<ParameterTest> t;
        Corvel* c = t.c;
        // Record 3 starts with level 4, so for the entries 3, 2.5 and 0.4 it has to change to show
        // that the level is shared.
        t.setPreset(3, "freigabe", 0, 1, 0, 1, 4);
        t.pressSwitch(17);
        // The limits 7 and 8 are entered on purpose: for the time records they must be dropped, as
        // the checks on records 1 and 2 show.
        t.finish(Variant(k.entered), Variant(7.0), Variant(8.0));
        for (int r = 1; r <= 3; ++r) EXPECT_EQ(c->parameterPresets(r).Pass, k.stored) << r;
        EXPECT_EQ(c->parameterPresets(1).Max, 23) << "limits of the time records stay";
        EXPECT_EQ(c->parameterPresets(2).Min, 0);
        EXPECT_EQ(c->parameterPresets(4).Pass, 3);
        // In parameter mode selectedIndex holds the record, not the element: pressing switch 17
        // leaves 1 here, not 73.
        EXPECT_EQ(c->selectedIndex, 1);
        for (int cell = 1; cell <= 28; ++cell) {
            EXPECT_EQ(c->Stunden(cell).backColor(), colour::Silver) << cell;
            EXPECT_EQ(c->Minuten(cell).backColor(), colour::Silver) << cell;
            EXPECT_EQ(c->Sollwert(cell).backColor(), colour::Silver) << cell;
        }
        t.expectClosed();
    }
}

TEST_F(ParameterTest, TheTargetLimitsReachTheNextInputOfATarget) {
    pressTarget(3);
    finish(Variant(int16_t{2}), Variant(100.0), Variant(5000.0));
    const PresetRecord& r = c->parameterPresets(4);
    EXPECT_EQ(r.Pass, 2);
    EXPECT_EQ(r.Min, 100);
    EXPECT_EQ(r.Max, 5000);
    EXPECT_EQ(r.abs_max, 99999) << "the absolute bounds are never taken back";
    EXPECT_EQ(c->parameterPresets(1).Pass, 2) << "the time records stay";
    EXPECT_EQ(c->Ziel(3).backColor(), colour::Silver);
    expectClosed();

    // The second key 4 leaves parameter mode, so the next press opens the value mask. Target 9
    // gets the limits entered through target 3, since all targets share record 4.
    key(4);
    pressTarget(9);
    EXPECT_EQ(c->Pseudo.get(Prop::LowerLimit), Variant("100"));
    EXPECT_EQ(c->Pseudo.get(Prop::UpperLimit), Variant("5000"));
}

TEST_F(ParameterTest, ALevelAboveTheOperatorsGreysTheTimeTableAtOnce) {
    pressHour(1);
    // Level 6 is one above the operator's 5. Only the time records take it, so the targets stay
    // black.
    finish(Variant(int16_t{6}));
    EXPECT_EQ(c->Stunden(1).foreColor(), colour::Grey);
    EXPECT_EQ(c->Minuten(28).foreColor(), colour::Grey);
    EXPECT_EQ(c->Ziel(1).foreColor(), colour::Black);
    EXPECT_FALSE(c->SchichtAuffuellen.enabled());
}

// A member that cannot be read or converted leaves its field alone; the input
// is closed and the footer unlocked all the same.
TEST_F(ParameterTest, AnUnusableMemberLeavesItsFieldAndTheInputClosesAnyway) {
    pressTarget(3);
    c->IniEingabe.set(Prop::LowerLimit, Variant("no number"));
    c->IniEingabe.set(Prop::UpperLimit, Variant(4000.0));
    finish(Variant(70000.0));  // beyond 16 bits
    const PresetRecord& r = c->parameterPresets(4);
    EXPECT_EQ(r.Pass, 3);
    EXPECT_EQ(r.Min, 0);
    EXPECT_EQ(r.Max, 4000);
    // The members are transferred one by one: the level overflows, the lower limit does not
    // convert, and the upper limit still arrives as 4000.
    ASSERT_GE(reports().size(), 2u);
    EXPECT_EQ(reports()[0].number, err::Overflow);
    EXPECT_EQ(reports()[0].text, module->errorReportText("IniEingabe_EingabeFertig"));
    EXPECT_EQ(reports()[1].number, err::TypeMismatch);
    expectClosed();
}

TEST_F(ParameterTest, WithoutARecordNothingIsTakenBackButTheInputCloses) {
    // The flag is set directly instead of pressing an element, because a press would have put a
    // record number into selectedIndex.
    c->IniEingabe.set(Prop::Active, Variant(true));
    c->selectedIndex = 0;
    // No record has level 0, so a level that was stored by mistake would show up in the loop
    // below.
    finish(Variant(int16_t{0}), Variant(1.0), Variant(2.0));
    for (int r = 1; r <= 4; ++r) EXPECT_NE(c->parameterPresets(r).Pass, 0) << r;
    EXPECT_EQ(c->parameterPresets(4).Min, 0);
    EXPECT_EQ(c->parameterPresets(4).Max, 9999);
    expectClosed();
}

TEST_F(ParameterTest, TheOpenInputKeepsTheFocus) {
    pressHour(2);
    // Recording begins after the press, so the journal holds nothing but what the lost focus
    // writes.
    c->screen().setRecording(true);
    c->IniEingabe_LostFocus();
    ASSERT_EQ(c->screen().journal().size(), 1u);
    EXPECT_EQ(c->screen().journal()[0].widget, &c->IniEingabe);
    EXPECT_EQ(c->screen().journal()[0].prop, Prop::Focus);

    finish(Variant(int16_t{2}));
    // Closing the input writes to the screen too. Those entries are dropped, so that the empty
    // journal speaks for the lost focus alone.
    c->screen().clearJournal();
    c->IniEingabe_LostFocus();
    EXPECT_TRUE(c->screen().journal().empty());
}

}  // namespace
}  // namespace corvel::testing
