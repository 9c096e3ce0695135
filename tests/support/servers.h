// PostgreSQL and mosquitto servers of a test's own, from Debian's packages: each
// in a scratch folder, on a free 127.0.0.1 port, stopped when the object ends.
//
// The server is a child of the thread that made it, with a parent-death signal,
// so it stops also when the test process dies first (a crash, SIGKILL): make it on
// the thread that lives longest, the test's main thread. As root the servers run
// as Debian's users of theirs (postgres, mosquitto), their folders owned by them.
// Folders left by a process that was killed are removed by the next server made.
//
// Starting a PostgreSQL cluster takes about a second: a test program shares one
// (sharedPostgres()), and each test takes a database of its own (createDatabase).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace corvel::testing {

// A name no other test of this machine uses now: hint, the process id and a
// counter, in lower-case letters, digits and '_' (a database, a topic level).
std::string uniqueName(const std::string& hint);

// A server's scratch folder, owned by the user the server runs as, removed with
// its contents when it ends.
class ServerFolder {
public:
    explicit ServerFolder(const char* serverUser);
    ~ServerFolder();
    ServerFolder(const ServerFolder&) = delete;
    ServerFolder& operator=(const ServerFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct PostgresOptions {
    // fsync and synchronous commit as a production server keeps them (benchmarks);
    // off by default: a scratch cluster need not outlive a power cut.
    bool durable = false;
};

class PostgresServer {
public:
    // initdb and start; throws std::runtime_error with the server's log when it cannot.
    explicit PostgresServer(PostgresOptions options = {});
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    int port() const { return port_; }
    // The superuser, trusted over the socket and over TCP; every other role logs in
    // over TCP with its password (scram-sha-256).
    static constexpr const char* superuser = "corvel_test";
    // postgresql://USER@127.0.0.1:PORT/DATABASE (the superuser when user is empty).
    std::string uri(const std::string& database, const std::string& user = {}) const;
    // A new empty database named uniqueName(hint); its name.
    std::string createDatabase(const std::string& hint);
    // A role that may log in with this password and create in the database.
    void createRole(const std::string& name, const std::string& password, const std::string& database);
    // Runs SQL (several statements allowed) as the superuser; throws with the server's message.
    void execute(const std::string& database, const std::string& sql);

    // Fast shutdown, and a start again on the same port (the data stays).
    void stop();
    void start();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string log() const;

private:
    void launch();
    ServerFolder folder_{"postgres"};
    const std::filesystem::path data_ = folder_.path() / "data", sockets_ = folder_.path() / "sockets",
                                logFile_ = folder_.path() / "server.log";
    PostgresOptions options_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The PostgreSQL server of this test program, started at the first call.
PostgresServer& sharedPostgres();

struct BrokerOptions {
    // Anonymous clients refused; this user logs in with this password.
    std::optional<std::string> user, password;
    // mqtts: the broker's certificate and key (see makeCertificates).
    std::optional<std::string> certificateFile, keyFile;
};

class MosquittoBroker {
public:
    explicit MosquittoBroker(BrokerOptions options = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    int port() const { return port_; }
    // mqtt://127.0.0.1:PORT, or mqtts:// with TLS.
    std::string url() const;
    void stop();
    void start();  // again, on the same port; retained messages are gone (no persistence)
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string log() const;

private:
    void launch();
    ServerFolder folder_{"mosquitto"};
    const std::filesystem::path config_ = folder_.path() / "mosquitto.conf", logFile_ = folder_.path() / "broker.log";
    BrokerOptions options_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The anonymous broker of this test program, started at the first call.
MosquittoBroker& sharedBroker();

// A certificate authority and a server certificate it signed, for localhost and
// 127.0.0.1, made by openssl in folder; a second, unrelated CA for clients that
// must not trust the server.
struct Certificates {
    std::string caFile, certificateFile, keyFile, otherCaFile;
};
Certificates makeCertificates(const std::filesystem::path& folder);

// A free TCP port on 127.0.0.1 now (another process may take it before it is used).
int freePort();

}  // namespace corvel::testing
