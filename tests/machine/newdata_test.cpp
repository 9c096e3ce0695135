/*
 * Drives the component's new-data event against a fake data server and checks what becomes of the
 * plan. The fixture supplies 28 times, targets and switches as ranges 0, 1 and 2; the event
 * fetches them in that order, converts them into the plan members, updates the validity flags and
 * refreshes the grid. A range that fails clears all three flags and turns the grid into
 * placeholders, but does not stop the later fetches. While time input is allowed, a plan once
 * taken over is kept and further events change nothing.
 */
#include <cmath>
#include <limits>

#include "machine/plan_fixture.h"

namespace corvel::testing {
namespace {

using testkit::planRange;
using testkit::timeRange;

class NewData : public PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        // PlanTest leaves the plan valid and time input allowed. Both are undone here, so a valid
        // plan has to come from the event itself and repeated events are not held back by the
        // freeze.
        c().timesValid = c().enablesValid = c().targetsValid = false;
        c().timeInputAllowed = false;
        c().StaticDcs = station.dataServers.create();
        // The object made just above belongs to the setup, so the creation count starts again from
        // zero.
        station.dataServer->created = 0;
        deliver(8.0, 1.0);
    }

    // The controller's plan: every cell starts at 06:00 with the given target and switch.
    void deliver(double target, double enable) {
        // The index is the range number the component asks for: 0 times, 1 targets, 2 switches.
        auto& r = station.dataServer->ranges;
        r[0] = timeRange(std::vector<std::string>(28, "06:00"));
        r[1] = planRange(std::vector<Variant>(28, Variant(target)));
        r[2] = planRange(std::vector<Variant>(28, Variant(enable)));
    }

    // Samples the first, a middle and the last cell. An invalid plan shows two question marks for
    // the hour and the minute and four for the target.
    void expectPlaceholders() {
        for (int cell : {1, 17, 28}) {
            EXPECT_EQ(c().Stunden(cell).text(), "??") << cell;
            EXPECT_EQ(c().Minuten(cell).text(), "??") << cell;
            EXPECT_EQ(c().Ziel(cell).text(), "????") << cell;
        }
    }

    // Returns the range numbers in call order, so one comparison shows that no range was skipped,
    // repeated or fetched out of turn.
    std::vector<int> rangesFetched() {
        std::vector<int> r;
        for (const auto& call : callsOf("GetRangeValues")) r.push_back(call.range);
        return r;
    }
};

