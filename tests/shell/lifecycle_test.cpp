// Show, resize and end of the component.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fixture.h"

namespace corvel::testing {
namespace {

constexpr const char* ownIni = "/project/Corvel/Corvel.ini";

class LifecycleTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        station.language.texts["Standard.1000"] = "Datenserver";
        station.files.files[ownIni] =
            "[Machine1]\r\nF1=TRUE\r\nF2=true\r\nF3=TRUE\r\nF4=FALSE\r\nF5=TRUE\r\nF7=TRUE\r\n"
            "F9=TRUE\r\nF10=TRUE\r\n"
            "[Machine2]\r\nF1=TRUE\r\n"
            "[Footer]\r\nF1=standard\\F1.gif\r\nF2=standard\\F2.gif\r\nF3=standard\\Level_\r\n"
            "F4=standard\\F4.gif\r\nF5=standard\\F5.gif\r\nF7=  standard\\F7.gif  \r\n"
            "F9=standard\\F9.gif\r\nF10=standard\\F10.gif\r\n";
        // The presets are not looked at here: their file exists, but without a
        // database engine IniLesen only reports under its own name.
        station.files.files["/project/Corvel/Corvel.mdb"] = "";
    }
    void onMachine(int16_t n, int16_t machines = 1) {
        auto& v = station.variables->values;
        v[hostvar::currentMachine] = Variant(n);
        v[hostvar::machineName(n)] = Variant("M" + std::to_string(n));
        v[hostvar::machineCount] = Variant(machines);
        station.files.profiles[{"C:\\VelmoDCS\\VDcs.ini", "M0" + std::to_string(n), "Topic"}] =
            "T" + std::to_string(n);
    }
    void atLevel(int16_t level) {
        station.variables->values[hostvar::accessLevel] = Variant(level);
    }
    Corvel& shown() {
        create();
        corvel->screen().setRecording(true);
        corvel->UserControl_Show();
        return *corvel;
    }
    // The messages of the show besides the one for the presets: this station has no preset database.
    std::vector<std::string> messagesBesidesPresets() {
        std::vector<std::string> out;
        for (const auto& m : messages())
            if (m.rfind("The presets in ", 0) != 0) out.push_back(m);
        return out;
    }
    std::string keyPicture(int key) { return corvel->Fußzeile.get(Prop::KeyPicture, key).toString(); }
    // Keys whose picture show wrote.
    std::vector<int> picturesWritten() {
        std::vector<int> keys;
        for (const auto& w : corvel->screen().journal())
            if (w.widget == &corvel->Fußzeile && w.prop == Prop::KeyPicture &&
                std::find(keys.begin(), keys.end(), w.sub) == keys.end())
                keys.push_back(w.sub);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    size_t reportsOf(const std::string& procedure) {
        return std::count_if(reports().begin(), reports().end(),
                             [&](const auto& r) { return r.text.ends_with("###" + procedure); });
    }
    std::vector<std::string> subscriptions() {
        std::vector<std::string> items;
        for (const auto& c : station.dataServer->calls)
            if (c.op == "SubscribeItem") items.push_back(c.item);
        return items;
    }
};

TEST_F(LifecycleTest, KeyTextNumbersAndSubscribedRangesFollowTheMachine) {
    struct Case {
        int16_t machine;
        int firstText;
        const char* item;
    } cases[] = {
        {1, 1101, "T1_pp!b19-e25,g3-j9,b28-e34"},
        {2, 1201, "T2_pp!b19-e25,g12-j18,b28-e34"},
        {317, 32701, "T317_pp!b19-e25,g2847-j2853,b28-e34"},
    };
    for (const auto& c : cases) {
        station.dataServer->calls.clear();
        onMachine(c.machine);
        shown();
        for (int key = 1; key <= 10; ++key)
            EXPECT_EQ(corvel->Fußzeile.get(Prop::KeyTextNumber, key).toInt32(), c.firstText + key - 1)
                << "machine " << c.machine << " key " << key;
        EXPECT_EQ(subscriptions(), std::vector<std::string>{c.item}) << c.machine;
        ASSERT_FALSE(station.dataServer->calls.empty());
        EXPECT_EQ(station.dataServer->calls.back().timeout, 5000);
    }
    EXPECT_EQ(reportsOf("UserControl_Show"), 0u);
}

TEST_F(LifecycleTest, TextNumbersThatOverflowSixteenBitsKeepTheirOldNumber) {
    onMachine(318);
    shown();
    for (int key = 1; key <= 10; ++key)
        EXPECT_EQ(corvel->Fußzeile.get(Prop::KeyTextNumber, key).toInt32(), 0) << key;
    ASSERT_EQ(reportsOf("UserControl_Show"), 10u);
    EXPECT_EQ(reports().front().number, err::Overflow);
}

TEST_F(LifecycleTest, FooterKeysComeFromTheMachineSectionAndTheFooterPictures) {
    shown();  // access level 3, one machine
    const FooterKey* table = &corvel->footerKeyTable(0);
    EXPECT_TRUE(table[0].available);
    EXPECT_TRUE(table[1].available);  // "true" in any case
    EXPECT_FALSE(table[3].available);
    EXPECT_FALSE(table[7].available);  // no entry
    EXPECT_EQ(table[0].picture, "standard\\F1.gif");
    EXPECT_EQ(table[2].picture, "standard\\Level_3_1280.gif");  // completed with the level
    EXPECT_EQ(table[3].picture, "Standard\\empty_1280.gif");
    EXPECT_EQ(table[6].picture, "  standard\\F7.gif  ");

    // Keys 1, 2, 3, 7 and 10 show their pictures; 5 and 9 are left alone, and so is 4 below level 5.
    EXPECT_EQ(picturesWritten(), (std::vector<int>{1, 2, 3, 7, 10, 11}));
    EXPECT_EQ(keyPicture(3), "standard\\Level_3_1280.gif");
    EXPECT_EQ(keyPicture(7), "standard\\F7.gif");  // without the blanks
    EXPECT_EQ(keyPicture(11), "Standard\\F_Exit_1280.gif");
    for (int key : {1, 2, 3, 7, 10, 11})
        EXPECT_TRUE(corvel->Fußzeile.get(Prop::KeyEnabled, key).toBool()) << key;
    EXPECT_EQ(corvel->UserControl.get(Prop::Picture).toString(), "/project/Corvel/Corvel_1280.bmp");
    EXPECT_TRUE(messagesBesidesPresets().empty());
    EXPECT_EQ(reportsOf("UserControl_Show"), 0u);
}

TEST_F(LifecycleTest, EnginePictureAtLevelFiveAndMachineSymbolForSeveralMachines) {
    onMachine(1, 2);
    atLevel(5);
    shown();
    EXPECT_EQ(picturesWritten(), (std::vector<int>{1, 2, 3, 4, 7, 9, 10, 11}));
    EXPECT_EQ(keyPicture(4), "Standard\\F_engine_1280.gif");  // though not available here
    EXPECT_EQ(keyPicture(9), "Standard\\Machinesymbol_M1_1280.gif");
    EXPECT_EQ(keyPicture(3), "standard\\Level_5_1280.gif");
}

TEST_F(LifecycleTest, WithoutItsOwnIniOnlyKeysFourNineAndElevenAreSet) {
    station.files.files.erase(ownIni);
    for (int16_t level : {3, 5}) {
        station.messages.shown.clear();
        atLevel(level);
        onMachine(1, 2);
        shown();
        for (int key = 1; key <= 10; ++key) {
            EXPECT_FALSE(corvel->footerKeyTable(key - 1).available) << key;
            if (key != 3) {
                EXPECT_EQ(corvel->footerKeyTable(key - 1).picture, "Standard\\empty_1280.gif") << key;
            }
        }
        EXPECT_EQ(corvel->footerKeyTable(2).picture, std::to_string(level) + "_1280.gif");
        const std::vector<int> written = level == 5 ? std::vector<int>{4, 9, 11} : std::vector<int>{9, 11};
        EXPECT_EQ(picturesWritten(), written);
        // No message for the missing file itself, one for the key-3 lookup.
        EXPECT_EQ(messagesBesidesPresets(), std::vector<std::string>{
                                  "Section [Footer] or Entry 'F3' in file '/project/Corvel/Corvel.ini' not found"});
    }
}

TEST_F(LifecycleTest, EachShowSubscribesWithANewObjectThatReceivesNewData) {
    shown();
    DataServer* first = corvel->StaticDcs.get();
    ASSERT_NE(first, nullptr);
    corvel->UserControl_Show();
    ASSERT_NE(corvel->StaticDcs, nullptr);
    EXPECT_EQ(subscriptions().size(), 2u);
    for (const auto& c : station.dataServer->calls) EXPECT_NE(c.op, "Unsubscribe");
    EXPECT_EQ(station.dataServer->created, 3);  // the release read, then one per show

    ASSERT_EQ(station.dataServer->subscriber, corvel->StaticDcs.get());
    station.dataServer->calls.clear();
    station.dataServer->subscriber->fire();
    EXPECT_TRUE(std::any_of(station.dataServer->calls.begin(), station.dataServer->calls.end(),
                            [](const auto& c) { return c.op == "GetRangeValues"; }));
}

TEST_F(LifecycleTest, AnUnavailableDataServerShowsTheMessageOncePerFailingStep) {
    station.dataServer->failingOps.insert("SubscribeItem");
    shown();
    EXPECT_EQ(messagesBesidesPresets(), std::vector<std::string>{"'Global.xls' Datenserver"});
    EXPECT_EQ(reportsOf("UserControl_Show"), 0u);
    EXPECT_FALSE(corvel->planValid());

    station.messages.shown.clear();
    module->env().dataServers = nullptr;
    corvel->UserControl_Show();  // no object, so the subscription fails too
    EXPECT_EQ(messagesBesidesPresets().size(), 2u);
    EXPECT_EQ(keyPicture(11), "Standard\\F_Exit_1280.gif");  // the steps after go on
}

TEST_F(LifecycleTest, ResizeKeepsTheScaledDesignSize) {
    station.variables->values[hostvar::resolution] = Variant(int16_t{1024});
    create();
    corvel->UserControl.setWidth(5000);
    corvel->UserControl.setHeight(3000);
    corvel->UserControl_Resize();
    EXPECT_EQ(corvel->UserControl.width(), 15360);
    EXPECT_EQ(corvel->UserControl.height(), 11520);
}

TEST_F(LifecycleTest, EndStopsTheClockAndTheSubscription) {
    shown();
    station.errorLog->reports.clear();
    int16_t count = module->errorReportCount;
    corvel->UserControl_Terminate();
    EXPECT_FALSE(corvel->Timer.get(Prop::Enabled).toBool());
    ASSERT_FALSE(station.dataServer->calls.empty());
    EXPECT_EQ(station.dataServer->calls.back().op, "Unsubscribe");
    EXPECT_EQ(corvel->StaticDcs, nullptr);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(station.errorLog->closed, count > 0 ? 1 : 0);
}

TEST_F(LifecycleTest, EndClosesTheLogAfterReportsAndKeepsTheCount) {
    shown();
    module->ErrMessage(5, "earlier", "Corvel", "WerteLesen");
    int16_t count = module->errorReportCount;
    corvel->UserControl_Terminate();
    EXPECT_EQ(station.errorLog->closed, 1);
    EXPECT_EQ(module->errorLog, nullptr);
    EXPECT_EQ(module->errorReportCount, count);
}

TEST_F(LifecycleTest, EndingWithoutShowReportsTheUnsubscribeAndGoesOn) {
    create();
    corvel->UserControl_Terminate();
    EXPECT_FALSE(corvel->Timer.get(Prop::Enabled).toBool());
    ASSERT_EQ(reportsOf("UserControl_Terminate"), 1u);
    EXPECT_EQ(reports().back().number, err::ObjectMissing);
    EXPECT_EQ(station.errorLog->closed, 1);  // closed after that report
    EXPECT_EQ(module->errorLog, nullptr);
}

TEST_F(LifecycleTest, ALogAlreadyClosedByAnotherInstanceIsIgnoredAtTheEnd) {
    shown();
    Corvel second(*module);
    second.UserControl_Initialize();
    second.UserControl_Show();
    module->ErrMessage(5, "earlier", "Corvel", "WerteLesen");
    corvel->UserControl_Terminate();
    size_t reported = reports().size();
    second.UserControl_Terminate();
    EXPECT_EQ(station.errorLog->closed, 1);
    EXPECT_EQ(reports().size(), reported);
}

}  // namespace
}  // namespace corvel::testing
