// Showing the plan, releasing the cells for input, locking the footer.
#include "plan_view_fixture.h"

namespace corvel::testing {
namespace {

std::string pictureOf(Widget& w) { return w.get(Prop::Picture).toString(); }

class DisplayTest : public PlanViewTest {
protected:
    std::string picture(const std::string& name) { return station.paths->root + "/standard/" + name; }
};

TEST_F(DisplayTest, ValidPlanShowsTimesSwitchesAndTargets) {
    struct Shown {
        int hour, minute;
        double switchValue, target;
        const char *hours, *minutes, *switchPicture, *targetText;
        bool on;
    };
    const std::vector<Shown> cells = {
        {6, 5, 1.0, 1500, "06", "05", "OK_small_1280.gif", "1500", true},
        {14, 30, 0.5, 0.5, "14", "30", "OK_small_1280.gif", "0.5", true},
        {0, 0, 0.49, -3, "00", "00", "ESC_small_1280.gif", "-3", false},
        {23, 59, 0.0, 1234.25, "23", "59", "ESC_small_1280.gif", "1234.25", false},
    };
    setWeek(threeShifts);
    for (size_t i = 0; i < cells.size(); ++i) {
        c().shiftTimes(static_cast<int>(i)) = timeSerial(cells[i].hour, cells[i].minute, 0);
        c().shiftEnableValues(static_cast<int>(i)) = cells[i].switchValue;
        c().shiftTargets(static_cast<int>(i)) = cells[i].target;
    }
    show();
    for (size_t i = 0; i < cells.size(); ++i) {
        const int cell = static_cast<int>(i) + 1;
        SCOPED_TRACE(cell);
        EXPECT_EQ(c().Stunden(cell).text(), cells[i].hours);
        EXPECT_EQ(c().Minuten(cell).text(), cells[i].minutes);
        EXPECT_EQ(pictureOf(c().Sollwert(cell)), picture(cells[i].switchPicture));
        EXPECT_EQ(c().Ziel(cell).text(), cells[i].targetText);
        EXPECT_EQ(c().shiftEnabled(cell - 1), cells[i].on);
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(DisplayTest, InvalidPlanShowsPlaceholdersAndLeavesTheMembers) {
    for (bool Corvel::*flag : {&Corvel::timesValid, &Corvel::enablesValid, &Corvel::targetsValid}) {
        setWeek(threeShifts);
        show();
        c().*flag = false;
        record();
        c().WerteZeigen();
        for (int cell = 1; cell <= 28; ++cell) {
            EXPECT_EQ(c().Stunden(cell).text(), "??");
            EXPECT_EQ(c().Minuten(cell).text(), "??");
            EXPECT_EQ(pictureOf(c().Sollwert(cell)), picture("empty_1280.gif"));
            EXPECT_EQ(c().Ziel(cell).text(), "????");
            EXPECT_EQ(c().shiftEnabled(cell - 1), cell % 4 != 0);
        }
        EXPECT_EQ(c().shiftTimes(0), timeSerial(6, 0, 0));
        // The clock ran once at the end: the marks are hidden and the timer restarted.
        EXPECT_FALSE(c().Shape(1).visible());
        EXPECT_EQ(timerWrites(), (std::vector<Variant>{Variant(false), Variant(true)}));
        EXPECT_EQ(c().screen().journal().back().widget, &c().Timer);
    }
}

TEST_F(DisplayTest, SwitchStateIsSetEvenWhenItsPictureCannotBeLoaded) {
    setWeek(threeShifts);
    station.files.unloadablePictures.insert(picture("ESC_small_1280.gif"));
    show();
    EXPECT_FALSE(c().shiftEnabled(3));
    EXPECT_EQ(pictureOf(c().Sollwert(4)), "");
    EXPECT_EQ(messages().size(), 7u);  // one per switched-off shift
    EXPECT_EQ(messages()[0], "Picture '" + picture("ESC_small_1280.gif") + "' can not be loaded !");
}

struct Release {
    const char* name;
    int16_t accessLevel, timePass, targetPass;
    bool controllerInput, timeInput;
    bool timeReleased, targetReleased;
};

TEST_F(DisplayTest, CellsAreReleasedByAccessLevelAndBothReleaseFlags) {
    const std::vector<Release> cases = {
        {"all released", 3, 2, 2, true, true, true, true},
        {"level equal to the required one", 2, 2, 2, true, true, true, true},
        {"below the hours but not the targets", 1, 2, 1, true, true, false, true},
        {"below the targets only", 2, 1, 3, true, true, true, false},
        {"controller release missing", 9, 0, 0, false, true, false, false},
        {"time input not allowed", 9, 0, 0, true, false, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c().accessLevel = k.accessLevel;
        c().parameterPresets(1).Pass = k.timePass;
        c().parameterPresets(4).Pass = k.targetPass;
        c().controllerInputEnabled = k.controllerInput;
        c().timeInputAllowed = k.timeInput;
        c().EingabeDarstellen(false);
        const int32_t time = k.timeReleased ? colour::Black : colour::Grey;
        const int32_t target = k.targetReleased ? colour::Black : colour::Grey;
        for (int cell = 1; cell <= 28; ++cell) {
            EXPECT_EQ(c().DoppelPunkt(cell).enabled(), k.timeReleased);
            EXPECT_EQ(c().DoppelPunkt(cell).foreColor(), time);
            EXPECT_EQ(c().Stunden(cell).foreColor(), time);
            EXPECT_EQ(c().Minuten(cell).foreColor(), time);
            EXPECT_TRUE(c().Stunden(cell).enabled());  // only the look changes
            EXPECT_TRUE(c().Sollwert(cell).enabled());
            EXPECT_EQ(c().Ziel(cell).enabled(), k.targetReleased);
            EXPECT_EQ(c().Ziel(cell).foreColor(), target);
        }
        EXPECT_EQ(c().SchichtAuffuellen.enabled(), k.timeReleased);
        EXPECT_EQ(c().ZielAuffuellen.enabled(), k.targetReleased);
    }
}

TEST_F(DisplayTest, GreenValuesStayGreenOnlyWhenAsked) {
    c().accessLevel = 5;
    c().controllerInputEnabled = c().timeInputAllowed = true;
    auto markChanges = [&] {
        c().Stunden(2).setForeColor(colour::Green);
        c().Minuten(3).setForeColor(colour::Green);
        c().Ziel(4).setForeColor(colour::Green);
        c().Stunden(5).setForeColor(colour::Grey);
    };
    markChanges();
    c().EingabeDarstellen(true);
    EXPECT_EQ(c().Stunden(2).foreColor(), colour::Green);
    EXPECT_EQ(c().Minuten(3).foreColor(), colour::Green);
    EXPECT_EQ(c().Ziel(4).foreColor(), colour::Green);
    EXPECT_EQ(c().Stunden(5).foreColor(), colour::Black);
    markChanges();
    c().EingabeDarstellen(false);
    for (Widget* w : {&c().Stunden(2), &c().Minuten(3), &c().Ziel(4), &c().Stunden(5)})
        EXPECT_EQ(w->foreColor(), colour::Black) << w->name();
}

TEST_F(DisplayTest, TextColourThatCannotBeReadIsMadeBlack) {
    c().accessLevel = 5;
    c().controllerInputEnabled = c().timeInputAllowed = true;
    c().Minuten(3).setForeColor(colour::Green);
    c().Minuten(3).failOn(Prop::ForeColor, Widget::Access::Read, PlatformError(5, "cannot read"));
    c().EingabeDarstellen(true);
    c().Minuten(3).clearFailures();
    EXPECT_EQ(c().Minuten(3).foreColor(), colour::Black);
    EXPECT_EQ(reportNames(), std::vector<std::string>{"EingabeDarstellen"});
}

// ---- footer --------------------------------------------------------------------

class FooterTest : public PlanViewTest {
protected:
    void SetUp() override {
        PlanViewTest::SetUp();
        for (int k = 1; k <= 11; ++k) {
            c().Fußzeile.set(Prop::KeyColour, Variant(int32_t{0x100 + k}), k);
            c().Fußzeile.set(Prop::KeyEnabled, Variant(false), k);
        }
        for (int k = 1; k <= 10; ++k) c().footerKeyTable(k - 1).available = (k == 1 || k == 3 || k == 10);
    }
    bool keyEnabled(int k) { return c().Fußzeile.get(Prop::KeyEnabled, k).toBool(); }
    int32_t keyColour(int k) { return c().Fußzeile.get(Prop::KeyColour, k).toInt32(); }
    std::set<int> enabledKeys() {
        std::set<int> keys;
        for (int k = 1; k <= 11; ++k)
            if (keyEnabled(k)) keys.insert(k);
        return keys;
    }
};

TEST_F(FooterTest, LockSavesColoursAndUnlockFollowsTheKeyRules) {
    struct Unlock {
        const char* name;
        int16_t accessLevel;
        Variant machines;
        bool machinesFail;
        std::set<int> enabled;
    };
    const std::vector<Unlock> cases = {
        {"one machine, level 3", 3, Variant(int16_t{1}), false, {1, 3, 10, 11}},
        {"two machines, level 5", 5, Variant(int16_t{2}), false, {1, 3, 4, 9, 10, 11}},
        {"machine count as text", 4, Variant("3"), false, {1, 3, 9, 10, 11}},
        {"fractional count above one", 4, Variant(1.5), false, {1, 3, 9, 10, 11}},
        {"machine count cannot be read", 3, Variant(), true, {1, 3, 9, 10, 11}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        reports().clear();
        c().accessLevel = k.accessLevel;
        station.variables->values[hostvar::machineCount] = k.machines;
        if (k.machinesFail) station.variables->failing.insert(hostvar::machineCount);

        c().FußzeileFreigabe(false);
        EXPECT_TRUE(enabledKeys().empty());
        for (int key = 1; key <= 11; ++key) {
            EXPECT_EQ(keyColour(key), colour::Silver);
            EXPECT_EQ(c().savedKeyColours(key - 1), 0x100 + key);
        }
        c().FußzeileFreigabe(true);
        EXPECT_EQ(enabledKeys(), k.enabled);
        for (int key = 1; key <= 11; ++key) EXPECT_EQ(keyColour(key), 0x100 + key);
        EXPECT_EQ(reportNames(), k.machinesFail ? std::vector<std::string>{"FußzeileFreigabe"}
                                                : std::vector<std::string>{});

        station.variables->failing.clear();
        for (int key = 1; key <= 11; ++key) c().Fußzeile.set(Prop::KeyEnabled, Variant(false), key);
    }
}

TEST_F(FooterTest, SecondLockSavesSilverSoUnlockLeavesEveryKeySilver) {
    c().FußzeileFreigabe(false);
    c().FußzeileFreigabe(false);
    c().FußzeileFreigabe(true);
    for (int key = 1; key <= 11; ++key) EXPECT_EQ(keyColour(key), colour::Silver) << key;
}

TEST_F(FooterTest, KeyWhoseRuleFailsKeepsItsEnabledState) {
    c().Fußzeile.set(Prop::KeyEnabled, Variant(true), 4);
    c().Fußzeile.set(Prop::KeyEnabled, Variant(true), 2);
    c().accessLevel = 3;
    c().FußzeileFreigabe(true);
    EXPECT_EQ(enabledKeys(), (std::set<int>{1, 2, 3, 4, 10, 11}));
}

TEST_F(FooterTest, RahmenChangesNothing) {
    Variant x1(1.0), y1("a"), x2;
    int16_t y2 = 7;
    record();
    c().Rahmen(x1, y1, x2, y2);
    EXPECT_TRUE(c().screen().journal().empty());
    EXPECT_EQ(y2, 7);
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace corvel::testing