TEST_F(NewData, TakesTheRangesOverColumnByShiftAndRowByDay) {
    auto& r = station.dataServer->ranges;
    // Switches beyond the first three stay empty variants. The plan is still expected to be valid,
    // so an empty switch cell does not fail its range.
    std::vector<Variant> times(28, Variant(0.0)), targets(28, Variant(0.0)), switches(28);
    times[0] = Variant(0.25);     // a quarter day
    times[1] = Variant("14:30");  // a text by its time form
    times[2] = Variant(timeSerial(23, 59, 0));
    targets[0] = Variant(int16_t{1500});
    targets[1] = Variant("7");
    switches[0] = Variant(0.5);  // not above 0.5: off
    switches[1] = Variant(0.51);
    switches[2] = Variant(int32_t{1});
    r[0] = planRange(times);
    r[2] = planRange(switches);
    // Built by hand: element (column, row) is (shift - 1, day - 1), the column
    // running fastest; column 2, row 5 (shift 3 on Friday) is cell 23.
    targets[2 + 5 * 4] = Variant(99.0);
    // Index 2 + 5 * 4 = 22 has to come back as shiftTargets(22) and appear in Ziel(23), because
    // the members count from 0 and the grid cells from 1.
    r[1] = Variant::array2(4, 7, targets);

    c().StaticDcs_OnNewData();

    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(c().planValid());
    EXPECT_TRUE(c().initialDataLoaded);
    EXPECT_EQ(rangesFetched(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(c().shiftTimes(0), Date{0.25});
    EXPECT_EQ(hourOf(c().shiftTimes(1)), 14);
    EXPECT_EQ(minuteOf(c().shiftTimes(1)), 30);
    EXPECT_EQ(c().shiftTimes(2), timeSerial(23, 59, 0));
    EXPECT_EQ(c().shiftTargets(0), 1500.0);
    EXPECT_EQ(c().shiftTargets(1), 7.0);
    EXPECT_EQ(c().shiftTargets(22), 99.0);
    EXPECT_EQ(c().shiftEnableValues(0), 0.0);
    EXPECT_EQ(c().shiftEnableValues(1), 1.0);
    EXPECT_EQ(c().shiftEnableValues(2), 1.0);
    // Shown at once.
    EXPECT_EQ(c().Stunden(1).text(), "06");
    EXPECT_EQ(c().Minuten(1).text(), "00");
    EXPECT_EQ(c().Ziel(1).text(), "1500");
    EXPECT_EQ(c().Ziel(23).text(), "99");
}

// An empty, null, text or plain number value in place of the whole array counts as a block of
// zeros and gives no message. An array that holds an unusable cell is treated differently: it
// fails its range.
TEST_F(NewData, ARangeThatIsNoArraySetsItsBlockToZerosAndThePlanStaysValid) {
    for (Variant none : {Variant(), Variant(Null{}), Variant("x"), Variant(5.0)}) {
        SCOPED_TRACE(none.describe());
        deliver(8.0, 1.0);
        c().StaticDcs_OnNewData();
        // Confirms that the block holds 8 again, so the zeros checked below come from this round
        // and not from the one before.
        ASSERT_EQ(c().shiftTargets(4), 8.0);
        station.dataServer->ranges[1] = none;
        station.dataServer->ranges[2] = none;
        c().StaticDcs_OnNewData();
        EXPECT_TRUE(c().planValid());
        EXPECT_TRUE(messages().empty());
        for (int i : {0, 13, 27}) {
            EXPECT_EQ(c().shiftTargets(i), 0.0);
            EXPECT_EQ(c().shiftEnableValues(i), 0.0);
            EXPECT_EQ(c().shiftTimes(i), timeSerial(6, 0, 0));
        }
        EXPECT_EQ(c().Ziel(5).text(), "0");
    }
}

TEST_F(NewData, ASmallerArrayLeavesTheCellsItDoesNotCover) {
    c().StaticDcs_OnNewData();
    // Two columns by one row cover shifts 1 and 2 of the first day, indexes 0 and 1. From index 2
    // on, the 8 of the previous event remains.
    station.dataServer->ranges[1] = Variant::array2(2, 1, {Variant(1.0), Variant(2.0)});
    c().StaticDcs_OnNewData();
    EXPECT_TRUE(c().planValid());
    EXPECT_EQ(c().shiftTargets(0), 1.0);
    EXPECT_EQ(c().shiftTargets(1), 2.0);
    EXPECT_EQ(c().shiftTargets(2), 8.0);
    EXPECT_EQ(c().shiftTargets(4), 8.0);
}

// Bad data in one range: one message for the range, the plan invalid and shown as
// such, the later ranges still fetched.
TEST_F(NewData, BadShapesAndValuesFailTheirRangeOnce) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto withCell = [](Variant v) {
        std::vector<Variant> items(28, Variant(0.0));
        // Index 9 is column 1, row 2 (1 + 2 * 4), so usable cells come before the bad one.
        items[9] = std::move(v);
        return planRange(items);
    };
    // The cases cover wrong extents, wrong dimensions, wrong lower bounds and unusable cells. The
    // one-dimensional array holds the expected 28 values, so its shape alone is what fails.
    struct Case {
        const char* what;
        int range;
        Variant values;
    } cases[] = {
        {"five columns", 1, Variant::array2(5, 7, std::vector<Variant>(35, Variant(1.0)))},
        {"eight rows", 1, Variant::array2(4, 8, std::vector<Variant>(32, Variant(1.0)))},
        {"one dimension", 2, Variant::array1(std::vector<Variant>(28, Variant(1.0)))},
        {"lower bounds 1", 1,
         [] {
             // Extents and item count are right here; just the bounds start at 1 instead of 0.
             auto a = std::make_shared<VariantArray>();
             a->lower = {1, 1};
             a->extent = {4, 7};
             a->items.assign(28, Variant(1.0));
             return Variant(a);
         }()},
        {"NaN target", 1, withCell(Variant(nan))},
        {"infinite switch", 2, withCell(Variant(inf))},
        {"NaN time", 0, withCell(Variant(nan))},
        {"NaN date", 0, withCell(Variant(Date{nan}))},
        {"text target", 1, withCell(Variant("many"))},
        {"null time", 0, withCell(Variant(Null{}))},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        deliver(8.0, 1.0);
        // A valid plan is taken over first, so the bad range has to clear flags that were set, not
        // merely leave them unset.
        c().StaticDcs_OnNewData();
        ASSERT_TRUE(c().planValid());
        station.dataServer->calls.clear();
        messages().clear();
        station.dataServer->ranges[k.range] = k.values;

        c().StaticDcs_OnNewData();
        EXPECT_EQ(messages(), std::vector<std::string>{dataServerMessage});
        // The flags of the two good ranges are cleared as well, and a good range fetched after the
        // bad one does not set its flag again.
        EXPECT_FALSE(c().timesValid || c().enablesValid || c().targetsValid);
        EXPECT_EQ(rangesFetched(), (std::vector<int>{0, 1, 2}));
        expectPlaceholders();
    }
}

TEST_F(NewData, AnOversizeRangeStoresNothing) {
    c().StaticDcs_OnNewData();
    station.dataServer->ranges[1] = Variant::array2(5, 7, std::vector<Variant>(35, Variant(1.0)));
    c().StaticDcs_OnNewData();
    // The shape is refused before any cell is stored; if the cells that fit had been copied first,
    // index 0 would now hold 1.
    EXPECT_EQ(c().shiftTargets(0), 8.0);
    EXPECT_EQ(c().shiftTargets(27), 8.0);
}

TEST_F(NewData, FailingFetchesClearAllFlagsAndTheOthersAreStillFetched) {
    // One message is expected per failing range, so messageCount equals the size of the failing
    // set.
    struct Case {
        const char* what;
        std::set<int> failing;
        size_t messageCount;
    } cases[] = {{"targets", {1}, 1}, {"times and switches", {0, 2}, 2}, {"all", {0, 1, 2}, 3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        deliver(8.0, 1.0);
        station.dataServer->failingRanges.clear();
        c().StaticDcs_OnNewData();
        station.dataServer->calls.clear();
        messages().clear();
        station.dataServer->failingRanges = k.failing;
        deliver(9.0, 0.0);

        c().StaticDcs_OnNewData();
        EXPECT_EQ(messages(), std::vector<std::string>(k.messageCount, dataServerMessage));
        EXPECT_FALSE(c().timesValid || c().enablesValid || c().targetsValid);
        EXPECT_EQ(rangesFetched(), (std::vector<int>{0, 1, 2}));
        // A range that arrives is stored even though the plan ends up invalid: the switch becomes
        // 0, and it keeps the 1 of the earlier plan just when range 2 failed.
        EXPECT_EQ(c().shiftEnableValues(3), k.failing.count(2) ? 1.0 : 0.0);
        expectPlaceholders();
    }
}

TEST_F(NewData, WithTimeInputAllowedTheFirstTakenOverPlanStays) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        // Cleared so that the first event of the round loads the plan even while time input is
        // allowed.
        c().initialDataLoaded = false;
        c().timeInputAllowed = allowed;
        deliver(8.0, 1.0);
        c().StaticDcs_OnNewData();
        ASSERT_EQ(c().Ziel(1).text(), "8");
        c().Ziel(1).setText("12");  // the operator's edit
        c().shiftEnabled(0) = false;
        deliver(9.0, 0.0);
        station.dataServer->calls.clear();

        c().StaticDcs_OnNewData();
        // Frozen means that the event makes no call at all, not that it fetches the plan and drops
        // it.
        EXPECT_EQ(station.dataServer->calls.empty(), allowed);
        EXPECT_EQ(c().shiftTargets(0), allowed ? 8.0 : 9.0);
        EXPECT_EQ(c().shiftEnableValues(0), allowed ? 1.0 : 0.0);
        EXPECT_EQ(c().Ziel(1).text(), allowed ? "12" : "9");
        // False in both rounds for different reasons: when frozen, the operator's edit stays;
        // otherwise the delivered switch of 0 turns the cell off.
        EXPECT_FALSE(c().shiftEnabled(0));
    }
}

