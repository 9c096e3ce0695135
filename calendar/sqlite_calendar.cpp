// The calendar in an SQLite file: WAL, every commit flushed to the disk
// (synchronous=FULL: a planned week or a changeover's state must outlive a power
// loss), a quick check on opening, one transaction per call, SQL with bound
// parameters only. The schema's version is the file's user_version.
#include <functional>

#include "calendar/calendar_store.h"
#include "calendar/refusal.h"
#include "calendar/stored.h"
#include "sqlitefile/sqlite_file.h"

namespace corvel::calendar {

namespace {

using sqlitefile::columnText;
using sqlitefile::reasonOf;
using stored::instantOf;
using stored::secondsOf;
using stored::whose;

constexpr int schemaVersion = 1;

// Plans as calendar/stored.h keeps them.
constexpr const char* schema = R"(
CREATE TABLE plant(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  region TEXT NOT NULL,
  holiday_rule TEXT NOT NULL,
  holiday_template TEXT NOT NULL,
  holiday_day INTEGER NOT NULL);
CREATE TABLE templates(
  machine INTEGER NOT NULL,
  name TEXT NOT NULL,
  plan BLOB NOT NULL,
  made_by TEXT NOT NULL,
  made_at INTEGER NOT NULL,
  PRIMARY KEY (machine, name));
CREATE TABLE weeks(
  machine INTEGER NOT NULL,
  week TEXT NOT NULL,
  template TEXT,
  plan BLOB,
  planned_by TEXT NOT NULL,
  planned_at INTEGER NOT NULL,
  PRIMARY KEY (machine, week),
  CHECK ((template IS NULL) <> (plan IS NULL))) WITHOUT ROWID;
CREATE TABLE changeovers(
  machine INTEGER NOT NULL,
  week TEXT NOT NULL,
  state TEXT NOT NULL,
  at INTEGER NOT NULL,
  decided_by TEXT NOT NULL,
  reason TEXT NOT NULL,
  PRIMARY KEY (machine, week)) WITHOUT ROWID;
CREATE TABLE exceptions(
  id INTEGER PRIMARY KEY,
  machine INTEGER NOT NULL,
  first TEXT NOT NULL,
  last TEXT NOT NULL,
  rule TEXT NOT NULL,
  rule_template TEXT NOT NULL,
  rule_day INTEGER NOT NULL,
  note TEXT NOT NULL,
  import TEXT NOT NULL,
  made_by TEXT NOT NULL,
  made_at INTEGER NOT NULL);
CREATE INDEX exceptions_by_day ON exceptions(last, first);
CREATE TABLE controller_plans(
  machine INTEGER PRIMARY KEY,
  plan BLOB NOT NULL,
  at INTEGER NOT NULL);
)";

// A failure of SQLite inside a call, turned into the store's refusal by the call.
struct Failure {
    std::string reason;
};

// One statement of a call: binds, steps and reads; a failure throws Failure.
class Query {
public:
    Query(sqlite3* db, const char* sql) : db_(db), s_(db, sql) {
        if (s_.prepared()) throw Failure{reasonOf(db, s_.prepared())};
    }
    Query& text(int i, std::string_view v) {
        s_.bindText(i, v);
        return *this;
    }
    Query& number(int i, int64_t v) {
        s_.bind(i, v);
        return *this;
    }
    Query& day(int i, Day d) { return text(i, dayText(d)); }
    Query& week(int i, Week w) { return text(i, weekText(w)); }
    Query& plan(int i, const std::optional<PlanValues>& p) {
        if (!p) {
            sqlite3_bind_null(s_.get(), i);
            return *this;
        }
        const std::string bytes = stored::planBytes(*p);
        s_.bindBlob(i, bytes.data(), static_cast<int>(bytes.size()));
        return *this;
    }
    // The next row (true) or the end (false).
    bool next() {
        const int rc = s_.step();
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) throw Failure{reasonOf(db_, rc)};
        return false;
    }
    void run() {
        while (next()) {
        }
    }
    int64_t numberAt(int i) const { return sqlite3_column_int64(s_.get(), i); }
    std::string textAt(int i) const { return columnText(s_.get(), i); }
    Instant instantAt(int i) const { return instantOf(numberAt(i)); }
    Day dayAt(int i) const {
        try {
            return parseDay(textAt(i));
        } catch (const CalendarRefused&) {
            throw Failure{"it holds a date that is not one"};
        }
    }
    Week weekAt(int i) const { return weekOf(dayAt(i)); }
    std::optional<PlanValues> planAt(int i) const {
        if (sqlite3_column_type(s_.get(), i) == SQLITE_NULL) return std::nullopt;
        auto p = stored::planOf(sqlite3_column_blob(s_.get(), i), static_cast<size_t>(sqlite3_column_bytes(s_.get(), i)));
        if (!p) throw Failure{"it holds a plan of the wrong size"};
        return p;
    }
    DayRule ruleAt(int kind, int name, int day) const {
        auto k = ruleNamed(textAt(kind));
        if (!k) throw Failure{"it holds a day rule that is not one"};
        return DayRule{*k, textAt(name), static_cast<int>(numberAt(day))};
    }

private:
    sqlite3* db_;
    sqlitefile::Statement s_;
};

