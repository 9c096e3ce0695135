// The shift clock: the running day and shift, once a second.
//
// Times are compared in whole seconds of the day, so a tick exactly at a start
// time compares equal to it. A cycle that has not reached today's first start
// still belongs to the day before.
#include <cmath>

#include "plan/grid.h"
#include "shell/corvel.h"

namespace corvel {

namespace {

// The wall clock, rounded to the second so that the date and the time of day agree.
Date clockNow(Environment& env) {
    if (!env.clock) throw PlatformError(err::ObjectMissing, "No clock");
    return Date{std::round(env.clock->now().serial * plan::secondsPerDay) / plan::secondsPerDay};
}

double secondsOfDay(Date d) { return hourOf(d) * 3600.0 + minuteOf(d) * 60.0 + secondOf(d); }

// The last shift whose start has strictly passed; shift 1 if none.
int runningShift(double now, const std::array<double, 5>& start) {
    int current = 1;
    for (int s = 2; s <= plan::shiftsPerDay; ++s)
        if (now > start[s]) current = s;
    return current;
}

int32_t markColour(bool current) { return current ? colour::LightGreen : colour::Silver; }

}  // namespace

void Corvel::Timer_Timer() {
    Trap trap(m_.reportAs("Timer_Timer"));
    // No colour, position or visibility changed since the last tick, which reported no
    // failure: what it painted still stands.
    const bool paintAsLeft = lastTickLeft_ == paintRevisions();
    // Otherwise the tick reads most controls: asked for together, not each in turn.
    if (!paintAsLeft) screen().warm();
    trap.step([&] { Timer.setEnabled(false); });
    const bool valid = planValid();
    double now = 0;  // seconds since the midnight that starts currentDay
    trap.step([&] {
        const Date today = clockNow(m_.env());
        now = secondsOfDay(today);
        currentDay = static_cast<int16_t>(weekdayOf(today));
    });

    std::array<double, 5> start{};
    if (valid) {
        start = shownStartSeconds(trap, currentDay);
        if (now < start[1]) {
            --currentDay;
            now += plan::secondsPerDay;
        }
        if (currentDay < 1) currentDay = plan::days;
        // Once a shift starts after midnight, every later shift earlier than
        // its predecessor moves to the next day as well.
        start = shownStartSeconds(trap, currentDay);
        for (int s = 2; s <= plan::shiftsPerDay; ++s)
            if (start[s] < start[s - 1]) start[s] += plan::secondsPerDay;
    }

    const int currentShift = valid ? runningShift(now, start) : 0;  // none without valid data
    runningCell_ = valid ? plan::cellOf(currentDay, currentShift) : 0;
    const TickMarks marks{valid, currentDay, currentShift};
    if (!(paintAsLeft && marks == lastTickMarks_)) showRunningShift(trap, marks);
    bool checkClean = true;
    if (valid) trap.step([&] { checkClean = checkPlan(paintAsLeft); });
    // Always: a failing tick must not leave the clock stopped. Writing it also
    // restarts the interval.
    trap.step([&] { Timer.setEnabled(true); });
    lastTickMarks_ = marks;
    lastTickLeft_ = trap.failures() == 0 && checkClean ? std::optional(paintRevisions()) : std::nullopt;
}

Corvel::PaintRevisions Corvel::paintRevisions() const {
    return {screen_.revision(Prop::BackColor), screen_.revision(Prop::Left), screen_.revision(Prop::Top),
            screen_.revision(Prop::Visible)};
}

void Corvel::showRunningShift(Trap& trap, const TickMarks& marks) {
    colourDayHeadings(trap, marks.valid);
    if (marks.valid) {
        moveMark(trap, 1, marks.shift);
        moveMark(trap, 2, marks.shift + plan::shiftsPerDay);
        colourSeparators(trap, plan::cellOf(marks.day, marks.shift));
    }
    colourShiftHeadings(trap, marks.shift);
    showMarks(trap, marks.valid);
}

// A text that is not a number is reported; that start stays at midnight.
std::array<double, 5> Corvel::shownStartSeconds(Trap& trap, int day) {
    std::array<double, 5> start{};
    for (int s = 1; s <= plan::shiftsPerDay; ++s)
        trap.step([&] { start[s] = shownStartMinutes(plan::cellOf(day, s)) * 60.0; });
    return start;
}

void Corvel::colourDayHeadings(Trap& trap, bool valid) {
    for (int d = 1; d <= plan::days; ++d) {
        const int32_t c = markColour(valid && d == currentDay);
        if (!plan::differs(trap, SoSa(d), Prop::BackColor, c)) continue;
        trap.step([&] { SoSa(d).setBackColor(c); });
        trap.step([&] { SoSa(d + plan::days).setBackColor(c); });
    }
}

// The day columns of both tables share their horizontal positions.
void Corvel::moveMark(Trap& trap, int mark, int shiftRow) {
    double left = 0;
    if (trap.step([&] { left = SoSa(currentDay).left(); }) &&
        plan::differs(trap, Shape(mark), Prop::Left, left))
        trap.step([&] { Shape(mark).setLeft(left); });
    double top = 0;
    if (trap.step([&] { top = Schicht(shiftRow).top(); }) &&
        plan::differs(trap, Shape(mark), Prop::Top, top))
        trap.step([&] { Shape(mark).setTop(top); });
}

void Corvel::colourSeparators(Trap& trap, int currentCell) {
    for (int k = 1; k <= plan::cells; ++k) {
        const int32_t c = markColour(k == currentCell);
        if (plan::differs(trap, DoppelPunkt(k), Prop::BackColor, c))
            trap.step([&] { DoppelPunkt(k).setBackColor(c); });
    }
}

void Corvel::colourShiftHeadings(Trap& trap, int currentShift) {
    for (int s = 1; s <= plan::shiftsPerDay; ++s) {
        const int32_t c = markColour(s == currentShift);
        if (!plan::differs(trap, Schicht(s), Prop::BackColor, c)) continue;
        trap.step([&] { Schicht(s).setBackColor(c); });
        trap.step([&] { Schicht(s + plan::shiftsPerDay).setBackColor(c); });
    }
}

void Corvel::showMarks(Trap& trap, bool valid) {
    for (int mark = 1; mark <= 2; ++mark) {
        Widget& w = Shape(mark);
        if (trap.holds([&] { return w.visible() != valid; }))
            trap.step([&] { w.setVisible(valid); });
    }
}

}  // namespace corvel
