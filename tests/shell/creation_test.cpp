// Creation: configuration from the host, the configuration file and the controller.
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace corvel::testing {
namespace {

constexpr const char* releaseItem = "M01_pp!b11";
constexpr const char* dataServerMessage = "'Global.xls' Datenserver";

class CreationTest : public ComponentTest {
public:
    void SetUp() override {
        ComponentTest::SetUp();
        station.language.texts["Standard.1000"] = "Datenserver";
        station.variables->values[hostvar::accessLevel] = Variant(int16_t{4});
        station.variables->values[hostvar::timeInputAllowed] = Variant(true);
        station.paths->permitted = true;
    }
    void releaseValue(Variant v) { station.dataServer->reads[releaseItem] = std::move(v); }
    void noTopic() { station.files.profiles.clear(); }
};

TEST_F(CreationTest, ReadsItsConfigurationAndSetsTheDefaults) {
    releaseValue(Variant::array2(1, 1, {Variant(1.0)}));
    Corvel& c = create();

    EXPECT_EQ(c.ocxName, "Corvel");
    EXPECT_EQ(station.variables->values["Ch-1.intern<.ocxname>"], Variant("Corvel"));
    EXPECT_EQ(c.currentMachine, 1);
    EXPECT_EQ(c.machineName, "M01");
    EXPECT_EQ(c.dcsTopic, "M01");
    EXPECT_TRUE(c.controllerInputEnabled);
    EXPECT_TRUE(c.timeInputAllowed);
    EXPECT_TRUE(c.operationPermitted);
    EXPECT_EQ(c.accessLevel, 4);
    EXPECT_FALSE(c.changesPending || c.parameterMode || c.confirmKeysActive);
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(c.savedKeyColours(k), colour::Silver) << k;
    for (Widget* input : {&c.Eingabemaske, &c.IniEingabe}) {
        EXPECT_FALSE(input->get(Prop::Active).toBool()) << input->name();
        EXPECT_FALSE(input->visible()) << input->name();
    }
    EXPECT_TRUE(c.Timer.get(Prop::Enabled).toBool());
    EXPECT_EQ(c.StaticDcs, nullptr);
    EXPECT_FALSE(c.planValid());
    // No plan yet: the grid shows the placeholders until the first controller data.
    for (int cell : {1, 28}) {
        EXPECT_EQ(c.Stunden(cell).text(), "??");
        EXPECT_EQ(c.Minuten(cell).text(), "??");
        EXPECT_EQ(c.Ziel(cell).text(), "????");
    }

    // The release flag is read once, through a temporary object.
    ASSERT_EQ(station.dataServer->calls.size(), 1u);
    EXPECT_EQ(station.dataServer->calls[0].op, "ReadItem");
    EXPECT_EQ(station.dataServer->calls[0].item, releaseItem);
    EXPECT_EQ(station.dataServer->calls[0].timeout, 5000);
    EXPECT_EQ(station.dataServer->created, 1);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(reports().empty());
}

TEST_F(CreationTest, ReleaseFlagIsAboveOneHalf) {
    struct Case {
        const char* what;
        Variant result;
        bool enabled;
        bool message;
    } cases[] = {
        {"0.5", Variant::array2(1, 1, {Variant(0.5)}), false, false},
        {"0.51", Variant::array2(1, 1, {Variant(0.51)}), true, false},
        {"integer 1", Variant::array2(1, 1, {Variant(int16_t{1})}), true, false},
        {"numeric text", Variant::array2(1, 1, {Variant("0.75")}), true, false},
        {"empty result", Variant(), false, false},
        {"not an array", Variant(1.0), false, true},
        {"text", Variant::array2(1, 1, {Variant("on")}), false, true},
    };
    for (const auto& c : cases) {
        station.messages.shown.clear();
        releaseValue(c.result);
        EXPECT_EQ(create().controllerInputEnabled, c.enabled) << c.what;
        const std::vector<std::string> shown =
            c.message ? std::vector<std::string>{dataServerMessage} : std::vector<std::string>{};
        EXPECT_EQ(messages(), shown) << c.what;
        EXPECT_TRUE(reports().empty()) << c.what;
    }
}

TEST_F(CreationTest, AFailingReleaseReadShowsTheMessageOnce) {
    station.dataServer->failingOps.insert("ReadItem");
    Corvel& c = create();
    EXPECT_FALSE(c.controllerInputEnabled);
    EXPECT_EQ(messages(), std::vector<std::string>{dataServerMessage});
    EXPECT_TRUE(reports().empty());
}

TEST_F(CreationTest, MissingTopicNamesFileSectionAndEntryAndCreationGoesOn) {
    noTopic();
    Corvel& c = create();
    EXPECT_EQ(c.dcsTopic, "");
    EXPECT_FALSE(c.controllerInputEnabled);
    EXPECT_TRUE(station.dataServer->calls.empty());
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "File 'C:\\VelmoDCS\\VDcs.ini' or Section [M01] or Entry 'Topic' not found"});
    EXPECT_EQ(c.Stunden(6).left(), 6270);  // laid out all the same
    EXPECT_EQ(c.accessLevel, 4);
}

