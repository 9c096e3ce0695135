#include "pgstore/settings.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "pgstore/connection.h"

namespace corvel::pgstore {

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string percentEncoded(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    for (std::string p; std::getline(in, p, ',');) parts.push_back(p);
    if (parts.empty()) parts.emplace_back();
    return parts;
}

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// libpq's reading of a connection string; null when it cannot read it.
Options parsed(const std::string& uri) {
    char* error = nullptr;
    Options options(PQconninfoParse(uri.c_str(), &error), &PQconninfoFree);
    if (error) PQfreemem(error);
    return options;
}

}  // namespace

std::string storeProblem(const std::string& store) {
    Options options = parsed(store);
    if (!options) return "cannot be read as a PostgreSQL URI (postgresql://USER@HOST:PORT/DATABASE)";
    for (PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
            return "holds a password: give it in a password file or PGPASSWORD instead";
    return "";
}

bool isPostgres(const std::string& store) {
    if (startsWith(store, "postgresql://") || startsWith(store, "postgres://")) return true;
    // libpq's key=value form, as corvel-audit takes it.
    return store.find('=') != std::string::npos;
}

std::string redactedUri(const std::string& uri) {
    Options options = parsed(uri);
    // Never the text itself: it may hold the password where it could not be read.
    if (!options) return "(a store setting that cannot be read)";
    std::map<std::string, std::string> set;
    for (PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (o->val && *o->val) set[o->keyword] = o->val;
    auto take = [&](const char* key) {
        auto it = set.find(key);
        if (it == set.end()) return std::string();
        std::string v = it->second;
        set.erase(it);
        return v;
    };
    set.erase("password");
    const std::string user = take("user");
    const std::vector<std::string> hosts = split(take("host"));
    const std::vector<std::string> ports = split(take("port"));
    const std::string database = take("dbname");
    std::string out = "postgresql://";
    if (!user.empty()) out += percentEncoded(user) + "@";
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (i) out += ",";
        out += percentEncoded(hosts[i]);
        const std::string& port = ports.size() == 1 ? ports[0] : i < ports.size() ? ports[i] : std::string();
        if (!port.empty()) out += ":" + port;
    }
    if (!database.empty()) out += "/" + percentEncoded(database);
    char separator = '?';
    for (const auto& [key, value] : set) {
        out += separator + key + "=" + percentEncoded(value);
        separator = '&';
    }
    return out;
}

std::string hostStationName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "station";
    return name;
}

std::string readPasswordFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StoreError(StoreError::Kind::Unreachable,
                         "the password file " + path + " cannot be read: " + std::strerror(errno));
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) throw StoreError(StoreError::Kind::Unreachable, "the password file " + path + " is empty");
    return line;
}

}  // namespace corvel::pgstore
