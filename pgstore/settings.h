// Where a station's shared store is and how it talks to it: the `store` setting
// (a PostgreSQL URI such as postgresql://corvel@db.example:5432/plant), the
// password's file, and the times that keep a slow or lost server from holding
// anything up.
#pragma once

#include <chrono>
#include <string>

namespace corvel::pgstore {

struct StoreSettings {
    // A PostgreSQL URI (postgresql://USER@HOST:PORT/DATABASE?sslmode=…) or libpq's
    // "key=value" form. It may name no password: that comes from passwordFile, or
    // as libpq finds it (PGPASSWORD in the environment, ~/.pgpass).
    std::string uri;
    // A file whose first line is the password ("" for none).
    std::string passwordFile;
    // How the station is named in the server's list of sessions.
    std::string applicationName = "corvel";

    // One connection attempt: TCP, TLS and the login.
    std::chrono::milliseconds connectTimeout{5000};
    // The server ends a statement that runs longer (statement_timeout).
    std::chrono::milliseconds statementTimeout{5000};
    // TCP keepalives: a peer that went away without a word shows after
    // idle + interval × count.
    std::chrono::seconds keepaliveIdle{10};
    std::chrono::seconds keepaliveInterval{5};
    int keepaliveCount = 3;
    // After a failed attempt the next one waits retryMin, doubling up to retryMax;
    // a job that needs the server brings the next attempt forward to retryMin.
    std::chrono::milliseconds retryMin{250};
    std::chrono::milliseconds retryMax{10000};
    // An idle connection is checked this often with a trivial statement, so that a
    // server that hangs shows in the state before the next job needs it (0: never).
    std::chrono::milliseconds pingInterval{5000};
    // A statement still running at its job's deadline is cancelled; when it has not
    // ended this long after, the connection is dropped and made anew.
    std::chrono::milliseconds cancelGrace{1000};
};

// True when a `store` setting names a PostgreSQL server rather than the embedded
// SQLite default ("sqlite" or empty).
bool isPostgres(const std::string& store);

// Why a PostgreSQL `store` setting cannot be used, "" when it can: libpq cannot
// read it, or it holds a password (that belongs in a file or the environment, not
// in a settings file). Never quotes the setting.
std::string storeProblem(const std::string& store);

// The URI without its password, for logs and health: "postgresql://corvel@db.example:5432/plant".
std::string redactedUri(const std::string& uri);

// A station's name when its settings give none: this machine's host name.
std::string hostStationName();

// The first line of a password file; throws StoreError (unreachable) naming the
// file, never its content, when it cannot be read.
std::string readPasswordFile(const std::string& path);

}  // namespace corvel::pgstore
