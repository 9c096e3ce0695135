#include "pgstore/leases.h"

namespace corvel::pgstore {

namespace {

using std::chrono::milliseconds;

constexpr const char* leaseColumns =
    "backend, address, port, unit, machine, station, panel, operator,"
    " (extract(epoch FROM taken_at) * 1000)::bigint, (extract(epoch FROM expires_at) * 1000)::bigint,"
    " (extract(epoch FROM expires_at - now()) * 1000)::bigint";

constexpr const char* keyMatches =
    "backend = $1 AND address = $2 AND port = $3 AND unit = $4 AND machine = $5";

std::chrono::system_clock::time_point fromMillis(int64_t ms) {
    return std::chrono::system_clock::time_point(milliseconds(ms));
}

Lease leaseFrom(const Rows& rows, int r) {
    Lease l;
    l.controller.backend = rows.text(r, 0).value_or("");
    l.controller.address = rows.text(r, 1).value_or("");
    l.controller.port = static_cast<int>(rows.number(r, 2).value_or(0));
    l.controller.unit = static_cast<int>(rows.number(r, 3).value_or(0));
    l.machine = rows.text(r, 4).value_or("");
    l.holder = {rows.text(r, 5).value_or(""), rows.text(r, 6).value_or(""), rows.text(r, 7).value_or("")};
    l.takenAt = fromMillis(rows.number(r, 8).value_or(0));
    l.expiresAt = fromMillis(rows.number(r, 9).value_or(0));
    l.expiresIn = milliseconds(rows.number(r, 10).value_or(0));
    return l;
}

std::vector<Param> keyParams(const ControllerKey& c, const std::string& machine) {
    return {c.backend, c.address, c.port, c.unit, machine};
}

std::vector<Param> holderParams(const ControllerKey& c, const std::string& machine, const Holder& h,
                                std::optional<milliseconds> duration = std::nullopt) {
    std::vector<Param> p = keyParams(c, machine);
    p.insert(p.end(), {h.station, h.panel, h.operatorName});
    if (duration) p.emplace_back(static_cast<int64_t>(duration->count()));
    return p;
}

}  // namespace

TakeResult takeLease(Session& s, const ControllerKey& controller, const std::string& machine, const Holder& holder,
                     milliseconds duration) {
    // One statement: a competing take of the same machine waits for this one's row
    // and then finds it held.
    static const std::string take =
        std::string("INSERT INTO corvel.authority_leases AS l"
                    " (backend, address, port, unit, machine, station, panel, operator, taken_at, renewed_at,"
                    " expires_at)"
                    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, now(), now(), now() + $9::bigint * interval '1 ms')"
                    " ON CONFLICT (backend, address, port, unit, machine) DO UPDATE SET"
                    " station = excluded.station, panel = excluded.panel, operator = excluded.operator,"
                    " taken_at = CASE WHEN l.expires_at > now() THEN l.taken_at ELSE now() END,"
                    " renewed_at = now(), expires_at = excluded.expires_at"
                    " WHERE l.expires_at <= now() OR (l.station = excluded.station AND l.panel = excluded.panel)"
                    " RETURNING ") +
        leaseColumns;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Rows mine = s.exec(take, holderParams(controller, machine, holder, duration));
        if (mine.size() == 1) return {true, leaseFrom(mine, 0)};
        if (auto other = leaseOf(s, controller, machine)) return {false, other};
        // Given back or expired between the two statements: once more.
    }
    return {false, std::nullopt};
}

bool renewLease(Session& s, const ControllerKey& controller, const std::string& machine, const Holder& holder,
                milliseconds duration) {
    static const std::string renew =
        std::string("UPDATE corvel.authority_leases SET operator = $8, renewed_at = now(),"
                    " expires_at = now() + $9::bigint * interval '1 ms' WHERE ") +
        keyMatches + " AND station = $6 AND panel = $7 AND expires_at > now()";
    return s.exec(renew, holderParams(controller, machine, holder, duration)).affected() == 1;
}

bool releaseLease(Session& s, const ControllerKey& controller, const std::string& machine, const Holder& holder) {
    static const std::string release =
        std::string("DELETE FROM corvel.authority_leases WHERE ") + keyMatches + " AND station = $6 AND panel = $7";
    std::vector<Param> p = keyParams(controller, machine);
    p.insert(p.end(), {holder.station, holder.panel});
    return s.exec(release, p).affected() == 1;
}

int64_t releaseStation(Session& s, const std::string& station) {
    return s.exec("DELETE FROM corvel.authority_leases WHERE station = $1", {station}).affected();
}

std::optional<Lease> leaseOf(Session& s, const ControllerKey& controller, const std::string& machine) {
    static const std::string held = std::string("SELECT ") + leaseColumns + " FROM corvel.authority_leases WHERE " +
                                    keyMatches + " AND expires_at > now()";
    const Rows rows = s.exec(held, keyParams(controller, machine));
    if (rows.size() == 0) return std::nullopt;
    return leaseFrom(rows, 0);
}

std::vector<Lease> leasesInForce(Session& s) {
    static const std::string all = std::string("SELECT ") + leaseColumns +
                                   " FROM corvel.authority_leases WHERE expires_at > now()"
                                   " ORDER BY backend, address, port, unit, machine";
    const Rows rows = s.exec(all);
    std::vector<Lease> out;
    for (int r = 0; r < rows.size(); ++r) out.push_back(leaseFrom(rows, r));
    return out;
}

}  // namespace corvel::pgstore
