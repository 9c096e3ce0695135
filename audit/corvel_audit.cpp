// corvel-audit: checks, exports and moves a station's audit trail, in its SQLite
// file or on the plant's PostgreSQL store.
//   corvel-audit verify FILE|STORE [--station NAME] [--password-file FILE]
//   corvel-audit export FILE|STORE [--station NAME] [--machine N] [--from T] [--to T] [--password-file FILE]
//   corvel-audit migrate FILE STORE [--station NAME] [--password-file FILE]
// Exit status: 0 fine, 1 the chain does not verify, 2 bad arguments or an unreadable trail.
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "audit/postgres_trail.h"
#include "audit/query.h"
#include "audit/store.h"
#include "pgstore/settings.h"
#include "platform/version.h"

using namespace corvel::audit;
namespace pgstore = corvel::pgstore;

namespace {

void printUsage(std::ostream& out) {
    out << "Usage: corvel-audit verify FILE|STORE [--station NAME] [--password-file FILE]\n"
           "  or:  corvel-audit export FILE|STORE [--station NAME] [--machine N] [--from T] [--to T]\n"
           "                              [--password-file FILE]\n"
           "  or:  corvel-audit migrate FILE STORE [--station NAME] [--password-file FILE]\n"
           "\n"
           "  verify   follows the hash chain of the trail: no row may have been changed;\n"
           "           on a store every station's chain (or the one --station names)\n"
           "  export   writes the rows as CSV to standard output, oldest first\n"
           "  migrate  moves a station's SQLite trail to the store, verified, as the rows of the\n"
           "           station --station names (default: this machine's host name, as a station's\n"
           "           own name is); a file moved before is not moved again\n"
           "FILE is a station's audit.sqlite; STORE a PostgreSQL URI (postgresql://USER@HOST:PORT/DATABASE)\n"
           "or libpq's key=value form; its password comes from --password-file, PGPASSWORD or ~/.pgpass.\n"
           "T is an ISO 8601 time (2026-12-24, 2026-12-24T05:00:00Z, 2026-12-24T06:00+01:00; UTC "
           "without a zone).\n"
           "Exit status: 0 fine, 1 the chain does not verify, 2 bad arguments or an unreadable trail.\n";
}

int usage(const std::string& problem = "") {
    if (!problem.empty()) std::cerr << "corvel-audit: " << problem << "\n";
    printUsage(std::cerr);
    return 2;
}

int unreadable(const std::string& why) {
    std::cerr << "corvel-audit: " << why << "\n";
    return 2;
}

// --NAME VALUE pairs from argv[first] on, of the names allowed; false with the problem.
bool readOptions(int argc, char** argv, int first, const std::set<std::string>& allowed,
                 std::map<std::string, std::string>& out, std::string& problem) {
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || !allowed.count(a.substr(2))) {
            problem = "unknown option '" + a + "'";
            return false;
        }
        if (i + 1 >= argc) {
            problem = "'" + a + "' needs a value";
            return false;
        }
        if (out.count(a.substr(2))) {
            problem = "'" + a + "' is given twice";
            return false;
        }
        out[a.substr(2)] = argv[++i];
    }
    return true;
}

std::string take(std::map<std::string, std::string>& options, const std::string& name, std::string fallback = "") {
    auto it = options.find(name);
    if (it == options.end()) return fallback;
    std::string v = it->second;
    options.erase(it);
    return v;
}

// The store, once its first connection is made; a store that cannot be reached throws
// std::runtime_error with the reason (a tool does not wait for it to come back).
std::shared_ptr<pgstore::Connection> connect(const std::string& uri, const std::string& passwordFile) {
    pgstore::StoreSettings s;
    s.uri = uri;
    s.passwordFile = passwordFile;
    s.applicationName = "corvel-audit";
    s.statementTimeout = std::chrono::minutes(5);
    s.pingInterval = std::chrono::milliseconds(0);
    auto c = std::make_shared<pgstore::Connection>(s);
    const pgstore::StoreState state = c->firstAttempt(s.connectTimeout + std::chrono::seconds(1));
    if (state.status == pgstore::StoreState::Status::Unreachable)
        throw std::runtime_error(c->server() + " cannot be reached: " + state.reason);
    return c;
}

StoreOptions reading() {
    StoreOptions o;
    o.readOnly = true;
    return o;
}

