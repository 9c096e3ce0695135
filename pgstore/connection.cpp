#include "pgstore/connection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <random>
#include <thread>

namespace corvel::pgstore {

namespace {

using Kind = StoreError::Kind;
using std::chrono::milliseconds;

std::string millisText(SteadyClock::duration d) {
    return std::to_string(std::chrono::round<milliseconds>(d).count()) + " ms";
}

// libpq's messages end in a newline and may run over several lines: the first one.
std::string firstLine(const char* message) {
    std::string s = message ? message : "";
    s = s.substr(0, s.find('\n'));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s.empty() ? "the server did not say why" : s;
}

void ignoreNotice(void*, const char*) {}

}  // namespace

// --- Rows ------------------------------------------------------------------------

int Rows::size() const { return result_ ? PQntuples(result_.get()) : 0; }
int Rows::columns() const { return result_ ? PQnfields(result_.get()) : 0; }

std::optional<std::string> Rows::text(int row, int column) const {
    if (!result_ || row < 0 || row >= size() || column < 0 || column >= columns() ||
        PQgetisnull(result_.get(), row, column))
        return std::nullopt;
    return std::string(PQgetvalue(result_.get(), row, column),
                       static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

std::optional<int64_t> Rows::number(int row, int column) const {
    auto t = text(row, column);
    if (!t) return std::nullopt;
    size_t used = 0;
    int64_t n = 0;
    try {
        n = std::stoll(*t, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != t->size()) throw StoreError(Kind::Refused, "'" + *t + "' is not a whole number");
    return n;
}

int64_t Rows::affected() const {
    const char* n = result_ ? PQcmdTuples(result_.get()) : "";
    return *n ? std::atoll(n) : 0;
}

// --- the worker's side -------------------------------------------------------------

namespace detail {

// A statement's cancel request, on a thread of its own: against a server that
// hangs it may never return, and then it is left to end with the process.
class Canceller {
public:
    explicit Canceller(PGconn* conn) {
        PGcancel* c = PQgetCancel(conn);
        if (!c) return;
        std::shared_ptr<PGcancel> request(c, PQfreeCancel);
        auto finished = finished_;
        thread_ = std::thread([request, finished] {
            char error[256];
            PQcancel(request.get(), error, sizeof error);
            *finished = true;
        });
    }
    ~Canceller() {
        if (!thread_.joinable()) return;
        if (*finished_)
            thread_.join();
        else
            thread_.detach();  // it holds only its own request
    }
    bool finished() const { return !thread_.joinable() || *finished_; }

private:
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

// A statement of the worker's own (the connection's set-up, a rollback, a ping),
// with a deadline like a job's and no reply.
class Chore : public Job {
public:
    using Job::Job;
    void run(Session&) override {}
    bool fail(const StoreError&) override { return true; }
};

// The worker: its thread, the queue, the connection and the state.
class Link {
public:
    explicit Link(StoreSettings settings);
    ~Link();

    void enqueue(std::unique_ptr<Job> job);
    StoreState state() const;
    const std::string& server() const { return server_; }

    // For Session, on the worker thread.
    Rows exec(Job& job, const std::string& sql, const std::vector<Param>& params);
    void script(Job& job, const std::string& sql);

private:
    using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;
    enum Want { Read = POLLIN, Write = POLLOUT };
    enum class Woken { Ready, Deadline, Stop };

    void run();
    bool connect();
    void drop(const std::string& reason);
    void idle(Deadline until);
    void runJob(Job& job);
    void ping();
    std::unique_ptr<Job> nextJob();
    void expireQueued();
    Deadline earliestQueued() const;
    Woken wait(int events, Deadline until, bool jobWakes = false);
    void send(Job& job, bool sent);
    Result collect(Job& job);
    void waitForAnswer(Job& job);
    void setStatus(StoreState::Status status, std::string reason);
    void noteSlow(std::string reason);
    [[noreturn]] void lost(const std::string& reason);

    const StoreSettings settings_;
    const std::string server_;

    // The worker's own.
    PGconn* conn_ = nullptr;
    std::map<std::string, std::string> prepared_;  // SQL -> statement name, for this connection
    std::vector<std::unique_ptr<Canceller>> cancellers_;
    milliseconds retryDelay_;                    // the next failed attempt's wait
    SteadyClock::duration waitBeforeAttempt_{};  // after the last failed attempt
    SteadyClock::time_point lastAttempt_{};
    SteadyClock::time_point lastExchange_{};
    bool everConnected_ = false;
    std::minstd_rand random_{std::random_device{}()};

    int wake_ = -1;  // eventfd: a job was queued, or stop
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;  // held for the queue and the state only, never during I/O
    std::deque<std::unique_ptr<Job>> queue_;
    StoreState state_;
    std::thread thread_;
};

Link::Link(StoreSettings settings)
    : settings_(std::move(settings)), server_(redactedUri(settings_.uri)), retryDelay_(settings_.retryMin) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state_.server = server_;
    state_.since = std::chrono::system_clock::now();
    thread_ = std::thread([this] { run(); });
}

Link::~Link() {
    {
        std::lock_guard lock(mutex_);  // so that no job is queued after the worker's last look
        stopping_ = true;
    }
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    if (conn_) PQfinish(conn_);
    ::close(wake_);
}

void Link::enqueue(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) queue_.push_back(std::move(job));
    }
    if (job) job->fail(StoreError(Kind::Stopped, "the store's connection was ended"));
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

StoreState Link::state() const {
    std::lock_guard lock(mutex_);
    StoreState s = state_;
    s.queued = queue_.size();
    return s;
}

void Link::setStatus(StoreState::Status status, std::string reason) {
    std::lock_guard lock(mutex_);
    if (state_.status != status) state_.since = std::chrono::system_clock::now();
    state_.status = status;
    state_.reason = std::move(reason);
}

void Link::noteSlow(std::string reason) {
    std::lock_guard lock(mutex_);
    state_.reason = std::move(reason);
}

// --- waiting -----------------------------------------------------------------

Deadline Link::earliestQueued() const {
    std::lock_guard lock(mutex_);
    Deadline d = Deadline::max();
    for (const auto& job : queue_) d = std::min(d, job->deadline);
    return d;
}

void Link::expireQueued() {
    const auto now = SteadyClock::now();
    std::vector<std::unique_ptr<Job>> late;
    StoreState::Status status;
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->deadline <= now) {
                late.push_back(std::move(*it));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        status = state_.status;
        reason = state_.reason;
    }
    for (auto& job : late) {
        if (status == StoreState::Status::Connected)
            job->fail(StoreError(Kind::Timeout, "not started within " + millisText(job->deadline - job->posted) +
                                                    ": the store was busy"));
        else
            job->fail(StoreError(Kind::Unreachable, reason.empty() ? "not connected yet" : reason));
    }
}

// Waits for the connection's socket (events, or none) until `until`, failing
// queued jobs whose deadline comes meanwhile; a new job ends the wait when
// nothing is asked of the socket, or jobWakes.
Link::Woken Link::wait(int events, Deadline until, bool jobWakes) {
    for (;;) {
        expireQueued();
        if (stopping_) return Woken::Stop;
        const auto now = SteadyClock::now();
        if (now >= until) return Woken::Deadline;
        const Deadline next = std::min(until, earliestQueued());
        const auto timeout = std::chrono::ceil<milliseconds>(std::max(next - now, SteadyClock::duration::zero()));
        pollfd fds[2] = {{wake_, POLLIN, 0}, {conn_ && events ? PQsocket(conn_) : -1, static_cast<short>(events), 0}};
        const int n = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(timeout.count(), 60'000)));
        if (n < 0 && errno != EINTR) return Woken::Stop;
        if (fds[0].revents) {
            uint64_t count;
            (void)!::read(wake_, &count, sizeof count);
            if (stopping_) return Woken::Stop;
            if (!events || jobWakes) return Woken::Ready;
        }
        if (fds[1].revents) return Woken::Ready;
    }
}

// --- the worker's loop ---------------------------------------------------------

void Link::run() {
    while (!stopping_) {
        if (!conn_) {
            const auto now = SteadyClock::now();
            Deadline next = lastAttempt_ + waitBeforeAttempt_;
            if (earliestQueued() != Deadline::max()) next = std::min(next, lastAttempt_ + settings_.retryMin);
            if (lastAttempt_ != SteadyClock::time_point{} && now < next) {
                wait(0, next);
                continue;
            }
            lastAttempt_ = now;
            if (!connect()) {
                // Doubling, with a little spread, so that many stations do not all come back at once.
                std::uniform_int_distribution<int64_t> spread(0, retryDelay_.count() / 5);
                waitBeforeAttempt_ = retryDelay_ + milliseconds(spread(random_));
                retryDelay_ = std::min(settings_.retryMax, retryDelay_ * 2);
                continue;
            }
            retryDelay_ = settings_.retryMin;
            waitBeforeAttempt_ = settings_.retryMin;
        }
        if (auto job = nextJob()) {
            runJob(*job);
            continue;
        }
        const Deadline pingDue = settings_.pingInterval.count() > 0 ? lastExchange_ + settings_.pingInterval
                                                                    : Deadline::max();
        if (SteadyClock::now() >= pingDue) {
            ping();
            continue;
        }
        idle(pingDue);
    }
    std::deque<std::unique_ptr<Job>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(queue_);
    }
    const StoreError stopped(Kind::Stopped, "the store's connection was ended");
    for (auto& job : left) job->fail(stopped);
}

std::unique_ptr<Job> Link::nextJob() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return nullptr;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    return job;
}

// An idle connection: watched for the server closing it until `until`.
void Link::idle(Deadline until) {
    if (wait(Read, until, true) != Woken::Ready || stopping_) return;
    pollfd p{PQsocket(conn_), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;  // woken for a job
    if (!PQconsumeInput(conn_) || PQstatus(conn_) == CONNECTION_BAD) {
        drop(firstLine(PQerrorMessage(conn_)));
        return;
    }
    while (!PQisBusy(conn_)) {
        Result r(PQgetResult(conn_), &PQclear);  // a message the server sent by itself
        if (!r) break;
    }
}

bool Link::connect() {
    std::string password;
    try {
        if (!settings_.passwordFile.empty()) password = readPasswordFile(settings_.passwordFile);
    } catch (const StoreError& e) {
        setStatus(StoreState::Status::Unreachable, e.what());
        return false;
    }
    auto seconds = [](auto d) { return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()); };
    // Ours first, so that the URI may override them; the password file's last, so that it wins.
    std::vector<std::pair<std::string, std::string>> params = {
        {"application_name", settings_.applicationName},
        {"keepalives", "1"},
        {"keepalives_idle", seconds(settings_.keepaliveIdle)},
        {"keepalives_interval", seconds(settings_.keepaliveInterval)},
        {"keepalives_count", std::to_string(settings_.keepaliveCount)},
        {"dbname", settings_.uri}};
    if (!password.empty()) params.emplace_back("password", password);
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : params) keys.push_back(k.c_str()), values.push_back(v.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* c = PQconnectStartParams(keys.data(), values.data(), 1);
    // libpq keeps its own copy; ours go now.
    if (!password.empty()) {
        std::fill(password.begin(), password.end(), '\0');
        std::fill(params.back().second.begin(), params.back().second.end(), '\0');
    }
    auto failed = [&](const std::string& reason) {
        if (c) PQfinish(c);
        conn_ = nullptr;
        setStatus(StoreState::Status::Unreachable, reason);
        return false;
    };
    if (!c) return failed("out of memory");
    if (PQstatus(c) == CONNECTION_BAD) return failed(firstLine(PQerrorMessage(c)));
    conn_ = c;  // for wait()
    const Deadline until = SteadyClock::now() + settings_.connectTimeout;
    for (PostgresPollingStatusType step = PGRES_POLLING_WRITING;;) {
        if (step == PGRES_POLLING_OK) break;
        if (step == PGRES_POLLING_FAILED) return failed(firstLine(PQerrorMessage(c)));
        const Woken w = wait(step == PGRES_POLLING_READING ? Read : Write, until);
        if (w == Woken::Stop) return failed("the store's connection was ended");
        if (w == Woken::Deadline) return failed("no connection within " + millisText(settings_.connectTimeout));
        step = PQconnectPoll(c);
    }
    PQsetNoticeProcessor(c, ignoreNotice, nullptr);
    if (PQsetnonblocking(c, 1) != 0) return failed(firstLine(PQerrorMessage(c)));
    prepared_.clear();
    // The server's own limit for every statement of this connection.
    Chore setup(SteadyClock::now() + settings_.connectTimeout);
    try {
        exec(setup, "SELECT set_config('statement_timeout', $1, false)",
             {std::to_string(settings_.statementTimeout.count())});
    } catch (const StoreError& e) {
        if (conn_) return failed(e.what());
        return false;  // dropped already, with its reason
    }
    {
        std::lock_guard lock(mutex_);
        if (everConnected_) ++state_.reconnects;
    }
    everConnected_ = true;
    lastExchange_ = SteadyClock::now();
    setStatus(StoreState::Status::Connected, "");
    return true;
}

void Link::drop(const std::string& reason) {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
    lastAttempt_ = SteadyClock::now();
    setStatus(StoreState::Status::Unreachable, reason);
}

void Link::lost(const std::string& reason) {
    drop(reason);
    throw StoreError(Kind::Unreachable, reason);
}

void Link::runJob(Job& job) {
    if (SteadyClock::now() >= job.deadline) {
        job.fail(StoreError(Kind::Timeout, "not started within " + millisText(job.deadline - job.posted)));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        state_.busySince = std::chrono::system_clock::now();
    }
    Session session(*this, job);
    try {
        job.run(session);
    } catch (const StoreError& e) {
        job.fail(e);
    } catch (const std::exception& e) {
        job.fail(StoreError(Kind::Refused, e.what()));
    }
    // Nothing of a failed job stays open on the connection.
    if (conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
        Chore rollback(SteadyClock::now() + settings_.statementTimeout);
        try {
            exec(rollback, "ROLLBACK", {});
        } catch (const StoreError&) {
            if (conn_) drop("a transaction could not be ended");
        }
    }
    std::lock_guard lock(mutex_);
    state_.busySince.reset();
}

void Link::ping() {
    Chore ping(SteadyClock::now() + settings_.statementTimeout);
    try {
        exec(ping, "SELECT 1", {});
    } catch (const StoreError&) {
        // the state says why
    }
}

// --- statements ------------------------------------------------------------------

// Waits for the server's answer: at the deadline the job fails at once (its caller
// waits no longer), the statement is cancelled, and the connection dropped when the
// cancel has not ended it within the grace.
void Link::waitForAnswer(Job& job) {
    bool cancelled = false;
    Deadline until = job.deadline;
    while (PQisBusy(conn_)) {
        const Woken w = wait(Read, until);
        if (w == Woken::Stop) {
            drop("the store's connection was ended");
            throw StoreError(Kind::Stopped, "the store's connection was ended");
        }
        if (w == Woken::Deadline) {
            const std::string reason = "no answer within " + millisText(job.deadline - job.posted);
            if (cancelled) lost(reason);
            job.fail(StoreError(Kind::Timeout, reason));
            cancellers_.erase(std::remove_if(cancellers_.begin(), cancellers_.end(),
                                             [](const auto& c) { return c->finished(); }),
                              cancellers_.end());
            cancellers_.push_back(std::make_unique<Canceller>(conn_));
            noteSlow(reason);
            cancelled = true;
            until = SteadyClock::now() + settings_.cancelGrace;
            continue;
        }
        if (!PQconsumeInput(conn_)) lost(firstLine(PQerrorMessage(conn_)));
    }
    if (cancelled) {
        // Answered after all (refused as cancelled, most likely): the job failed already.
        try {
            collect(job);
        } catch (const StoreError&) {
        }
        throw StoreError(Kind::Timeout, "no answer within " + millisText(job.deadline - job.posted));
    }
}

// Every result of the statement sent; the last one, or the refusal.
Link::Result Link::collect(Job& job) {
    Result last(nullptr, &PQclear);
    std::optional<StoreError> refusal;
    for (;;) {
        if (PQisBusy(conn_)) waitForAnswer(job);
        Result r(PQgetResult(conn_), &PQclear);
        if (!r) break;
        const auto status = PQresultStatus(r.get());
        if (status == PGRES_FATAL_ERROR && !refusal) {
            const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
            refusal = StoreError(Kind::Refused, firstLine(PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY)),
                                 state ? state : "");
        }
        last = std::move(r);
    }
    if (PQstatus(conn_) == CONNECTION_BAD) lost(firstLine(PQerrorMessage(conn_)));
    lastExchange_ = SteadyClock::now();
    if (refusal) throw *refusal;
    return last;
}

// Pushes out what was queued for the server (sent: the libpq call that queued it worked).
void Link::send(Job& job, bool sent) {
    if (!sent) {
        if (PQstatus(conn_) == CONNECTION_BAD) lost(firstLine(PQerrorMessage(conn_)));
        throw StoreError(Kind::Refused, firstLine(PQerrorMessage(conn_)));
    }
    for (int r; (r = PQflush(conn_)) != 0;) {
        if (r < 0) lost(firstLine(PQerrorMessage(conn_)));
        const Woken w = wait(Read | Write, job.deadline);
        if (w == Woken::Stop) throw StoreError(Kind::Stopped, "the store's connection was ended");
        if (w == Woken::Deadline) {
            const std::string reason = "no answer within " + millisText(job.deadline - job.posted);
            job.fail(StoreError(Kind::Timeout, reason));
            lost(reason);
        }
        if (!PQconsumeInput(conn_)) lost(firstLine(PQerrorMessage(conn_)));
    }
}

Rows Link::exec(Job& job, const std::string& sql, const std::vector<Param>& params) {
    if (!conn_) throw StoreError(Kind::Unreachable, state().reason);
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        const std::string name = "corvel_" + std::to_string(prepared_.size() + 1);
        send(job, PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
        collect(job);
        found = prepared_.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    for (const Param& p : params) values.push_back(p.text() ? p.text()->c_str() : nullptr);
    send(job, PQsendQueryPrepared(conn_, found->second.c_str(), static_cast<int>(values.size()), values.data(),
                                  nullptr, nullptr, 0));
    Rows rows;
    rows.result_ = std::shared_ptr<PGresult>(collect(job).release(), PQclear);
    return rows;
}

void Link::script(Job& job, const std::string& sql) {
    if (!conn_) throw StoreError(Kind::Unreachable, state().reason);
    send(job, PQsendQuery(conn_, sql.c_str()));
    collect(job);
}

}  // namespace detail

// --- Session and Connection -----------------------------------------------------

Rows Session::exec(const std::string& sql, std::initializer_list<Param> params) {
    return link_.exec(job_, sql, std::vector<Param>(params));
}
Rows Session::exec(const std::string& sql, const std::vector<Param>& params) { return link_.exec(job_, sql, params); }
void Session::script(const std::string& sql) { link_.script(job_, sql); }
Deadline Session::deadline() const { return job_.deadline; }

Connection::Connection(StoreSettings settings) : link_(std::make_unique<detail::Link>(std::move(settings))) {}
Connection::~Connection() = default;
void Connection::enqueue(std::unique_ptr<detail::Job> job) { link_->enqueue(std::move(job)); }
StoreState Connection::state() const { return link_->state(); }
const std::string& Connection::server() const { return link_->server(); }

StoreState Connection::firstAttempt(std::chrono::milliseconds within) const {
    const Deadline until = SteadyClock::now() + within;
    StoreState s = state();
    while (s.status == StoreState::Status::Connecting && SteadyClock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s = state();
    }
    if (s.status == StoreState::Status::Connecting) {
        s.status = StoreState::Status::Unreachable;
        s.reason = "no connection within " + std::to_string(within.count()) + " ms";
    }
    return s;
}

std::string StoreState::statusName() const {
    switch (status) {
        case Status::Connecting:
            return "connecting";
        case Status::Connected:
            return "connected";
        case Status::Unreachable:
            return "unreachable";
    }
    return "unknown";
}

}  // namespace corvel::pgstore
