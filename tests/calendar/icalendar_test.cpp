// iCalendar: a plant calendar written by another program (python3-icalendar)
// read as exception days, and a machine's shifts exported and read back with libical.
#include "calendar/icalendar.h"

#include <libical/ical.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "calendar/refusal.h"
#include "tests/calendar/calendar_fixture.h"

namespace corvel::calendar::testing {
namespace {

std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
    return out;
}

std::vector<std::string> asText(const std::vector<ImportedEvent>& events) {
    std::vector<std::string> out;
    for (const ImportedEvent& e : events) out.push_back(dayText(e.first) + ".." + dayText(e.last) + " " + e.summary);
    return out;
}

TEST(ICalendar, ACalendarOfAnotherProgramBecomesExceptionDays) {
    const char* source = std::getenv("CORVEL_SOURCE_DIR");
    ASSERT_TRUE(source);
    const std::string text =
        commandOutput("/usr/bin/python3 " + std::string(source) + "/tests/calendar/make_calendar.py");
    ASSERT_NE(text.find("PRODID:-//Werkskalender//Python icalendar//DE"), std::string::npos) << text;
    const auto events = readICalendar(text, parseDay("2027-01-01"), parseDay("2028-12-31"));
    EXPECT_EQ(asText(events), (std::vector<std::string>{
                                  "2027-07-26..2027-08-13 Betriebsferien",  // DTEND is the day after
                                  "2027-06-12..2027-06-12 Gründungstag",    // yearly since 2020
                                  "2028-06-12..2028-06-12 Gründungstag",
                                  "2027-09-01..2027-09-01 Wartung Linie 3",  // the 15th is excepted
                                  "2027-09-29..2027-09-29 Wartung Linie 3",
                                  "2027-03-13..2027-03-13 Kundenaudit (New York)",  // 20:00 there is 02:00 here
                                  "2027-10-29..2027-10-29 Inventur",
                                  "2027-10-30..2027-10-31 Umbau über Nacht",  // 23:30 to 02:00 local
                              }));
    // Only what touches the horizon, cut to it.
    EXPECT_EQ(
        asText(readICalendar(text, parseDay("2027-08-01"), parseDay("2027-09-10"))),
        (std::vector<std::string>{"2027-08-01..2027-08-13 Betriebsferien", "2027-09-01..2027-09-01 Wartung Linie 3"}));
}

TEST(ICalendar, WhatIsNoCalendarIsRefused) {
    const Day from = parseDay("2027-01-01"), to = parseDay("2027-12-31");
    const char* secondly =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART:20270101T000000Z\r\n"
        "RRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    for (const auto& [text, why] :
         {std::pair{"", "it holds no VCALENDAR"},
          std::pair{"Betriebsferien vom 26.7. bis 13.8.", "it holds no VCALENDAR"},
          std::pair{"BEGIN:VEVENT\r\nUID:a\r\nDTSTART;VALUE=DATE:20270101\r\nEND:VEVENT\r\n", "it holds no VCALENDAR"},
          std::pair{secondly, "an event repeats more often than daily"}}) {
        try {
            readICalendar(text, from, to);
            ADD_FAILURE() << text;
        } catch (const CalendarRefused& e) {
            EXPECT_EQ(e.why(), Refusal::BadFile);
            EXPECT_EQ(std::string(e.what()), std::string("The calendar cannot be read: ") + why);
        }
    }
}

struct FreeComponent {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};

TEST(ICalendar, ExportedShiftsReadBackWithTheirTimesAndTargets) {
    // The week the clock goes forward and the one after, in which Sunday's shift 1 starts at 07:00.
    PlanValues later = threeShifts();
    later.start[0] = dayFraction(7);
    std::vector<Shift> shifts;
    for (const Shift& s : shiftsOfWeek(week("2027-03-28"), threeShifts(), later)) shifts.push_back(s);
    for (const Shift& s : shiftsOfWeek(week("2027-04-04"), later)) shifts.push_back(s);
    ShiftExport how{3, "Presse 3", false, localAt("2027-03-20 10:00")};
    const std::string text = shiftsAsICalendar(how, shifts);

    std::unique_ptr<icalcomponent, FreeComponent> root(icalparser_parse_string(text.c_str()));
    ASSERT_TRUE(root);
    std::vector<std::string> read;
    std::set<std::string> uids;
    for (icalcomponent* e = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(root.get(), ICAL_VEVENT_COMPONENT)) {
        const auto instant = [](icaltimetype t) {
            return localText(Instant(std::chrono::seconds(icaltime_as_timet_with_zone(t, t.zone))));
        };
        uids.insert(icalcomponent_get_uid(e));
        read.push_back(instant(icalcomponent_get_dtstart(e)) + " - " + instant(icalcomponent_get_dtend(e)) + " " +
                       icalcomponent_get_summary(e) + " | " + icalcomponent_get_description(e));
    }
    ASSERT_EQ(read.size(), 2u * 21);  // three shifts a day; shift 4 is off and left out
    EXPECT_EQ(uids.size(), read.size());
    EXPECT_EQ(read[0],
              "2027-03-28 06:00:00 +0200 - 2027-03-28 14:00:00 +0200 Presse 3: Schicht 1, Ziel 100 | Ziel 100");
    // Saturday's night shift ends at shift 4 (off), which runs until the week after begins at 07:00.
    EXPECT_EQ(read[20],
              "2027-04-03 22:00:00 +0200 - 2027-04-04 06:00:00 +0200 Presse 3: Schicht 3, Ziel 2700 | Ziel 2700");
    EXPECT_EQ(read[21],
              "2027-04-04 07:00:00 +0200 - 2027-04-04 14:00:00 +0200 Presse 3: Schicht 1, Ziel 100 | Ziel 100");
    EXPECT_TRUE(uids.count("machine3-2027-04-03-shift3@corvel"));
    EXPECT_NE(text.find("DTSTAMP:20270320T090000Z"), std::string::npos);

    // Planned anew, a shift keeps its UID; in English it says so.
    how.english = true;
    const std::string again = shiftsAsICalendar(how, {shifts[26]});
    EXPECT_NE(again.find("UID:machine3-2027-04-03-shift3@corvel"), std::string::npos);
    EXPECT_NE(again.find("SUMMARY:Presse 3: Shift 3\\, Target 2700"), std::string::npos) << again;
}

}  // namespace
}  // namespace corvel::calendar::testing
