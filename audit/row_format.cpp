#include "audit/row_format.h"

#include <nlohmann/json.hpp>

namespace corvel::audit {

namespace {

Column orNull(const std::string& s) { return s.empty() ? Column() : Column(s); }
template <class T>
Column orNull(const std::optional<T>& v) {
    return v ? Column(std::to_string(*v)) : Column();
}

std::string dumped(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string changesJson(const std::vector<Change>& changes) {
    nlohmann::json list = nlohmann::json::array();
    for (const Change& c : changes) {
        nlohmann::json item;
        if (c.cell != 0) item["cell"] = c.cell;
        item["field"] = c.field;
        item["old"] = c.before;
        item["new"] = c.after;
        list.push_back(std::move(item));
    }
    return dumped(list);
}

std::vector<Change> changesFrom(const std::string& json) {
    std::vector<Change> changes;
    if (json.empty()) return changes;
    auto list = nlohmann::json::parse(json, nullptr, false);
    if (!list.is_array()) return changes;
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        Change c;
        c.cell = item.value("cell", 0);
        c.field = item.value("field", "");
        c.before = item.value("old", "");
        c.after = item.value("new", "");
        changes.push_back(std::move(c));
    }
    return changes;
}

// {"start": [28 texts], "switch": [...], "target": [...]}
std::string planJson(const PlanTexts& p) {
    return dumped({{"start", p.start}, {"switch", p.switches}, {"target", p.target}});
}

std::optional<PlanTexts> planFrom(const std::string& json) {
    if (json.empty()) return std::nullopt;
    auto j = nlohmann::json::parse(json, nullptr, false);
    PlanTexts p;
    auto take = [&](const char* name, std::array<std::string, planCells>& into) {
        const auto it = j.is_object() ? j.find(name) : j.end();
        if (it == j.end() || !it->is_array() || it->size() != into.size()) return false;
        for (size_t i = 0; i < into.size(); ++i) {
            if (!(*it)[i].is_string()) return false;
            into[i] = (*it)[i].get<std::string>();
        }
        return true;
    };
    if (!take("start", p.start) || !take("switch", p.switches) || !take("target", p.target)) return std::nullopt;
    return p;
}

// A stored number; 0 for a text that is not one (a row changed behind the store's back,
// which verify names).
template <class T>
T numberOf(const Column& c) {
    if (!c) return T{};
    try {
        return static_cast<T>(std::stoll(*c));
    } catch (const std::exception&) {
        return T{};
    }
}
template <class T>
std::optional<T> optionalNumber(const Column& c) {
    if (!c) return std::nullopt;
    return numberOf<T>(c);
}

}  // namespace

const std::string& genesisHash() {
    static const std::string zeros(64, '0');
    return zeros;
}

std::vector<Column> storedContent(const Row& r) {
    return {std::to_string(r.id),
            r.time,
            std::to_string(r.utcOffsetMinutes),
            r.kind,
            orNull(r.panel),
            orNull(r.client),
            orNull(r.operatorName),
            orNull(r.level),
            orNull(r.machine),
            orNull(r.ref),
            orNull(r.outcome),
            orNull(r.detail),
            r.changes.empty() ? Column() : Column(changesJson(r.changes)),
            r.plan ? Column(planJson(*r.plan)) : Column()};
}

// Each column as its length and bytes, NULL as "~": no two contents read alike.
std::string contentHash(const std::string& prev, const std::vector<Column>& content) {
    std::string s = prev + "\n";
    for (const Column& c : content) {
        if (!c) {
            s += "~\n";
            continue;
        }
        s += std::to_string(c->size()) + ":" + *c + "\n";
    }
    return sha256Hex(s);
}

Row rowFromStored(const std::vector<Column>& c) {
    auto text = [&](int i) { return c[static_cast<size_t>(i)].value_or(""); };
    Row r;
    r.id = numberOf<int64_t>(c[0]);
    r.time = text(1);
    r.utcOffsetMinutes = numberOf<int>(c[2]);
    r.kind = text(3);
    r.panel = text(4);
    r.client = text(5);
    r.operatorName = text(6);
    r.level = optionalNumber<int>(c[7]);
    r.machine = optionalNumber<int>(c[8]);
    r.ref = optionalNumber<int64_t>(c[9]);
    r.outcome = text(10);
    r.detail = text(11);
    r.changes = changesFrom(text(12));
    r.plan = planFrom(text(13));
    r.prev = text(14);
    r.hash = text(15);
    return r;
}

Row pruneRow(int64_t through, const std::string& hash, int64_t removed) {
    // Where the kept chain begins: after row `ref`, whose hash was `detail`.
    Row r;
    r.kind = kind::Prune;
    r.ref = through;
    r.detail = hash;
    r.outcome = std::to_string(removed) + " rows";
    return r;
}

std::string rowHash(const Row& row) { return contentHash(row.prev, storedContent(row)); }

}  // namespace corvel::audit
