// What the fuzz targets share: a broken promise stops the run like a crash,
// and one component on a station of fakes, made once per process.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/testkit/testkit.h"
#include "shell/corvel.h"

namespace corvel::fuzz {

// A property every input must keep; a violation is a finding.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// A created component of machine 1 with a subscription on the fake data server.
// Reports and messages are dropped after every input, so a long run does not
// grow them without end.
struct ComponentStation {
    testkit::Station kit;
    std::unique_ptr<MGlobal> module;
    std::unique_ptr<Corvel> corvel;

    ComponentStation() {
        auto& v = kit.variables->values;
        v[hostvar::currentMachine] = Variant(int16_t{1});
        v[hostvar::machineName(1)] = Variant("M01");
        v[hostvar::timeInputAllowed] = Variant(false);
        v[hostvar::accessLevel] = Variant(int16_t{3});
        v[hostvar::resolution] = Variant(int16_t{1280});
        v[hostvar::machineCount] = Variant(int16_t{1});
        kit.files.profiles[{"C:\\VelmoDCS\\VDcs.ini", "M01", "Topic"}] = "M01";
        kit.clock.set(2024, 1, 10, 10, 0, 0);
        module = std::make_unique<MGlobal>(kit.env());
        corvel = std::make_unique<Corvel>(*module);
        corvel->UserControl_Initialize();
        corvel->UserControl_Show();
        forget();
    }

    void forget() {
        kit.errorLog->reports.clear();
        kit.messages.shown.clear();
        kit.files.pictureLoads.clear();
        kit.dataServer->calls.clear();
        kit.language.lookups = 0;
    }
};

}  // namespace corvel::fuzz
