#include "host/project/project.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/log/journal.h"
#include "pgstore/settings.h"

namespace corvel::host {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Line and column (from 1) of a byte offset, as an editor counts them.
std::string lineAndColumn(const std::string& text, size_t byte) {
    size_t end = std::min(byte, text.size());
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < end; ++i)
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(end - lineStart + 1);
}

json parseObject(const std::string& text, const std::string& what) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error& e) {
        // The parser's own reason follows its "parse error at line L, column C: ".
        std::string reason = e.what();
        if (size_t at = reason.find(": "); at != std::string::npos) reason = reason.substr(at + 2);
        // Its byte is one past the character it stopped at.
        throw ProjectError(what + " is not valid JSON at " + lineAndColumn(text, e.byte ? e.byte - 1 : 0) + ": " +
                           reason);
    } catch (const json::out_of_range& e) {
        // A number past a double's range ("1e999") is refused as well, without
        // a byte of its own: the place is where its text stands.
        std::string reason = e.what();
        if (size_t at = reason.find("] "); at != std::string::npos) reason = reason.substr(at + 2);
        size_t from = reason.find('\''), to = reason.rfind('\'');
        size_t byte = from < to ? text.find(reason.substr(from + 1, to - from - 1)) : std::string::npos;
        throw ProjectError(what + " is not valid JSON" +
                           (byte == std::string::npos ? std::string() : " at " + lineAndColumn(text, byte)) + ": " +
                           reason);
    }
    if (!j.is_object()) throw ProjectError(what + " must hold one JSON object");
    return j;
}

[[noreturn]] void fault(const std::string& what, const std::string& field, const std::string& need) {
    throw ProjectError(what + ": \"" + field + "\" must be " + need);
}

// The fields of one settings object, counting what the parser asks for: any
// other key is one the station does not know (a misspelt "tls" would
// otherwise mean plain HTTP without a word). It reads as the JSON object does.
class Fields {
public:
    Fields(const json& j, std::string prefix) : j_(j), prefix_(std::move(prefix)) {}
    bool contains(const char* field) {
        asked_.insert(field);
        return j_.contains(field);
    }
    const json& at(const char* field) {
        asked_.insert(field);
        return j_.at(field);
    }
    std::string name(const char* field) const { return prefix_ + field; }
    void addUnknown(std::vector<std::string>& out) const {
        for (const auto& [key, value] : j_.items())
            if (!asked_.count(key)) out.push_back(prefix_ + key);
    }

private:
    const json& j_;
    std::string prefix_;
    std::set<std::string> asked_;
};

bool booleanField(Fields& j, const char* field, const std::string& what, bool fallback) {
    if (!j.contains(field)) return fallback;
    if (!j.at(field).is_boolean()) fault(what, j.name(field), "true or false");
    return j.at(field).get<bool>();
}

std::string stringField(Fields& j, const char* field, const std::string& what,
                        const std::string& fallback, bool allowEmpty = false) {
    if (!j.contains(field)) return fallback;
    const json& v = j.at(field);
    if (!v.is_string() || (!allowEmpty && v.get<std::string>().empty()))
        fault(what, field, "a non-empty string");
    return v.get<std::string>();
}

long long integerField(Fields& j, const char* field, const std::string& what,
                       long long fallback, long long lo, long long hi) {
    if (!j.contains(field)) return fallback;
    const json& v = j.at(field);
    bool huge = v.is_number_unsigned() && v.get<unsigned long long>() > 0x7FFFFFFFull;
    if (!v.is_number_integer() || huge || v.get<long long>() < lo || v.get<long long>() > hi)
        fault(what, field, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v.get<long long>();
}

// The component builds its folder and file names from it.
bool plainFileName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
    return true;
}

// A station's name is a level of the plant's topics and a column of its store.
bool plainStationName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