TEST_F(NewData, AFailedFirstEventLetsTheNextOneTakeOver) {
    c().timeInputAllowed = true;
    station.dataServer->failingRanges = {0};
    c().StaticDcs_OnNewData();
    // The flag stays unset after a failure, which is what lets the next event try again although
    // time input is allowed.
    EXPECT_FALSE(c().initialDataLoaded);
    expectPlaceholders();

    station.dataServer->failingRanges.clear();
    c().StaticDcs_OnNewData();
    EXPECT_TRUE(c().initialDataLoaded);
    EXPECT_TRUE(c().planValid());
    EXPECT_EQ(c().Stunden(1).text(), "06");

    // From now on the plan is frozen.
    deliver(9.0, 0.0);
    // With all ranges set to fail, an unwanted fetch would add messages; the count stays at the
    // one from the first event.
    station.dataServer->failingRanges = {0, 1, 2};
    c().StaticDcs_OnNewData();
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_TRUE(c().planValid());
    EXPECT_EQ(c().shiftTargets(0), 8.0);
}

TEST_F(NewData, WithoutADataServerObjectEachFetchFails) {
    c().StaticDcs.reset();
    c().StaticDcs_OnNewData();
    // Without an object, the event behaves as if the three fetches had failed one by one, and
    // nothing goes to the reports.
    EXPECT_EQ(messages(), std::vector<std::string>(3, dataServerMessage));
    EXPECT_FALSE(c().planValid());
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace corvel::testing
