// corvel-audit: checks and exports a station's audit trail.
//   corvel-audit verify FILE
//   corvel-audit export FILE [--machine N] [--from T] [--to T]
// Exit status: 0 fine, 1 the chain does not verify, 2 bad arguments or an unreadable file.
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "audit/query.h"
#include "audit/store.h"
#include "platform/version.h"

using namespace corvel::audit;

namespace {

void printUsage(std::ostream& out) {
    out << "Usage: corvel-audit verify FILE\n"
           "  or:  corvel-audit export FILE [--machine N] [--from T] [--to T]\n"
           "\n"
           "  verify   follows the hash chain of the trail: no row may have been changed\n"
           "  export   writes the rows as CSV to standard output, oldest first\n"
           "T is an ISO 8601 time (2026-12-24, 2026-12-24T05:00:00Z, 2026-12-24T06:00+01:00; UTC "
           "without a zone).\n"
           "Exit status: 0 fine, 1 the chain does not verify, 2 bad arguments or an unreadable file.\n";
}

int usage(const std::string& problem = "") {
    if (!problem.empty()) std::cerr << "corvel-audit: " << problem << "\n";
    printUsage(std::cerr);
    return 2;
}

int verify(const std::string& file) {
    VerifyResult r = verifyFile(file);
    if (r.ok) {
        std::cout << file << ": " << r.rows << " rows, the chain is intact";
        if (r.rows > 0) std::cout << "; newest row " << r.lastId << ", hash " << r.lastHash;
        std::cout << "\n";
        return 0;
    }
    if (r.badRow == 0) {
        std::cerr << "corvel-audit: " << r.reason << "\n";
        return 2;
    }
    std::cout << file << ": " << r.reason << "\n";
    return 1;
}

int exportCsv(const std::string& file, int argc, char** argv) {
    std::map<std::string, std::string> params;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a != "--machine" && a != "--from" && a != "--to") return usage("unknown option '" + a + "'");
        if (i + 1 >= argc) return usage("'" + a + "' needs a value");
        if (params.count(a.substr(2))) return usage("'" + a + "' is given twice");
        params[a.substr(2)] = argv[++i];
    }
    Query q;
    try {
        q = parseQuery(params, true);
    } catch (const QueryError& e) {
        return usage(e.what());
    }
    StoreOptions o;
    o.readOnly = true;
    AuditStore store(file, o);
    if (!store.writable()) {
        std::cerr << "corvel-audit: " << store.problem() << "\n";
        return 2;
    }
    // Written as it is read: an export of any size holds one piece of it.
    try {
        bool written = eachCsvChunk(store, q, 1 << 16, [](std::string chunk) {
            std::cout.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            return static_cast<bool>(std::cout);
        });
        if (!written) {
            std::cerr << "corvel-audit: the export could not be written\n";
            return 2;
        }
    } catch (const AuditUnavailable& e) {
        std::cerr << "corvel-audit: " << e.what() << "\n";
        return 2;
    }
    std::cout.flush();
    return std::cout ? 0 : 2;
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
    std::string command = argv[1];
    if (command == "verify" && argc == 3) return verify(argv[2]);
    if (command == "export") return exportCsv(argv[2], argc, argv);
    return usage();
}
