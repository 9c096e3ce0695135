#include "audit/query.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <sstream>
#include <string_view>

namespace corvel::audit {

namespace {

constexpr int maxMachine = 9999;

int64_t wholeNumber(const std::string& name, const std::string& text, int64_t low, int64_t high) {
    bool digits = !text.empty() && text.size() <= 18;
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    int64_t v = digits ? std::stoll(text) : -1;
    if (!digits || v < low || v > high)
        throw QueryError("'" + name + "' must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    return v;
}

// A field as RFC 4180 has it: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// A text field a spreadsheet would take for a formula (= + - @, a tab or carriage return
// first) gets a ' in front, and so does one that begins with ' itself, so that a reader gets
// every text back by dropping one leading ' of a field that has it. Numeric columns stay as they are.
std::string csvText(const std::string& s) {
    if (!s.empty() && std::string_view("=+-@\t\r'").find(s.front()) != std::string_view::npos)
        return csvField("'" + s);
    return csvField(s);
}

template <class T>
nlohmann::json orNull(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
template <class T>
std::string orEmpty(const std::optional<T>& v) {
    return v ? std::to_string(*v) : std::string();
}


nlohmann::json planJson(const std::optional<PlanTexts>& plan) {
    if (!plan) return nullptr;
    return {{"start", plan->start}, {"switch", plan->switches}, {"target", plan->target}};
}

std::string compact(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::json changesJson(const std::vector<Change>& changes) {
    nlohmann::json list = nlohmann::json::array();
    for (const Change& c : changes) {
        nlohmann::json item;
        if (c.cell != 0) {
            item["cell"] = c.cell;
            item["day"] = dayOfCell(c.cell);
            item["shift"] = shiftOfCell(c.cell);
        }
        item["field"] = c.field;
        item["old"] = c.before;
        item["new"] = c.after;
        list.push_back(std::move(item));
    }
    return list;
}

RowFilter Query::filter() const {
    RowFilter f;
    f.machine = machine;
    f.beforeId = before;
    f.fromTime = from;
    f.toTime = to;
    f.limit = limit;
    return f;
}

std::string utcTime(const std::string& iso) {
    std::tm tm{};
    int used = 0;
    const char* s = iso.c_str();
    auto bad = [&]() -> QueryError {
        return QueryError("'" + iso + "' is not an ISO 8601 time such as 2026-12-24 or 2026-12-24T05:00:00Z");
    };
    if (std::sscanf(s, "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &used) != 3 || used != 10)
        throw bad();
    size_t at = 10;
    int millis = 0;
    if (at < iso.size() && (iso[at] == 'T' || iso[at] == ' ')) {
        if (std::sscanf(s + at + 1, "%2d:%2d%n", &tm.tm_hour, &tm.tm_min, &used) != 2 || used != 5)
            throw bad();
        at += 6;
        if (at < iso.size() && iso[at] == ':') {
            if (std::sscanf(s + at + 1, "%2d%n", &tm.tm_sec, &used) != 1 || used != 2) throw bad();
            at += 3;
            if (at < iso.size() && (iso[at] == '.' || iso[at] == ',')) {
                size_t digits = 0;
                int scale = 100;
                for (++at; at < iso.size() && std::isdigit(static_cast<unsigned char>(iso[at]));
                     ++at, ++digits) {
                    millis += (iso[at] - '0') * scale;
                    scale /= 10;
                }
                if (digits == 0) throw bad();
            }
        }
    }
    int offset = 0;
    if (at < iso.size()) {
        if (iso[at] == 'Z' && at + 1 == iso.size()) {
            at += 1;
        } else if ((iso[at] == '+' || iso[at] == '-') && iso.size() == at + 6 && iso[at + 3] == ':') {
            int h = 0, m = 0;
            if (std::sscanf(s + at + 1, "%2d:%2d", &h, &m) != 2 || h > 23 || m > 59) throw bad();
            offset = (iso[at] == '-' ? -1 : 1) * (h * 60 + m);
            at = iso.size();
        } else {
            throw bad();
        }
    }
    // The stored times are those of a clock in nanoseconds: years 1970 to 2199 say enough.
    if (tm.tm_year < 1970 || tm.tm_year > 2199)
        throw QueryError("'" + iso + "' lies outside the years 1970 to 2199");
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        throw bad();
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    std::tm given = tm;
    std::time_t secs = timegm(&tm);
    if (tm.tm_mday != given.tm_mday) throw bad();  // 2026-02-30
    secs -= static_cast<std::time_t>(offset) * 60;
    return isoTime(Clock::from_time_t(secs) + std::chrono::milliseconds(millis));
}

Query parseQuery(const std::map<std::string, std::string>& params, bool csv) {
    Query q;
    for (const auto& [name, value] : params) {
        if (name == "machine") {
            q.machine = static_cast<int>(wholeNumber(name, value, 1, maxMachine));
        } else if (name == "limit") {
            q.limit = wholeNumber(name, value, 1, csv ? maxCsvRows : maxPageRows);
        } else if (name == "before") {
            q.before = wholeNumber(name, value, 1, INT64_MAX / 2);
        } else if (name == "from") {
            q.from = utcTime(value);
        } else if (name == "to") {
            q.to = utcTime(value);
        } else {
            throw QueryError("Unknown parameter '" + name + "' (known: machine, limit, before, from, to)");
        }
    }
    if (q.from && q.to && *q.from >= *q.to) throw QueryError("'from' must be before 'to'");
    if (!q.limit && !csv) q.limit = defaultPageRows;
    return q;
}

nlohmann::json rowJson(const Row& r) {
    nlohmann::json j = {{"id", r.id},
            {"time", r.time},
            {"localTime", r.localTime()},
            {"kind", r.kind},
            {"panel", r.panel},
            {"client", r.client},
            {"operator", r.operatorName},
            {"level", orNull(r.level)},
            {"machine", orNull(r.machine)},
            {"ref", orNull(r.ref)},
            {"outcome", r.outcome},
            {"detail", r.detail},
            {"changes", changesJson(r.changes)},
            {"plan", planJson(r.plan)},
            {"prev", r.prev},
            {"hash", r.hash}};
    if (!r.station.empty()) j["station"] = r.station;
    return j;
}

nlohmann::json historyJson(AuditStore& store, const Query& q) {
    std::vector<Row> rows = store.rows(q.filter());
    nlohmann::json entries = nlohmann::json::array();
    for (const Row& r : rows) entries.push_back(rowJson(r));
    nlohmann::json next = nullptr;
    if (q.limit && static_cast<int64_t>(rows.size()) == *q.limit && !rows.empty()) next = rows.back().id;
    return {{"entries", std::move(entries)}, {"next", next}};
}

namespace {

// stations: the rows of the plant's store, each naming its station after its id.
void writeCsvHeader(std::ostream& out, bool stations) {
    out << (stations ? "id,station," : "id,")
        << "time,local_time,kind,panel,client,operator,level,machine,ref,outcome,detail,changes,"
           "changes_json,plan_json,prev,hash\r\n";
}

void writeCsvRow(std::ostream& out, const Row& r, bool stations) {
    struct Field {
        std::string value;
        bool numeric = false;  // id, level, machine, ref: numbers, as they are
    };
    const Field fields[] = {{std::to_string(r.id), true},
                            {r.time},
                            {r.localTime()},
                            {r.kind},
                            {r.panel},
                            {r.client},
                            {r.operatorName},
                            {orEmpty(r.level), true},
                            {orEmpty(r.machine), true},
                            {orEmpty(r.ref), true},
                            {r.outcome},
                            {r.detail},
                            {describeChanges(r.changes)},
                            {r.changes.empty() ? std::string() : compact(changesJson(r.changes))},
                            {r.plan ? compact(planJson(r.plan)) : std::string()},
                            {r.prev},
                            {r.hash}};
    bool first = true;
    for (const Field& f : fields) {
        if (!first) out << ',';
        out << (f.numeric ? f.value : csvText(f.value));
        if (first && stations) out << ',' << csvText(r.station);
        first = false;
    }
    out << "\r\n";
}

}  // namespace

bool eachCsvChunk(AuditStore& store, const Query& q, size_t chunkBytes, const std::function<bool(std::string)>& take) {
    std::ostringstream out;
    const bool stations = store.namesStations();
    writeCsvHeader(out, stations);
    RowFilter f = q.filter();
    f.oldestFirst = true;
    bool taken = true;
    store.eachRow(f, [&](const Row& r) {
        writeCsvRow(out, r, stations);
        if (static_cast<size_t>(out.tellp()) < chunkBytes) return true;
        taken = take(std::move(out).str());
        out.str({});
        return taken;
    });
    if (!taken) return false;
    return out.tellp() == 0 || take(std::move(out).str());
}

std::string historyCsv(AuditStore& store, const Query& q) {
    std::string all;
    eachCsvChunk(store, q, 1 << 16, [&](std::string chunk) {
        all += chunk;
        return true;
    });
    return all;
}

nlohmann::json versionJson(const PlanVersion& v) {
    nlohmann::json cells = nlohmann::json::array();
    for (int c = 1; c <= planCells; ++c) {
        size_t i = static_cast<size_t>(c - 1);
        cells.push_back({{"cell", c},
                         {"day", dayOfCell(c)},
                         {"shift", shiftOfCell(c)},
                         {"start", orNull(v.start[i])},
                         {"switch", orNull(v.switches[i])},
                         {"target", orNull(v.target[i])}});
    }
    return {{"machine", v.machine}, {"entry", v.entry}, {"cells", std::move(cells)}};
}

std::string unfinishedNotice(const UnfinishedWrite& w) {
    // The local time as dd.mm.yyyy hh:mm.
    std::string local = w.intent.localTime();
    std::string when = local.size() >= 16 ? local.substr(8, 2) + "." + local.substr(5, 2) + "." +
                                                local.substr(0, 4) + " " + local.substr(11, 5)
                                          : local;
    std::string text = "Letzte \u00dcbertragung am " + when + " unvollst\u00e4ndig";
    if (!w.intent.changes.empty()) text += ": " + describeChanges(w.intent.changes);
    return text;
}

}  // namespace corvel::audit
