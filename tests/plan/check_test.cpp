// The plan check, driven through the shift clock: records, painting, message.
#include <map>

#include "plan_view_fixture.h"

namespace corvel::testing {
namespace {

const Day allOn{{"06:00", "14:00", "22:00", "06:00"}, {true, true, true, true}};
const Day shifts6to22{{"06:00", "14:00", "18:00", "22:00"}, {true, true, true, true}};

struct CheckCase {
    const char* name;
    Day week;
    std::vector<std::pair<int, Day>> days;  // days that differ from the week
    std::set<int> redTimes;
    std::set<int> redSwitches;
    std::string message;
    std::map<int, std::string> timeLists;    // exact lists at these positions
    std::map<int, std::string> enableLists;
};

const std::vector<CheckCase> checkCases = {
    {"clean three-shift plan", threeShifts, {}, {}, {}, "", {}, {{4, ""}}},
    {"shift 4 on at the next day's start",
     allOn,
     {},
     {},
     {4, 8, 12, 16, 20, 24, 28},
     "Shift Sun S4 = 'X' (Shift Sun S4=Shift Mon S1)",
     {},
     {{4, "#4:3;Shift Sun S4 = 'X' (Shift Sun S4=Shift Mon S1)#4:4;Shift Sun S4 = 'X' (Shift = Mon)"},
      {28, "#28:3;Shift Sat S4 = 'X' (Shift Sat S4=Shift Sun S1)#28:4;Shift Sat S4 = 'X' (Shift = Sun)"}}},
    {"shifts 3 and 4 at the same time, shift 3 on",
     threeShifts,
     {{2, {{"06:00", "14:00", "22:00", "22:00"}, {true, true, true, false}}}},
     {},
     {7},
     "Shift Mon S3 = 'X' (Shift Mon S3=Shift Mon S4)",
     {},
     {}},
    {"two descents in a day; a lower switch error does not outrank them",
     threeShifts,
     {{1, allOn}, {2, {{"06:00", "14:00", "10:00", "22:00"}, {true, true, true, true}}}},
     {6, 7, 8, 9},
     {4, 7, 8},
     "Shift Mon S3 < Shift Mon S2",
     {{6, "#6:2;Shift Mon S3 < Shift Mon S2"},
      {7, "#7:1;Shift Mon S2 > Shift Mon S3"},
      {8, "#8:2;Shift Tue S1 < Shift Mon S4"},
      {9, "#9:1;Shift Mon S4 > Shift Tue S1"}},
     {{7, "#7:4;Shift Mon S3 = 'X' (Shift = Tue)"}, {8, "#8:4;Shift Mon S4 = 'X' (Shift = Tue)"}}},
    {"every day past midnight at shift 2",
     {{"22:00", "06:00", "14:00", "20:00"}, {true, true, true, true}},
     {},
     {},
     {2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15, 16, 18, 19, 20, 22, 23, 24, 26, 27, 28},
     "Shift Sun S2 = 'X' (Shift = Mon)",
     {{1, ""}, {2, ""}},
     {{26, "#26:4;Shift Sat S2 = 'X' (Shift = Sun)"}}},
    // Saturday's last pair is the week's pair (0, 1): removing it clears cell 1 too.
    {"one descent from Saturday into Sunday",
     shifts6to22,
     {},
     {},
     {},
     "",
     {{0, "#0:2;Shift Sun S1 < Shift Sat S4"}, {1, ""}, {28, ""}, {29, ""}},
     {}},
    {"a second descent on Saturday",
     shifts6to22,
     {{7, {{"06:00", "14:00", "10:00", "22:00"}, {true, true, true, true}}}},
     {1, 26, 27, 28},
     {27, 28},
     "Shift Sat S4 > Shift Sun S1",
     {{1, "#1:1;Shift Sat S4 > Shift Sun S1"},
      {26, "#26:2;Shift Sat S3 < Shift Sat S2"},
      {28, "#28:2;Shift Sun S1 < Shift Sat S4"},
      {29, "#29:1;Shift Sat S4 > Shift Sun S1"}},
     {{27, "#27:4;Shift Sat S3 = 'X' (Shift = Sun)"}, {28, "#28:4;Shift Sat S4 = 'X' (Shift = Sun)"}}},
    {"all cells at the same time",
     {{"08:00", "08:00", "08:00", "08:00"}, {true, true, true, true}},
     {},
     {},
     {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
      15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28},
     "Shift Sun S1 = 'X' (Shift Sun S1=Shift Sun S2)",
     {},
     {{1, "#1:3;Shift Sun S1 = 'X' (Shift Sun S1=Shift Sun S2)"}}},
    // Monday's single descent removes the first record of Tuesday shift 1 and
    // keeps the one behind it, which Tuesday's three descents hold.
    {"a removed record in front of a kept one",
     threeShifts,
     {{2, {{"06:00", "14:00", "22:00", "23:00"}, {true, true, true, false}}},
      {3, {{"22:00", "06:00", "14:00", "10:00"}, {true, true, true, false}}}},
     {9, 10, 11, 12, 13},
     {10, 11},
     "Shift Tue S2 < Shift Tue S1",
     {{8, ""},
      {9, "#9:2;Shift Tue S2 < Shift Tue S1"},
      {12, "#12:1;Shift Tue S3 > Shift Tue S4#12:2;Shift Wed S1 < Shift Tue S4"}},
     {}},
};

TEST_F(PlanViewTest, CheckFindsPaintsAndNamesTheFirstError) {
    for (const auto& k : checkCases) {
        SCOPED_TRACE(k.name);
        setWeek(k.week);
        for (const auto& [day, d] : k.days) setDay(day, d);
        show();

        EXPECT_EQ(withBackColour(c().Stunden, colour::DarkRed), k.redTimes);
        EXPECT_EQ(withBackColour(c().Minuten, colour::DarkRed), k.redTimes);
        EXPECT_EQ(withBackColour(c().Sollwert, colour::DarkRed), k.redSwitches);
        EXPECT_EQ(withBackColour(c().Stunden, colour::Silver).size(), 28 - k.redTimes.size());
        EXPECT_EQ(withBackColour(c().Sollwert, colour::Silver).size(), 28 - k.redSwitches.size());
        EXPECT_EQ(c().FehlerText.visible(), !k.message.empty());
        if (!k.message.empty()) {
            EXPECT_EQ(c().FehlerText.text(), k.message);
        }
        for (const auto& [p, list] : k.timeLists) EXPECT_EQ(c().timeErrors(p), list) << "time " << p;
        for (const auto& [p, list] : k.enableLists)
            EXPECT_EQ(c().enableErrors(p), list) << "switch " << p;
        EXPECT_TRUE(reports().empty());
    }
}

TEST_F(PlanViewTest, CheckRepaintsWhenTheErrorIsCorrected) {
    setWeek(allOn);
    show();
    ASSERT_TRUE(c().FehlerText.visible());
    c().shiftEnabled.fill(false);  // as the switch presses leave it
    c().Timer_Timer();
    EXPECT_TRUE(withBackColour(c().Sollwert, colour::DarkRed).empty());
    EXPECT_FALSE(c().FehlerText.visible());
    for (int p = 0; p <= 30; ++p) EXPECT_EQ(c().enableErrors(p), "") << p;
}

TEST_F(PlanViewTest, CheckDoesNothingWhileAnInputIsOpen) {
    for (Widget* input : {&c().IniEingabe, &c().Eingabemaske}) {
        SCOPED_TRACE(input->name());
        setWeek(allOn);
        show();
        const auto lists = c().enableErrors(4);
        input->setVisible(true);
        c().Stunden(1).setBackColor(colour::BrightGreen);  // the element being edited
        c().shiftEnabled.fill(false);
        record();
        c().Timer_Timer();
        EXPECT_EQ(c().enableErrors(4), lists);
        EXPECT_EQ(c().Stunden(1).backColor(), colour::BrightGreen);
        for (const auto& w : screenWrites()) {
            EXPECT_NE(w.widget->name(), "Sollwert");
            EXPECT_NE(w.widget->name(), "FehlerText");
            EXPECT_NE(w.widget->name(), "Stunden");
        }
        input->setVisible(false);
        c().Stunden(1).setBackColor(colour::Silver);
    }
}

TEST_F(PlanViewTest, CheckRunsWhenTheInputsCannotBeRead) {
    setWeek(allOn);
    c().IniEingabe.failOn(Prop::Visible, Widget::Access::Read, PlatformError(438, "no such member"));
    show();
    EXPECT_EQ(reportNames(), std::vector<std::string>{"SyntaxCheck i=0 n=0"});
    EXPECT_TRUE(c().FehlerText.visible());
}

// A label text that is not a number is reported with its day and shift; that
// cell counts as 00:00 and the check goes on.
TEST_F(PlanViewTest, CheckReportsTextsThatAreNotNumbersByDayAndShift) {
    setWeek(threeShifts);
    show();
    c().Stunden(6).setText("??");
    c().Minuten(6).setText("??");
    c().Minuten(27).setText("x5");
    record();
    c().Timer_Timer();
    EXPECT_EQ(reportNames(), (std::vector<std::string>{"SyntaxCheck i=2 n=2", "SyntaxCheck i=7 n=3"}));
    EXPECT_EQ(c().timeErrors(6), "#6:1;Shift Mon S1 > Shift Mon S2");
    EXPECT_TRUE(c().FehlerText.visible());
    EXPECT_EQ(timerWrites(), (std::vector<Variant>{Variant(false), Variant(true)}));
}

TEST_F(PlanViewTest, CheckWritesColoursItCannotReadAndKeepsTheOthers) {
    setWeek(threeShifts);
    show();
    c().Sollwert(5).failOn(Prop::BackColor, Widget::Access::Read, PlatformError(5, "cannot read"));
    c().FehlerText.failOn(Prop::Visible, Widget::Access::Read, PlatformError(5, "cannot read"));
    record();
    c().Timer_Timer();
    const auto names = reportNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("SyntaxCheck i=5 n=", 0), 0u) << names[0];
    EXPECT_EQ(names[1].rfind("SyntaxCheck i=", 0), 0u) << names[1];
    std::vector<std::string> written;
    for (const auto& w : screenWrites())
        written.push_back(where(w) + "=" + w.value.toString());
    EXPECT_EQ(written, (std::vector<std::string>{"Sollwert5.backColor=" + std::to_string(colour::Silver),
                                                 "FehlerText0.visible=False"}));
}

// A steady plan: after the first tick no screen property is written, except the
// message text while there is one.
TEST_F(PlanViewTest, SteadyTicksWriteNothingButTheMessage) {
    struct Steady {
        const char* name;
        Day week;
        std::vector<std::string> writes;
    };
    for (const auto& k : std::vector<Steady>{{"clean", threeShifts, {}},
                                             {"with an error", allOn, {"FehlerText0.text"}}}) {
        SCOPED_TRACE(k.name);
        setWeek(k.week);
        show();
        record();
        for (int second = 1; second <= 3; ++second) {
            at(4, 10, 0, second);
            c().Timer_Timer();
        }
        const auto written = screenWriteNames();
        std::vector<std::string> expected;
        for (int tick = 0; tick < 3; ++tick)
            expected.insert(expected.end(), k.writes.begin(), k.writes.end());
        EXPECT_EQ(written, expected);
        EXPECT_EQ(timerWrites().size(), 6u);
    }
}

}  // namespace
}  // namespace corvel::testing

namespace corvel::testing {
namespace {

// A "#" in a position name must not end a record early: the message keeps the
// whole name (with the full-width sign) and only the cells with records turn red.
TEST_F(PlanViewTest, ARecordMarkInAPositionNameStaysInsideItsRecord) {
    station.language.texts["@Corvel.10"] = "Shift #";
    setWeek(allOn);
    show();
    EXPECT_EQ(withBackColour(c().Sollwert, colour::DarkRed),
              (std::set<int>{4, 8, 12, 16, 20, 24, 28}));
    EXPECT_TRUE(withBackColour(c().Stunden, colour::DarkRed).empty());
    EXPECT_EQ(c().FehlerText.text(),
              "Shift \xEF\xBC\x83 Sun S4 = 'X' (Shift \xEF\xBC\x83 Sun S4=Shift \xEF\xBC\x83 Mon S1)");
    EXPECT_TRUE(c().FehlerText.visible());
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace corvel::testing
