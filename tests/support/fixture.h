// A component on a station of fakes, as a container would create it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testkit/testkit.h"
#include "shell/corvel.h"

namespace corvel::testing {

// The members are public: tables of cases run each case on a Fresh fixture.
class ComponentTest : public ::testing::Test {
public:
    testkit::Station station;
    std::unique_ptr<MGlobal> module;
    std::unique_ptr<Corvel> corvel;

    // Host variables of a plain station: machine 1 of 1, access level 3, 1280 pixels.
    void SetUp() override {
        auto& v = station.variables->values;
        v[hostvar::currentMachine] = Variant(int16_t{1});
        v[hostvar::machineName(1)] = Variant("M01");
        v[hostvar::timeInputAllowed] = Variant(false);
        v[hostvar::accessLevel] = Variant(int16_t{3});
        v[hostvar::resolution] = Variant(int16_t{1280});
        v[hostvar::rightToLeft] = Variant(false);
        v[hostvar::machineCount] = Variant(int16_t{1});
        station.files.profiles[{dcs::configuration, dcs::machineSection(1), "Topic"}] = "M01";
    }

    // Makes the module state and the component; creation is not raised yet.
    Corvel& make() {
        corvel.reset();  // a component never outlives its module state
        module = std::make_unique<MGlobal>(station.env());
        corvel = std::make_unique<Corvel>(*module);
        return *corvel;
    }

    // Makes the component and raises creation.
    Corvel& create() {
        make();
        corvel->UserControl_Initialize();
        return *corvel;
    }

    std::vector<testkit::ErrorReport>& reports() { return station.errorLog->reports; }
    std::vector<std::string>& messages() { return station.messages.shown; }
};

// A fixture of its own for one case of a table: set up when made, torn down at
// the end of the case, so no case sees what an earlier one left behind.
template <class Fixture>
class Fresh : public Fixture {
public:
    Fresh() { this->SetUp(); }
    ~Fresh() override { this->TearDown(); }

private:
    void TestBody() override {}
};

}  // namespace corvel::testing
