// A created component whose plan is set through its members and shown in the
// grid, with readable language texts and a clock set to a day of one week.
#pragma once

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace corvel::testing {

// Four start times "hh:mm" of a day and its four switches.
struct Day {
    std::array<const char*, 4> starts;
    std::array<bool, 4> on;
};

// Every day 06:00, 14:00, 22:00, with shift 4 at the next day's start and switched off.
inline const Day threeShifts{{"06:00", "14:00", "22:00", "06:00"}, {true, true, true, false}};

class PlanViewTest : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        auto& texts = station.language.texts;
        texts["@Corvel.10"] = "Shift";
        const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        for (int s = 1; s <= 4; ++s) texts["@Corvel." + std::to_string(10 + s)] = "S" + std::to_string(s);
        for (int d = 1; d <= 7; ++d) texts["@Corvel." + std::to_string(20 + d)] = dayNames[d - 1];
        create();
        module->resolutionSuffix = "1280";
        at(4, 10, 0);  // a Wednesday morning
        reports().clear();
        messages().clear();
    }

    Corvel& c() { return *corvel; }

    // The clock on a day of the week 2024-01-07 (Sunday, day 1) to 2024-01-13.
    void at(int day, int hour, int minute, int second = 0) {
        station.clock.set(2024, 1, 6 + day, hour, minute, second);
    }

    void setDay(int day, const Day& d) {
        for (int s = 1; s <= 4; ++s) {
            int cell = (day - 1) * 4 + s, h = 0, m = 0;
            std::sscanf(d.starts[s - 1], "%d:%d", &h, &m);
            c().shiftTimes(cell - 1) = timeSerial(h, m, 0);
            c().shiftEnableValues(cell - 1) = d.on[s - 1] ? 1.0 : 0.0;
            c().shiftTargets(cell - 1) = 100.0 * cell;
        }
    }
    void setWeek(const Day& d) {
        for (int day = 1; day <= 7; ++day) setDay(day, d);
    }
    void setValid(bool valid) { c().timesValid = c().enablesValid = c().targetsValid = valid; }

    // The members into the grid; showing ends with one tick of the clock.
    void show() {
        setValid(true);
        c().WerteZeigen();
    }

    // Indexes of a control array whose background has the colour.
    static std::set<int> withBackColour(const ControlArray& a, int32_t colour) {
        std::set<int> found;
        for (int i = a.lower(); i <= a.upper(); ++i)
            if (a(i).backColor() == colour) found.insert(i);
        return found;
    }

    // Writes of the last recording to screen controls. The timer is not one: it is
    // stopped and started by every tick.
    std::vector<Screen::Write> screenWrites() {
        std::vector<Screen::Write> found;
        for (const auto& w : c().screen().journal())
            if (w.widget != &c().Timer) found.push_back(w);
        return found;
    }
    std::vector<Variant> timerWrites() {
        std::vector<Variant> found;
        for (const auto& w : c().screen().journal())
            if (w.widget == &c().Timer && w.prop == Prop::Enabled) found.push_back(w.value);
        return found;
    }
    // "Stunden6.backColor": control, index and property of a write.
    std::string where(const Screen::Write& w) {
        int index = w.widget->index();
        if (w.widget->name() == "Shape") index = w.widget == &c().Shape(1) ? 1 : 2;  // both have index 0
        return w.widget->name() + std::to_string(index) + "." + propName(w.prop);
    }
    std::vector<std::string> screenWriteNames() {
        std::vector<std::string> names;
        for (const auto& w : screenWrites()) names.push_back(where(w));
        return names;
    }
    void record() {
        c().screen().clearJournal();
        c().screen().setRecording(true);
    }

    // Procedure names of the error reports, in order.
    std::vector<std::string> reportNames() {
        std::vector<std::string> names;
        for (const auto& r : reports()) names.push_back(r.text.substr(r.text.rfind("###") + 3));
        return names;
    }
};

}  // namespace corvel::testing
