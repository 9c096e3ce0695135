#include "tests/support/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* folderPrefix = "corvel-server-";
constexpr auto startPatience = 60s;  // a cluster on a busy machine with 2 cores
constexpr auto stopPatience = 30s;
constexpr int portAttempts = 5;      // another process may take the free port first

// The account a server runs as when we are root (servers refuse to, or drop to it).
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<Account> serverAccount(const char* name) {
    if (::geteuid() != 0) return std::nullopt;
    struct passwd* pw = ::getpwnam(name);
    if (!pw) throw std::runtime_error(std::string("running as root, but there is no user '") + name + "' to run the server as");
    return Account{pw->pw_uid, pw->pw_gid};
}

void ownBy(const fs::path& path, const std::optional<Account>& who) {
    if (!who) return;
    if (::chown(path.c_str(), who->uid, who->gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to the server's user: " + std::strerror(errno));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Folders of test processes that no longer run: they were killed before they could
// remove them (their servers stopped with them).
void sweepLeftovers() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(folderPrefix, 0) != 0) continue;
        const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + std::strlen(folderPrefix)));
        if (owner > 0 && owner != ::getpid() && !alive(owner)) fs::remove_all(entry.path(), ec);
    }
}

// A program of the server's, as a child of this thread: as the account when given,
// standard output and error to `output`, and `deathSignal` when this thread ends.
struct Launch {
    std::vector<std::string> argv;
    std::optional<Account> as;
    fs::path output;
    int deathSignal = 0;
};

pid_t spawn(const Launch& l) {
    std::vector<std::string> args = l.argv;  // built before the fork: the child only execs
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(l.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot open " + l.output.string());
    if (l.as && ::fchown(out, l.as->uid, l.as->gid) != 0) {
        ::close(out);
        throw std::runtime_error("cannot give " + l.output.string() + " to the server's user");
    }
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (l.as && (::setgroups(1, &l.as->gid) != 0 || ::setgid(l.as->gid) != 0 || ::setuid(l.as->uid) != 0))
            ::_exit(126);
        // After the change of user, which clears it.
        if (l.deathSignal && (::prctl(PR_SET_PDEATHSIG, l.deathSignal) != 0 || ::getppid() != parent))
            ::_exit(126);
        // Nothing of this process's signal handling: a blocked or ignored signal stays so across exec.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(s, SIG_DFL);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::close_range(3, ~0U, 0);  // no socket or pipe of the test held open by the server
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(devNull);
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    return pid;
}

// The exit status, or -1 when it did not end in time (it is killed then).
int waitFor(pid_t pid, std::chrono::steady_clock::duration patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(5ms);
    }
}

bool ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Asks politely, then less so.
void stopProcess(pid_t pid, int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    if (waitFor(pid, stopPatience) >= 0) return;
    ::kill(pid, SIGKILL);
    waitFor(pid, stopPatience);
}

int run(const Launch& l) {
    const pid_t pid = spawn(l);
    const int status = waitFor(pid, startPatience);
    if (status < 0) stopProcess(pid, SIGKILL);
    return status;
}

// The newest installed PostgreSQL's programs (Debian keeps them per version).
fs::path postgresProgram(const std::string& name) {
    glob_t found{};
    std::vector<fs::path> dirs;
    if (::glob("/usr/lib/postgresql/*/bin", 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i) dirs.emplace_back(found.gl_pathv[i]);
    ::globfree(&found);
    std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
        return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
    });
    for (auto d = dirs.rbegin(); d != dirs.rend(); ++d)
        if (fs::exists(*d / name)) return *d / name;
    throw std::runtime_error("PostgreSQL's " + name + " is not installed (Debian package postgresql)");
}

// A program on PATH, or in the folders of system programs that a user's PATH may lack.
fs::path program(const std::string& name) {
    std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    path += ":/usr/sbin:/usr/bin:/sbin:/bin";
    std::stringstream dirs(path);
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && ::access((fs::path(d) / name).c_str(), X_OK) == 0) return fs::path(d) / name;
    throw std::runtime_error(name + " is not installed");
}

