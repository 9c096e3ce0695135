// A connection to the shared PostgreSQL store, owned by a worker thread of its
// own, so that no caller ever waits on the network: a caller posts a job (a
// function of a Session) with a deadline and gets a Reply, which it may wait on
// until a deadline of its own and never past it, or it gets a callback.
//
// The worker connects at once and again after a lost connection (backoff from
// retryMin to retryMax), checks an idle connection now and then, and cancels a
// statement still running at its job's deadline (PQcancel, on a thread of its own,
// since a hanging server may not answer that either); when even that does not end
// it, the connection is dropped. Its state (connected, unreachable since when and
// why) can be read by any thread at any time without waiting for the worker.
//
// Every failure is a StoreError: thrown by a Session's calls inside a job, and
// given by the job's Reply.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "pgstore/settings.h"

struct pg_result;

namespace corvel::pgstore {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// Why a job of the store failed; what() is one sentence without the server's name
// or any password ("no answer within 300 ms", "connection refused").
class StoreError : public std::runtime_error {
public:
    enum class Kind {
        Unreachable,  // no connection: refused, lost, the login failed, not reached in time
        Timeout,      // connected, but no whole answer by the deadline (it may have been done)
        Refused,      // the server refused the statement: sqlState() says why
        Stopped,      // the Connection was ended first
    };
    StoreError(Kind kind, const std::string& reason, std::string sqlState = {})
        : std::runtime_error(reason), kind_(kind), sqlState_(std::move(sqlState)) {}
    Kind kind() const { return kind_; }
    // The server's SQLSTATE of a refusal ("23505": a unique key taken), else "".
    const std::string& sqlState() const { return sqlState_; }

private:
    Kind kind_;
    std::string sqlState_;
};

// A value for a statement's $1, $2, …: sent as text, which the server reads as
// the parameter's type; nothing is NULL.
class Param {
public:
    Param(std::nullopt_t) {}
    Param(std::string text) : text_(std::move(text)) {}
    Param(const char* text) : text_(std::string(text)) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Param(T number) : text_(std::to_string(number)) {}
    Param(bool b) : text_(b ? "true" : "false") {}
    template <class T>
    Param(const std::optional<T>& v) {
        if (v) text_ = Param(*v).text_;
    }
    const std::optional<std::string>& text() const { return text_; }

private:
    std::optional<std::string> text_;
};

namespace detail {
class Link;
class Job;
}  // namespace detail

// The rows a statement answered, in text form.
class Rows {
public:
    int size() const;
    int columns() const;
    // A column's value (nothing for NULL).
    std::optional<std::string> text(int row, int column) const;
    // A column's value as a whole number; throws StoreError (refused) when it is not one.
    std::optional<int64_t> number(int row, int column) const;
    // Rows the statement inserted, updated or deleted.
    int64_t affected() const;

private:
    friend class detail::Link;
    std::shared_ptr<pg_result> result_;
};

// The connection as a job sees it, on the worker thread, for the job's run only.
// Each call throws StoreError; a statement still running at the job's deadline is
// cancelled and the call throws Timeout.
class Session {
public:
    // One statement with parameters $1…; prepared once per connection and kept.
    Rows exec(const std::string& sql, std::initializer_list<Param> params = {});
    Rows exec(const std::string& sql, const std::vector<Param>& params);
    // Several statements without parameters, as one text (a schema's migration).
    void script(const std::string& sql);
    // BEGIN, body(), COMMIT; a ROLLBACK when body throws (and the exception goes on).
    template <class F>
    auto transaction(F&& body) -> decltype(body());
    Deadline deadline() const;

private:
    friend class Connection;
    friend class detail::Link;
    Session(detail::Link& link, detail::Job& job) : link_(link), job_(job) {}
    detail::Link& link_;
    detail::Job& job_;
};

// A job that returns nothing gives this.
struct Done {};

namespace detail {

// What a Reply and its job share.
template <class T>
struct ReplyState {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::optional<T> value;
    std::optional<StoreError> error;
};

// A posted job as the worker sees it.
class Job {
public:
    Job(Deadline deadline) : posted(SteadyClock::now()), deadline(deadline) {}
    virtual ~Job() = default;
    virtual void run(Session& session) = 0;
    // Ends the job with a failure unless it ended already; false then.
    virtual bool fail(const StoreError& error) = 0;
    const Deadline posted, deadline;
};

template <class T, class F>
class JobOf;

}  // namespace detail

// The outcome of a posted job. Copies share it; any thread.
template <class T>
class Reply {
public:
    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }
    // Waits until the job ended or the deadline came, whichever is first: never past it.
    bool waitUntil(Deadline deadline) const {
        std::unique_lock lock(state_->mutex);
        return state_->ended.wait_until(lock, deadline, [&] { return state_->done; });
    }
    // The job's value; throws its StoreError, or Timeout when it has not ended by the deadline.
    T get(Deadline deadline) const {
        if (!waitUntil(deadline)) throw StoreError(StoreError::Kind::Timeout, "no answer by the caller's deadline");
        std::lock_guard lock(state_->mutex);
        if (state_->error) throw *state_->error;
        return *state_->value;
    }
    // The failure, when the job ended with one.
    std::optional<StoreError> error() const {
        std::lock_guard lock(state_->mutex);
        return state_->error;
    }

private:
    friend class Connection;
    template <class, class>
    friend class detail::JobOf;
    explicit Reply(std::shared_ptr<detail::ReplyState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::ReplyState<T>> state_;
};

// The state of the connection for a station's health; see Connection::state().
struct StoreState {
    enum class Status {
        Connecting,   // the first attempt is under way
        Connected,    // the last exchange with the server worked
        Unreachable,  // no connection since `since`, for `reason`
    };
    Status status = Status::Connecting;
    std::chrono::system_clock::time_point since{};  // when this status began
    std::string reason;       // why unreachable; when connected, the last statement that timed out ("" when none)
    std::string server;       // the redacted URI
    size_t queued = 0;        // jobs waiting for the worker
    std::optional<std::chrono::system_clock::time_point> busySince;  // the job running, since when
    uint64_t reconnects = 0;  // connections made after the first

