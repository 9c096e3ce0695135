// A store in a folder of its own, on a clock the test moves, and the station's two panels.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "audit/store.h"
#include "platform/linux/scratch_folder.h"

namespace corvel::audit::testing {

// 2026-12-24T04:00:00Z, a Thursday; the station runs at UTC+01:00.
inline const Clock::time_point christmasEve = Clock::from_time_t(1798084800);

struct AuditFixture : ::testing::Test {
    ScratchFolder scratch;
    const std::filesystem::path& folder = scratch.path();
    Clock::time_point now = christmasEve;
    Actor anna{"panel-a", "127.0.0.2", "Anna", 3};
    Actor bernd{"panel-b", "127.0.0.3", "Bernd", 5};

    std::string file(const std::string& name = "audit.sqlite") const { return scratch.file(name); }

    StoreOptions options(Retention keep = {}) {
        StoreOptions o;
        o.retention = keep;
        o.now = [this] { return now; };
        o.utcOffsetMinutes = [](Clock::time_point) { return 60; };
        return o;
    }
    std::unique_ptr<AuditStore> openStore(Retention keep = {}) {
        return std::make_unique<AuditStore>(file(), options(keep));
    }
    void later(std::chrono::milliseconds by = std::chrono::milliseconds(1500)) { now += by; }
};

// What a command printed on standard output, and its exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A file name for the shell, in single quotes.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace corvel::audit::testing