bool insideProjectPath(const std::string& s) {
    fs::path p(s);
    if (s.empty() || p.is_absolute() || s.find('\\') != std::string::npos) return false;
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

// An entry may carry fields of its own (corvel-users keeps them): they are not reported.
Operator parseOperator(const json& entry, const std::string& where) {
    if (!entry.is_object()) throw ProjectError(where + " must be an object");
    Fields u(entry, "");
    Operator op;
    op.name = stringField(u, "name", where, "");
    if (op.name.empty()) fault(where, "name", "a non-empty string");
    op.level = static_cast<int16_t>(integerField(u, "level", where, -1, 0, 32767));
    if (op.level < 0) fault(where, "level", "given");
    op.iterations = static_cast<int>(integerField(u, "iterations", where, 0, 1000, 10000000));
    if (op.iterations == 0) fault(where, "iterations", "given");
    op.salt = bytesFromHex(stringField(u, "salt", where, ""), where + " salt");
    op.hash = bytesFromHex(stringField(u, "hash", where, ""), where + " hash");
    if (op.salt.size() < 8) fault(where, "salt", "at least 8 bytes of hex");
    if (op.hash.size() != 32) fault(where, "hash", "32 bytes of hex (PBKDF2-HMAC-SHA256)");
    return op;
}

// A name that stands as one level of the broker's topics.
void requireTopicLevel(const std::string& value, const std::string& what, const std::string& field) {
    try {
        mqtt::checkTopicLevel(value, field);
    } catch (const std::invalid_argument& e) {
        throw ProjectError(what + ": " + e.what());
    }
}

// The rest of a plant with several stations (the store and the station's name are
// read before): the leases of machines on shared controllers, the broker.
void parsePlantSettings(Fields& j, const std::string& what, StationSettings& s) {
    // The name is also a level of the broker's topics.
    if (!s.station.empty()) requireTopicLevel(s.station, what, "\"station\"");
    s.authorityLeaseSeconds =
        static_cast<int>(integerField(j, "authorityLeaseSeconds", what, s.authorityLeaseSeconds, 2, 3600));
    s.pageUrl = stringField(j, "pageUrl", what, "");
    if (!s.pageUrl.empty() && s.pageUrl.rfind("http://", 0) != 0 && s.pageUrl.rfind("https://", 0) != 0)
        fault(what, "pageUrl", "an http:// or https:// address");
    if (!j.contains("mqtt")) return;
    if (!j.at("mqtt").is_object()) fault(what, "mqtt", "an object with \"url\" and \"plant\"");
    Fields m(j.at("mqtt"), "mqtt.");
    const std::string where = what + ": mqtt";
    mqtt::MqttSettings b;
    b.url = stringField(m, "url", where, "");
    b.plant = stringField(m, "plant", where, "");
    if (b.url.empty() || b.plant.empty()) fault(what, "mqtt", "an object with \"url\" and \"plant\"");
    try {
        mqtt::parseBrokerUrl(b.url);
    } catch (const std::invalid_argument& e) {
        throw ProjectError(where + ": " + e.what());
    }
    requireTopicLevel(b.plant, where, "\"plant\"");
    for (auto [field, value] : {std::pair{"clientId", &b.clientId}, {"username", &b.username},
                                {"passwordFile", &b.passwordFile}, {"caFile", &b.caFile},
                                {"certificateFile", &b.certificateFile}, {"keyFile", &b.keyFile}})
        *value = stringField(m, field, where, "");
    s.plantOverview = booleanField(m, "plantOverview", where, s.plantOverview);
    m.addUnknown(s.unknownKeys);
    s.mqtt = std::move(b);
}

}  // namespace

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw ProjectError("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<unsigned char> bytesFromHex(const std::string& hex, const std::string& what) {
    auto nibble = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw ProjectError(what + " is not hex text");
    };
    if (hex.size() % 2 != 0) throw ProjectError(what + " has an odd number of hex digits");
    std::vector<unsigned char> out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    return out;
}

