/*
 * Checks how the operator's edited grid is written to the controller and how edits are discarded.
 * WerteSchreiben gathers the grid into blocks of times, switches and targets, sends each with its
 * own write, and lets a block into the plan members only if its write succeeds. When a block
 * fails, the changes stay pending and keys 10 and 11 offer a retry or a discard. A discard redraws
 * the grid from the members without the data server, so it shows the controller's plan only as
 * long as the members match what was really written.
 */
#include <functional>

#include "machine/plan_fixture.h"

namespace corvel::testing {
namespace {

class Transfer : public PlanTest {
protected:
    // The grid as the operator left it: cell c starts at (c mod 24):c, targets 100 c,
    // every odd cell switched on; the members still hold the controller's older plan.
    void SetUp() override {
        // This has to come first, because it creates the component whose labels and members are
        // filled below.
        PlanTest::SetUp();
        for (int cell = 1; cell <= 28; ++cell) {
            c().Stunden(cell).setText(twoDigits(cell % 24));
            c().Minuten(cell).setText(twoDigits(cell));
            c().Ziel(cell).setText(std::to_string(100 * cell));
            // shiftEnabled is the state on the grid, shiftEnableValues the number held from the
            // controller. They disagree for odd cells, so a block that was taken over can be told
            // from one left alone.
            c().shiftEnabled(cell - 1) = cell % 2 == 1;
            c().shiftTimes(cell - 1) = timeSerial(5, 0, 0);
            c().shiftEnableValues(cell - 1) = 0;
            c().shiftTargets(cell - 1) = 7;
        }
        // Cell 6 would start at 06:06; the edited hour makes it 14:06, against 05:00 in the
        // members. Green marks it as changed.
        c().Stunden(6).setText("14");
        c().Stunden(6).setForeColor(colour::Green);
        c().changesPending = true;
    }

