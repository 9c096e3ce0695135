// The automation interface: calls by name and by dispatch identifier.
#include <gtest/gtest.h>

#include "support/fixture.h"

namespace corvel::testing {
namespace {

class AutomationTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        create();
        corvel->screen().resetWriteCount();
        station.dataServer->calls.clear();
        station.errorLog->reports.clear();
    }
    // The call was refused with this error and nothing ran.
    void expectRefused(const std::function<void()>& call, int number, const std::string& names) {
        try {
            call();
            ADD_FAILURE() << "accepted: " << names;
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.number(), number) << e.description();
            EXPECT_NE(e.description().find(names), std::string::npos) << e.description();
        }
        EXPECT_EQ(corvel->screen().writeCount(), 0u) << names;
        EXPECT_TRUE(station.dataServer->calls.empty()) << names;
        EXPECT_TRUE(reports().empty()) << names;
        EXPECT_TRUE(messages().empty()) << names;
    }
};

TEST_F(AutomationTest, NineMethodsInTheOrderOfTheInterface) {
    struct Expected {
        const char* name;
        int32_t id;
        int arity;
    } expected[] = {
        {"FußzeileFreigabe", 0x60030000, 1}, {"Rahmen", 0x60030001, 4},
        {"IniLesen", 0x60030002, 0},         {"IniSchreiben", 0x60030003, 0},
        {"EingabeDarstellen", 0x60030004, 1}, {"WerteLesen", 0x60030005, 0},
        {"WerteSchreiben", 0x60030006, 0},   {"WertGedrueckt", 0x60030017, 1},
        {"WerteZeigen", 0x60030018, 0},
    };
    const auto& methods = Corvel::methods();
    ASSERT_EQ(methods.size(), std::size(expected));
    for (size_t i = 0; i < methods.size(); ++i) {
        EXPECT_STREQ(methods[i].name, expected[i].name);
        EXPECT_EQ(methods[i].dispatchId, expected[i].id) << expected[i].name;
        EXPECT_EQ(methods[i].arity, expected[i].arity) << expected[i].name;
    }
}

TEST_F(AutomationTest, CallsByNameWithoutRegardToCaseAndByDispatchIdentifier) {
    corvel->Invoke("werteZEIGEN", {});
    EXPECT_EQ(corvel->Stunden(1).text(), "??");  // no plan yet

    corvel->Invoke(dispid::FußzeileFreigabe, {Variant(int16_t{0})});  // lock
    EXPECT_FALSE(corvel->Fußzeile.get(Prop::KeyEnabled, 11).toBool());
    corvel->Invoke("FUßZEILEFREIGABE", {Variant("True")});  // unlock
    EXPECT_TRUE(corvel->Fußzeile.get(Prop::KeyEnabled, 11).toBool());
}

TEST_F(AutomationTest, RahmenTakesAnyVariantsAndChangesNothing) {
    corvel->Invoke("Rahmen", {Variant("a"), Variant(), Variant(Null{}), Variant(2.5)});
    corvel->Invoke(dispid::Rahmen, {Variant(1.0), Variant(2.0), Variant(3.0), Variant(int16_t{4})});
    EXPECT_EQ(corvel->screen().writeCount(), 0u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(AutomationTest, ACallThatCannotBeMadeRunsNothing) {
    struct Case {
        std::string method;
        std::vector<Variant> args;
        int number;
        std::string named;  // the description names it
    } cases[] = {
        {"WerteAnzeigen", {}, err::Automation, "WerteAnzeigen"},
        {"WerteZeigen", {Variant(1.0)}, 450, "WerteZeigen"},
        {"WertGedrueckt", {}, 450, "WertGedrueckt"},
        {"Rahmen", {Variant(1.0), Variant(2.0), Variant(3.0)}, 450, "Rahmen"},
        {"WertGedrueckt", {Variant("sechs")}, err::TypeMismatch, "Index"},
        {"WertGedrueckt", {Variant(40000.0)}, err::Overflow, "Index"},
        {"WertGedrueckt", {Variant(Null{})}, err::InvalidUseOfNull, "Index"},
        {"FußzeileFreigabe", {Variant(Null{})}, err::InvalidUseOfNull, "Freigabe"},
        {"FußzeileFreigabe", {Variant("vielleicht")}, err::TypeMismatch, "Freigabe"},
        {"EingabeDarstellen", {Variant::array1({Variant(1.0)})}, err::TypeMismatch, "MitGruen"},
        {"Rahmen", {Variant(1.0), Variant(2.0), Variant(3.0), Variant("y")}, err::TypeMismatch, "Y2"},
    };
    for (const auto& c : cases)
        expectRefused([&] { corvel->Invoke(c.method, c.args); }, c.number, c.named);
    expectRefused([&] { corvel->Invoke(0x60030007, {}); }, err::Automation, "0x60030007");
    expectRefused([&] { corvel->Invoke(dispid::WertGedrueckt, {Variant(1.0), Variant(2.0)}); }, 450,
                  "WertGedrueckt");
}

}  // namespace
}  // namespace corvel::testing