StationSettings parseStationSettings(const std::string& text, const std::string& what) {
    json settings = parseObject(text, what);
    Fields j(settings, "");
    StationSettings s;
    s.listen = stringField(j, "listen", what, s.listen);
    s.port = static_cast<uint16_t>(integerField(j, "port", what, s.port, 0, 65535));
    s.startPage = stringField(j, "startPage", what, s.startPage);
    if (j.contains("languages")) {
        const json& l = j.at("languages");
        if (!l.is_array() || l.empty()) fault(what, "languages", "a non-empty list of language codes");
        s.languages.clear();
        for (const json& code : l) {
            if (!code.is_string() || code.get<std::string>().empty())
                fault(what, "languages", "a list of non-empty strings");
            s.languages.push_back(code.get<std::string>());
        }
    }
    s.language = stringField(j, "language", what, s.languages.front());
    bool known = false;
    for (const auto& code : s.languages) known = known || code == s.language;
    if (!known) fault(what, "language", "one of \"languages\"");
    s.permission = booleanField(j, "permission", what, s.permission);
    s.ocxName = stringField(j, "ocxName", what, s.ocxName);
    if (!plainFileName(s.ocxName)) fault(what, "ocxName", "a plain file name (letters, digits, _ and -)");
    s.backend = stringField(j, "backend", what, s.backend);
    if (s.backend != "embedded" && s.backend != "modbus") fault(what, "backend", "\"embedded\" or \"modbus\"");
    for (auto [field, value] : {std::pair{"controllerFile", &s.controllerFile}, {"modbusMapping", &s.modbusMapping}}) {
        *value = stringField(j, field, what, *value);
        if (!insideProjectPath(*value)) fault(what, field, "a path inside the project folder, with / between folders");
    }
    s.panelIdleSeconds = static_cast<int>(integerField(j, "panelIdleSeconds", what, s.panelIdleSeconds, 1, 86400 * 7));
    s.maxPanels = static_cast<int>(integerField(j, "maxPanels", what, s.maxPanels, 1, 10000));
    s.loginIdleSeconds = static_cast<int>(integerField(j, "loginIdleSeconds", what, s.loginIdleSeconds, 1, 86400 * 7));
    s.authorityIdleSeconds =
        static_cast<int>(integerField(j, "authorityIdleSeconds", what, s.authorityIdleSeconds, 1, 86400 * 7));
    s.authorityTakeoverLevel =
        static_cast<int>(integerField(j, "authorityTakeoverLevel", what, s.authorityTakeoverLevel, 0, 32767));
    s.planningLevel = static_cast<int>(integerField(j, "planningLevel", what, s.planningLevel, 0, 32767));
    s.maxConnections = static_cast<int>(integerField(j, "maxConnections", what, s.maxConnections, 8, 100000));
    // One address gets a share of the panels and connections: a flood from one keeps no other out.
    s.maxPanelsPerAddress = static_cast<int>(
        integerField(j, "maxPanelsPerAddress", what, std::max(1, s.maxPanels / 4), 1, s.maxPanels));
    s.maxConnectionsPerAddress = static_cast<int>(integerField(j, "maxConnectionsPerAddress", what,
                                                               std::max(2, s.maxConnections / 4), 1, s.maxConnections));
    s.maxWaitingRequests =
        static_cast<int>(integerField(j, "maxWaitingRequests", what, s.maxWaitingRequests, 1, 100000));
    if (j.contains("hosts")) {
        const json& h = j.at("hosts");
        if (!h.is_array()) fault(what, "hosts", "a list of host names");
        for (const json& name : h) {
            if (!name.is_string() || name.get<std::string>().empty()) fault(what, "hosts", "a list of non-empty strings");
            s.hosts.push_back(name.get<std::string>());
        }
    }
    if (j.contains("metrics")) {
        if (!j.at("metrics").is_object()) fault(what, "metrics", "an object of \"enabled\" and \"allowRemote\"");
        Fields m(j.at("metrics"), "metrics.");
        s.metrics = booleanField(m, "enabled", what, s.metrics);
        s.metricsAllowRemote = booleanField(m, "allowRemote", what, s.metricsAllowRemote);
        m.addUnknown(s.unknownKeys);
    }
    if (j.contains("tls")) {
        if (!j.at("tls").is_object()) fault(what, "tls", "an object of \"certificate\" and \"key\"");
        Fields t(j.at("tls"), "tls.");
        s.tlsCertificate = stringField(t, "certificate", what + ": tls", "");
        s.tlsKey = stringField(t, "key", what + ": tls", "");
        if (s.tlsCertificate.empty() != s.tlsKey.empty())
            fault(what, "tls", "both a \"certificate\" and a \"key\" (PEM files)");
        t.addUnknown(s.unknownKeys);
    }
    s.auditRequired = booleanField(j, "auditRequired", what, s.auditRequired);
    s.auditMaxRows = integerField(j, "auditMaxRows", what, s.auditMaxRows, 0, 2147483647);
    s.auditMaxDays = static_cast<int>(integerField(j, "auditMaxDays", what, s.auditMaxDays, 0, 36500));
    s.store = stringField(j, "store", what, s.store);
    if (s.store != "sqlite") {
        if (!pgstore::isPostgres(s.store))
            fault(what, "store", "\"sqlite\" or a PostgreSQL URI (postgresql://USER@HOST:PORT/DATABASE)");
        if (std::string why = pgstore::storeProblem(s.store); !why.empty())
            throw ProjectError(what + ": \"store\" " + why);
    }
    s.storePasswordFile = stringField(j, "storePasswordFile", what, s.storePasswordFile);
    s.station = stringField(j, "station", what, s.station);
    if (j.contains("station") && !plainStationName(s.station))
        fault(what, "station", "a name of letters, digits, ., _ and - (at most 64)");
    s.controllerTopics = static_cast<int>(integerField(j, "controllerTopics", what, s.controllerTopics, 1, 10000));
    s.controllerCells = static_cast<int>(integerField(j, "controllerCells", what, s.controllerCells, 1, 10000000));
    if (j.contains("users")) {
        const json& users = j.at("users");
        if (!users.is_array()) fault(what, "users", "a list");
        for (size_t i = 0; i < users.size(); ++i)
            s.users.push_back(parseOperator(users[i], what + " user " + std::to_string(i + 1)));
    }
    parsePlantSettings(j, what, s);
    s.logLevel = stringField(j, "logLevel", what, s.logLevel);
    if (!logLevelNamed(s.logLevel)) fault(what, "logLevel", "\"debug\", \"info\", \"warning\" or \"error\"");
    j.addUnknown(s.unknownKeys);
    return s;
}

