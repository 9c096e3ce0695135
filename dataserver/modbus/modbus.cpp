#include "dataserver/modbus/modbus.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "dataserver/modbus/itemplan.h"
#include "dataserver/modbus/link.h"
#include "platform/error.h"

namespace corvel::modbus {

namespace {

using dataserver::DataServerError;
using dataserver::FailureReason;
using dataserver::LinkState;
using std::chrono::milliseconds;

const char* const source = "ModbusDataServer";

[[noreturn]] void refuse(int number, const std::string& what) {
    throw PlatformError(number, what, source);
}

std::string quoted(const std::string& op, const std::string& item) {
    return op + " \"" + item + "\"";
}

// The description of a failure on the wire: who, during what, which registers, why.
std::string failureText(const TopicMapping& t, const std::string& what, const LinkError& e,
                        const Run* run, milliseconds timeout) {
    std::string who = "Modbus controller " + t.controllerText();
    std::string where = run ? " (" + run->text() + ")" : "";
    switch (e.kind) {
        case LinkError::Kind::Unreachable:
            return who + " cannot be reached for " + what + ": " + e.what();
        case LinkError::Kind::NoAnswer:
            return who + " did not answer " + what + where + " within " +
                   std::to_string(timeout.count()) + " ms";
        case LinkError::Kind::Refused:
            return who + " refused " + what + where + ": exception " + std::to_string(e.exception) +
                   ", " + e.what();
        case LinkError::Kind::Faulty:
            return who + " gave a faulty answer to " + what + where + ": " + e.what();
        case LinkError::Kind::Lost:
            return who + " lost the connection during " + what + where + ": " + e.what();
    }
    return who + ": " + e.what();
}

FailureReason::Kind kindOf(LinkError::Kind k) {
    switch (k) {
        case LinkError::Kind::Unreachable: return FailureReason::Kind::Unreachable;
        case LinkError::Kind::NoAnswer: return FailureReason::Kind::Timeout;
        case LinkError::Kind::Refused: return FailureReason::Kind::Refused;
        case LinkError::Kind::Faulty: return FailureReason::Kind::Faulty;
        case LinkError::Kind::Lost: return FailureReason::Kind::Lost;
    }
    return FailureReason::Kind::Lost;
}

// Failures that say the controller cannot be reached, rather than that it said no.
bool connectionFailure(LinkError::Kind k) {
    return k == LinkError::Kind::Unreachable || k == LinkError::Kind::NoAnswer || k == LinkError::Kind::Lost;
}

FailureReason baseReason(const TopicMapping& t, const std::string& op, const std::string& item) {
    FailureReason r;
    r.backend = "modbus";
    r.controller = t.endpoint.text();
    r.unit = t.unit;
    r.operation = op;
    r.item = item;
    r.timeout = t.timeout;
    return r;
}

FailureReason wireReason(const TopicMapping& t, const std::string& op, const std::string& item,
                         const LinkError& e, const Run* run, milliseconds timeout, std::string description) {
    FailureReason r = baseReason(t, op, item);
    r.kind = kindOf(e.kind);
    if (run && e.kind != LinkError::Kind::Unreachable) {
        r.firstRegister = run->address;
        r.lastRegister = run->address + run->registers - 1;
        r.registers = run->text();
    }
    r.exception = e.exception;
    r.osError = e.osError;
    r.timeout = timeout;
    r.description = std::move(description);
    return r;
}

milliseconds timeoutOf(const TopicMapping& t, int32_t timeout) {
    return timeout > 0 ? milliseconds(timeout) : t.timeout;
}

// A range's values as the data server hands them out: (column, row), lower bounds 0.
Variant rangeArray(const RangePlan& r, std::vector<Variant> values) {
    return Variant::array2(r.range.columns(), r.range.rows(), std::move(values));
}

// Reads every run of a range in turn: its registers in slot order.
std::vector<uint16_t> readRange(Link& link, const TopicMapping& t, const std::vector<Run>& runs,
                                Deadline deadline, const Run*& current) {
    std::vector<uint16_t> registers;
    for (const Run& run : runs) {
        current = &run;
        std::vector<uint16_t> part = link.read(t.unit, run.address, run.registers, deadline);
        registers.insert(registers.end(), part.begin(), part.end());
    }
    current = nullptr;
    return registers;
}

// What one poll brought: the range arrays and their registers, or why not.
struct Outcome {
    bool ok = false;
    std::vector<Variant> arrays;
    std::vector<uint16_t> registers;
    std::optional<FailureReason> reason;
    std::optional<LinkError::Kind> wire;  // the kind of a failure on the wire
};

}  // namespace

// One subscribed item of one data-server object; polled by its controller's worker.
struct Subscription {
    Subscription(ItemPlan p, std::function<void()> l) : plan(std::move(p)), listener(std::move(l)) {
        for (const RangePlan& r : plan.ranges) runs.push_back(r.runsOf(maxReadRegisters));
        backoff = plan.topic.poll;
    }
    ItemPlan plan;
    std::vector<std::vector<Run>> runs;
    std::function<void()> listener;

