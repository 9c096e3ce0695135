#include "calendar/resolve.h"

namespace corvel::calendar {

namespace {

long long dayNumber(Day d) { return d.time_since_epoch().count(); }

// A lower number wins the day.
int rank(const ExceptionEntry& e) {
    const bool machine = e.machine != everyMachine;
    if (e.importName.empty()) return machine ? 0 : 1;
    return machine ? 2 : 3;
}

bool changesPlanOf(const DayRule& r) { return r.kind != DayRule::Kind::AsPlanned; }

size_t cellIndex(int day, int shift) { return static_cast<size_t>((day - 1) * grid::shiftsPerDay + shift - 1); }

}  // namespace

const char* choiceName(ResolvedWeek::Choice c) {
    switch (c) {
        case ResolvedWeek::Choice::Unchanged:
            return "unchanged";
        case ResolvedWeek::Choice::Template:
            return "template";
        case ResolvedWeek::Choice::Edited:
            return "edited";
        case ResolvedWeek::Choice::Continued:
            return "continued";
    }
    return "unchanged";
}

CalendarView::CalendarView(CalendarData data) : data_(std::move(data)) {
    for (const WeekEntry& e : data_.weeks) entries_[{e.machine, e.week}] = &e;
    for (const auto& c : data_.changeovers) changeovers_[{c.machine, c.week}] = &c.changeover;
    for (const Template& t : data_.templates) templates_[{t.machine, t.name}] = &t;
    const Day first = weeksAfter(data_.from, -continuationLookbackWeeks).sunday;
    const Day end = weeksAfter(data_.from, data_.weekCount).sunday;
    for (const ExceptionEntry& e : data_.exceptions)
        for (Day d = std::max(e.first, first); d <= e.last && d < end; d += std::chrono::days(1))
            exceptionDays_[dayNumber(d)].push_back(&e);
    if (!data_.settings.region.empty() && isKnownRegion(data_.settings.region)) {
        const int firstYear = static_cast<int>(std::chrono::year_month_day(first).year());
        const int lastYear = static_cast<int>(std::chrono::year_month_day(end).year());
        for (int y = std::max(firstYear, firstHolidayYear); y <= std::min(lastYear, lastHolidayYear); ++y)
            for (const Holiday& h : publicHolidays(data_.settings.region, y)) holidays_.emplace(dayNumber(h.day), h);
    }
}

const Template* CalendarView::findTemplate(int machine, const std::string& name) const {
    for (int m : {machine, everyMachine}) {
        auto at = templates_.find({m, name});
        if (at != templates_.end()) return at->second;
    }
    return nullptr;
}

const WeekEntry* CalendarView::entry(int machine, Week w) const {
    auto at = entries_.find({machine, w});
    return at == entries_.end() ? nullptr : at->second;
}

std::optional<DayException> CalendarView::exceptionOn(int machine, Day d) const {
    const ExceptionEntry* best = nullptr;
    if (auto at = exceptionDays_.find(dayNumber(d)); at != exceptionDays_.end()) {
        for (const ExceptionEntry* e : at->second) {
            if (e->machine != everyMachine && e->machine != machine) continue;
            if (!best || rank(*e) < rank(*best) || (rank(*e) == rank(*best) && e->id < best->id)) best = e;
        }
    }
    if (best) {
        const auto source = best->importName.empty() ? DayException::Source::HandEntry : DayException::Source::Imported;
        return DayException{source, best->note, best->note, best->rule, best->id, false};
    }
    if (auto at = holidays_.find(dayNumber(d)); at != holidays_.end())
        return DayException{DayException::Source::PublicHoliday,
                            at->second.name,
                            at->second.englishName,
                            data_.settings.holidayRule,
                            0,
                            false};
    return std::nullopt;
}

std::array<std::optional<DayException>, grid::days> CalendarView::exceptionsOf(int machine, Week w) const {
    std::array<std::optional<DayException>, grid::days> out;
    for (int day = 1; day <= grid::days; ++day) out[static_cast<size_t>(day - 1)] = exceptionOn(machine, dayOf(w, day));
    return out;
}

bool CalendarView::changesPlan(int machine, Week w) const {
    for (const auto& e : exceptionsOf(machine, w))
        if (e && changesPlanOf(e->rule)) return true;
    return false;
}

// The planned week an unplanned one continues: every week from it on changed its plan by exception days.
const WeekEntry* CalendarView::continuedEntry(int machine, Week w) const {
    for (int back = 1; back <= continuationLookbackWeeks; ++back) {
        const Week v = weeksAfter(w, -back);
        if (!changesPlan(machine, v)) return nullptr;
        if (const WeekEntry* e = entry(machine, v)) return e;
    }
    return nullptr;
}

void CalendarView::applyExceptions(ResolvedWeek& r) const {
    for (int day = 1; day <= grid::days; ++day) {
        auto& e = r.exceptions[static_cast<size_t>(day - 1)];
        if (!e) continue;
        const DayRule& rule = e->rule;
        if (rule.kind == DayRule::Kind::LikeTemplateDay) {
            const Template* t = findTemplate(r.machine, rule.templateName);
            if (!t || rule.templateDay < 1 || rule.templateDay > grid::days) {
                r.problem = "Day " + dayText(dayOf(r.week, day)) + " is to follow the template '" + rule.templateName +
                            "', which does not exist";
                continue;
            }
            for (int s = 1; s <= grid::shiftsPerDay; ++s) {
                const size_t to = cellIndex(day, s), from = cellIndex(rule.templateDay, s);
                r.plan->start[to] = t->plan.start[from];
                r.plan->switches[to] = t->plan.switches[from];
                r.plan->targets[to] = t->plan.targets[from];
            }
        } else if (rule.kind == DayRule::Kind::Off) {
            for (int s = 1; s <= grid::shiftsPerDay; ++s) r.plan->switches[cellIndex(day, s)] = 0;
        }
        e->applied = true;
    }
}

ResolvedWeek CalendarView::week(int machine, Week w) const {
    ResolvedWeek r;
    r.machine = machine;
    r.week = w;
    r.exceptions = exceptionsOf(machine, w);
    if (auto at = changeovers_.find({machine, w}); at != changeovers_.end()) r.changeover = *at->second;
    const WeekEntry* e = entry(machine, w);
    const WeekEntry* base = e ? e : continuedEntry(machine, w);
    if (!base) return r;
    r.choice = !e                           ? ResolvedWeek::Choice::Continued
               : base->templateName.empty() ? ResolvedWeek::Choice::Edited
                                            : ResolvedWeek::Choice::Template;
    if (!e) r.continuedFrom = base->week;
    r.templateName = base->templateName;
    r.plannedBy = base->plannedBy;
    r.plannedAt = base->plannedAt;
    if (base->templateName.empty()) {
        r.plan = base->plan;
    } else if (const Template* t = findTemplate(machine, base->templateName)) {
        r.plan = t->plan;
    } else {
        r.problem = "The week follows the template '" + base->templateName + "', which does not exist";
        return r;
    }
    if (r.plan) applyExceptions(r);
    if (!r.problem.empty()) r.plan.reset();  // half a plan is never written
    return r;
}

std::vector<ResolvedWeek> CalendarView::weeks(int machine) const {
    std::vector<ResolvedWeek> out;
    out.reserve(static_cast<size_t>(data_.weekCount));
    for (int i = 0; i < data_.weekCount; ++i) out.push_back(week(machine, weeksAfter(data_.from, i)));
    return out;
}

}  // namespace corvel::calendar