TextTable parseTexts(const std::string& text, const std::string& what) {
    json j = parseObject(text, what);
    TextTable t;
    for (auto& [key, perLanguage] : j.items()) {
        if (!perLanguage.is_object())
            throw ProjectError(what + ": \"" + key + "\" must map language codes to texts");
        for (auto& [code, s] : perLanguage.items()) {
            if (!s.is_string())
                throw ProjectError(what + ": \"" + key + "\"." + code + " must be a string");
            t[key][code] = s.get<std::string>();
        }
    }
    return t;
}

std::map<std::string, Variant> parseVariables(const std::string& text, const std::string& what) {
    json j = parseObject(text, what);
    std::map<std::string, Variant> v;
    for (auto& [name, value] : j.items()) {
        if (value.is_boolean()) {
            v[name] = Variant(value.get<bool>());
        } else if (value.is_number_integer() &&
                   !(value.is_number_unsigned() && value.get<unsigned long long>() > 0x7FFFFFFFull) &&
                   value.get<long long>() >= std::numeric_limits<int32_t>::min() &&
                   value.get<long long>() <= std::numeric_limits<int32_t>::max()) {
            v[name] = Variant(static_cast<int32_t>(value.get<long long>()));
        } else if (value.is_number()) {
            v[name] = Variant(value.get<double>());
        } else if (value.is_string()) {
            v[name] = Variant(value.get<std::string>());
        } else {
            throw ProjectError(what + ": \"" + name + "\" must be a number, a string or true/false");
        }
    }
    return v;
}

std::string projectRelative(const fs::path& root, std::string text) {
    const std::string r = root.string();
    if (r.empty() || r == "/") return text;
    auto nameGoesOn = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; };
    for (size_t at = text.find(r); at != std::string::npos; at = text.find(r, at)) {
        const size_t end = at + r.size();
        if (end < text.size() && nameGoesOn(text[end])) {  // "/srv/plant2" is not inside "/srv/plant"
            at = end;
            continue;
        }
        text.replace(at, r.size(), "<project>");
    }
    return text;
}

void projectRelative(const fs::path& root, json& body) {
    if (body.is_string()) {
        body = projectRelative(root, body.get<std::string>());
    } else if (body.is_structured()) {
        for (auto& item : body) projectRelative(root, item);
    }
}

fs::path inProject(const fs::path& root, const std::string& setting) {
    return fs::path(setting).is_absolute() ? fs::path(setting) : root / setting;
}

pgstore::StoreSettings storeSettings(const StationSettings& settings, const fs::path& root) {
    pgstore::StoreSettings s;
    s.uri = settings.store;
    if (!settings.storePasswordFile.empty()) s.passwordFile = inProject(root, settings.storePasswordFile).string();
    s.applicationName = "corvel-hmi " + stationName(settings);
    return s;
}

std::string stationName(const StationSettings& settings) {
    return settings.station.empty() ? pgstore::hostStationName() : settings.station;
}

fs::path storeJournal(const StationSettings& settings, const fs::path& root) {
    return root / settings.ocxName / "audit-journal.sqlite";
}

Project loadProject(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw ProjectError("no project folder " + folder.string());
    Project p;
    p.root = fs::canonical(folder);
    auto file = [&](const char* name, auto parse, auto& target) {
        fs::path f = p.root / "host" / name;
        if (!fs::exists(f, ec)) {
            p.warnings.push_back("no " + f.string() + ": using defaults");
            return;
        }
        target = parse(readFile(f), f.string());
    };
    file("station.json", parseStationSettings, p.settings);
    file("texts.json", parseTexts, p.texts);
    file("variables.json", parseVariables, p.variables);
    return p;
}

}  // namespace corvel::host
