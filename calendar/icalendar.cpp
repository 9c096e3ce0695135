#include "calendar/icalendar.h"

#include <libical/ical.h>

#include <ctime>
#include <memory>

#include "audit/format.h"
#include "calendar/refusal.h"

namespace corvel::calendar {

namespace {

struct FreeComponent {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, FreeComponent>;

[[noreturn]] void badFile(const std::string& why) {
    throw CalendarRefused(Refusal::BadFile, "The calendar cannot be read: " + why);
}

// The date whose UTC midnight is at or before t: the day of a date or floating
// time, which libical counts as UTC.
Day wallDayOf(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return Day(std::chrono::year(tm.tm_year + 1900) / std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)) /
               std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
}

icaltimetype dateOf(Day d) {
    const std::chrono::year_month_day ymd{d};
    icaltimetype t = icaltime_null_date();
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    return t;
}

void refuseFineRules(icalcomponent* event) {
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
            rule.freq == ICAL_HOURLY_RECURRENCE)
            badFile("an event repeats more often than daily");
    }
}

Day dayOfDate(icaltimetype t) {
    return Day(std::chrono::year(t.year) / std::chrono::month(static_cast<unsigned>(t.month)) /
               std::chrono::day(static_cast<unsigned>(t.day)));
}

struct Expansion {
    bool wallClock = false;  // all-day or floating: libical's times are the wall clock's
    int allDays = 0;         // an all-day event: the days it covers (DTEND is the day after)
    Day from, to;
    std::string summary;
    std::vector<ImportedEvent>* out = nullptr;
};

void takeOccurrence(icalcomponent*, icaltime_span* span, void* data) {
    auto& x = *static_cast<Expansion*>(data);
    Day first, last;
    if (x.allDays > 0) {
        first = wallDayOf(span->start);
        last = first + std::chrono::days(x.allDays - 1);
    } else {
        const std::time_t lastSecond = span->end > span->start ? span->end - 1 : span->start;
        const auto dayAt = [&](std::time_t t) {
            return x.wallClock ? wallDayOf(t) : localDayOf(Instant(std::chrono::seconds(t)));
        };
        first = dayAt(span->start);
        last = dayAt(lastSecond);
    }
    first = std::max(first, x.from);
    last = std::min(last, x.to);
    if (first <= last) x.out->push_back({first, last, x.summary});
}

}  // namespace

std::vector<ImportedEvent> readICalendar(std::string_view text, Day from, Day to) {
    const std::string whole(text);
    Component root(icalparser_parse_string(whole.c_str()));
    if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) badFile("it holds no VCALENDAR");
    std::vector<ImportedEvent> out;
    // A day before and after, so that no time zone moves an occurrence out of the search.
    const icaltimetype searchFrom = dateOf(from - std::chrono::days(1));
    const icaltimetype searchTo = dateOf(to + std::chrono::days(2));
    for (icalcomponent* event = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT)) {
        if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED) continue;
        const icaltimetype start = icalcomponent_get_dtstart(event);
        if (icaltime_is_null_time(start)) badFile("an event has no start");
        refuseFineRules(event);
        Expansion x;
        x.wallClock = icaltime_is_date(start) || (!icaltime_is_utc(start) && !start.zone);
        if (icaltime_is_date(start)) {
            const icaltimetype end = icalcomponent_get_dtend(event);
            const auto days = icaltime_is_null_time(end) ? 0 : (dayOfDate(end) - dayOfDate(start)).count();
            x.allDays = static_cast<int>(std::max<long>(days, 1));
        }
        x.from = from;
        x.to = to;
        const char* summary = icalcomponent_get_summary(event);
        x.summary = summary ? summary : "";
        x.out = &out;
        icalcomponent_foreach_recurrence(event, searchFrom, searchTo, takeOccurrence, &x);
    }
    return out;
}

namespace {

icaltimetype utcTime(Instant t) {
    return icaltime_from_timet_with_zone(static_cast<time_t>(t.time_since_epoch().count()), 0,
                                         icaltimezone_get_utc_timezone());
}

std::string uidOf(int machine, const Shift& s) {
    return "machine" + std::to_string(machine) + "-" + dayText(s.day) + "-shift" +
           std::to_string((s.cell - 1) % grid::shiftsPerDay + 1) + "@corvel";
}

}  // namespace

std::string shiftsAsICalendar(const ShiftExport& how, const std::vector<Shift>& shifts) {
    Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Corvel//Shift plan//EN"));
    const std::string shiftWord = how.english ? "Shift" : "Schicht";
    const std::string targetWord = how.english ? "Target" : "Ziel";
    for (const Shift& s : shifts) {
        if (!s.on) continue;
        const std::string target = targetWord + " " + audit::formatNumber(s.target);
        const std::string summary = how.machineName + ": " + shiftWord + " " +
                                    std::to_string((s.cell - 1) % grid::shiftsPerDay + 1) + ", " + target;
        icalcomponent* event = icalcomponent_new(ICAL_VEVENT_COMPONENT);
        icalcomponent_add_property(event, icalproperty_new_uid(uidOf(how.machine, s).c_str()));
        icalcomponent_add_property(event, icalproperty_new_dtstamp(utcTime(how.stamp)));
        icalcomponent_add_property(event, icalproperty_new_dtstart(utcTime(s.start)));
        icalcomponent_add_property(event, icalproperty_new_dtend(utcTime(s.end)));
        icalcomponent_add_property(event, icalproperty_new_summary(summary.c_str()));
        icalcomponent_add_property(event, icalproperty_new_description(target.c_str()));
        icalcomponent_add_component(calendar.get(), event);
    }
    char* text = icalcomponent_as_ical_string_r(calendar.get());
    std::string out = text ? text : "";
    icalmemory_free_buffer(text);
    return out;
}

}  // namespace corvel::calendar
