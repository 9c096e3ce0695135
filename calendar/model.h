// What the calendar keeps: templates, the weeks planned per machine, exception
// days, the changeover of each week and the plant's settings. Plain records; the
// store (calendar/calendar_store.h) keeps them, calendar/resolve.h makes weeks of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/days.h"
#include "machine/planvalues.h"

namespace corvel::calendar {

// Machine 0 stands for every machine: a plant-wide template or exception entry.
inline constexpr int everyMachine = 0;

// A named plan ("Normalwoche", "Inventur"). A machine's own template hides a
// plant-wide one of the same name.
struct Template {
    std::string name;
    int machine = everyMachine;
    PlanValues plan;
    std::string madeBy;  // the planner, as the trail names them
    Instant madeAt;
};

// What an exception day does to the shifts that start that day.
struct DayRule {
    enum class Kind {
        Off,              // they are switched off (start times and targets stay)
        LikeTemplateDay,  // they take the cells of a day of a template
        AsPlanned,        // they run as the week is planned (a working holiday)
    };
    Kind kind = Kind::Off;
    std::string templateName;  // LikeTemplateDay: "Normalwoche"
    int templateDay = 1;       // LikeTemplateDay: 1 = Sunday ... 7 = Saturday
    bool operator==(const DayRule&) const = default;
};
// "off", "like-template-day", "as-planned", and back.
const char* ruleName(DayRule::Kind k);
std::optional<DayRule::Kind> ruleNamed(std::string_view name);

// Days entered by hand (a plant holiday, a shutdown) or imported from an
// iCalendar file, first to last inclusive.
struct ExceptionEntry {
    int64_t id = 0;  // given by the store
    int machine = everyMachine;
    Day first;
    Day last;
    DayRule rule;
    std::string note;        // what the planner wrote, or the imported event's summary
    std::string importName;  // "" for a hand entry; the calendar it was imported from
    std::string madeBy;
    Instant madeAt;
};

// An event of an imported calendar: the days it covers, first to last inclusive.
struct ImportedEvent {
    Day first;
    Day last;
    std::string summary;
};

// How far a week's changeover came.
enum class ChangeoverState {
    Planned,        // not yet carried out
    WrittenInPart,  // written but for the shift that ran; the rest when it has ended
    Written,
    Alarm,  // nothing written: `reason` says why; a planner writes now or skips
    Skipped,
};
// "planned", "written-in-part", "written", "alarm", "skipped", and back.
const char* stateName(ChangeoverState s);
std::optional<ChangeoverState> stateNamed(std::string_view name);

struct Changeover {
    ChangeoverState state = ChangeoverState::Planned;
    Instant at;          // when it was decided (Planned: never)
    std::string by;      // the planner who decided, or "" for the station itself
    std::string reason;  // Alarm: the reason's code (calendar/changeover.h); otherwise a note
};

// A week planned for a machine: a template by name, or a plan edited for that week.
// A week without an entry stays unchanged: the controller keeps what it holds.
struct WeekEntry {
    int machine = 0;
    Week week;
    std::string templateName;        // set: the week follows this template
    std::optional<PlanValues> plan;  // otherwise: the plan edited for the week
    std::string plannedBy;
    Instant plannedAt;
};

// What a planner chooses for a week.
struct WeekChoice {
    std::string templateName;        // a template, or
    std::optional<PlanValues> plan;  // an edited plan, or neither: unchanged
    static WeekChoice unchanged() { return {}; }
    static WeekChoice followTemplate(std::string name) { return {std::move(name), std::nullopt}; }
    static WeekChoice edited(const PlanValues& p) { return {"", p}; }
};

struct PlantSettings {
    std::string region;  // ISO 3166-2 ("DE-BY"); "" for no public holidays
    DayRule holidayRule;
    bool operator==(const PlantSettings&) const = default;
};

// The plan this station last wrote to a machine's controller or read from it.
struct KnownPlan {
    PlanValues plan;
    Instant at;
};

// Everything a range of weeks needs, read at once.
struct CalendarData {
    Week from;  // the first week asked for
    int weekCount = 0;
    PlantSettings settings;
    std::vector<Template> templates;         // all of them
    std::vector<WeekEntry> weeks;            // of the weeks asked for and some before
    std::vector<ExceptionEntry> exceptions;  // touching those weeks
    struct WeekChangeover {
        int machine = 0;
        Week week;
        Changeover changeover;
    };
    std::vector<WeekChangeover> changeovers;  // of the weeks asked for
};

}  // namespace corvel::calendar