    std::string statusName() const;  // "connecting", "connected", "unreachable"
};

class Connection {
public:
    // Starts the worker, which connects at once. Never throws for the server's
    // sake: an unreachable server shows in state().
    explicit Connection(StoreSettings settings);
    // Ends the worker without waiting for the server: a job under way ends with
    // Stopped, and so do those waiting. The owner's thread.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Queues a job (any thread): `job(Session&)` runs on the worker when the server
    // is connected, unless its deadline came first. `done`, when given, is called on
    // the worker thread once the reply is ready (at the deadline at the latest).
    template <class F, class T = std::invoke_result_t<F, Session&>, std::enable_if_t<!std::is_void_v<T>, int> = 0>
    Reply<T> post(F job, Deadline deadline, std::type_identity_t<std::function<void(const Reply<T>&)>> done = {}) {
        auto state = std::make_shared<detail::ReplyState<T>>();
        enqueue(std::make_unique<detail::JobOf<T, F>>(std::move(job), deadline, state, std::move(done)));
        return Reply<T>(state);
    }
    // The same for a job that returns nothing.
    template <class F, std::enable_if_t<std::is_void_v<std::invoke_result_t<F, Session&>>, int> = 0>
    Reply<Done> post(F job, Deadline deadline, std::function<void(const Reply<Done>&)> done = {}) {
        return post([job = std::move(job)](Session& s) mutable { return job(s), Done{}; }, deadline,
                    std::move(done));
    }
    // Posts and waits (tools and tests): the job's value, or its StoreError.
    template <class F>
    auto run(F job, std::chrono::milliseconds within) {
        const Deadline deadline = SteadyClock::now() + within;
        return post(std::move(job), deadline).get(deadline);
    }

    // Any thread, at any time: holds no lock the worker keeps during I/O.
    StoreState state() const;
    // The redacted URI.
    const std::string& server() const;
    // For a tool that does not wait for a server to come back: the state once the
    // first attempt to connect has ended; one still under way at `within` shows as
    // unreachable, for want of an answer.
    StoreState firstAttempt(std::chrono::milliseconds within) const;

private:
    void enqueue(std::unique_ptr<detail::Job> job);
    std::unique_ptr<detail::Link> link_;
};

// --- templates ------------------------------------------------------------------

namespace detail {

template <class T, class F>
class JobOf : public Job {
public:
    JobOf(F f, Deadline deadline, std::shared_ptr<ReplyState<T>> state, std::function<void(const Reply<T>&)> done)
        : Job(deadline), f_(std::move(f)), state_(std::move(state)), done_(std::move(done)) {}
    void run(Session& session) override {
        T value = f_(session);
        finish([&] { state_->value = std::move(value); });
    }
    bool fail(const StoreError& error) override {
        return finish([&] { state_->error = error; });
    }

private:
    template <class Set>
    bool finish(Set set) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done) return false;
            set();
            state_->done = true;
        }
        state_->ended.notify_all();
        if (done_) done_(Reply<T>(state_));
        return true;
    }
    F f_;
    std::shared_ptr<ReplyState<T>> state_;
    std::function<void(const Reply<T>&)> done_;
};

}  // namespace detail

template <class F>
auto Session::transaction(F&& body) -> decltype(body()) {
    exec("BEGIN");
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            exec("COMMIT");
        } else {
            auto result = body();
            exec("COMMIT");
            return result;
        }
    } catch (...) {
        try {
            exec("ROLLBACK");
        } catch (const StoreError&) {
            // the connection is gone: the server rolls back by itself
        }
        throw;
    }
}

}  // namespace corvel::pgstore
