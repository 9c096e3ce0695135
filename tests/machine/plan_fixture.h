// A created component of machine 1 with its plan valid and released for editing,
// talking to the test kit's fake data server.
#pragma once

#include <string>
#include <vector>

#include "support/fixture.h"

namespace corvel::testing {

class PlanTest : public ComponentTest {
protected:
    const std::string dataServerMessage = "'Global.xls' Data server error";

    void SetUp() override {
        ComponentTest::SetUp();
        station.language.texts["Standard.1000"] = "Data server error";
        create();
        Corvel& c = *corvel;
        c.dcsTopic = "M01";
        c.currentMachine = 1;
        module->resolutionSuffix = "1280";
        // Released, so that the display keeps or clears the green marks of changes.
        c.accessLevel = 3;
        c.controllerInputEnabled = true;
        c.timeInputAllowed = true;
        for (int k = 1; k <= 10; ++k) c.footerKeyTable(k - 1).picture = "F" + std::to_string(k);
        c.timesValid = c.enablesValid = c.targetsValid = true;
        // What creation itself said is not under test here.
        messages().clear();
        reports().clear();
        station.dataServer->calls.clear();
        station.dataServer->created = 0;
    }

    Corvel& c() { return *corvel; }

    std::vector<testkit::DataServerCall> callsOf(const std::string& op) const {
        std::vector<testkit::DataServerCall> found;
        for (const auto& call : station.dataServer->calls)
            if (call.op == op) found.push_back(call);
        return found;
    }

    Variant key(Prop p, int k) { return c().Fußzeile.get(p, k); }
};

}  // namespace corvel::testing