    // The worker's (under the controller's mutex).
    SteadyClock::time_point due = SteadyClock::now();
    milliseconds backoff;
    std::optional<Outcome> last;

    std::mutex mutex;  // what follows: worker and UI thread
    Outcome latest;
    bool posted = false;
    bool ended = false;
    std::optional<Outcome> delivered;  // set on the UI thread only
};

namespace {

// A call of the UI thread, run by the worker.
struct Call {
    const TopicMapping* topic = nullptr;
    std::string op, item;
    milliseconds limit{0};
    Deadline deadline;
    std::function<void(Link&, Call&)> work;  // throws DataServerError
    std::optional<LinkError::Kind> wire;     // set by work before it throws a failure on the wire
    FailureReason reason;
    std::exception_ptr error;
    bool done = false;
};

}  // namespace

// One controller: its connection, its worker, its queue, its link state.
class Controller {
public:
    using Changed = std::function<void(const LinkState&)>;

    Controller(Endpoint endpoint, std::vector<std::string> topics, Post post, Log log, Changed changed)
        : link_(endpoint), post_(std::move(post)), log_(std::move(log)), changed_(std::move(changed)) {
        state_.backend = "modbus";
        state_.controller = endpoint.text();
        state_.topics = std::move(topics);
        state_.since = std::chrono::system_clock::now();
        thread_ = std::thread([this] { run(); });
    }
    ~Controller() { stop(); }

    // Cuts off the request under way; every queued and later call fails.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        link_.abort();
        if (thread_.joinable()) thread_.join();
    }

    LinkState state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

    // Runs work on the worker, ahead of every due poll; waits for it.
    void call(const TopicMapping& t, const std::string& op, const std::string& item, milliseconds limit,
              std::function<void(Link&, Call&)> work) {
        auto c = std::make_shared<Call>();
        c->topic = &t;
        c->op = op;
        c->item = item;
        c->limit = limit;
        c->deadline = SteadyClock::now() + limit;
        c->work = std::move(work);
        std::unique_lock lock(mutex_);
        if (stopping_) throw DataServerError(err::DataServer, stoppedReason(*c), source);
        if (knownDown_ && SteadyClock::now() - downAt_ < limit)
            throw DataServerError(err::DataServer, knownDownReason(*c), source);
        calls_.push_back(c);
        wake_.notify_all();
        finished_.wait(lock, [&] { return c->done; });
        if (c->error) std::rethrow_exception(c->error);
    }