[[noreturn]] void refuse(Refusal why, const std::string& message) { throw CalendarRefused(why, message); }

// Refuses a day rule that follows a template nobody of the machine can follow.
void requireRuleTemplate(sqlite3* db, const DayRule& rule, int machine) {
    if (rule.kind != DayRule::Kind::LikeTemplateDay) return;
    Query q(db, "SELECT 1 FROM templates WHERE name = ?1 AND (?2 = 0 OR machine IN (?2, 0))");
    if (!q.text(1, rule.templateName).number(2, machine).next()) stored::noTemplateToFollow(rule.templateName, machine);
}

class SqliteCalendar final : public CalendarStore {
public:
    SqliteCalendar(std::string path, Clock now) : CalendarStore(std::move(now)), path_(std::move(path)) { open(); }

    std::string problem() const override { return problem_; }

protected:
    CalendarData read(Week from, int weekCount, Week entriesFrom) override;
    void writeTemplate(const Template& t) override;
    void deleteTemplate(int machine, const std::string& name, Day today) override;
    void writeWeeks(const std::vector<WeekEntry>& entries) override;
    void writeChangeover(int machine, Week week, const Changeover& changeover) override;
    int64_t insertException(const ExceptionEntry& entry) override;
    void deleteException(int64_t id) override;
    void replaceImport(const std::string& importName, const std::vector<ExceptionEntry>& entries) override;
    PlantSettings readSettings() override;
    void writeSettings(const PlantSettings& settings) override;
    void writeControllerPlan(int machine, const KnownPlan& known) override;
    std::optional<KnownPlan> readControllerPlan(int machine) override;

private:
    bool open();
    std::string refusal(const char* doing, const std::string& reason) const {
        return "Calendar '" + path_ + "' cannot be " + doing + ": " + reason;
    }
    // Runs body(db) as one transaction, committed when it returns, rolled back when it throws.
    void transaction(bool write, const std::function<void(sqlite3*)>& body);

    std::string path_;
    sqlitefile::Connection file_;
    std::string problem_;
};

