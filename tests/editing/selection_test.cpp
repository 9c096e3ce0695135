// Presses on the grid: which input opens, where, with which value and limits,
// and the presses that must change nothing.
#include <functional>

#include "editing/editing_fixture.h"

namespace corvel::testing {
namespace {

// One press and what the mask must show for it. The index counts through the groups of 28 cells:
// hours 1 to 28, minutes 29 to 56, switches 57 to 84, targets 85 to 112. Minute 5 is therefore 28
// + 5 = 33 and target 12 is 84 + 12 = 96.
struct MaskCase {
    const char* name;
    std::function<void(EditingTest&)> press;
    int16_t index;
    std::function<Widget&(Corvel&)> element;
    const char* variable;
    double value;
    const char* lower;
    const char* upper;
    double left;  // at scale 1
};

class MaskPress : public EditingTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskPress, OpensTheMaskWithValueAndLimitsAtItsPlace) {
    const MaskCase& p = GetParam();
    // The two scales differ, so that a mix-up of the horizontal and the vertical one would be
    // noticed.
    module->scaleX = 1.5f;
    module->scaleY = 0.8f;
    // The limits 5 and 55 differ from the absolute bounds 0 and 59 and from the hours' 0 and 23,
    // so the test can tell which of them reached the mask.
    setPreset(2, "minuten", 0, 59, 5, 55, 2);
    c->Stunden(13).setText("07");
    c->Minuten(5).setText("30");
    c->Ziel(28).setText("1500");
    p.press(*this);

