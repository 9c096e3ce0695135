// Names of plan positions and the language change.
#include "plan_view_fixture.h"

namespace corvel::testing {
namespace {

const Day allOn{{"06:00", "14:00", "22:00", "06:00"}, {true, true, true, true}};

TEST_F(PlanViewTest, LanguageChangeRebuildsTheMessageInTheNewLanguage) {
    setWeek(allOn);
    show();
    ASSERT_EQ(c().FehlerText.text(), "Shift Sun S4 = 'X' (Shift Sun S4=Shift Mon S1)");
    auto& texts = station.language.texts;
    texts["@Corvel.10"] = "Schicht";
    texts["@Corvel.14"] = "4";
    texts["@Corvel.11"] = "1";
    texts["@Corvel.21"] = "So";
    texts["@Corvel.22"] = "Mo";
    c().Header_SpracheGeandert();
    EXPECT_EQ(c().FehlerText.text(), "Schicht So 4 = 'X' (Schicht So 4=Schicht Mo 1)");
    EXPECT_EQ(c().enableErrors(4).substr(c().enableErrors(4).find("#4:4;")),
              "#4:4;Schicht So 4 = 'X' (Schicht = Mo)");
}

TEST_F(PlanViewTest, LanguageChangeWithoutValidDataChecksNothing) {
    setWeek(allOn);
    show();
    c().targetsValid = false;
    const int lookups = station.language.lookups;
    record();
    c().Header_SpracheGeandert();
    EXPECT_EQ(station.language.lookups, lookups);
    EXPECT_TRUE(c().screen().journal().empty());
}

// Wednesday's name cannot be looked up: each name of a Wednesday position is
// empty after one report, and the lookups behind the failing one are skipped.
TEST_F(PlanViewTest, FailingLookupGivesAnEmptyNameAfterOneReport) {
    setWeek(threeShifts);
    show();
    // Hours 1 to 28 rise through the week, so the only descent is Saturday's into
    // Sunday; Wednesday shift 3 and 4 start together with shift 3 on.
    for (int cell = 1; cell <= 28; ++cell) {
        c().Stunden(cell).setText(std::to_string(cell == 16 ? 15 : cell));
        c().Minuten(cell).setText("00");
    }
    station.language.failing.insert("@Corvel.24");
    reports().clear();
    const int lookups = station.language.lookups;
    c().Header_SpracheGeandert();
    EXPECT_EQ(c().FehlerText.text(), " = 'X' (=)");
    EXPECT_EQ(reportNames(), (std::vector<std::string>(3, "HoleText")));
    // Saturday's descent is seen as pair (28, 29) and as pair (0, 1): eight full
    // names of five texts ("Shift", "Sat", "Sun", "S4", "S1"), each looked up once
    // and kept; the failing text is tried again for each of the three names.
    EXPECT_EQ(station.language.lookups - lookups, 5 + 3);
}

// Texts once given are kept until the texts change; a failing lookup is tried and
// reported again by every check.
TEST_F(PlanViewTest, KeptTextsAreNotLookedUpAgainButFailingOnesAre) {
    setWeek(allOn);
    show();
    const std::string message = c().FehlerText.text();
    int lookups = station.language.lookups;
    c().Timer_Timer();
    EXPECT_EQ(station.language.lookups, lookups);
    EXPECT_EQ(c().FehlerText.text(), message);

    station.language.failing.insert("@Corvel.22");  // Monday
    reports().clear();
    c().Timer_Timer();
    const size_t firstReports = reports().size();
    EXPECT_GT(firstReports, 0u);
    lookups = station.language.lookups;
    c().Timer_Timer();
    EXPECT_EQ(reports().size(), 2 * firstReports);
    EXPECT_GT(station.language.lookups, lookups);

    station.language.failing.clear();
    c().Timer_Timer();
    EXPECT_EQ(c().FehlerText.text(), message);
}

}  // namespace
}  // namespace corvel::testing