    void add(const std::shared_ptr<Subscription>& s) {
        std::lock_guard lock(mutex_);
        subscriptions_.push_back(s);
        wake_.notify_all();
    }
    void remove(const Subscription* s) {
        std::lock_guard lock(mutex_);
        std::erase_if(subscriptions_, [s](const auto& p) { return p.get() == s; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!calls_.empty()) {
                std::shared_ptr<Call> c = calls_.front();
                calls_.pop_front();
                lock.unlock();
                execute(*c);
                lock.lock();
                c->done = true;
                finished_.notify_all();
                continue;
            }
            std::shared_ptr<Subscription> next;
            for (const auto& s : subscriptions_)
                if (!next || s->due < next->due) next = s;
            if (next && next->due <= SteadyClock::now()) {
                lock.unlock();
                poll(*next);
                lock.lock();
                continue;
            }
            if (next)
                wake_.wait_until(lock, next->due);
            else
                wake_.wait(lock);
        }
        for (auto& c : calls_) {
            c->error = std::make_exception_ptr(DataServerError(err::DataServer, stoppedReason(*c), source));
            c->done = true;
        }
        calls_.clear();
        subscriptions_.clear();
        finished_.notify_all();
    }

    void execute(Call& c) {
        try {
            c.work(link_, c);
            record(true, std::nullopt, nullptr, false);
        } catch (...) {
            c.error = std::current_exception();
            if (c.wire) record(false, c.wire, &c.reason, false);
        }
    }

    void poll(Subscription& s) {
        const TopicMapping& t = s.plan.topic;
        Outcome now = pollOnce(s);
        record(now.ok, now.wire, now.reason ? &*now.reason : nullptr, true);
        bool changed;
        {
            std::lock_guard lock(mutex_);
            const std::optional<Outcome>& last = s.last;
            changed = !last || now.ok != last->ok || (now.ok && now.registers != last->registers);
            if (log_ && ((!last && !now.ok) || (last && now.ok != last->ok)))
                log_(now.ok ? "Modbus controller " + t.controllerText() + " answers the poll of \"" +
                                  s.plan.item.text() + "\" again"
                            : now.reason->description);
            milliseconds wait = now.ok ? t.poll : s.backoff;
            s.backoff = now.ok ? t.poll : std::min(s.backoff * 2, std::max(t.backoff, t.poll));
            s.due = SteadyClock::now() + wait;
            s.last = now;
        }
        std::weak_ptr<Subscription> weak = shared(s);
        std::lock_guard lock(s.mutex);
        if (s.ended) return;
        s.latest = std::move(now);
        if (changed && !s.posted) {
            s.posted = true;
            post_([weak] {
                auto self = weak.lock();
                if (!self) return;
                std::function<void()> listener;
                {
                    std::lock_guard lock(self->mutex);
                    self->posted = false;
                    if (self->ended) return;
                    self->delivered = self->latest;
                    listener = self->listener;
                }
                listener();
            });
        }
    }

    std::shared_ptr<Subscription> shared(const Subscription& s) {
        std::lock_guard lock(mutex_);
        for (const auto& p : subscriptions_)
            if (p.get() == &s) return p;
        return nullptr;
    }

    Outcome pollOnce(Subscription& s) {
        const TopicMapping& t = s.plan.topic;
        Outcome out;
        const Run* current = nullptr;
        Deadline deadline = SteadyClock::now() + t.timeout;
        std::string item = s.plan.item.text();
        std::string what = "the poll of \"" + item + "\"";
        try {
            for (size_t r = 0; r < s.plan.ranges.size(); ++r) {
                std::vector<uint16_t> registers = readRange(link_, t, s.runs[r], deadline, current);
                out.arrays.push_back(rangeArray(s.plan.ranges[r], decodeRange(s.plan.ranges[r], t.words, registers)));
                out.registers.insert(out.registers.end(), registers.begin(), registers.end());
            }
            out.ok = true;
        } catch (const LinkError& e) {
            out.wire = e.kind;
            out.reason = wireReason(t, "poll", item, e, current, t.timeout, failureText(t, what, e, current, t.timeout));
        } catch (const PlatformError& e) {
            FailureReason r = baseReason(t, "poll", item);
            r.kind = FailureReason::Kind::Faulty;
            r.description = "Modbus controller " + t.controllerText() + " sent for " + what + " " + e.description();
            out.reason = r;
            out.wire = LinkError::Kind::Faulty;
        }
        if (!out.ok) {
            out.arrays.clear();
            out.registers.clear();
        }
        return out;
    }