    EXPECT_EQ(c->selectedIndex, p.index);
    EXPECT_EQ(p.element(*c).backColor(), colour::BrightGreen);
    EXPECT_EQ(c->Pseudo.get(Prop::VariableName).toString(), p.variable);
    // The cell holds text but the mask gets a number: "07" in hour 13 arrives as 7.
    EXPECT_EQ(c->Pseudo.get(Prop::Value), Variant(p.value));
    EXPECT_EQ(c->Pseudo.get(Prop::LowerLimit), Variant(p.lower));
    EXPECT_EQ(c->Pseudo.get(Prop::UpperLimit), Variant(p.upper));
    EXPECT_EQ(c->Eingabemaske.get(Prop::EditedVariable).toString(), "Pseudo");
    // The expected place is multiplied in single precision and widened afterwards. For the top,
    // 2235 times 0.8f is about 1788.00003 in double but rounds to 1788 in float, and
    // EXPECT_DOUBLE_EQ would notice that difference.
    EXPECT_DOUBLE_EQ(c->Eingabemaske.left(), static_cast<double>(float(p.left) * 1.5f));
    EXPECT_DOUBLE_EQ(c->Eingabemaske.top(), static_cast<double>(2235.0f * 0.8f));
    EXPECT_TRUE(maskOpen());
    EXPECT_TRUE(c->Eingabemaske.visible());
    EXPECT_FALSE(keyEnabled(1)) << "the footer is locked while the mask is open";
    EXPECT_TRUE(reports().empty());
}

// Four cells make a day and cell 5 is Monday shift 1, so Tuesday shift 4 is cell 12 and Wednesday
// shift 1 is cell 13. Between these two the expected left edge changes from 10250 to 5850. Cells
// without a text set by the test expect the station's own values, such as 12 for hour 6.
INSTANTIATE_TEST_SUITE_P(
    Presses, MaskPress,
    ::testing::Values(
        MaskCase{"MondayShift2Hour", [](EditingTest& t) { t.c->Stunden_MouseDown(6, 1, 0, 0, 0); },
                 6, [](Corvel& c) -> Widget& { return c.Stunden(6); }, "Ch-1.intern_v<.i1_01>", 12,
                 "0", "23", 10250},
        MaskCase{"WednesdayShift1Hour",
                 [](EditingTest& t) { t.c->Stunden_MouseDown(13, 1, 0, 0, 0); }, 13,
                 [](Corvel& c) -> Widget& { return c.Stunden(13); }, "Ch-1.intern_v<.i1_01>", 7,
                 "0", "23", 5850},
        // Minutes: limits of the minutes record, required level of the hours record.
        MaskCase{"MondayShift1Minute",
                 [](EditingTest& t) { t.c->Minuten_MouseDown(5, 1, 0, 0, 0); }, 33,
                 [](Corvel& c) -> Widget& { return c.Minuten(5); }, "Ch-1.intern_v<.i1_01>", 30,
                 "5", "55", 10250},
        MaskCase{"WednesdayShift1Minute",
                 [](EditingTest& t) { t.c->Minuten_MouseDown(13, 1, 0, 0, 0); }, 41,
                 [](Corvel& c) -> Widget& { return c.Minuten(13); }, "Ch-1.intern_v<.i1_01>", 0,
                 "5", "55", 5850},
        MaskCase{"TuesdayShift4Target", [](EditingTest& t) { t.c->Ziel_MouseDown(12, 1, 0, 0, 0); },
                 96, [](Corvel& c) -> Widget& { return c.Ziel(12); }, "Ch-1.intern_v<.l1_01>", 0,
                 "0", "9999", 10250},
        MaskCase{"LastTarget", [](EditingTest& t) { t.c->Ziel_MouseDown(28, 1, 0, 0, 0); }, 112,
                 [](Corvel& c) -> Widget& { return c.Ziel(28); }, "Ch-1.intern_v<.l1_01>", 1500,
                 "0", "9999", 5850},
        // The host calls the method itself with the same indexes.
        MaskCase{"HostCallForAMinute", [](EditingTest& t) { t.c->WertGedrueckt(40); }, 40,
                 [](Corvel& c) -> Widget& { return c.Minuten(12); }, "Ch-1.intern_v<.i1_01>", 0,
                 "5", "55", 10250}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditingTest, APressIsRefusedWithAMessageWhereOperationIsNotPermitted) {
    c->operationPermitted = false;
    // Index 0 names no element and is refused with the same message, so the permission is checked
    // before the index is looked at.
    for (int16_t index : {int16_t(0), int16_t(6), int16_t(60), int16_t(112)}) {
        for (bool parameterMode : {false, true}) {
            c->parameterMode = parameterMode;
            c->screen().resetWriteCount();
            c->WertGedrueckt(index);
            EXPECT_EQ(c->screen().writeCount(), 0u) << index;
        }
    }
    // Four indexes in two modes give eight refusals, and each one shows its own message.
    EXPECT_EQ(messages().size(), 8u);
    EXPECT_EQ(messages().back(), "Operation not permitted here");
    EXPECT_EQ(c->selectedIndex, 0);
    EXPECT_FALSE(c->changesPending);
}

// Presses that find an input open or the plan invalid change nothing at all,
// not even selectedIndex.
TEST_F(EditingTest, PressesThatFindTheGateClosedChangeNothing) {
    // Each case closes the gate in one way. The flag tells whether the presses come in parameter
    // mode, where only the open inputs are tried, since the validity flags do not count there.
    struct Case {
        const char* name;
        std::function<void(Corvel&)> close;
        bool parameterMode;
    } cases[] = {
        {"mask open", [](Corvel& c) { c.Eingabemaske.set(Prop::Active, Variant(true)); }, false},
        {"parameter input open", [](Corvel& c) { c.IniEingabe.set(Prop::Active, Variant(true)); },
         false},
        {"times invalid", [](Corvel& c) { c.timesValid = false; }, false},
        {"switches invalid", [](Corvel& c) { c.enablesValid = false; }, false},
        {"targets invalid", [](Corvel& c) { c.targetsValid = false; }, false},
        {"parameter mode, mask open",
         [](Corvel& c) { c.Eingabemaske.set(Prop::Active, Variant(true)); }, true},
        {"parameter mode, parameter input open",
         [](Corvel& c) { c.IniEingabe.set(Prop::Active, Variant(true)); }, true},
    };
    for (const Case& k : cases) {
        // The closing is not undone, so each case needs a station of its own.
        Fresh<EditingTest> t;
        Corvel* c = t.c;
        // None of the presses below has index 7, so any index taken over would be seen.
        c->selectedIndex = 7;
        c->parameterMode = k.parameterMode;
        k.close(*c);
        c->screen().resetWriteCount();
        // Cell 6 in each group: hour 6, minute 28 + 6 = 34, switch 56 + 6 = 62 and target 84 + 6 =
        // 90.
        for (int16_t index : {int16_t(6), int16_t(34), int16_t(62), int16_t(90)})
            c->WertGedrueckt(index);
        EXPECT_EQ(c->screen().writeCount(), 0u) << k.name;
        EXPECT_EQ(c->selectedIndex, 7) << k.name;
        EXPECT_FALSE(c->changesPending) << k.name;
        // shiftEnabled counts from 0, so entry 5 belongs to cell 6, the one that index 62 would
        // toggle.
        EXPECT_TRUE(c->shiftEnabled(5)) << k.name;
    }
}

// A grey element takes no press, whatever the access level: the controller's
// release, the time input of the machine and presets that were read come first.
TEST_F(EditingTest, AGreyElementTakesNoPress) {
    // The lock is a function of on and off, because all cases share one station and each must be
    // taken back before the next. The two flags tell which group it greys: notRead of record 3
    // locks the times, that of record 4 the targets.
    struct Case {
        const char* what;
        std::function<void(Corvel&, bool)> lock;
        bool timesLocked, targetsLocked;
    } cases[] = {
        {"controller does not release input",
         [](Corvel& c, bool on) { c.controllerInputEnabled = !on; }, true, true},
        {"no time input at this machine", [](Corvel& c, bool on) { c.timeInputAllowed = !on; },
         true, true},
        {"switch presets not read", [](Corvel& c, bool on) { c.parameterPresets(3).notRead = on; },
         true, false},
        {"target presets not read", [](Corvel& c, bool on) { c.parameterPresets(4).notRead = on; },
         false, true},
    };
    // A level far above what the records require, so that a refused press can only come from the
    // lock.
    c->accessLevel = 100;
    for (const Case& k : cases) {
        k.lock(*c, true);
        for (int16_t index : {int16_t(6), int16_t(34), int16_t(62), int16_t(90)}) {
            // The targets begin at 85; hours, minutes and switches up to 84 are locked together.
            const bool locked = index > 84 ? k.targetsLocked : k.timesLocked;
            c->screen().resetWriteCount();
            c->WertGedrueckt(index);
            // Checked both ways: a locked element writes nothing to the screen, and an unlocked
            // one must write something.
            EXPECT_EQ(c->screen().writeCount() == 0, locked) << k.what << ", index " << index;
            // Only the switch press, index 62, can turn the shift off, and only while the times
            // are unlocked. For any other index the shift must still be on.
            EXPECT_EQ(c->shiftEnabled(5), index != 62 || locked) << k.what;
            // Unlike a press at a closed gate, a press on a grey element still takes its index.
            EXPECT_EQ(c->selectedIndex, index);
            // The next press finds no input open and the switch as it was.
            c->Eingabemaske.set(Prop::Active, Variant(false));
            c->shiftEnabled(5) = true;
        }
        k.lock(*c, false);
    }
    EXPECT_TRUE(messages().empty()) << "the grey colour says it all";
}

// A press that may not edit its element, or names none, only takes its index.
TEST_F(EditingTest, APressWithoutTheRightOrWithoutAnElementOnlyTakesItsIndex) {
    c->accessLevel = 2;  // enough for the times (2), not for the targets (3)
    // The first and the last target, which need level 3, then three indexes outside 1 to 112.
    for (int16_t index : {int16_t(85), int16_t(112), int16_t(0), int16_t(113), int16_t(-1)}) {
        c->screen().resetWriteCount();
        c->WertGedrueckt(index);
        EXPECT_EQ(c->screen().writeCount(), 0u) << index;
        EXPECT_EQ(c->selectedIndex, index);
    }
    EXPECT_TRUE(messages().empty()) << "a refused access gives no message";

    c->accessLevel = 1;
    c->screen().resetWriteCount();
    // An hour, a minute and a switch, one level short of the 2 they need. Index 60 is switch 4,
    // whose shift is off and must stay off.
    for (int16_t index : {int16_t(6), int16_t(34), int16_t(60)}) c->WertGedrueckt(index);
    EXPECT_EQ(c->screen().writeCount(), 0u);
    EXPECT_FALSE(c->shiftEnabled(3));
    EXPECT_EQ(c->selectedIndex, 60);

    // The level counts at the moment of the press: once raised, the same hour opens, and the
    // refusals before it left nothing behind that blocks.
    c->accessLevel = 2;
    pressHour(6);
    EXPECT_TRUE(maskOpen());
}

TEST_F(EditingTest, ASwitchPressTogglesTheShiftAsACompleteEdit) {
    ASSERT_TRUE(c->shiftEnabled(5));
    // A switch needs no mask. The press itself changes the value, so the confirm keys 10 and 11
    // are enabled and the rest of the footer is locked at once.
    pressSwitch(6);  // Monday shift 2, on
    EXPECT_FALSE(c->shiftEnabled(5));
    EXPECT_EQ(c->Sollwert(6).get(Prop::Picture).toString(), switchPicture(false));
    EXPECT_EQ(c->selectedIndex, 62);
    EXPECT_TRUE(c->changesPending);
    EXPECT_TRUE(c->confirmKeysActive);
    EXPECT_FALSE(maskOpen());
    EXPECT_FALSE(c->Eingabemaske.visible());
    EXPECT_TRUE(c->Pseudo.has(Prop::Focus)) << "the switch handler moves the focus to Pseudo";
    EXPECT_FALSE(keyEnabled(1));
    EXPECT_TRUE(keyEnabled(10));
    EXPECT_TRUE(keyEnabled(11));

    // Pending changes do not block further presses; only an open input does. The second press
    // brings back the flag and the picture.
    pressSwitch(6);
    EXPECT_TRUE(c->shiftEnabled(5));
    EXPECT_EQ(c->Sollwert(6).get(Prop::Picture).toString(), switchPicture(true));

    pressSwitch(8);  // Monday shift 4, off
    // Key 10 writes the plan to the controller. Switch 6 was toggled twice and arrives as on,
    // switch 8 went from off to on, and switch 12 was not touched and stays off.
    key(10);
    EXPECT_EQ(writtenSwitch(6), 1.0);
    EXPECT_EQ(writtenSwitch(8), 1.0);
    EXPECT_EQ(writtenSwitch(12), 0.0);
    EXPECT_FALSE(c->changesPending);
}

TEST_F(EditingTest, AMissingSwitchPictureIsShownAndTheSwitchToggledAllTheSame) {
    // Shift 1 is on, so the press needs the picture for off, and that is the one made unloadable.
    station.files.unloadablePictures.insert(switchPicture(false));
    pressSwitch(1);
    EXPECT_FALSE(c->shiftEnabled(0));
    EXPECT_EQ(c->Sollwert(1).get(Prop::Picture).toString(), "");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Picture '" + switchPicture(false) + "' can not be loaded !");
    EXPECT_TRUE(c->changesPending);
}

// Times and switches share record 1 in the input, targets use record 4. Only the targets are
// expected in limits mode, with their own parameter names and place.
struct ParameterCase {
    const char* name;
    int16_t index;
    int16_t record;
    bool limitsMode;
    const char* param1;
    const char* param2;
    double top;  // at scale 1
};

class ParameterPress : public EditingTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterPress, OpensTheParameterInputWithTheRecordsValues) {
    const ParameterCase& p = GetParam();
    module->scaleX = 1.5f;
    module->scaleY = 0.8f;
    c->parameterMode = true;
    c->timesValid = false;  // the validity flags do not count in parameter mode
    // The four bounds of a record are all different, and so are the levels 2 and 4, so a value
    // taken from the wrong field or the wrong record fails a check.
    setPreset(1, "stunden", -1, 24, 1, 22, 2);
    setPreset(4, "ziel", 10, 90000, 100, 5000, 4);
    c->WertGedrueckt(p.index);

