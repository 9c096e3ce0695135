/*
 * Turns a broken-down local time into a day count whose fraction is the time of day; now() passes
 * it the current second.
 */
#include "platform/linux/system_clock.h"

#include <chrono>

namespace corvel {

namespace {
constexpr std::chrono::sys_days dateEpoch = std::chrono::year{1899} / 12 / 30;
}

Date dateOfLocalTime(const std::tm& local) {
    using namespace std::chrono;
    sys_days day = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                   static_cast<int>(local.tm_mday);
    double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    // For 1900-01-01 18:00:00 this is 2 + 64800 / 86400 = 2.75.
    return Date{static_cast<double>((day - dateEpoch).count()) + seconds / 86400.0};
}

Date SystemClock::now() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return dateOfLocalTime(local);
}

}  // namespace corvel