// Until the release flag is read, failures show the data-server message; after
// it they are reported. Without a topic the message stays in force to the end.
TEST_F(CreationTest, FailingHostVariablesReachTheDisplayInForce) {
    struct Case {
        const char* variable;
        bool topic;
        bool messageBox;  // else a report under UserControl_Initialize
    } cases[] = {
        {"Ch-1.intern<.ocxname>", true, true},
        {"parameter<.maschinenbez_1>", true, true},
        {"Ch-1.intern<.passwort>", true, false},
        {"parameter<.uhrzeiteingabe>", true, false},
        {"Ch-1.intern<.passwort>", false, true},
        {"parameter<.uhrzeiteingabe>", false, true},
    };
    for (const auto& c : cases) {
        Fresh<CreationTest> t;
        t.station.variables->failing = {c.variable};
        if (!c.topic) t.noTopic();
        t.create();
        std::string label = std::string(c.variable) + (c.topic ? " with topic" : " without topic");
        size_t extra = c.topic ? 0 : 1;  // the missing topic's own message
        if (c.messageBox) {
            ASSERT_EQ(t.messages().size(), 1 + extra) << label;
            EXPECT_EQ(t.messages().back(), dataServerMessage) << label;
            EXPECT_TRUE(t.reports().empty()) << label;
        } else {
            EXPECT_TRUE(t.messages().empty()) << label;
            ASSERT_EQ(t.reports().size(), 1u) << label;
            EXPECT_EQ(t.reports()[0].text, "###U:### ###B:false### ###F:0###UserControl_Initialize");
        }
    }
}

TEST_F(CreationTest, AFailedReadKeepsTheZeroValue) {
    station.variables->failing = {hostvar::machineName(1), hostvar::accessLevel,
                                  hostvar::timeInputAllowed};
    Corvel& c = create();
    EXPECT_EQ(c.machineName, "");
    EXPECT_EQ(c.accessLevel, 0);
    EXPECT_FALSE(c.timeInputAllowed);
}

TEST_F(CreationTest, EmptyHostValuesGiveZeroEmptyAndFalse) {
    station.variables->values.clear();
    station.files.profiles[{"C:\\VelmoDCS\\VDcs.ini", "M00", "Topic"}] = "M00";
    station.variables->values[hostvar::machineName(0)] = Variant("Presse");
    Corvel& c = create();
    EXPECT_EQ(c.currentMachine, 0);
    EXPECT_EQ(c.machineName, "Presse");
    EXPECT_EQ(c.dcsTopic, "M00");  // section M00
    EXPECT_EQ(c.accessLevel, 0);
    EXPECT_FALSE(c.timeInputAllowed);
    EXPECT_EQ(module->resolution, 1280);
    EXPECT_TRUE(reports().empty());
}

TEST_F(CreationTest, MachineNumbersAreWrittenWithoutBlanks) {
    station.variables->values[hostvar::currentMachine] = Variant(int16_t{12});
    station.variables->values[hostvar::machineName(12)] = Variant("Linie 12");
    station.files.profiles[{"C:\\VelmoDCS\\VDcs.ini", "M012", "Topic"}] = "M12";
    Corvel& c = create();
    EXPECT_EQ(c.machineName, "Linie 12");
    EXPECT_EQ(c.dcsTopic, "M12");
    EXPECT_EQ(station.dataServer->calls.at(0).item, "M12_pp!b11");
}

TEST_F(CreationTest, TwoInstancesShareTheModuleButNotTheirMembers) {
    create();
    Corvel second(*module);
    station.variables->values[hostvar::resolution] = Variant(int16_t{1024});
    station.variables->values[hostvar::accessLevel] = Variant(int16_t{5});
    second.UserControl_Initialize();
    EXPECT_EQ(module->resolution, 1024);  // the last creation wins for both
    EXPECT_EQ(corvel->accessLevel, 4);
    EXPECT_EQ(second.accessLevel, 5);
}

}  // namespace
}  // namespace corvel::testing