    static std::vector<Variant> items(const Variant& list) { return list.array().items; }
};

TEST_F(Transfer, WritesTheGridInThreeBlocksWithTheirWriteCodes) {
    c().Stunden(1).setText("06");
    c().Minuten(1).setText("30");
    c().Stunden(28).setText("23");
    // 23 hours and 75 minutes are 1455 minutes, so 24:15 is written, more than a whole day. The
    // value is neither refused nor wrapped to 00:15.
    c().Minuten(28).setText("75");  // carries into the next hour
    c().Ziel(2).setText("????");
    c().WerteSchreiben();

    auto writes = callsOf("WriteItem");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(station.dataServer->created, 1);  // one object for the whole transfer
    EXPECT_TRUE(messages().empty());

    EXPECT_EQ(writes[0].item, "M01_pp!b19-e25,b1");
    EXPECT_EQ(writes[1].item, "M01_pp!b28-e34,b1");
    EXPECT_EQ(writes[2].item, "M01_pp!g3-j9,b1");
    // The 28 cell values fill the block range, and the 29th value goes to b1, the last cell of
    // each item.
    for (const auto& w : writes) {
        EXPECT_EQ(w.timeout, 5000);
        ASSERT_EQ(w.values.array().dimensions(), 1);
        ASSERT_EQ(w.values.array().extent[0], 29);
    }
    auto times = items(writes[0].values), switches = items(writes[1].values),
         targets = items(writes[2].values);
    for (int cell = 1; cell <= 28; ++cell) {
        // The variant types are part of the transfer: dates for the times, doubles for switches
        // and targets, and a 16-bit integer for the code at the end.
        ASSERT_EQ(times[cell - 1].type(), Variant::Type::Date);
        ASSERT_EQ(switches[cell - 1].type(), Variant::Type::Double);
        ASSERT_EQ(targets[cell - 1].type(), Variant::Type::Double);
        EXPECT_EQ(switches[cell - 1].toDouble(), cell % 2 == 1 ? 1.0 : 0.0) << cell;
    }
    EXPECT_EQ(times[0].toDate(), timeSerial(6, 30, 0));
    EXPECT_EQ(times[5].toDate(), timeSerial(14, 6, 0));
    EXPECT_EQ(times[27].toDate(), timeSerial(24, 15, 0));
    EXPECT_EQ(targets[0].toDouble(), 100);
    EXPECT_EQ(targets[1].toDouble(), 0);  // "????"
    EXPECT_EQ(targets[27].toDouble(), 2800);
    // The code differs by block: 16 with the times, 32 with the switches, 8 with the targets.
    EXPECT_EQ(times[28], Variant(int16_t{16}));
    EXPECT_EQ(switches[28], Variant(int16_t{32}));
    EXPECT_EQ(targets[28], Variant(int16_t{8}));

    // The members hold what was written, so a later discard shows the written plan.
    EXPECT_EQ(c().shiftTimes(0), timeSerial(6, 30, 0));
    EXPECT_EQ(c().shiftEnableValues(0), 1.0);
    // Cell 2 showed the placeholder, which was written as 0, so its member is 0 too and no longer
    // the older 7.
    EXPECT_EQ(c().shiftTargets(1), 0.0);
    EXPECT_EQ(c().shiftTargets(27), 2800.0);
}

TEST_F(Transfer, ASuccessfulWriteFinishesTheEdit) {
    c().currentMachine = 2;
    c().WerteSchreiben();
    // Machine 2 moves the target rows by nine, from 3 to 12; the other two items do not depend on
    // the machine.
    EXPECT_EQ(callsOf("WriteItem").at(2).item, "M01_pp!g12-j18,b1");
    EXPECT_FALSE(c().changesPending);
    // Key 10 returns to its table picture and is disabled, as nothing is left to write. Keys count
    // from 1 and the saved colours from 0, hence index 9 below.
    EXPECT_EQ(key(Prop::KeyPicture, 10), Variant("F10"));
    EXPECT_EQ(key(Prop::KeyEnabled, 10), Variant(false));
    EXPECT_EQ(key(Prop::KeyColour, 10).toInt32(), colour::Silver);
    EXPECT_EQ(c().savedKeyColours(9), colour::Silver);
    EXPECT_EQ(key(Prop::KeyPicture, 11), Variant("Standard\\F_Exit_1280.gif"));
    EXPECT_EQ(key(Prop::KeyTextNumber, 10).toInt32(), 1210);
    EXPECT_EQ(key(Prop::KeyTextNumber, 11).toInt32(), 1211);
    EXPECT_EQ(c().Stunden(6).foreColor(), colour::Black);  // written: no longer marked
}

TEST_F(Transfer, AnInvalidPlanWritesNothingYetRestoresTheKeys) {
    // One cleared flag of the three is enough to stop the transfer before a server object is
    // created. The edit is ended all the same.
    c().timesValid = false;
    c().WerteSchreiben();
    EXPECT_TRUE(station.dataServer->calls.empty());
    EXPECT_EQ(station.dataServer->created, 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(c().changesPending);
    EXPECT_EQ(key(Prop::KeyPicture, 10), Variant("F10"));
    EXPECT_EQ(key(Prop::KeyPicture, 11), Variant("Standard\\F_Exit_1280.gif"));
    EXPECT_EQ(key(Prop::KeyTextNumber, 11).toInt32(), 1111);
}

TEST_F(Transfer, AnUnreachableServerGivesThreeMessagesAndKeepsTheChangesForKeyTen) {
    // The operation itself fails here, not one item. A failed write does not keep the next block
    // from being tried, so three calls and three messages follow.
    station.dataServer->failingOps.insert("WriteItem");
    c().WerteSchreiben();

    EXPECT_EQ(callsOf("WriteItem").size(), 3u);
    EXPECT_EQ(messages(), std::vector<std::string>(3, dataServerMessage));
    EXPECT_TRUE(reports().empty());
    // Nothing reached the controller, so nothing is shown as written.
    EXPECT_EQ(c().shiftTimes(5), timeSerial(5, 0, 0));
    EXPECT_EQ(c().shiftEnableValues(0), 0.0);
    EXPECT_EQ(c().shiftTargets(0), 7.0);
    EXPECT_TRUE(c().changesPending);
    EXPECT_TRUE(c().confirmKeysActive);
    EXPECT_EQ(c().Stunden(6).foreColor(), colour::Green);
    EXPECT_EQ(key(Prop::KeyPicture, 10), Variant("Standard\\OK.wmf"));
    EXPECT_EQ(key(Prop::KeyPicture, 11), Variant("Standard\\ESC.wmf"));
    EXPECT_EQ(key(Prop::KeyTextNumber, 10).toInt32(), 10000);
    EXPECT_EQ(key(Prop::KeyEnabled, 10), Variant(true));
    EXPECT_EQ(key(Prop::KeyEnabled, 11), Variant(true));

    // The server is back: key 10 writes the same plan again.
    station.dataServer->failingOps.clear();
    station.dataServer->calls.clear();
    // Key 10 still stands for confirming, so the click writes again from the grid, which kept the
    // operator's values.
    c().Fußzeile_TasteClick(10);
    EXPECT_EQ(callsOf("WriteItem").size(), 3u);
    // These are the three messages of the first attempt; the retry adds none.
    EXPECT_EQ(messages().size(), 3u);
    EXPECT_EQ(c().shiftTimes(5), timeSerial(14, 6, 0));
    EXPECT_FALSE(c().changesPending);
    EXPECT_EQ(c().Stunden(6).foreColor(), colour::Black);
}

// One block fails in each case: its members keep the controller's plan, the
// other two take the written values, and key 11 shows exactly what the
// controller holds.
enum class Block { Times, Switches, Targets };
// arrange sets up the fault, and writes is the number of WriteItem calls the fake server records.
// A refused call is counted too, while a block that fails before its call is not.
struct FailedBlock {
    const char* name;
    std::function<void(testkit::Station&, Corvel&)> arrange;
    Block failed;
    size_t writes;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const FailedBlock& b, std::ostream* os) { *os << b.name; }

class TransferFailure : public Transfer, public ::testing::WithParamInterface<FailedBlock> {};

TEST_P(TransferFailure, KeepsTheBlocksMembersAndKeyElevenShowsTheControllerPlan) {
    const FailedBlock& k = GetParam();
    k.arrange(station, c());
    c().WerteSchreiben();

    EXPECT_EQ(callsOf("WriteItem").size(), k.writes);
    EXPECT_EQ(messages(), std::vector<std::string>{dataServerMessage});
    // Comparing two conditions checks both directions: the older value is still there if this
    // block failed, and replaced if another one did.
    EXPECT_EQ(c().shiftTimes(5) == timeSerial(5, 0, 0), k.failed == Block::Times);
    EXPECT_EQ(c().shiftEnableValues(0) == 0.0, k.failed == Block::Switches);
    EXPECT_EQ(c().shiftTargets(0) == 7.0, k.failed == Block::Targets);
    EXPECT_TRUE(c().changesPending);
    EXPECT_EQ(key(Prop::KeyPicture, 11), Variant("Standard\\ESC.wmf"));

    // Removes the fault on the hour label before the discard, so that it cannot affect what key 11
    // does or the checks after it. In the other cases there is nothing to remove.
    c().Stunden(9).clearFailures();
    station.dataServer->calls.clear();
    c().Fußzeile_TasteClick(11);
    EXPECT_TRUE(station.dataServer->calls.empty());
    EXPECT_FALSE(c().changesPending);
    // Blocks that were written show the operator's values (14, 100, on); the failed block falls
    // back to the older ones (05, 7, off).
    EXPECT_EQ(c().Stunden(6).text(), k.failed == Block::Times ? "05" : "14");
    EXPECT_EQ(c().Ziel(1).text(), k.failed == Block::Targets ? "7" : "100");
    bool on = k.failed != Block::Switches;
    EXPECT_NE(c().Sollwert(1).get(Prop::Picture).toString().find(on ? "OK_small" : "ESC_small"),
              std::string::npos);
    EXPECT_EQ(c().shiftEnabled(0), on);
}

// The faults strike at different stages: at the server, while reading the grid, and while forming
// the item. For machine 30 the target row is 3 + 9 * 29 = 264, too large for a byte, so no target
// write is sent. The case names become test name suffixes, where GoogleTest accepts letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    OneBlock, TransferFailure,
    ::testing::Values(FailedBlock{"SwitchWriteRefused",
                                  [](testkit::Station& s, Corvel&) {
                                      // Refuses this one item, so the times before it and the
                                      // targets after it still go through.
                                      s.dataServer->failingItems.insert("M01_pp!b28-e34,b1");
                                  },
                                  Block::Switches, 3},
                      FailedBlock{"HourLabelUnreadable",
                                  [](testkit::Station&, Corvel& c) {
                                      // The hour of cell 9 is needed for the times block; without
                                      // it that block is not sent, and the other two are.
                                      c.Stunden(9).failOn(
                                          Prop::Text, Widget::Access::Read,
                                          PlatformError(err::InvalidCall, "no text"));
                                  },
                                  Block::Times, 2},
                      FailedBlock{"TargetRowBeyondAByte",
                                  [](testkit::Station&, Corvel& c) { c.currentMachine = 30; },
                                  Block::Targets, 2}),
    [](const ::testing::TestParamInfo<FailedBlock>& info) { return std::string(info.param.name); });

TEST_F(Transfer, DiscardShowsTheMembersAgainWithoutTheDataServer) {
    c().WerteLesen();
    EXPECT_TRUE(station.dataServer->calls.empty());
    EXPECT_EQ(station.dataServer->created, 0);
    EXPECT_FALSE(c().changesPending);
    // 05:00 and 7 are the member values from SetUp; they replace the edited 14:06 and 600.
    EXPECT_EQ(c().Stunden(6).text(), "05");
    EXPECT_EQ(c().Minuten(6).text(), "00");
    EXPECT_EQ(c().Ziel(6).text(), "7");
    EXPECT_EQ(c().Stunden(6).foreColor(), colour::Black);
    EXPECT_EQ(key(Prop::KeyPicture, 10), Variant("F10"));
    EXPECT_EQ(key(Prop::KeyTextNumber, 10).toInt32(), 1110);
}

}  // namespace
}  // namespace corvel::testing