// Waits until ready() while the server runs; false when it ended first.
bool waitUntilReady(pid_t pid, const std::function<bool()>& ready) {
    const auto until = std::chrono::steady_clock::now() + startPatience;
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        if (ended(pid)) return false;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A server being started: on a free port, or again on the one it had (port != 0).
struct Start {
    const char* what;
    const char* portTaken;  // what its log says when another process took the port first
    int& port;
    pid_t& pid;
    const fs::path& log;
    std::function<void()> launch;            // starts it on `port`, setting `pid`
    std::function<bool(size_t)> ready;       // it accepts clients (given the log's size before)
};

void startOnFreePort(const Start& s) {
    const bool again = s.port != 0;
    for (int attempt = 0; attempt < portAttempts; ++attempt) {
        if (!again) s.port = freePort();
        const auto logBefore = readFile(s.log).size();
        s.launch();
        if (waitUntilReady(s.pid, [&] { return s.ready(logBefore); })) return;
        const std::string tail = readFile(s.log).substr(logBefore);
        stopProcess(s.pid, SIGKILL);
        s.pid = -1;
        if (again || tail.find(s.portTaken) == std::string::npos)
            throw std::runtime_error(std::string("the test ") + s.what + " did not start:\n" + tail);
    }
    throw std::runtime_error(std::string("the test ") + s.what + " found no free port");
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

Connection superuserConnection(const fs::path& sockets, int port, const std::string& database) {
    const char* keys[] = {"host", "port", "user", "dbname", nullptr};
    const std::string portText = std::to_string(port);
    const char* values[] = {sockets.c_str(), portText.c_str(), PostgresServer::superuser, database.c_str(), nullptr};
    Connection c(PQconnectdbParams(keys, values, 0), &PQfinish);
    if (!c || PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot connect to the test server: " +
                                 std::string(c ? PQerrorMessage(c.get()) : "out of memory"));
    return c;
}

void executeOn(PGconn* c, const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c, sql.c_str()), &PQclear);
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("the test server refused '" + sql + "': " + PQerrorMessage(c));
}

std::string identifier(PGconn* c, const std::string& name) {
    std::unique_ptr<char, decltype(&PQfreemem)> q(PQescapeIdentifier(c, name.data(), name.size()), &PQfreemem);
    if (!q) throw std::runtime_error(PQerrorMessage(c));
    return q.get();
}

}  // namespace

std::string uniqueName(const std::string& hint) {
    static std::atomic<int> counter{0};
    std::string out;
    for (char ch : hint) {
        const unsigned char u = static_cast<unsigned char>(ch);
        out += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
    }
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "t" + out;
    out = out.substr(0, 40);
    return out + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        ::close(s);
        throw std::runtime_error("no free port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

ServerFolder::ServerFolder(const char* serverUser) {
    sweepLeftovers();
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        fs::path p = fs::temp_directory_path() /
                     (folderPrefix + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000));
        if (fs::create_directory(p)) path_ = p;
    }
    if (path_.empty()) throw std::runtime_error("no folder for a test server could be made");
    try {
        ownBy(path_, serverAccount(serverUser));
    } catch (...) {
        fs::remove_all(path_);
        throw;
    }
}

ServerFolder::~ServerFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// --- PostgreSQL --------------------------------------------------------------