// The trail named on the command line, for reading: a file, or a store (one station's rows or all).
std::unique_ptr<AuditStore> openTrail(const std::string& trail, std::map<std::string, std::string>& options) {
    const std::string passwordFile = take(options, "password-file");
    const std::string station = take(options, "station");
    if (!pgstore::isPostgres(trail)) {
        if (!station.empty() || !passwordFile.empty())
            throw std::invalid_argument("--station and --password-file go with a store, not with a file");
        return std::make_unique<AuditStore>(trail, reading());
    }
    return std::make_unique<AuditStore>(openPostgresReader(connect(trail, passwordFile), station), reading());
}

int verify(const std::string& trail, std::map<std::string, std::string> options) {
    std::unique_ptr<AuditStore> store = openTrail(trail, options);
    const VerifyResult r = store->verify();
    const std::string name = pgstore::isPostgres(trail) ? pgstore::redactedUri(trail) : trail;
    if (!r.ok && r.badRow == 0) return unreadable(r.reason);
    if (!r.ok) {
        std::cout << name << ": " << r.reason << "\n";
        return 1;
    }
    if (!pgstore::isPostgres(trail)) {
        std::cout << name << ": " << r.rows << " rows, the chain is intact";
        if (r.rows > 0) std::cout << "; newest row " << r.lastId << ", hash " << r.lastHash;
        std::cout << "\n";
        return 0;
    }
    std::cout << name << ": " << r.chains.size() << (r.chains.size() == 1 ? " station, " : " stations, ") << r.rows
              << " rows, every chain is intact\n";
    for (const VerifyResult::Chain& c : r.chains)
        std::cout << "  " << c.station << ": " << c.rows << " rows; newest row " << c.lastId << ", hash "
                  << c.lastHash << "\n";
    return 0;
}

int exportCsv(const std::string& trail, std::map<std::string, std::string> options) {
    std::unique_ptr<AuditStore> store = openTrail(trail, options);
    Query q;
    try {
        q = parseQuery(options, true);
    } catch (const QueryError& e) {
        return usage(e.what());
    }
    if (!store->writable()) return unreadable(store->problem());
    // Written as it is read: an export of any size holds one piece of it.
    try {
        bool written = eachCsvChunk(*store, q, 1 << 16, [](std::string chunk) {
            std::cout.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            return static_cast<bool>(std::cout);
        });
        if (!written) return unreadable("the export could not be written");
    } catch (const AuditUnavailable& e) {
        return unreadable(e.what());
    }
    std::cout.flush();
    return std::cout ? 0 : 2;
}

int migrate(const std::string& file, const std::string& store, std::map<std::string, std::string> options) {
    if (!pgstore::isPostgres(store)) return usage("'" + store + "' is not a PostgreSQL store");
    const std::string station = take(options, "station", pgstore::hostStationName());
    auto connection = connect(store, take(options, "password-file"));
    TrailMigration m;
    try {
        m = migrateSqliteTrail(file, *connection, station);
    } catch (const AuditUnavailable& e) {
        return unreadable(e.what());
    }
    const std::string into = connection->server() + " as station " + station;
    if (m.alreadyMoved) {
        std::cout << file << ": moved to " << into << " before; nothing to do\n";
        return 0;
    }
    if (m.rows == 0) {
        std::cout << file << ": no rows; nothing to move\n";
        return 0;
    }
    std::cout << file << ": " << m.rows << " rows moved to " << into << " (ids " << m.firstId << " to " << m.lastId
              << ")\n";
    if (!m.verified.ok) {
        std::cout << connection->server() << ": " << m.verified.reason << "\n";
        return m.verified.badRow ? 1 : 2;
    }
    std::cout << connection->server() << ": station " << station << ", " << m.verified.rows
              << " rows, the chain is intact; newest row " << m.verified.lastId << ", hash " << m.verified.lastHash
              << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "corvel-audit " << corvel::version << "\n";
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(std::cout);
        return 0;
    }
    if (argc < 3) return usage();
    const std::string command = argv[1];
    std::map<std::string, std::string> options;
    std::string problem;
    try {
        if (command == "verify") {
            if (!readOptions(argc, argv, 3, {"station", "password-file"}, options, problem)) return usage(problem);
            return verify(argv[2], options);
        }
        if (command == "export") {
            if (!readOptions(argc, argv, 3, {"station", "password-file", "machine", "from", "to"}, options, problem))
                return usage(problem);
            return exportCsv(argv[2], options);
        }
        if (command == "migrate" && argc >= 4) {
            if (!readOptions(argc, argv, 4, {"station", "password-file"}, options, problem)) return usage(problem);
            return migrate(argv[2], argv[3], options);
        }
    } catch (const std::invalid_argument& e) {
        return usage(e.what());
    } catch (const std::runtime_error& e) {
        return unreadable(e.what());
    }
    return usage();
}
