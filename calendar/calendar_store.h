// The calendar's store: templates, planned weeks, changeovers, exception days, the
// plant's settings and the plan last known per machine. The public calls check
// what they are given and refuse with CalendarRefused before anything changes;
// a back end (SQLite now, a shared server later) implements the protected calls,
// each one transaction: all of it is stored or none. One store is used by one
// thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/model.h"

namespace corvel::calendar {

using Clock = std::function<Instant()>;
Clock systemClock();

// Weeks can be planned from the next one to begin up to this far ahead.
inline constexpr int horizonWeeks = 156;
// The longest range of one exception entry.
inline constexpr int longestRangeDays = 366;

class CalendarStore {
public:
    explicit CalendarStore(Clock now) : now_(std::move(now)) {}
    virtual ~CalendarStore() = default;
    CalendarStore(const CalendarStore&) = delete;
    CalendarStore& operator=(const CalendarStore&) = delete;

    // Why the store cannot be used now ("" when it can); every call tries it again.
    virtual std::string problem() const = 0;

    // Everything weekCount weeks from `from` need (and the weeks before that a
    // continued week looks back to), read at once.
    CalendarData load(Week from, int weekCount);

    // Makes or replaces the machine's template of that name (machine 0: plant-wide).
    Template saveTemplate(int machine, const std::string& name, const PlanValues& plan, const std::string& who);
    // Refuses a template that does not exist, or that a week not yet carried out, an
    // exception day to come or the plant's holiday rule still follows.
    void removeTemplate(int machine, const std::string& name);

    // The same choice for each of the machines and weeks, all or none: refuses a week
    // that has begun or lies beyond the horizon, and a template none of the machines
    // can follow.
    void planWeeks(const std::vector<int>& machines, const std::vector<Week>& weeks, const WeekChoice& choice,
                   const std::string& who);
    // Where a week's changeover has come (Planned undoes a decision).
    void recordChangeover(int machine, Week week, const Changeover& changeover);

    // A hand entry (its importName is ignored); returns its id. Refuses one that
    // overlaps another hand entry of the same machine, and a template day of a
    // template that does not exist.
    int64_t addException(ExceptionEntry entry, const std::string& who);
    void removeException(int64_t id);
    // The events of an imported calendar replace those imported under the same name before.
    void importEvents(const std::string& importName, const std::vector<ImportedEvent>& events, int machine,
                      const DayRule& rule, const std::string& who);

    PlantSettings settings();
    void saveSettings(const PlantSettings& settings);

    // The plan this station last wrote to or read from a machine's controller, kept
    // across restarts so that a change made elsewhere meanwhile still shows.
    void rememberControllerPlan(int machine, const PlanValues& plan);
    std::optional<KnownPlan> controllerPlan(int machine);

protected:
    Instant now() const { return now_(); }
    // Each: one transaction; refuses Unavailable when the store cannot be used.
    virtual CalendarData read(Week from, int weekCount, Week entriesFrom) = 0;
    virtual void writeTemplate(const Template& t) = 0;
    virtual void deleteTemplate(int machine, const std::string& name, Day today) = 0;
    // An entry with neither template nor plan is removed; the others are stored.
    virtual void writeWeeks(const std::vector<WeekEntry>& entries) = 0;
    virtual void writeChangeover(int machine, Week week, const Changeover& changeover) = 0;
    virtual int64_t insertException(const ExceptionEntry& entry) = 0;
    virtual void deleteException(int64_t id) = 0;
    virtual void replaceImport(const std::string& importName, const std::vector<ExceptionEntry>& entries) = 0;
    virtual PlantSettings readSettings() = 0;
    virtual void writeSettings(const PlantSettings& settings) = 0;
    virtual void writeControllerPlan(int machine, const KnownPlan& known) = 0;
    virtual std::optional<KnownPlan> readControllerPlan(int machine) = 0;

private:
    Clock now_;
};

// The store in an SQLite file (the station keeps it beside its audit trail), made
// when missing. Never throws: problem() tells why it cannot be used, and each call
// tries to open it again and refuses with the reason.
std::unique_ptr<CalendarStore> openSqliteCalendar(const std::string& path, Clock now = systemClock());
// Why the SQLite file at path could not be the calendar ("" when it can); reads only and
// makes nothing, for corvel-hmi --check (a file that is missing is made at the start).
std::string sqliteCalendarProblem(const std::string& path);

}  // namespace corvel::calendar
