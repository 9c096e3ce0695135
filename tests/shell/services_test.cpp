// Error reports, file and picture lookup, the component's own name.
#include <gtest/gtest.h>

#include "platform/testkit/testkit.h"
#include "shell/corvel.h"
#include "support/fixture.h"

namespace corvel::testing {
namespace {

// Checks the module's services for error reports, file names, pictures, its own name and the data
// server message. Failures go two ways that the tests keep apart: texts for the user land in
// messages(), entries for the error log in reports(). The first report creates the log; once a log
// has failed or been closed, the next report creates another and is marked as first again. Reports
// made in a row within a test share one module, and so its log and count.
class ServicesTest : public ComponentTest {
protected:
    // Built from the station's environment on the first call; a module already made by create() is
    // kept.
    MGlobal& m() {
        if (!module) module = std::make_unique<MGlobal>(station.env());
        return *module;
    }
};

// User, flag, code and procedure are packed into the text, while number, description and source
// travel as separate values.
TEST_F(ServicesTest, FirstReportCreatesTheLogAndPassesFirstOnlyOnce) {
    m().ErrMessage(91, "Object variable not set", "Corvel", "WerteLesen");
    m().ErrMessage(13, "Type mismatch", "VDas", "UserControl_Show");

    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(station.errorLog->created, 1);
    EXPECT_TRUE(reports()[0].first);
    EXPECT_FALSE(reports()[1].first);
    EXPECT_EQ(reports()[0].text, "###U:### ###B:false### ###F:0###WerteLesen");
    EXPECT_EQ(reports()[1].text, "###U:### ###B:false### ###F:0###UserControl_Show");
    EXPECT_EQ(reports()[1].number, 13);
    EXPECT_EQ(reports()[1].description, "Type mismatch");
    EXPECT_EQ(reports()[1].source, "VDas");
    EXPECT_EQ(m().errorReportCount, 2);
    EXPECT_TRUE(messages().empty());  // a report shows nothing
}

TEST_F(ServicesTest, ReportTextCarriesUserFlagAndCode) {
    m().errorUser = "op";
    m().errorFlag = true;
    m().errorCode = -5;
    EXPECT_EQ(m().errorReportText("X"), "###U:op### ###B:true### ###F:-5###X");
}

// A report that finds no log is lost, not queued: after the retry only "b" is there, and it counts
// as the first.
TEST_F(ServicesTest, ALogThatCannotBeCreatedDropsTheReportAndIsTriedAgain) {
    station.errorLog->failCreate = true;
    EXPECT_NO_THROW(m().ErrMessage(5, "a", "Corvel", "A"));
    EXPECT_TRUE(reports().empty());

    station.errorLog->failCreate = false;
    m().ErrMessage(5, "b", "Corvel", "B");
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_TRUE(reports()[0].first);
    EXPECT_EQ(reports()[0].description, "b");
}

// The failed call also drops the log object. So "b" is lost, and "c" goes to a second log as its
// first report.
TEST_F(ServicesTest, AFailingLogCallReachesNoCallerAndTheLogIsMadeAnew) {
    m().ErrMessage(5, "a", "Corvel", "A");
    station.errorLog->failReport = true;
    EXPECT_NO_THROW(m().ErrMessage(5, "b", "Corvel", "B"));
    station.errorLog->failReport = false;
    m().ErrMessage(5, "c", "Corvel", "C");

    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[1].description, "c");
    EXPECT_TRUE(reports()[1].first);
    EXPECT_EQ(station.errorLog->created, 2);
}

// One instance ends after reports and releases the shared log; the other goes on reporting.
TEST_F(ServicesTest, ALogReleasedByAnEndingInstanceIsCreatedAgain) {
    create();
    Corvel second(*module);
    second.UserControl_Initialize();
    module->ErrMessage(5, "before", "Corvel", "A");
    // The log is closed through the first instance, yet the module shared with the second survives
    // with errorLog null, which is the state the next report has to cope with.
    corvel->UserControl_Terminate();  // never shown: reports its unsubscribe, closes the log
    ASSERT_EQ(station.errorLog->closed, 1);
    ASSERT_EQ(module->errorLog, nullptr);

    EXPECT_NO_THROW(module->ErrMessage(5, "after", "Corvel", "B"));
    EXPECT_EQ(station.errorLog->created, 2);
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports().back().description, "after");
    EXPECT_TRUE(reports().back().first);
    EXPECT_GT(module->errorReportCount, 0);
}

