#include "calendar/postgres_calendar.h"

#include <atomic>
#include <functional>
#include <optional>

#include "calendar/refusal.h"
#include "calendar/stored.h"
#include "pgstore/schema.h"

namespace corvel::calendar {

namespace {

using pgstore::Param;
using pgstore::Rows;
using pgstore::Session;
using pgstore::StoreError;
using stored::instantOf;
using stored::secondsOf;

// A row the calendar cannot read: the call fails as the store's.
[[noreturn]] void unreadable(const char* what) { throw StoreError(StoreError::Kind::Refused, std::string("it holds ") + what); }

std::string byteaText(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\\x";
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// bytea as the server writes it ("\x" and hex digits).
std::optional<PlanValues> planOfBytea(const std::string& text) {
    if (text.rfind("\\x", 0) != 0 || text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string bytes;
    for (size_t i = 2; i < text.size(); i += 2) bytes += static_cast<char>(nibble(text[i]) * 16 + nibble(text[i + 1]));
    return stored::planOf(bytes.data(), bytes.size());
}

Param planParam(const std::optional<PlanValues>& p) {
    if (!p) return std::nullopt;
    return byteaText(stored::planBytes(*p));
}
Param textOrNull(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// One row of an answer, read as the calendar's values.
struct Cells {
    const Rows& rows;
    int row;
    std::string text(int c) const { return rows.text(row, c).value_or(""); }
    int64_t number(int c) const { return rows.number(row, c).value_or(0); }
    int integer(int c) const { return static_cast<int>(number(c)); }
    Instant instant(int c) const { return instantOf(number(c)); }
    Day day(int c) const {
        try {
            return parseDay(text(c));
        } catch (const CalendarRefused&) {
            unreadable("a date that is not one");
        }
    }
    Week week(int c) const { return weekOf(day(c)); }
    std::optional<PlanValues> plan(int c) const {
        const auto t = rows.text(row, c);
        if (!t) return std::nullopt;
        auto p = planOfBytea(*t);
        if (!p) unreadable("a plan of the wrong size");
        return p;
    }
    DayRule rule(int kind, int name, int day) const {
        auto k = ruleNamed(text(kind));
        if (!k) unreadable("a day rule that is not one");
        return DayRule{*k, text(name), integer(day)};
    }
};

template <class F>
void eachRow(const Rows& rows, F f) {
    for (int i = 0; i < rows.size(); ++i) f(Cells{rows, i});
}

PlantSettings settingsIn(Session& s, const std::string& station) {
    const Rows r = s.exec(
        "SELECT region, holiday_rule, holiday_template, holiday_day FROM corvel.calendar_plant WHERE station = $1",
        {station});
    PlantSettings settings;
    if (r.size() > 0) {
        const Cells c{r, 0};
        settings.region = c.text(0);
        settings.holidayRule = c.rule(1, 2, 3);
    }
    return settings;
}

// Refuses a day rule that follows a template nobody of the machine can follow.
void requireRuleTemplate(Session& s, const std::string& station, const DayRule& rule, int machine) {
    if (rule.kind != DayRule::Kind::LikeTemplateDay) return;
    if (s.exec("SELECT 1 FROM corvel.calendar_templates WHERE station = $1 AND name = $2"
               " AND ($3 = 0 OR machine IN ($3, 0))",
               {station, rule.templateName, machine})
            .size() == 0)
        stored::noTemplateToFollow(rule.templateName, machine);
}

void insertEntry(Session& s, const std::string& station, const ExceptionEntry& e, int64_t* id = nullptr) {
    const Rows r = s.exec(
        "INSERT INTO corvel.calendar_exceptions(station, machine, first, last, rule, rule_template, rule_day, note,"
        " import, made_by, made_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) RETURNING id",
        {station, e.machine, dayText(e.first), dayText(e.last), ruleName(e.rule.kind), e.rule.templateName,
         e.rule.templateDay, e.note, e.importName, e.madeBy, secondsOf(e.madeAt)});
    if (id) *id = r.number(0, 0).value_or(0);
}

class PostgresCalendar final : public CalendarStore {
public:
    PostgresCalendar(std::shared_ptr<pgstore::Connection> store, std::string station, Clock now,
                     std::chrono::milliseconds wait)
        : CalendarStore(std::move(now)),
          store_(std::move(store)),
          station_(std::move(station)),
          wait_(wait),
          where_("Calendar on " + store_->server() + " (station " + station_ + ")") {}

    std::string problem() const override {
        if (!problem_.empty()) return problem_;
        const pgstore::StoreState state = store_->state();
        if (state.status == pgstore::StoreState::Status::Unreachable)
            return where_ + " cannot be used: the store is unreachable: " + state.reason;
        return "";
    }

protected:
    CalendarData read(Week from, int weekCount, Week entriesFrom) override {
        return call<CalendarData>("read", [from, weekCount, entriesFrom](Session& s, const std::string& station) {
            CalendarData d;
            d.from = from;
            d.weekCount = weekCount;
            const std::string first = weekText(entriesFrom), changeoversFrom = weekText(from),
                              end = weekText(weeksAfter(from, weekCount));
            d.settings = settingsIn(s, station);
            eachRow(s.exec("SELECT machine, name, plan, made_by, made_at FROM corvel.calendar_templates"
                           " WHERE station = $1 ORDER BY machine, name COLLATE \"C\"",
                           {station}),
                    [&](const Cells& c) {
                        d.templates.push_back({c.text(1), c.integer(0), *c.plan(2), c.text(3), c.instant(4)});
                    });
            eachRow(s.exec("SELECT machine, week, template, plan, planned_by, planned_at FROM corvel.calendar_weeks"
                           " WHERE station = $1 AND week >= $2 AND week < $3 ORDER BY machine, week",
                           {station, first, end}),
                    [&](const Cells& c) {
                        d.weeks.push_back(
                            {c.integer(0), c.week(1), c.text(2), c.plan(3), c.text(4), c.instant(5)});
                    });
            eachRow(s.exec("SELECT machine, week, state, at, decided_by, reason FROM corvel.calendar_changeovers"
                           " WHERE station = $1 AND week >= $2 AND week < $3",
                           {station, changeoversFrom, end}),
                    [&](const Cells& c) {
                        auto state = stateNamed(c.text(2));
                        if (!state) unreadable("a changeover state that is not one");
                        d.changeovers.push_back(
                            {c.integer(0), c.week(1), Changeover{*state, c.instant(3), c.text(4), c.text(5)}});
                    });
            eachRow(s.exec("SELECT id, machine, first, last, rule, rule_template, rule_day, note, import, made_by,"
                           " made_at FROM corvel.calendar_exceptions"
                           " WHERE station = $1 AND last >= $2 AND first < $3 ORDER BY id",
                           {station, first, end}),
                    [&](const Cells& c) {
                        d.exceptions.push_back({c.number(0), c.integer(1), c.day(2), c.day(3), c.rule(4, 5, 6),
                                                c.text(7), c.text(8), c.text(9), c.instant(10)});
                    });
            return d;
        });
    }

    void writeTemplate(const Template& t) override {
        write("written", [t](Session& s, const std::string& station) {
            s.exec("INSERT INTO corvel.calendar_templates(station, machine, name, plan, made_by, made_at)"
                   " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (station, machine, name) DO UPDATE"
                   " SET plan = EXCLUDED.plan, made_by = EXCLUDED.made_by, made_at = EXCLUDED.made_at",
                   {station, t.machine, t.name, planParam(t.plan), t.madeBy, secondsOf(t.madeAt)});
        });
    }

    void deleteTemplate(int machine, const std::string& name, Day today) override {
        write("written", [machine, name, today](Session& s, const std::string& station) {
            if (s.exec("SELECT 1 FROM corvel.calendar_templates WHERE station = $1 AND machine = $2 AND name = $3",
                       {station, machine, name})
                    .size() == 0)
                stored::noTemplate(name, machine);
            // Weeks not yet carried out that would be left without it.
            const Rows weeks = s.exec(
                "SELECT w.machine, w.week FROM corvel.calendar_weeks w WHERE w.station = $1 AND w.template = $3"
                " AND ($2 = 0 OR w.machine = $2)"
                " AND NOT EXISTS (SELECT 1 FROM corvel.calendar_templates t WHERE t.station = $1 AND t.name = $3"
                "   AND t.machine = CASE WHEN $2 = 0 THEN w.machine ELSE 0 END)"
                " AND NOT EXISTS (SELECT 1 FROM corvel.calendar_changeovers c WHERE c.station = $1"
                "   AND c.machine = w.machine AND c.week = w.week AND c.state IN ('written', 'skipped'))"
                " ORDER BY w.week LIMIT 1",
                {station, machine, name});
            if (weeks.size() > 0) {
                const Cells c{weeks, 0};
                stored::templatePlanned(name, machine, c.week(1), c.integer(0));
            }
            const bool fallback =
                machine != everyMachine &&
                s.exec("SELECT 1 FROM corvel.calendar_templates WHERE station = $1 AND machine = 0 AND name = $2",
                       {station, name})
                        .size() > 0;
            if (!fallback) {
                const Rows days = s.exec(
                    "SELECT first FROM corvel.calendar_exceptions WHERE station = $1 AND rule = 'like-template-day'"
                    " AND rule_template = $3 AND last >= $4 AND ($2 = 0 OR machine IN ($2, 0)) ORDER BY first LIMIT 1",
                    {station, machine, name, dayText(today)});
                if (days.size() > 0) stored::templateFollowedByDays(name, machine, Cells{days, 0}.day(0));
                const DayRule holiday = settingsIn(s, station).holidayRule;
                if (holiday.kind == DayRule::Kind::LikeTemplateDay && holiday.templateName == name)
                    stored::templateFollowedOnHolidays(name, machine);
            }
            s.exec("DELETE FROM corvel.calendar_templates WHERE station = $1 AND machine = $2 AND name = $3",
                   {station, machine, name});
        });
    }

    void writeWeeks(const std::vector<WeekEntry>& entries) override {
        write("written", [entries](Session& s, const std::string& station) {
            for (const WeekEntry& e : entries) {
                const std::string week = weekText(e.week);
                s.exec("DELETE FROM corvel.calendar_changeovers WHERE station = $1 AND machine = $2 AND week = $3",
                       {station, e.machine, week});
                if (e.templateName.empty() && !e.plan) {
                    s.exec("DELETE FROM corvel.calendar_weeks WHERE station = $1 AND machine = $2 AND week = $3",
                           {station, e.machine, week});
                    continue;
                }
                if (!e.templateName.empty() &&
                    s.exec("SELECT 1 FROM corvel.calendar_templates WHERE station = $1 AND name = $2"
                           " AND machine IN ($3, 0)",
                           {station, e.templateName, e.machine})
                            .size() == 0)
                    stored::noTemplateForMachine(e.templateName, e.machine);
                s.exec("INSERT INTO corvel.calendar_weeks(station, machine, week, template, plan, planned_by,"
                       " planned_at) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (station, machine, week) DO UPDATE"
                       " SET template = EXCLUDED.template, plan = EXCLUDED.plan, planned_by = EXCLUDED.planned_by,"
                       " planned_at = EXCLUDED.planned_at",
                       {station, e.machine, week, textOrNull(e.templateName), planParam(e.plan), e.plannedBy,
                        secondsOf(e.plannedAt)});
            }
        });
    }

    void writeChangeover(int machine, Week week, const Changeover& c) override {
        write("written", [machine, week, c](Session& s, const std::string& station) {
            if (c.state == ChangeoverState::Planned) {
                s.exec("DELETE FROM corvel.calendar_changeovers WHERE station = $1 AND machine = $2 AND week = $3",
                       {station, machine, weekText(week)});
                return;
            }
            s.exec("INSERT INTO corvel.calendar_changeovers(station, machine, week, state, at, decided_by, reason)"
                   " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (station, machine, week) DO UPDATE"
                   " SET state = EXCLUDED.state, at = EXCLUDED.at, decided_by = EXCLUDED.decided_by,"
                   " reason = EXCLUDED.reason",
                   {station, machine, weekText(week), stateName(c.state), secondsOf(c.at), c.by, c.reason});
        });
    }

    int64_t insertException(const ExceptionEntry& e) override {
        return call<int64_t>("written", [e](Session& s, const std::string& station) {
            requireRuleTemplate(s, station, e.rule, e.machine);
            const Rows overlap = s.exec(
                "SELECT first, last, note FROM corvel.calendar_exceptions WHERE station = $1 AND import = ''"
                " AND machine = $2 AND first <= $4 AND last >= $3 ORDER BY first LIMIT 1",
                {station, e.machine, dayText(e.first), dayText(e.last)});
            if (overlap.size() > 0) {
                const Cells c{overlap, 0};
                stored::overlapping(c.text(2), c.day(0), c.day(1));
            }
            int64_t id = 0;
            insertEntry(s, station, e, &id);
            return id;
        });
    }

    void deleteException(int64_t id) override {
        write("written", [id](Session& s, const std::string& station) {
            if (s.exec("DELETE FROM corvel.calendar_exceptions WHERE station = $1 AND id = $2", {station, id})
                    .affected() == 0)
                stored::noEntry(id);
        });
    }

    void replaceImport(const std::string& importName, const std::vector<ExceptionEntry>& entries) override {
        write("written", [importName, entries](Session& s, const std::string& station) {
            if (!entries.empty()) requireRuleTemplate(s, station, entries.front().rule, entries.front().machine);
            s.exec("DELETE FROM corvel.calendar_exceptions WHERE station = $1 AND import = $2", {station, importName});
            for (const ExceptionEntry& e : entries) insertEntry(s, station, e);
        });
    }

    PlantSettings readSettings() override {
        return call<PlantSettings>("read", [](Session& s, const std::string& station) { return settingsIn(s, station); });
    }

    void writeSettings(const PlantSettings& p) override {
        write("written", [p](Session& s, const std::string& station) {
            requireRuleTemplate(s, station, p.holidayRule, everyMachine);
            s.exec("INSERT INTO corvel.calendar_plant(station, region, holiday_rule, holiday_template, holiday_day)"
                   " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (station) DO UPDATE SET region = EXCLUDED.region,"
                   " holiday_rule = EXCLUDED.holiday_rule, holiday_template = EXCLUDED.holiday_template,"
                   " holiday_day = EXCLUDED.holiday_day",
                   {station, p.region, ruleName(p.holidayRule.kind), p.holidayRule.templateName,
                    p.holidayRule.templateDay});
        });
    }

    void writeControllerPlan(int machine, const KnownPlan& known) override {
        write("written", [machine, known](Session& s, const std::string& station) {
            s.exec("INSERT INTO corvel.calendar_controller_plans(station, machine, plan, at) VALUES ($1, $2, $3, $4)"
                   " ON CONFLICT (station, machine) DO UPDATE SET plan = EXCLUDED.plan, at = EXCLUDED.at",
                   {station, machine, planParam(known.plan), secondsOf(known.at)});
        });
    }

    std::optional<KnownPlan> readControllerPlan(int machine) override {
        return call<std::optional<KnownPlan>>("read", [machine](Session& s, const std::string& station) {
            const Rows r = s.exec(
                "SELECT plan, at FROM corvel.calendar_controller_plans WHERE station = $1 AND machine = $2",
                {station, machine});
            std::optional<KnownPlan> known;
            if (r.size() > 0) known = KnownPlan{*Cells{r, 0}.plan(0), Cells{r, 0}.instant(1)};
            return known;
        });
    }

private:
    // body(session, station) as one transaction on the store's worker, waited for at
    // most wait_. A refusal of the calendar's own comes back as it is; any failure of
    // the store refuses Unavailable with the reason. The job may outlive the wait: it
    // holds copies of what it needs.
    template <class T>
    T call(const char* doing, std::function<T(Session&, const std::string&)> body) {
        auto refused = std::make_shared<std::optional<CalendarRefused>>();
        auto job = [refused, migrated = migrated_, station = station_, body](Session& s) -> std::optional<T> {
            if (!*migrated) {
                pgstore::migrate(s, station);
                *migrated = true;
            }
            try {
                return s.transaction([&] { return std::optional<T>(body(s, station)); });
            } catch (const CalendarRefused& r) {
                *refused = r;
                return std::nullopt;
            }
        };
        const pgstore::Deadline until = pgstore::SteadyClock::now() + wait_;
        std::optional<T> value;
        try {
            value = store_->post(std::move(job), until).get(until);
        } catch (const StoreError& e) {
            problem_ = where_ + " cannot be " + doing + ": " + e.what();
            throw CalendarRefused(Refusal::Unavailable, problem_);
        }
        problem_.clear();
        if (*refused) throw **refused;
        return std::move(*value);
    }
    void write(const char* doing, std::function<void(Session&, const std::string&)> body) {
        call<bool>(doing, [body](Session& s, const std::string& station) {
            body(s, station);
            return true;
        });
    }

    std::shared_ptr<pgstore::Connection> store_;
    const std::string station_;
    const std::chrono::milliseconds wait_;
    const std::string where_;
    std::shared_ptr<std::atomic<bool>> migrated_ = std::make_shared<std::atomic<bool>>(false);
    std::string problem_;
};

}  // namespace

std::unique_ptr<CalendarStore> openPostgresCalendar(std::shared_ptr<pgstore::Connection> store, std::string station,
                                                    Clock now, std::chrono::milliseconds wait) {
    return std::make_unique<PostgresCalendar>(std::move(store), std::move(station), std::move(now), wait);
}

}  // namespace corvel::calendar