PostgresServer::PostgresServer(PostgresOptions options) : options_(options) {
    const auto account = serverAccount("postgres");
    fs::create_directory(sockets_);
    ownBy(sockets_, account);
    const fs::path initdbLog = folder_.path() / "initdb.log";
    const int status = run({{postgresProgram("initdb").string(), "-D", data_.string(), "-A", "trust", "-U", superuser,
                             "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                            account,
                            initdbLog});
    if (status != 0) throw std::runtime_error("initdb failed:\n" + readFile(initdbLog));
    // The superuser is trusted; every other role shows its password, as a plant's would.
    writeFile(data_ / "pg_hba.conf",
              "local all all trust\n"
              "host all " + std::string(superuser) + " 127.0.0.1/32 trust\n"
              "host all all 127.0.0.1/32 scram-sha-256\n");
    ownBy(data_ / "pg_hba.conf", account);
    start();
}

PostgresServer::~PostgresServer() { stop(); }

void PostgresServer::launch() {
    std::vector<std::string> argv = {postgresProgram("postgres").string(),
                                     "-D", data_.string(),
                                     "-p", std::to_string(port_),
                                     "-k", sockets_.string(),
                                     "-c", "listen_addresses=127.0.0.1",
                                     "-c", "shared_buffers=16MB",
                                     "-c", "max_connections=60",
                                     "-c", "logging_collector=off"};
    if (!options_.durable)
        for (const char* setting : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"})
            argv.insert(argv.end(), {"-c", setting});
    // SIGQUIT: the immediate shutdown, when the test process is gone.
    pid_ = spawn({argv, serverAccount("postgres"), logFile_, SIGQUIT});
}

void PostgresServer::start() {
    if (running()) return;
    // The postmaster.pid file's last line says "ready" once connections are accepted.
    const fs::path pidFile = data_ / "postmaster.pid";
    startOnFreePort({"PostgreSQL", "could not bind", port_, pid_, logFile_, [this] { launch(); },
                     [&](size_t) { return readFile(pidFile).find("\nready") != std::string::npos; }});
}

void PostgresServer::stop() {
    if (!running()) return;
    stopProcess(pid_, SIGINT);  // the fast shutdown: clients are cut off
    pid_ = -1;
}

std::string PostgresServer::uri(const std::string& database, const std::string& user) const {
    return "postgresql://" + (user.empty() ? std::string(superuser) : user) + "@127.0.0.1:" +
           std::to_string(port_) + "/" + database;
}

std::string PostgresServer::log() const { return readFile(logFile_); }

void PostgresServer::execute(const std::string& database, const std::string& sql) {
    Connection c = superuserConnection(sockets_, port_, database);
    executeOn(c.get(), sql);
}

std::string PostgresServer::createDatabase(const std::string& hint) {
    const std::string name = uniqueName(hint);
    Connection c = superuserConnection(sockets_, port_, "postgres");
    executeOn(c.get(), "CREATE DATABASE " + identifier(c.get(), name));
    return name;
}

void PostgresServer::createRole(const std::string& name, const std::string& password, const std::string& database) {
    Connection c = superuserConnection(sockets_, port_, "postgres");
    // The server gets the verifier, never the password itself.
    std::unique_ptr<char, decltype(&PQfreemem)> verifier(
        PQencryptPasswordConn(c.get(), password.c_str(), name.c_str(), "scram-sha-256"), &PQfreemem);
    if (!verifier) throw std::runtime_error(PQerrorMessage(c.get()));
    std::unique_ptr<char, decltype(&PQfreemem)> literal(
        PQescapeLiteral(c.get(), verifier.get(), std::strlen(verifier.get())), &PQfreemem);
    const std::string role = identifier(c.get(), name);
    executeOn(c.get(), "CREATE ROLE " + role + " LOGIN PASSWORD " + literal.get());
    executeOn(c.get(), "GRANT CONNECT, CREATE ON DATABASE " + identifier(c.get(), database) + " TO " + role);
}

PostgresServer& sharedPostgres() {
    static PostgresServer server;
    return server;
}

// --- mosquitto ---------------------------------------------------------------

MosquittoBroker::MosquittoBroker(BrokerOptions options) : options_(std::move(options)) {
    const auto account = serverAccount("mosquitto");
    const fs::path& folder = folder_.path();
    if (options_.user) {
        const fs::path passwords = folder / "passwords";
        const int status = run({{program("mosquitto_passwd").string(), "-b", "-c", passwords.string(), *options_.user,
                                 options_.password.value_or("")},
                                std::nullopt,
                                folder / "passwd.log"});
        if (status != 0) throw std::runtime_error("mosquitto_passwd failed: " + readFile(folder / "passwd.log"));
        ::chmod(passwords.c_str(), 0600);
        ownBy(passwords, account);
    }
    if (options_.certificateFile) {
        fs::copy_file(*options_.certificateFile, folder / "server.crt");
        fs::copy_file(*options_.keyFile, folder / "server.key");
        ::chmod((folder / "server.key").c_str(), 0600);
        ownBy(folder / "server.crt", account);
        ownBy(folder / "server.key", account);
    }
    start();
}

MosquittoBroker::~MosquittoBroker() { stop(); }

void MosquittoBroker::launch() {
    std::string config = "listener " + std::to_string(port_) + " 127.0.0.1\n";
    if (options_.user) {
        config += "allow_anonymous false\npassword_file " + (folder_.path() / "passwords").string() + "\n";
    } else {
        config += "allow_anonymous true\n";
    }
    if (options_.certificateFile)
        config += "certfile " + (folder_.path() / "server.crt").string() + "\nkeyfile " + (folder_.path() / "server.key").string() + "\n";
    config += "persistence false\nlog_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
              "log_type information\nconnection_messages true\n";
    writeFile(config_, config);
    const auto account = serverAccount("mosquitto");
    ownBy(config_, account);
    pid_ = spawn({{program("mosquitto").string(), "-c", config_.string()}, account, logFile_, SIGTERM});
}

void MosquittoBroker::start() {
    if (running()) return;
    startOnFreePort({"mosquitto", "Address already in use", port_, pid_, logFile_, [this] { launch(); },
                     [&](size_t logBefore) { return readFile(logFile_).find(" running", logBefore) != std::string::npos; }});
}

void MosquittoBroker::stop() {
    if (!running()) return;
    stopProcess(pid_, SIGTERM);
    pid_ = -1;
}

std::string MosquittoBroker::url() const {
    return std::string(options_.certificateFile ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
}

std::string MosquittoBroker::log() const { return readFile(logFile_); }

MosquittoBroker& sharedBroker() {
    static MosquittoBroker broker;
    return broker;
}

// --- certificates ------------------------------------------------------------

Certificates makeCertificates(const fs::path& folder) {
    // Our own openssl configuration, so that no system default adds or clashes.
    writeFile(folder / "openssl.cnf",
              "[req]\ndistinguished_name = dn\nx509_extensions = ca\nprompt = no\n[dn]\n"
              "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier = hash\n"
              "[server]\nbasicConstraints = CA:FALSE\nsubjectAltName = DNS:localhost,IP:127.0.0.1\n"
              "extendedKeyUsage = serverAuth\nkeyUsage = critical,digitalSignature\n");
    const std::string openssl = program("openssl").string();
    const std::string cnf = (folder / "openssl.cnf").string();
    auto file = [&](const char* name) { return (folder / name).string(); };
    auto step = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), openssl);
        if (run({argv, std::nullopt, folder / "openssl.log"}) != 0)
            throw std::runtime_error("openssl failed: " + readFile(folder / "openssl.log"));
    };
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto authority = [&](const char* key, const char* cert, const char* name) {
        std::vector<std::string> argv = {"req", "-x509", "-config", cnf, "-days", "2", "-subj", name,
                                         "-keyout", file(key), "-out", file(cert)};
        argv.insert(argv.end(), newKey.begin(), newKey.end());
        step(argv);
    };
    authority("ca.key", "ca.crt", "/CN=corvel test authority");
    authority("other-ca.key", "other-ca.crt", "/CN=another authority");
    std::vector<std::string> request = {"req", "-new", "-config", cnf, "-subj", "/CN=localhost",
                                        "-keyout", file("server.key"), "-out", file("server.csr")};
    request.insert(request.end(), newKey.begin(), newKey.end());
    step(request);
    step({"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.crt"), "-CAkey", file("ca.key"),
          "-set_serial", "2", "-days", "2", "-extfile", cnf, "-extensions", "server", "-out", file("server.crt")});
    return {file("ca.crt"), file("server.crt"), file("server.key"), file("other-ca.crt")};
}

}  // namespace corvel::testing
