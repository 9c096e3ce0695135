#include "pgstore/schema.h"

#include <algorithm>
#include <set>

namespace corvel::pgstore {

namespace {

// The advisory lock every station takes around its migration ("corvel" in ASCII).
constexpr int64_t migrationLock = 0x636f7276656c;

// 1: the audit trail of audit/store.h, with the station of each row. Each
// station's rows form a chain of their own, in id order: a row holds the hash of
// its station's previous row, and no two rows of a station follow the same one,
// so two writers under one station name cannot fork a chain unnoticed. Ids come
// from one sequence for the whole plant, so that `ref` names a row unambiguously;
// a station reserves them in blocks (audit/postgres_trail.cpp), so that a row has
// its id before it reaches the server.
constexpr const char* auditTrail = R"(
CREATE SEQUENCE corvel.audit_id;
CREATE TABLE corvel.audit (
  id bigint PRIMARY KEY DEFAULT nextval('corvel.audit_id'),
  station text NOT NULL,
  time text NOT NULL,
  utc_offset integer NOT NULL,
  kind text NOT NULL,
  panel text,
  client text,
  operator text,
  level integer,
  machine integer,
  ref bigint,
  outcome text,
  detail text,
  changes text,
  plan text,
  prev text NOT NULL,
  hash text NOT NULL);
ALTER SEQUENCE corvel.audit_id OWNED BY corvel.audit.id;
CREATE UNIQUE INDEX audit_chain ON corvel.audit (station, prev);
CREATE INDEX audit_station ON corvel.audit (station, id);
CREATE INDEX audit_machine ON corvel.audit (station, machine, id);
CREATE INDEX audit_ref ON corvel.audit (station, ref) WHERE ref IS NOT NULL;
CREATE INDEX audit_kind ON corvel.audit (station, kind, id);
)";

// 2: who operates a machine, across stations: a lease per controller (as the
// Modbus mapping names it) and machine, with its holder and expiry.
constexpr const char* authorityLeases = R"(
CREATE TABLE corvel.authority_leases (
  backend text NOT NULL,
  address text NOT NULL,
  port integer NOT NULL,
  unit integer NOT NULL,
  machine text NOT NULL,
  station text NOT NULL,
  panel text NOT NULL,
  operator text NOT NULL DEFAULT '',
  taken_at timestamptz NOT NULL,
  renewed_at timestamptz NOT NULL,
  expires_at timestamptz NOT NULL,
  PRIMARY KEY (backend, address, port, unit, machine));
CREATE INDEX authority_leases_station ON corvel.authority_leases (station);
)";

// 3: the calendar of calendar/ (its SQLite tables, calendar/sqlite_calendar.cpp),
// each row with its station: a station's machines, templates, weeks and plant
// settings are its own, kept where every station and the office can read them.
// Plans are the calendar's 84 little-endian doubles, weeks and days its ISO dates,
// times its whole numbers, so that both back ends share the calendar's conversions.
constexpr const char* calendar = R"(
CREATE TABLE corvel.calendar_plant (
  station text PRIMARY KEY,
  region text NOT NULL,
  holiday_rule text NOT NULL,
  holiday_template text NOT NULL,
  holiday_day integer NOT NULL);
CREATE TABLE corvel.calendar_templates (
  station text NOT NULL,
  machine integer NOT NULL,
  name text NOT NULL,
  plan bytea NOT NULL,
  made_by text NOT NULL,
  made_at bigint NOT NULL,
  PRIMARY KEY (station, machine, name));
CREATE TABLE corvel.calendar_weeks (
  station text NOT NULL,
  machine integer NOT NULL,
  week text NOT NULL,
  template text,
  plan bytea,
  planned_by text NOT NULL,
  planned_at bigint NOT NULL,
  PRIMARY KEY (station, machine, week),
  CHECK ((template IS NULL) <> (plan IS NULL)));
CREATE TABLE corvel.calendar_changeovers (
  station text NOT NULL,
  machine integer NOT NULL,
  week text NOT NULL,
  state text NOT NULL,
  at bigint NOT NULL,
  decided_by text NOT NULL,
  reason text NOT NULL,
  PRIMARY KEY (station, machine, week));
CREATE TABLE corvel.calendar_exceptions (
  id bigserial PRIMARY KEY,
  station text NOT NULL,
  machine integer NOT NULL,
  first text NOT NULL,
  last text NOT NULL,
  rule text NOT NULL,
  rule_template text NOT NULL,
  rule_day integer NOT NULL,
  note text NOT NULL,
  import text NOT NULL,
  made_by text NOT NULL,
  made_at bigint NOT NULL);
CREATE INDEX calendar_exceptions_by_day ON corvel.calendar_exceptions (station, last, first);
CREATE TABLE corvel.calendar_controller_plans (
  station text NOT NULL,
  machine integer NOT NULL,
  plan bytea NOT NULL,
  at bigint NOT NULL,
  PRIMARY KEY (station, machine));
)";

}  // namespace

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> all = {
        {1, "audit trail", auditTrail},
        {2, "authority leases", authorityLeases},
        {3, "calendar", calendar},
    };
    return all;
}

MigrationResult migrate(Session& session, const std::string& station, const std::vector<Migration>& list) {
    return session.transaction([&] {
        session.exec("SELECT pg_advisory_xact_lock($1)", {migrationLock});
        // A schema made beforehand by the server's administrator is taken as it is.
        if (session.exec("SELECT 1 FROM pg_namespace WHERE nspname = 'corvel'").size() == 0)
            session.script("CREATE SCHEMA corvel");
        session.script(
            "CREATE TABLE IF NOT EXISTS corvel.schema_versions ("
            " version integer PRIMARY KEY, name text NOT NULL, station text NOT NULL,"
            " applied_at timestamptz NOT NULL DEFAULT now())");
        std::set<int> have;
        const Rows rows = session.exec("SELECT version FROM corvel.schema_versions");
        for (int r = 0; r < rows.size(); ++r) have.insert(static_cast<int>(*rows.number(r, 0)));

        std::vector<Migration> ordered = list;
        std::sort(ordered.begin(), ordered.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
        MigrationResult result;
        for (const Migration& m : ordered) {
            if (have.count(m.version)) continue;
            session.script(m.sql);
            session.exec("INSERT INTO corvel.schema_versions (version, name, station) VALUES ($1, $2, $3)",
                         {m.version, m.name, station});
            result.applied.push_back(m.version);
            have.insert(m.version);
        }
        for (int v : have)
            if (std::none_of(ordered.begin(), ordered.end(), [&](const Migration& m) { return m.version == v; }))
                result.unknown.push_back(v);
        result.version = have.empty() ? 0 : *have.rbegin();
        return result;
    });
}

}  // namespace corvel::pgstore