    // What the last request says about the link. A poll that cannot reach the
    // controller, a connection attempt of any call that fails, or any call left
    // without an answer makes it known unreachable: calls fail at once while that
    // is recent, so key 10's blocks do not each wait the whole time-out.
    void record(bool ok, std::optional<LinkError::Kind> wire, const FailureReason* reason, bool fromPoll) {
        std::vector<std::shared_ptr<Call>> failed;
        std::optional<LinkState> notify;
        {
            std::lock_guard lock(mutex_);
            LinkState before = state_;
            auto now = std::chrono::system_clock::now();
            if (ok) {
                knownDown_ = false;
                if (state_.status != LinkState::Status::Connected) {
                    state_.status = LinkState::Status::Connected;
                    state_.since = now;
                    state_.reason.reset();
                }
            } else if (wire && connectionFailure(*wire)) {
                if (fromPoll || *wire == LinkError::Kind::Unreachable || *wire == LinkError::Kind::NoAnswer) {
                    knownDown_ = true;
                    downAt_ = SteadyClock::now();
                    downReason_ = *reason;
                    failed.assign(calls_.begin(), calls_.end());
                    calls_.clear();
                }
                if (state_.status != LinkState::Status::Unreachable) {
                    state_.status = LinkState::Status::Unreachable;
                    state_.since = now;
                }
                state_.reason = *reason;
            } else if (wire) {
                // The controller answered: refusing, when a poll is refused.
                knownDown_ = false;
                if (fromPoll) {
                    if (state_.status != LinkState::Status::Refusing) state_.since = now;
                    state_.status = LinkState::Status::Refusing;
                    state_.reason = *reason;
                } else if (state_.status != LinkState::Status::Refusing &&
                           state_.status != LinkState::Status::Connected) {
                    state_.status = LinkState::Status::Connected;
                    state_.since = now;
                    state_.reason.reset();
                }
            }
            for (auto& c : failed) {
                c->error = std::make_exception_ptr(DataServerError(err::DataServer, knownDownReason(*c), source));
                c->done = true;
            }
            if (!failed.empty()) finished_.notify_all();
            bool changed = before.status != state_.status ||
                           (state_.status == LinkState::Status::Refusing && before.reason != state_.reason);
            if (changed) notify = state_;
        }
        if (notify && changed_) changed_(*notify);
    }

    // Under mutex_.
    FailureReason knownDownReason(const Call& c) const {
        FailureReason r = downReason_;
        r.operation = c.op;
        r.item = c.item;
        auto ago = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - downAt_);
        r.description = "Modbus controller " + c.topic->controllerText() + " cannot be reached for " +
                        quoted(c.op, c.item) + ": not reachable since " + dataserver::clockText(state_.since) +
                        " (" + std::to_string(ago.count()) + " ms ago: " + downReason_.description + ")";
        return r;
    }
    FailureReason stoppedReason(const Call& c) const {
        FailureReason r = baseReason(*c.topic, c.op, c.item);
        r.kind = FailureReason::Kind::Lost;
        r.description = "Modbus controller " + c.topic->controllerText() + ": " + quoted(c.op, c.item) +
                        " not sent, the station is stopping";
        return r;
    }

    Link link_;  // the worker's, but for abort()
    Post post_;
    Log log_;
    Changed changed_;

    mutable std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<std::shared_ptr<Call>> calls_;
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
    bool stopping_ = false;
    bool knownDown_ = false;
    SteadyClock::time_point downAt_;
    FailureReason downReason_;
    LinkState state_;
    std::thread thread_;
};

struct ModbusDataServerFactory::Backend {
    Mapping mapping;
    Post post;
    Log log;
    std::map<Endpoint, std::unique_ptr<Controller>> controllers;  // every controller of the mapping

    std::mutex listenersMutex;
    dataserver::LinkListener linkListener;
    dataserver::FailureListener failureListener;
    dataserver::CallTracker calls;

    Controller& controllerOf(const TopicMapping& t) { return *controllers.at(t.endpoint); }