// Backslashes become slashes and the name is resolved below the project. A folder fails like a
// missing file: empty result and a message with the resolved path, but no report.
TEST_F(ServicesTest, HoleDateiNamenGivesTheFullPathOfAPlainFileOnly) {
    station.files.files["/project/Standard/a.gif"] = "GIF89a";
    EXPECT_EQ(m().HoleDateiNamen("Standard\\a.gif"), "/project/Standard/a.gif");
    EXPECT_TRUE(messages().empty());

    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"Standard", "File '/project/Standard' can not be loaded !"},  // a folder
        {"Standard\\missing.gif", "File '/project/Standard/missing.gif' can not be loaded !"},
    };
    for (const auto& c : cases) {
        messages().clear();
        EXPECT_EQ(m().HoleDateiNamen(c.name), "") << c.name;
        EXPECT_EQ(messages(), std::vector<std::string>{c.shown}) << c.name;
    }
    EXPECT_TRUE(reports().empty());
}

// A name leading out of the project is refused before any lookup, and this goes to the log under
// the function's own name.
TEST_F(ServicesTest, HoleDateiNamenReportsARefusedName) {
    EXPECT_EQ(m().HoleDateiNamen("..\\secret.txt"), "");
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].text, "###U:### ###B:false### ###F:0###HoleDateiNamen");
}

TEST_F(ServicesTest, LadeBildLoadsOrShowsTheResolvedName) {
    PicturePtr p = m().LadeBild("standard\\OK_small_1280.gif");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path, "/project/standard/OK_small_1280.gif");

    station.files.unloadablePictures.insert("/project/standard/ESC_small_1280.gif");
    EXPECT_EQ(m().LadeBild("standard\\ESC_small_1280.gif"), nullptr);
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "Picture '/project/standard/ESC_small_1280.gif' can not be loaded !"});

    // There is no resolved path in this case, so the message carries the name as it was passed in.
    messages().clear();
    EXPECT_EQ(m().LadeBild("..\\outside.gif"), nullptr);  // refused by the path service
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Picture '..\\outside.gif' can not be loaded !"});
    EXPECT_TRUE(reports().empty());  // LadeBild reports nothing to the log
}

// An empty name is no failure: the result is a picture object without a format, distinct from the
// null of a failed load.
TEST_F(ServicesTest, LadeBildOfAnEmptyNameGivesTheEmptyPictureSilently) {
    PicturePtr p = m().LadeBild("");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->format, "");
    EXPECT_TRUE(messages().empty());
}

// The null from the failed load is passed straight on, and assignPicture turns it into an empty
// property, so the old picture does not stay visible.
TEST_F(ServicesTest, AMissingPictureClearsTheCallersPicture) {
    Screen screen;
    Widget& key = screen.add(kind::Key, "Sollwert", 1);
    key.init(Prop::Picture, Variant("/project/old.gif"));
    station.files.unloadablePictures.insert("/project/new.gif");
    assignPicture(key, m().LadeBild("new.gif"));
    EXPECT_EQ(key.get(Prop::Picture).toString(), "");
}

// A file name given by the host wins over the built-in name.
TEST_F(ServicesTest, OwnNameComesFromTheHostOrTheBuild) {
    EXPECT_EQ(m().HoleOCXNamen(), "Corvel");
    Environment named = station.env();
    named.ownFileName = "Schichtplan";
    EXPECT_EQ(MGlobal(named).HoleOCXNamen(), "Schichtplan");
}

TEST_F(ServicesTest, DataServerMessageUsesTheLanguageText) {
    station.language.texts["Standard.1000"] = "Keine Verbindung";
    m().showDataServerMessage();
    // The text is looked up anew for each message. When that fails the message still appears,
    // ending after the blank that follows 'Global.xls'.
    station.language.failing.insert("Standard.1000");
    m().showDataServerMessage();
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"'Global.xls' Keine Verbindung", "'Global.xls' "}));
}

}  // namespace
}  // namespace corvel::testing