bool SqliteCalendar::open() {
    sqlitefile::OpenOptions how;
    how.synchronous = "FULL";
    std::string reason = file_.open(path_, how);
    if (reason.empty()) {
        try {
            Query version(file_.get(), "PRAGMA user_version");
            version.next();
            const int64_t found = version.numberAt(0);
            if (found == 0) {
                int rc = sqlite3_exec(file_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                if (rc == SQLITE_OK) rc = sqlite3_exec(file_.get(), schema, nullptr, nullptr, nullptr);
                if (rc == SQLITE_OK)
                    rc = sqlite3_exec(file_.get(), ("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str(),
                                      nullptr, nullptr, nullptr);
                if (rc == SQLITE_OK) rc = sqlite3_exec(file_.get(), "COMMIT", nullptr, nullptr, nullptr);
                if (rc != SQLITE_OK) throw Failure{reasonOf(file_.get(), rc)};
            } else if (found > schemaVersion) {
                throw Failure{"it was made by a newer station (schema " + std::to_string(found) + ")"};
            }
        } catch (const Failure& f) {
            reason = f.reason;
        }
    }
    if (reason.empty()) {
        problem_.clear();
        return true;
    }
    file_.close();
    problem_ = refusal("opened", reason);
    return false;
}

void SqliteCalendar::transaction(bool write, const std::function<void(sqlite3*)>& body) {
    const char* doing = write ? "written" : "read";
    if (!file_ && !open()) refuse(Refusal::Unavailable, problem_);
    sqlite3* db = file_.get();
    const auto fail = [&](const std::string& reason) {
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        problem_ = refusal(doing, reason);
        file_.close();  // opened afresh by the next call
        refuse(Refusal::Unavailable, problem_);
    };
    int rc = sqlite3_exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(reasonOf(db, rc));
    try {
        body(db);
    } catch (const Failure& f) {
        fail(f.reason);
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(reasonOf(db, rc));
    problem_.clear();
}

PlantSettings settingsIn(sqlite3* db) {
    Query q(db, "SELECT region, holiday_rule, holiday_template, holiday_day FROM plant WHERE id = 1");
    PlantSettings s;
    if (q.next()) {
        s.region = q.textAt(0);
        s.holidayRule = q.ruleAt(1, 2, 3);
    }
    return s;
}

CalendarData SqliteCalendar::read(Week from, int weekCount, Week entriesFrom) {
    CalendarData d;
    transaction(false, [&](sqlite3* db) {
        d = CalendarData{};
        d.from = from;
        d.weekCount = weekCount;
        const Week end = weeksAfter(from, weekCount);
        d.settings = settingsIn(db);
        Query templates(db, "SELECT machine, name, plan, made_by, made_at FROM templates ORDER BY machine, name");
        while (templates.next())
            d.templates.push_back({templates.textAt(1), static_cast<int>(templates.numberAt(0)), *templates.planAt(2),
                                   templates.textAt(3), templates.instantAt(4)});
        Query weeks(db,
                    "SELECT machine, week, template, plan, planned_by, planned_at FROM weeks"
                    " WHERE week >= ?1 AND week < ?2 ORDER BY machine, week");
        weeks.week(1, entriesFrom).week(2, end);
        while (weeks.next())
            d.weeks.push_back({static_cast<int>(weeks.numberAt(0)), weeks.weekAt(1), weeks.textAt(2), weeks.planAt(3),
                               weeks.textAt(4), weeks.instantAt(5)});
        Query changeovers(db,
                          "SELECT machine, week, state, at, decided_by, reason FROM changeovers"
                          " WHERE week >= ?1 AND week < ?2");
        changeovers.week(1, from).week(2, end);
        while (changeovers.next()) {
            auto state = stateNamed(changeovers.textAt(2));
            if (!state) throw Failure{"it holds a changeover state that is not one"};
            d.changeovers.push_back(
                {static_cast<int>(changeovers.numberAt(0)), changeovers.weekAt(1),
                 Changeover{*state, changeovers.instantAt(3), changeovers.textAt(4), changeovers.textAt(5)}});
        }
        Query exceptions(db,
                         "SELECT id, machine, first, last, rule, rule_template, rule_day, note, import, made_by,"
                         " made_at FROM exceptions WHERE last >= ?1 AND first < ?2 ORDER BY id");
        exceptions.week(1, entriesFrom).week(2, end);
        while (exceptions.next())
            d.exceptions.push_back({exceptions.numberAt(0), static_cast<int>(exceptions.numberAt(1)),
                                    exceptions.dayAt(2), exceptions.dayAt(3), exceptions.ruleAt(4, 5, 6),
                                    exceptions.textAt(7), exceptions.textAt(8), exceptions.textAt(9),
                                    exceptions.instantAt(10)});
    });
    return d;
}

void SqliteCalendar::writeTemplate(const Template& t) {
    transaction(true, [&](sqlite3* db) {
        Query(db, "INSERT OR REPLACE INTO templates(machine, name, plan, made_by, made_at) VALUES (?1, ?2, ?3, ?4, ?5)")
            .number(1, t.machine)
            .text(2, t.name)
            .plan(3, t.plan)
            .text(4, t.madeBy)
            .number(5, secondsOf(t.madeAt))
            .run();
    });
}

void SqliteCalendar::deleteTemplate(int machine, const std::string& name, Day today) {
    transaction(true, [&](sqlite3* db) {
        if (!Query(db, "SELECT 1 FROM templates WHERE machine = ?1 AND name = ?2")
                 .number(1, machine)
                 .text(2, name)
                 .next())
            stored::noTemplate(name, machine);
        // Weeks not yet carried out that would be left without it.
        Query weeks(db,
                    "SELECT w.machine, w.week FROM weeks w WHERE w.template = ?2 AND (?1 = 0 OR w.machine = ?1)"
                    " AND NOT EXISTS (SELECT 1 FROM templates t WHERE t.name = ?2"
                    "   AND t.machine = CASE WHEN ?1 = 0 THEN w.machine ELSE 0 END)"
                    " AND NOT EXISTS (SELECT 1 FROM changeovers c WHERE c.machine = w.machine AND c.week = w.week"
                    "   AND c.state IN ('written', 'skipped'))"
                    " ORDER BY w.week LIMIT 1");
        if (weeks.number(1, machine).text(2, name).next())
            stored::templatePlanned(name, machine, weeks.weekAt(1), static_cast<int>(weeks.numberAt(0)));
        const bool fallback = machine != everyMachine &&
                              Query(db, "SELECT 1 FROM templates WHERE machine = 0 AND name = ?1").text(1, name).next();
        if (!fallback) {
            Query days(db,
                       "SELECT first FROM exceptions WHERE rule = 'like-template-day' AND rule_template = ?2"
                       " AND last >= ?3 AND (?1 = 0 OR machine IN (?1, 0)) ORDER BY first LIMIT 1");
            if (days.number(1, machine).text(2, name).day(3, today).next())
                stored::templateFollowedByDays(name, machine, days.dayAt(0));
            const DayRule holiday = settingsIn(db).holidayRule;
            if (holiday.kind == DayRule::Kind::LikeTemplateDay && holiday.templateName == name)
                stored::templateFollowedOnHolidays(name, machine);
        }
        Query(db, "DELETE FROM templates WHERE machine = ?1 AND name = ?2").number(1, machine).text(2, name).run();
    });
}

void SqliteCalendar::writeWeeks(const std::vector<WeekEntry>& entries) {
    transaction(true, [&](sqlite3* db) {
        for (const WeekEntry& e : entries) {
            Query(db, "DELETE FROM changeovers WHERE machine = ?1 AND week = ?2")
                .number(1, e.machine)
                .week(2, e.week)
                .run();
            if (e.templateName.empty() && !e.plan) {
                Query(db, "DELETE FROM weeks WHERE machine = ?1 AND week = ?2")
                    .number(1, e.machine)
                    .week(2, e.week)
                    .run();
                continue;
            }
            if (!e.templateName.empty() && !Query(db, "SELECT 1 FROM templates WHERE name = ?1 AND machine IN (?2, 0)")
                                                .text(1, e.templateName)
                                                .number(2, e.machine)
                                                .next())
                stored::noTemplateForMachine(e.templateName, e.machine);
            Query insert(db,
                         "INSERT OR REPLACE INTO weeks(machine, week, template, plan, planned_by, planned_at)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            insert.number(1, e.machine)
                .week(2, e.week)
                .plan(4, e.plan)
                .text(5, e.plannedBy)
                .number(6, secondsOf(e.plannedAt));
            if (!e.templateName.empty()) insert.text(3, e.templateName);
            insert.run();
        }
    });
}

void SqliteCalendar::writeChangeover(int machine, Week week, const Changeover& c) {
    transaction(true, [&](sqlite3* db) {
        if (c.state == ChangeoverState::Planned) {
            Query(db, "DELETE FROM changeovers WHERE machine = ?1 AND week = ?2")
                .number(1, machine)
                .week(2, week)
                .run();
            return;
        }
        Query(db,
              "INSERT OR REPLACE INTO changeovers(machine, week, state, at, decided_by, reason)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
            .number(1, machine)
            .week(2, week)
            .text(3, stateName(c.state))
            .number(4, secondsOf(c.at))
            .text(5, c.by)
            .text(6, c.reason)
            .run();
    });
}

void insertEntry(sqlite3* db, const ExceptionEntry& e) {
    Query(db,
          "INSERT INTO exceptions(machine, first, last, rule, rule_template, rule_day, note, import, made_by, made_at)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
        .number(1, e.machine)
        .day(2, e.first)
        .day(3, e.last)
        .text(4, ruleName(e.rule.kind))
        .text(5, e.rule.templateName)
        .number(6, e.rule.templateDay)
        .text(7, e.note)
        .text(8, e.importName)
        .text(9, e.madeBy)
        .number(10, secondsOf(e.madeAt))
        .run();
}

int64_t SqliteCalendar::insertException(const ExceptionEntry& e) {
    int64_t id = 0;
    transaction(true, [&](sqlite3* db) {
        requireRuleTemplate(db, e.rule, e.machine);
        Query overlap(db,
                      "SELECT first, last, note FROM exceptions WHERE import = '' AND machine = ?1"
                      " AND first <= ?3 AND last >= ?2 ORDER BY first LIMIT 1");
        if (overlap.number(1, e.machine).day(2, e.first).day(3, e.last).next())
            stored::overlapping(overlap.textAt(2), overlap.dayAt(0), overlap.dayAt(1));
        insertEntry(db, e);
        id = sqlite3_last_insert_rowid(db);
    });
    return id;
}

void SqliteCalendar::deleteException(int64_t id) {
    transaction(true, [&](sqlite3* db) {
        Query(db, "DELETE FROM exceptions WHERE id = ?1").number(1, id).run();
        if (sqlite3_changes(db) == 0) stored::noEntry(id);
    });
}

void SqliteCalendar::replaceImport(const std::string& importName, const std::vector<ExceptionEntry>& entries) {
    transaction(true, [&](sqlite3* db) {
        if (!entries.empty()) requireRuleTemplate(db, entries.front().rule, entries.front().machine);
        Query(db, "DELETE FROM exceptions WHERE import = ?1").text(1, importName).run();
        for (const ExceptionEntry& e : entries) insertEntry(db, e);
    });
}

PlantSettings SqliteCalendar::readSettings() {
    PlantSettings settings;
    transaction(false, [&](sqlite3* db) { settings = settingsIn(db); });
    return settings;
}

void SqliteCalendar::writeSettings(const PlantSettings& s) {
    transaction(true, [&](sqlite3* db) {
        requireRuleTemplate(db, s.holidayRule, everyMachine);
        Query(db,
              "INSERT OR REPLACE INTO plant(id, region, holiday_rule, holiday_template, holiday_day)"
              " VALUES (1, ?1, ?2, ?3, ?4)")
            .text(1, s.region)
            .text(2, ruleName(s.holidayRule.kind))
            .text(3, s.holidayRule.templateName)
            .number(4, s.holidayRule.templateDay)
            .run();
    });
}

void SqliteCalendar::writeControllerPlan(int machine, const KnownPlan& known) {
    transaction(true, [&](sqlite3* db) {
        Query(db, "INSERT OR REPLACE INTO controller_plans(machine, plan, at) VALUES (?1, ?2, ?3)")
            .number(1, machine)
            .plan(2, known.plan)
            .number(3, secondsOf(known.at))
            .run();
    });
}

std::optional<KnownPlan> SqliteCalendar::readControllerPlan(int machine) {
    std::optional<KnownPlan> known;
    transaction(false, [&](sqlite3* db) {
        Query q(db, "SELECT plan, at FROM controller_plans WHERE machine = ?1");
        if (q.number(1, machine).next()) known = KnownPlan{*q.planAt(0), q.instantAt(1)};
    });
    return known;
}

}  // namespace

std::unique_ptr<CalendarStore> openSqliteCalendar(const std::string& path, Clock now) {
    return std::make_unique<SqliteCalendar>(path, std::move(now));
}

std::string sqliteCalendarProblem(const std::string& path) {
    sqlitefile::OpenOptions readOnly;
    readOnly.readOnly = true;
    sqlitefile::Connection file;
    std::string reason = file.open(path, readOnly);
    if (reason.empty()) {
        try {
            Query version(file.get(), "PRAGMA user_version");
            version.next();
            const int64_t found = version.numberAt(0);
            Query tables(file.get(),
                         "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN"
                         " ('plant', 'templates', 'weeks', 'changeovers', 'exceptions', 'controller_plans')");
            tables.next();
            Query any(file.get(), "SELECT count(*) FROM sqlite_master");
            any.next();
            if (found > schemaVersion)
                reason = "it was made by a newer station (schema " + std::to_string(found) + ")";
            else if ((found == 0 && any.numberAt(0) > 0) || (found > 0 && tables.numberAt(0) < 6))
                reason = "it is not a calendar of this station";
        } catch (const Failure& f) {
            reason = f.reason;
        }
    }
    return reason.empty() ? "" : "Calendar '" + path + "' cannot be opened: " + reason;
}

}  // namespace corvel::calendar