    void stopAll() {
        for (auto& [e, c] : controllers) c->stop();
    }

    // Every failure of a call leaves here: the listener hears the reason first.
    template <class F>
    auto guarded(const std::string& op, const std::string& item, F&& f) -> decltype(f()) {
        dataserver::CallUnderWay call{"modbus", "", op, item, 0, std::chrono::system_clock::now()};
        if (const TopicMapping* t = topicOf(item)) {
            call.controller = t->endpoint.text();
            call.unit = t->unit;
        }
        auto underWay = calls.enter(std::move(call));
        try {
            return f();
        } catch (const DataServerError& e) {
            failed(e.reason());
            throw;
        } catch (const PlatformError& e) {
            FailureReason r;
            r.kind = FailureReason::Kind::Invalid;
            r.backend = "modbus";
            r.operation = op;
            r.item = item;
            r.description = e.description();
            if (const TopicMapping* t = topicOf(item)) {
                r.controller = t->endpoint.text();
                r.unit = t->unit;
            }
            failed(r);
            throw DataServerError(e.number(), r, e.source());
        }
    }

    const TopicMapping* topicOf(const std::string& item) {
        try {
            return mapping.find(parseItem(item).topic);
        } catch (const PlatformError&) {
            return nullptr;
        }
    }

    void failed(const FailureReason& r) {
        dataserver::FailureListener l;
        {
            std::lock_guard lock(listenersMutex);
            l = failureListener;
        }
        if (l) l(r);
    }

    // The registers of every range, read in one call on the queue.
    std::vector<std::vector<uint16_t>> readRanges(const ItemPlan& plan, const std::string& op, int32_t timeout) {
        const TopicMapping& t = plan.topic;
        milliseconds limit = timeoutOf(t, timeout);
        std::string item = plan.item.text();
        std::vector<std::vector<uint16_t>> out;
        std::vector<std::vector<Run>> runs;
        for (const RangePlan& range : plan.ranges) runs.push_back(range.runsOf(maxReadRegisters));
        controllerOf(t).call(t, op, item, limit, [&](Link& link, Call& c) {
            const Run* current = nullptr;
            try {
                for (const auto& r : runs) out.push_back(readRange(link, t, r, c.deadline, current));
            } catch (const LinkError& e) {
                c.wire = e.kind;
                c.reason = wireReason(t, op, item, e, current, limit,
                                      failureText(t, quoted(op, item), e, current, limit));
                throw DataServerError(err::DataServer, c.reason, source);
            }
        });
        return out;
    }

    std::vector<Variant> decoded(const ItemPlan& plan, const std::string& op,
                                 const std::vector<std::vector<uint16_t>>& registers) {
        const TopicMapping& t = plan.topic;
        std::vector<Variant> arrays;
        try {
            for (size_t r = 0; r < plan.ranges.size(); ++r)
                arrays.push_back(rangeArray(plan.ranges[r], decodeRange(plan.ranges[r], t.words, registers[r])));
        } catch (const PlatformError& e) {
            FailureReason r = baseReason(t, op, plan.item.text());
            r.kind = FailureReason::Kind::Faulty;
            r.description = "Modbus controller " + t.controllerText() + " sent for " +
                            quoted(op, plan.item.text()) + " " + e.description();
            throw DataServerError(err::DataServer, r, source);
        }
        return arrays;
    }

