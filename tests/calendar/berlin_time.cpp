// Every calendar test runs on a station in Berlin: its week changes over the two
// nights the clock changes in 2027 (2027-03-28 and 2027-10-31 are Sundays).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

struct BerlinTime : ::testing::Environment {
    void SetUp() override {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
};

[[maybe_unused]] ::testing::Environment* const berlin = ::testing::AddGlobalTestEnvironment(new BerlinTime);

}  // namespace
