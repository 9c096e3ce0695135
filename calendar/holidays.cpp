#include "calendar/holidays.h"

#include <algorithm>
#include <array>
#include <string>

#include "calendar/refusal.h"

namespace corvel::calendar {

using namespace std::chrono;

namespace {

// Where a rule holds: one bit per state, in the order of `states`.
constexpr std::array<std::string_view, 16> states = {"DE-BW", "DE-BY", "DE-BE", "DE-BB", "DE-HB", "DE-HH",
                                                     "DE-HE", "DE-MV", "DE-NI", "DE-NW", "DE-RP", "DE-SL",
                                                     "DE-SN", "DE-ST", "DE-SH", "DE-TH"};
enum State : unsigned {
    BW = 1u << 0,
    BY = 1u << 1,
    BE = 1u << 2,
    BB = 1u << 3,
    HB = 1u << 4,
    HH = 1u << 5,
    HE = 1u << 6,
    MV = 1u << 7,
    NI = 1u << 8,
    NW = 1u << 9,
    RP = 1u << 10,
    SL = 1u << 11,
    SN = 1u << 12,
    ST = 1u << 13,
    SH = 1u << 14,
    TH = 1u << 15,
};
constexpr unsigned everywhere = 0xffffu;

// How a holiday's date follows from the year.
enum class Anchor { Fixed, Easter, WednesdayBeforeNovember23 };

struct Rule {
    const char* name;
    const char* englishName;
    Anchor anchor;
    int month;  // Fixed: month and day; Easter: days after Easter Sunday in `day`
    int day;
    unsigned where;
    int from = firstHolidayYear;  // the first and last year the rule holds
    int until = lastHolidayYear;
};

// As the states' holiday laws name them for the whole state.
const Rule rules[] = {
    {"Neujahr", "New Year's Day", Anchor::Fixed, 1, 1, everywhere},
    {"Heilige Drei Könige", "Epiphany", Anchor::Fixed, 1, 6, BW | BY | ST},
    {"Internationaler Frauentag", "International Women's Day", Anchor::Fixed, 3, 8, BE, 2019},
    {"Internationaler Frauentag", "International Women's Day", Anchor::Fixed, 3, 8, MV, 2023},
    {"Karfreitag", "Good Friday", Anchor::Easter, 0, -2, everywhere},
    {"Ostersonntag", "Easter Sunday", Anchor::Easter, 0, 0, BB},
    {"Ostermontag", "Easter Monday", Anchor::Easter, 0, 1, everywhere},
    {"Tag der Arbeit", "Labour Day", Anchor::Fixed, 5, 1, everywhere},
    {"Tag der Befreiung", "Liberation Day", Anchor::Fixed, 5, 8, BE, 2020, 2020},
    {"Tag der Befreiung", "Liberation Day", Anchor::Fixed, 5, 8, BE, 2025, 2025},
    {"Christi Himmelfahrt", "Ascension Day", Anchor::Easter, 0, 39, everywhere},
    {"Pfingstsonntag", "Whit Sunday", Anchor::Easter, 0, 49, BB},
    {"Pfingstmontag", "Whit Monday", Anchor::Easter, 0, 50, everywhere},
    {"Fronleichnam", "Corpus Christi", Anchor::Easter, 0, 60, BW | BY | HE | NW | RP | SL},
    {"Mariä Himmelfahrt", "Assumption Day", Anchor::Fixed, 8, 15, BY | SL},
    {"Weltkindertag", "World Children's Day", Anchor::Fixed, 9, 20, TH, 2019},
    {"Tag der Deutschen Einheit", "German Unity Day", Anchor::Fixed, 10, 3, everywhere},
    {"Reformationstag", "Reformation Day", Anchor::Fixed, 10, 31, BB | MV | SN | ST | TH},
    {"Reformationstag", "Reformation Day", Anchor::Fixed, 10, 31, HB | HH | NI | SH, 2018},
    {"Reformationstag", "Reformation Day", Anchor::Fixed, 10, 31, BW | BY | BE | HB | HH | HE | NI | NW | RP | SL | SH,
     2017, 2017},  // 500 years: once everywhere
    {"Allerheiligen", "All Saints' Day", Anchor::Fixed, 11, 1, BW | BY | NW | RP | SL},
    {"Buß- und Bettag", "Day of Repentance and Prayer", Anchor::WednesdayBeforeNovember23, 0, 0, SN},
    {"1. Weihnachtstag", "Christmas Day", Anchor::Fixed, 12, 25, everywhere},
    {"2. Weihnachtstag", "Boxing Day", Anchor::Fixed, 12, 26, everywhere},
};

unsigned stateBit(std::string_view region) {
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i] == region) return 1u << i;
    return 0;
}

Day dateOf(const Rule& r, int y) {
    switch (r.anchor) {
        case Anchor::Fixed:
            return Day(year(y) / month(static_cast<unsigned>(r.month)) / day(static_cast<unsigned>(r.day)));
        case Anchor::Easter:
            return easterSunday(y) + days(r.day);
        case Anchor::WednesdayBeforeNovember23: {
            const Day the23rd = Day(year(y) / November / 23);
            const auto back = (weekday(the23rd) - Wednesday).count();  // 0 to 6 days after a Wednesday
            return the23rd - days(back == 0 ? 7 : back);
        }
    }
    return Day{};
}

}  // namespace

// The anonymous Gregorian algorithm (Meeus/Jones/Butcher).
Day easterSunday(int y) {
    const int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25;
    const int g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
    const int monthNumber = (h + l - 7 * m + 114) / 31, dayNumber = (h + l - 7 * m + 114) % 31 + 1;
    return Day(year(y) / month(static_cast<unsigned>(monthNumber)) / day(static_cast<unsigned>(dayNumber)));
}

std::vector<std::string> knownRegions() { return {states.begin(), states.end()}; }

bool isKnownRegion(std::string_view region) { return stateBit(region) != 0; }

void requireKnownRegion(std::string_view region) {
    if (!isKnownRegion(region))
        throw CalendarRefused(Refusal::UnknownRegion, "No public holidays are known for the region '" +
                                                          std::string(region.substr(0, 20)) +
                                                          "' (German states: DE-BW ... DE-TH)");
}

std::vector<Holiday> publicHolidays(std::string_view region, int y) {
    requireKnownRegion(region);
    const unsigned bit = stateBit(region);
    if (y < firstHolidayYear || y > lastHolidayYear)
        throw CalendarRefused(Refusal::BadValue, "Public holidays are known for the years " +
                                                     std::to_string(firstHolidayYear) + " to " +
                                                     std::to_string(lastHolidayYear));
    std::vector<Holiday> out;
    for (const Rule& r : rules)
        if ((r.where & bit) && y >= r.from && y <= r.until) out.push_back({dateOf(r, y), r.name, r.englishName});
    std::stable_sort(out.begin(), out.end(), [](const Holiday& a, const Holiday& b) { return a.day < b.day; });
    return out;
}

}  // namespace corvel::calendar