    // Every request is encoded before the first goes out: a value no register
    // can take stops the whole write, and nothing reaches the controller.
    void write(const ItemPlan& plan, const std::vector<Variant>& values, int32_t timeout) {
        const TopicMapping& t = plan.topic;
        struct Request {
            Run run;
            std::vector<uint16_t> registers;
        };
        std::vector<Request> requests;
        std::string item = plan.item.text();
        std::string what = quoted("WriteItem", item);
        size_t offset = 0;
        for (const RangePlan& range : plan.ranges) {
            std::vector<Variant> part(values.begin() + static_cast<long>(offset),
                                      values.begin() + static_cast<long>(offset + range.slots.size()));
            offset += range.slots.size();
            for (const Run& run : range.runsOf(maxWriteRegisters)) {
                try {
                    requests.push_back({run, encodeRun(range, run, t.words, part)});
                } catch (const PlatformError& e) {
                    refuse(e.number(), what + ": " + e.description());
                }
            }
        }
        milliseconds limit = timeoutOf(t, timeout);
        controllerOf(t).call(t, "WriteItem", item, limit, [&](Link& link, Call& c) {
            std::string written;
            for (size_t k = 0; k < requests.size(); ++k) {
                try {
                    link.write(t.unit, requests[k].run.address, requests[k].registers, c.deadline);
                } catch (const LinkError& e) {
                    std::string done =
                        k == 0 ? "" : "; the " + std::to_string(k) + " request(s) before it were written";
                    c.wire = e.kind;
                    c.reason = wireReason(t, "WriteItem", item, e, &requests[k].run, limit,
                                          failureText(t, what, e, &requests[k].run, limit) + done);
                    c.reason.written = written;
                    throw DataServerError(err::DataServer, c.reason, source);
                }
                written += (written.empty() ? "" : ", ") + requests[k].run.text();
            }
        });
    }
};

namespace {

class ModbusDataServer : public DataServer {
public:
    explicit ModbusDataServer(std::shared_ptr<ModbusDataServerFactory::Backend> backend)
        : backend_(std::move(backend)) {}
    ~ModbusDataServer() override { endSubscription(); }

    // Nothing goes over the wire here: the first poll raises OnNewData, whether
    // the controller answers it or not, so a controller that is down at show
    // time is seen as soon as it comes up.
    void SubscribeItem(const std::string& item, int32_t, int32_t) override {
        backend_->guarded("SubscribeItem", item, [&] {
            ItemPlan plan = planItem(backend_->mapping, item);
            endSubscription();
            auto s = std::make_shared<Subscription>(std::move(plan), [this] { raiseOnNewData(); });
            backend_->controllerOf(s->plan.topic).add(s);
            subscription_ = s;
        });
    }

    void Unsubscribe() override { endSubscription(); }

    void GetRangeValues(int16_t range, Variant& values, int32_t, int32_t, int32_t) override {
        std::string item = subscription_ ? subscription_->plan.item.text() : "";
        values = backend_->guarded("GetRangeValues", item, [&] {
            if (!subscription_) refuse(err::DataServer, "GetRangeValues: no item is subscribed");
            Subscription& s = *subscription_;
            std::lock_guard lock(s.mutex);
            if (range < 0 || range >= static_cast<int>(s.plan.ranges.size()))
                refuse(err::InvalidCall, "GetRangeValues: the item \"" + item + "\" has no range " +
                                             std::to_string(range));
            if (!s.delivered)
                refuse(err::DataServer, "GetRangeValues: the first poll of \"" + item + "\" has not ended yet");
            if (!s.delivered->ok) {
                FailureReason r = *s.delivered->reason;  // the poll's, as this call's
                r.operation = "GetRangeValues";
                throw DataServerError(err::DataServer, r, source);
            }
            return s.delivered->arrays[static_cast<size_t>(range)];
        });
    }

    // One range only, as for every back end: an array of the first range would
    // silently drop the others.
    void ReadItem(const std::string& item, Variant& result, int32_t timeout, int32_t) override {
        result = backend_->guarded("ReadItem", item, [&] {
            ItemPlan plan = planItem(backend_->mapping, item);
            if (plan.ranges.size() != 1)
                refuse(err::DataServer, "ReadItem: \"" + item + "\" names " +
                                            std::to_string(plan.ranges.size()) +
                                            " ranges; read one range at a time");
            return backend_->decoded(plan, "ReadItem", backend_->readRanges(plan, "ReadItem", timeout)).front();
        });
    }

