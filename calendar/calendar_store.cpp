#include "calendar/calendar_store.h"

#include <cmath>

#include "calendar/holidays.h"
#include "calendar/refusal.h"
#include "calendar/resolve.h"

namespace corvel::calendar {

namespace {

constexpr size_t longestName = 60;
constexpr size_t longestNote = 200;
constexpr int longestLoad = 520;  // weeks: ten years

[[noreturn]] void refuse(Refusal why, const std::string& message) { throw CalendarRefused(why, message); }

void checkMachine(int machine, bool plantWide) {
    if (machine < (plantWide ? everyMachine : 1) || machine > 9999)
        refuse(Refusal::BadValue, "There is no machine " + std::to_string(machine));
}

void checkText(const std::string& text, size_t longest, const char* what, bool required) {
    if (required && text.empty()) refuse(Refusal::BadValue, std::string("The ") + what + " is empty");
    if (text.size() > longest)
        refuse(Refusal::BadValue, std::string("The ") + what + " is longer than " + std::to_string(longest) + " bytes");
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) refuse(Refusal::BadValue, std::string("The ") + what + " holds a control character");
}

void checkPlan(const PlanValues& plan) {
    for (const auto* block : {&plan.start, &plan.switches, &plan.targets})
        for (double v : *block)
            if (!std::isfinite(v)) refuse(Refusal::BadValue, "The plan holds a value that is not a number");
}

void checkRule(const DayRule& rule) {
    if (rule.kind != DayRule::Kind::LikeTemplateDay) return;
    checkText(rule.templateName, longestName, "template's name", true);
    if (rule.templateDay < 1 || rule.templateDay > grid::days)
        refuse(Refusal::BadValue, "A template day is 1 (Sunday) to 7 (Saturday)");
}

void checkRange(Day first, Day last) {
    if (last < first)
        refuse(Refusal::BadValue, "The range ends (" + dayText(last) + ") before it begins (" + dayText(first) + ")");
    if ((last - first).count() >= longestRangeDays)
        refuse(Refusal::BadValue, "A range is at most " + std::to_string(longestRangeDays) + " days long");
}

// An outside text as a note: control characters as blanks, cut at a character's boundary.
std::string asNote(const std::string& text) {
    std::string out = text.substr(0, longestNote);
    if (out.size() < text.size())
        while (!out.empty() && (static_cast<unsigned char>(text[out.size()]) & 0xC0) == 0x80) out.pop_back();
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

}  // namespace

Clock systemClock() {
    return [] { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); };
}

CalendarData CalendarStore::load(Week from, int weekCount) {
    if (weekCount < 1 || weekCount > longestLoad)
        refuse(Refusal::BadValue, "A calendar is read for 1 to " + std::to_string(longestLoad) + " weeks");
    return read(from, weekCount, weeksAfter(from, -continuationLookbackWeeks));
}

Template CalendarStore::saveTemplate(int machine, const std::string& name, const PlanValues& plan,
                                     const std::string& who) {
    checkMachine(machine, true);
    checkText(name, longestName, "template's name", true);
    checkPlan(plan);
    Template t{name, machine, plan, who, now()};
    writeTemplate(t);
    return t;
}

void CalendarStore::removeTemplate(int machine, const std::string& name) {
    checkMachine(machine, true);
    deleteTemplate(machine, name, localDayOf(now()));
}

void CalendarStore::planWeeks(const std::vector<int>& machines, const std::vector<Week>& weeks,
                              const WeekChoice& choice, const std::string& who) {
    if (!choice.templateName.empty()) checkText(choice.templateName, longestName, "template's name", true);
    if (choice.plan) checkPlan(*choice.plan);
    const Instant at = now();
    const Week last = weeksAfter(weekOf(localDayOf(at)), horizonWeeks);
    for (Week w : weeks) {
        if (weekStart(w) <= at)
            refuse(Refusal::Closed, "The week of " + weekText(w) + " has begun: it can no longer be planned");
        if (w > last)
            refuse(Refusal::Closed, "The week of " + weekText(w) + " lies beyond the " + std::to_string(horizonWeeks) +
                                        " weeks that can be planned");
    }
    std::vector<WeekEntry> entries;
    for (int m : machines) {
        checkMachine(m, false);
        for (Week w : weeks) {
            WeekEntry e{m, w, choice.templateName, choice.templateName.empty() ? choice.plan : std::nullopt, who, at};
            entries.push_back(std::move(e));
        }
    }
    writeWeeks(entries);
}

void CalendarStore::recordChangeover(int machine, Week week, const Changeover& changeover) {
    checkMachine(machine, false);
    writeChangeover(machine, week, changeover);
}

int64_t CalendarStore::addException(ExceptionEntry entry, const std::string& who) {
    checkMachine(entry.machine, true);
    checkRange(entry.first, entry.last);
    checkRule(entry.rule);
    checkText(entry.note, longestNote, "note", false);
    entry.importName.clear();
    entry.madeBy = who;
    entry.madeAt = now();
    return insertException(entry);
}

void CalendarStore::removeException(int64_t id) { deleteException(id); }

void CalendarStore::importEvents(const std::string& importName, const std::vector<ImportedEvent>& events, int machine,
                                 const DayRule& rule, const std::string& who) {
    checkText(importName, longestName, "calendar's name", true);
    checkMachine(machine, true);
    checkRule(rule);
    std::vector<ExceptionEntry> entries;
    const Instant at = now();
    for (const ImportedEvent& e : events) {
        checkRange(e.first, e.last);
        ExceptionEntry x;
        x.machine = machine;
        x.first = e.first;
        x.last = e.last;
        x.rule = rule;
        x.note = asNote(e.summary);
        x.importName = importName;
        x.madeBy = who;
        x.madeAt = at;
        entries.push_back(std::move(x));
    }
    replaceImport(importName, entries);
}

PlantSettings CalendarStore::settings() { return readSettings(); }

void CalendarStore::saveSettings(const PlantSettings& settings) {
    if (!settings.region.empty()) requireKnownRegion(settings.region);
    checkRule(settings.holidayRule);
    writeSettings(settings);
}

void CalendarStore::rememberControllerPlan(int machine, const PlanValues& plan) {
    checkMachine(machine, false);
    checkPlan(plan);
    writeControllerPlan(machine, KnownPlan{plan, now()});
}

std::optional<KnownPlan> CalendarStore::controllerPlan(int machine) {
    checkMachine(machine, false);
    return readControllerPlan(machine);
}

}  // namespace corvel::calendar