    const PresetRecord& r = c->parameterPresets(p.record);
    // The index of the element is replaced by its record, which the closing handler uses later: a
    // press on 56 leaves 1, one on 112 leaves 4.
    EXPECT_EQ(c->selectedIndex, p.record);
    EXPECT_EQ(c->IniEingabe.get(Prop::EditedVariable).toString(), "Pseudo");
    EXPECT_EQ(c->IniEingabe.get(Prop::LimitsMode), Variant(p.limitsMode));
    EXPECT_EQ(c->IniEingabe.get(Prop::ParamName1).toString(), p.param1);
    EXPECT_EQ(c->IniEingabe.get(Prop::ParamName2).toString(), p.param2);
    EXPECT_EQ(c->IniEingabe.get(Prop::AbsLowerLimit), Variant(r.abs_min));
    EXPECT_EQ(c->IniEingabe.get(Prop::AbsUpperLimit), Variant(r.abs_max));
    EXPECT_EQ(c->IniEingabe.get(Prop::LowerLimit), Variant(r.Min));
    EXPECT_EQ(c->IniEingabe.get(Prop::UpperLimit), Variant(r.Max));
    EXPECT_EQ(c->IniEingabe.get(Prop::RequiredLevel), Variant(r.Pass));
    EXPECT_DOUBLE_EQ(c->IniEingabe.left(), static_cast<double>(5835.0f * 1.5f));
    EXPECT_DOUBLE_EQ(c->IniEingabe.top(), static_cast<double>(float(p.top) * 0.8f));
    EXPECT_TRUE(parameterInputOpen());
    EXPECT_TRUE(c->IniEingabe.visible());
    EXPECT_TRUE(c->IniEingabe.has(Prop::Focus));
    EXPECT_FALSE(maskOpen());
    EXPECT_FALSE(keyEnabled(1));

