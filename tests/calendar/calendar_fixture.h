// The station's clock in Berlin, a plan of three shifts a day, and local times
// written as a planner reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "calendar/days.h"
#include "machine/planvalues.h"

namespace corvel::calendar::testing {

inline double dayFraction(int hour, int minute = 0) { return (hour * 60 + minute) / 1440.0; }

// Every day 06:00, 14:00 and 22:00 on, shift 4 off at the next day's 06:00; targets
// 100 * cell, so that every cell reads apart.
inline PlanValues threeShifts() {
    PlanValues p;
    for (int day = 0; day < grid::days; ++day) {
        const int hours[] = {6, 14, 22, 6};
        for (int s = 0; s < grid::shiftsPerDay; ++s) {
            const size_t i = static_cast<size_t>(day * grid::shiftsPerDay + s);
            p.start[i] = dayFraction(hours[s]);
            p.switches[i] = s < 3 ? 1 : 0;
            p.targets[i] = 100.0 * static_cast<double>(i + 1);
        }
    }
    return p;
}

inline size_t cellIndex(int day, int shift) { return static_cast<size_t>((day - 1) * grid::shiftsPerDay + shift - 1); }

// "2027-03-28 05:30" (seconds optional) in the station's zone.
inline Instant localAt(const std::string& text) {
    int h = 0, m = 0, s = 0;
    std::sscanf(text.c_str() + 11, "%d:%d:%d", &h, &m, &s);
    return localInstant(parseDay(text.substr(0, 10)), h * 3600 + m * 60 + s);
}

// An instant as "2027-03-28 05:30:00 +0200".
inline std::string localText(Instant t) {
    const std::time_t secs = static_cast<std::time_t>(t.time_since_epoch().count());
    std::tm tm{};
    localtime_r(&secs, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &tm);
    return text;
}

inline Week week(const char* sunday) { return parseWeek(sunday); }

}  // namespace corvel::calendar::testing