    void WriteItem(const std::string& item, const Variant& values, int32_t timeout) override {
        backend_->guarded("WriteItem", item, [&] {
            ItemPlan plan = planItem(backend_->mapping, item);
            if (!values.isArray() || values.array().dimensions() != 1)
                refuse(err::InvalidCall, "WriteItem: the values for \"" + item + "\" are not a list");
            const std::vector<Variant>& list = values.array().items;
            if (static_cast<int>(list.size()) != plan.valueCount())
                refuse(err::InvalidCall, quoted("WriteItem", item) + " takes " +
                                             std::to_string(plan.valueCount()) + " values, not " +
                                             std::to_string(list.size()));
            backend_->write(plan, list, timeout);
        });
    }

private:
    void endSubscription() {
        if (!subscription_) return;
        {
            std::lock_guard lock(subscription_->mutex);
            subscription_->ended = true;
        }
        backend_->controllerOf(subscription_->plan.topic).remove(subscription_.get());
        subscription_.reset();
    }

    std::shared_ptr<ModbusDataServerFactory::Backend> backend_;
    std::shared_ptr<Subscription> subscription_;
};

}  // namespace

ModbusDataServerFactory::ModbusDataServerFactory(Mapping mapping, Post post, Log log)
    : backend_(std::make_shared<Backend>()) {
    if (!post) throw PlatformError(err::InvalidCall, "A Modbus data server needs a posting function", source);
    backend_->mapping = std::move(mapping);
    backend_->post = std::move(post);
    backend_->log = std::move(log);
    std::map<Endpoint, std::vector<std::string>> topics;
    for (const auto& [name, t] : backend_->mapping.topics) topics[t.endpoint].push_back(name);
    std::weak_ptr<Backend> weak = backend_;
    for (auto& [endpoint, names] : topics) {
        auto changed = [weak](const LinkState& state) {
            auto b = weak.lock();
            if (!b) return;
            b->post([weak, state] {
                auto b = weak.lock();
                if (!b) return;
                dataserver::LinkListener l;
                {
                    std::lock_guard lock(b->listenersMutex);
                    l = b->linkListener;
                }
                if (l) l(state);
            });
        };
        backend_->controllers[endpoint] =
            std::make_unique<Controller>(endpoint, names, backend_->post, backend_->log, changed);
    }
}

ModbusDataServerFactory::~ModbusDataServerFactory() { backend_->stopAll(); }

void ModbusDataServerFactory::stopCalls() { backend_->stopAll(); }

std::unique_ptr<DataServer> ModbusDataServerFactory::create() {
    return std::make_unique<ModbusDataServer>(backend_);
}

const Mapping& ModbusDataServerFactory::mapping() const { return backend_->mapping; }

std::vector<LinkState> ModbusDataServerFactory::linkStates() const {
    std::vector<LinkState> out;
    for (const auto& [e, c] : backend_->controllers) out.push_back(c->state());
    return out;
}

LinkState ModbusDataServerFactory::linkStateOf(const std::string& topic) const {
    const TopicMapping* t = backend_->mapping.find(topic);
    if (!t) refuse(err::InvalidCall, "The Modbus mapping names no topic \"" + topic + "\"");
    return backend_->controllerOf(*t).state();
}

void ModbusDataServerFactory::setLinkListener(dataserver::LinkListener listener) {
    std::lock_guard lock(backend_->listenersMutex);
    backend_->linkListener = std::move(listener);
}

void ModbusDataServerFactory::setFailureListener(dataserver::FailureListener listener) {
    std::lock_guard lock(backend_->listenersMutex);
    backend_->failureListener = std::move(listener);
}

std::vector<dataserver::CallUnderWay> ModbusDataServerFactory::callsUnderWay() const {
    return backend_->calls.list();
}

std::vector<dataserver::RequestTimes> ModbusDataServerFactory::requestTimes() const {
    return backend_->calls.times();
}

std::vector<Variant> ModbusDataServerFactory::readCurrent(const std::string& item, int32_t timeout) {
    return backend_->guarded("readCurrent", item, [&] {
        ItemPlan plan = planItem(backend_->mapping, item);
        return backend_->decoded(plan, "readCurrent", backend_->readRanges(plan, "readCurrent", timeout));
    });
}

}  // namespace corvel::modbus