    // The affected elements of all 28 cells are painted, the others are not.
    bool targets = p.record == 4;
    for (int cell = 1; cell <= 28; ++cell) {
        int32_t times = targets ? colour::Silver : colour::BrightGreen;
        EXPECT_EQ(c->Stunden(cell).backColor(), times) << cell;
        EXPECT_EQ(c->Minuten(cell).backColor(), times) << cell;
        EXPECT_EQ(c->Sollwert(cell).backColor(), times) << cell;
        EXPECT_EQ(c->Ziel(cell).backColor(), targets ? colour::BrightGreen : colour::Silver)
            << cell;
    }
    // The flag belongs to cell 1, the cell of the case with index 57.
    EXPECT_TRUE(c->shiftEnabled(0)) << "a switch press in parameter mode toggles nothing";
    EXPECT_FALSE(c->changesPending);
    EXPECT_TRUE(reports().empty());
}

// The indexes lie at the edges of the groups: 56 is the last minute, 57 the first switch, 85 the
// first target and 112 the last.
INSTANTIATE_TEST_SUITE_P(
    Presses, ParameterPress,
    ::testing::Values(ParameterCase{"Hour", 1, 1, false, "param_i1", "param_i2", 6900},
                      ParameterCase{"Minute", 56, 1, false, "param_i1", "param_i2", 6900},
                      ParameterCase{"Switch", 57, 1, false, "param_i1", "param_i2", 6900},
                      ParameterCase{"FirstTarget", 85, 4, true, "param_l1", "param_l2", 3600},
                      ParameterCase{"LastTarget", 112, 4, true, "param_l1", "param_l2", 3600}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside 1 to 112 the record named by selectedIndex is shown; before the first
// press that is none, and each of the five transfers fails with error 9.
TEST_F(EditingTest, AParameterPressWithoutAnElementUsesTheLastRecord) {
    c->parameterMode = true;
    c->WertGedrueckt(0);
    // The failures do not stop each other: each transfer is reported on its own, and the input
    // opens after all five.
    ASSERT_EQ(reports().size(), 5u);
    for (const auto& r : reports()) {
        EXPECT_EQ(r.number, err::SubscriptOutOfRange);
        EXPECT_EQ(r.text, module->errorReportText("WertGedrueckt"));
    }
    EXPECT_EQ(c->selectedIndex, 0);
    EXPECT_TRUE(parameterInputOpen());
    EXPECT_FALSE(c->IniEingabe.has(Prop::RequiredLevel));

    // An open input would swallow the next press, so it is ended first. Clearing the reports
    // afterwards leaves only those of the second press.
    c->IniEingabe_EingabeFertig();
    reports().clear();
    // Stands for an earlier press on a target, which would have left its record number here. Index
    // 200 then shows record 4 and leaves selectedIndex alone.
    c->selectedIndex = 4;
    c->WertGedrueckt(200);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(c->selectedIndex, 4);
    EXPECT_EQ(c->IniEingabe.get(Prop::RequiredLevel), Variant(int16_t{3}));
    EXPECT_EQ(c->Ziel(1).backColor(), colour::Silver) << "nothing is painted without an element";
}

// A failing read of an active flag opens the input all the same.
TEST_F(EditingTest, AGateThatCannotBeReadLetsThePressThrough) {
    // The flag itself is not set; reading it throws. The press must treat that as no open mask,
    // report it and go on.
    c->Eingabemaske.failOn(Prop::Active, Widget::Access::Read,
                           PlatformError(err::InvalidCall, "no flag"));
    pressHour(6);
    EXPECT_EQ(c->selectedIndex, 6);
    EXPECT_EQ(c->Stunden(6).backColor(), colour::BrightGreen);
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports()[0].text, module->errorReportText("WertGedrueckt"));
}

}  // namespace
}  // namespace corvel::testing
