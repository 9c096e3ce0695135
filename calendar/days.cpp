#include "calendar/days.h"

#include <ctime>
#include <optional>

#include "calendar/refusal.h"

namespace corvel::calendar {

using namespace std::chrono;

int weekdayOf(Day d) { return static_cast<int>(weekday(d).c_encoding()) + 1; }

Week weekOf(Day d) { return Week{d - days(weekdayOf(d) - 1)}; }

std::string dayText(Day d) {
    const year_month_day ymd{d};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

Day parseDay(std::string_view text) {
    const auto refuse = [&] {
        return CalendarRefused(Refusal::BadValue,
                               "'" + std::string(text.substr(0, 40)) + "' is not a date (YYYY-MM-DD)");
    };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw refuse();
    int parts[3] = {0, 0, 0};
    int part = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 4 || i == 7) {
            ++part;
            continue;
        }
        if (text[i] < '0' || text[i] > '9') throw refuse();
        parts[part] = parts[part] * 10 + (text[i] - '0');
    }
    const year_month_day ymd{year(parts[0]), month(static_cast<unsigned>(parts[1])),
                             day(static_cast<unsigned>(parts[2]))};
    if (!ymd.ok()) throw refuse();
    return Day(ymd);
}

Week parseWeek(std::string_view text) {
    const Day d = parseDay(text);
    if (weekdayOf(d) != 1)
        throw CalendarRefused(Refusal::BadValue, "A week is named by its Sunday: " + dayText(d) + " is not a Sunday");
    return Week{d};
}

namespace {

// What the local clock shows at t, as seconds of a UTC-like count.
long long wallSeconds(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<long long>(t) + tm.tm_gmtoff;
}

// The instant whose local wall time is `wall`, read with the given daylight-saving
// flag, or nothing when that reading does not give it back.
std::optional<std::time_t> readAs(long long wall, int isDst, std::time_t& normalised) {
    const std::time_t w = static_cast<std::time_t>(wall);
    std::tm tm{};
    gmtime_r(&w, &tm);
    tm.tm_isdst = isDst;
    normalised = mktime(&tm);
    if (normalised == static_cast<std::time_t>(-1)) return std::nullopt;
    if (wallSeconds(normalised) != wall) return std::nullopt;
    return normalised;
}

}  // namespace

Instant localInstant(Day day, long long seconds) {
    const long long wall = day.time_since_epoch().count() * 86400LL + seconds;
    std::time_t asStandard = 0, asSummer = 0;
    const auto standard = readAs(wall, 0, asStandard);
    const auto summer = readAs(wall, 1, asSummer);
    if (standard || summer) {
        const std::time_t t = standard && summer ? std::min(*standard, *summer) : standard ? *standard : *summer;
        return Instant(std::chrono::seconds(t));
    }
    // Skipped by the clock: the first instant that shows a later time is the jump.
    std::time_t lo = std::min(asStandard, asSummer), hi = std::max(asStandard, asSummer);
    while (hi - lo > 1) {
        const std::time_t mid = lo + (hi - lo) / 2;
        (wallSeconds(mid) > wall ? hi : lo) = mid;
    }
    return Instant(std::chrono::seconds(hi));
}

Day localDayOf(Instant t) {
    const std::time_t secs = static_cast<std::time_t>(t.time_since_epoch().count());
    std::tm tm{};
    localtime_r(&secs, &tm);
    return Day(year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
               day(static_cast<unsigned>(tm.tm_mday)));
}

}  // namespace corvel::calendar
