// Filling the week from Sunday.
#include <functional>

#include "editing/editing_fixture.h"

namespace corvel::testing {
namespace {

// Covers the two fills that copy Sunday's four shifts, cells 1 to 4, over cells 5 to 28: one takes
// hours, minutes and switch states, the other the targets. showSunday changes the displayed texts
// and shiftEnabled but not the received values in shiftTimes, shiftEnableValues and shiftTargets,
// so a test can tell which of them a fill reads. After a fill the tests look at the grid and the
// confirm keys, and some go on to key 10 or key 11.
class FillTest : public EditingTest {
public:
    // Sunday as the grid shows it; the other days keep the steady plan.
    void showSunday(const std::vector<PlanCell>& sunday) {
        for (int s = 1; s <= 4; ++s) {
            const PlanCell& p = sunday[s - 1];
            c->Stunden(s).setText(twoDigits(p.hour));
            c->Minuten(s).setText(twoDigits(p.minute));
            c->shiftEnabled(s - 1) = p.on;
            c->Ziel(s).setText(formatGeneral(p.target));
        }
    }
};

TEST_F(FillTest, TheTimeTableOfSundayIsCopiedToEveryDay) {
    // Targets 1 to 4 differ from the steady plan, so a time fill that also copied targets would
    // show up below.
    showSunday({{6, 0, true, 1}, {14, 0, true, 2}, {22, 0, true, 3}, {2, 0, false, 4}});
    c->Stunden(1).setForeColor(colour::Black);
    c->SchichtAuffuellen_Click();

    const char* hours[] = {"06", "14", "22", "02"};
    bool on[] = {true, true, true, false};
    for (int cell = 5; cell <= 28; ++cell) {
        // Maps a cell to its shift: cell 28 gives 27 % 4 = 3, the last shift, which is off and
        // starts at 02.
        int s = (cell - 1) % 4;
        EXPECT_EQ(c->Stunden(cell).text(), hours[s]) << cell;
        EXPECT_EQ(c->Minuten(cell).text(), "00") << cell;
        EXPECT_EQ(c->Stunden(cell).foreColor(), colour::Green) << cell;
        EXPECT_EQ(c->Minuten(cell).foreColor(), colour::Green) << cell;
        EXPECT_EQ(c->shiftEnabled(cell - 1), on[s]) << cell;
        EXPECT_EQ(c->Sollwert(cell).get(Prop::Picture).toString(), switchPicture(on[s])) << cell;
        EXPECT_EQ(c->Ziel(cell).text(), formatGeneral(steadyDay()[s].target)) << "targets stay";
        EXPECT_EQ(c->Stunden(cell).backColor(), colour::Silver) << "backgrounds stay";
    }
    EXPECT_EQ(c->Stunden(1).foreColor(), colour::Black) << "Sunday keeps its colours";
    EXPECT_EQ(c->Stunden(4).text(), "02");
    EXPECT_TRUE(c->Pseudo.has(Prop::Focus));
    expectConfirmKeysArmed();
    EXPECT_TRUE(keyEnabled(1)) << "a fill does not lock the footer";

    key(10);
    expectWrittenAsShown("filled times");
    EXPECT_EQ(writtenTime(28), "02:00");
    EXPECT_EQ(writtenSwitch(28), 0.0);
}

TEST_F(FillTest, TheTargetTableOfSundayIsCopiedToEveryDay) {
    showSunday({{6, 0, true, 1200}, {12, 0, true, 1200}, {22, 0, true, 800}, {6, 0, false, 0}});
    c->Stunden(5).setText("07");
    c->ZielAuffuellen_Click();
    const char* targets[] = {"1200", "1200", "800", "0"};
    for (int cell = 5; cell <= 28; ++cell) {
        EXPECT_EQ(c->Ziel(cell).text(), targets[(cell - 1) % 4]) << cell;
        EXPECT_EQ(c->Ziel(cell).foreColor(), colour::Green) << cell;
    }
    EXPECT_EQ(c->Stunden(5).text(), "07") << "the times are untouched";
    EXPECT_EQ(c->Stunden(5).foreColor(), colour::Black);
    expectConfirmKeysArmed();
    EXPECT_TRUE(keyEnabled(1)) << "a fill does not lock the footer";
}

TEST_F(FillTest, AFillOfAnInvalidPlanChangesAndArmsNothing) {
    // One flag at a time, tried with both fills: six combinations, each on its own fixture.
    std::function<void(Corvel&)> invalidate[] = {
        [](Corvel& c) { c.timesValid = false; },
        [](Corvel& c) { c.enablesValid = false; },
        [](Corvel& c) { c.targetsValid = false; },
    };
    for (auto& make : invalidate) {
        for (auto fill : {&Corvel::SchichtAuffuellen_Click, &Corvel::ZielAuffuellen_Click}) {
            Fresh<FillTest> t;
            Corvel* c = t.c;
            make(*c);
            // Counted from here, so writes made while the fixture was set up do not spoil the
            // check for zero.
            c->screen().resetWriteCount();
            (c->*fill)();
            EXPECT_EQ(c->screen().writeCount(), 0u);
            EXPECT_FALSE(c->changesPending);
            EXPECT_FALSE(c->confirmKeysActive);
        }
    }
}

// What the grid shows is copied, so an unwritten edit of Sunday goes along;
// key 11 then brings back the plan last received.
TEST_F(FillTest, AnUnwrittenSundayEditIsCopiedAndDiscardedWithTheRest) {
    edit(&EditingTest::pressHour, 2, 15);
    c->SchichtAuffuellen_Click();
    EXPECT_EQ(c->Stunden(6).text(), "15");
    EXPECT_EQ(c->Stunden(26).text(), "15");

    key(11);
    EXPECT_EQ(c->Stunden(2).text(), "12");
    EXPECT_EQ(c->Stunden(6).text(), "12");
    EXPECT_EQ(c->Stunden(6).foreColor(), colour::Black);
    EXPECT_FALSE(c->changesPending);
    // The discard restores from the members, without any call to the data server; SetUp emptied
    // this list.
    EXPECT_TRUE(station.dataServer->calls.empty());
}

// The fill neither looks at the mode nor at open inputs.
TEST_F(FillTest, AFillWorksWhileAnInputIsOpen) {
    c->Ziel(3).setText("777");
    // Cell 20 is a fourth shift, so the fill also copies Sunday's 0 into it while the mask is
    // open; the entry that follows must replace it.
    pressTarget(20);
    c->ZielAuffuellen_Click();
    EXPECT_EQ(c->Ziel(7).text(), "777");
    EXPECT_TRUE(maskOpen());
    EXPECT_TRUE(c->confirmKeysActive);
    enter(555);  // the operator's entry in the still open mask is for its element
    EXPECT_EQ(c->Ziel(20).text(), "555");
}

TEST_F(FillTest, AMissingSwitchPictureStopsNeitherTheCopyNorTheSwitchState) {
    showSunday({{6, 0, false, 1}, {14, 0, true, 2}, {22, 0, true, 3}, {2, 0, false, 4}});
    station.files.unloadablePictures.insert(switchPicture(false));
    c->SchichtAuffuellen_Click();
    // Shifts 1 and 4 are off, two cells on each of six days.
    EXPECT_EQ(messages().size(), 12u) << "one message per off cell from Monday to Saturday";
    for (int day = 1; day <= 6; ++day) {
        // Index 4 * day is shift 1 of that day, cell 4 * day + 1; for day 1 that is index 4 and
        // cell 5.
        EXPECT_FALSE(c->shiftEnabled(4 * day)) << day;
        EXPECT_EQ(c->Sollwert(4 * day + 1).get(Prop::Picture).toString(), "") << day;
        // The hour of shift 4, up to cell 28 on day 6, shows that the copy went on past the failed
        // pictures.
        EXPECT_EQ(c->Stunden(4 * day + 4).text(), "02") << day;
    }
    EXPECT_TRUE(c->confirmKeysActive);
}

}  // namespace
}  // namespace corvel::testing
