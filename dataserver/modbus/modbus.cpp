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

// The answers to a list of read requests, or why a request got none.
struct Reading {
    std::vector<ReadRequest> requests;
    std::vector<std::vector<uint16_t>> answers;   // per request; empty when it got none
    std::vector<std::optional<LinkError>> errors;  // per request sent
    std::optional<size_t> stoppedAt;               // the failure after which no request went out

    // Reads the requests in turn by the deadline. A refusal leaves the
    // connection in step, and the next requests go out unless stopAtRefusal;
    // any other failure closes the connection and ends the reading.
    void readAll(Link& link, Deadline deadline, bool stopAtRefusal) {
        answers.assign(requests.size(), {});
        errors.assign(requests.size(), std::nullopt);
        for (size_t k = 0; k < requests.size(); ++k) {
            const ReadRequest& r = requests[k];
            try {
                answers[k] = link.read(r.unit, r.address, r.registers, deadline);
            } catch (const LinkError& e) {
                errors[k] = e;
                if (e.kind == LinkError::Kind::Refused && !stopAtRefusal) continue;
                stoppedAt = k;
                return;
            }
        }
    }

    // The failed request that kept the plan from its registers, in the plan's
    // value order: one it needs, or the one after which its own never went out.
    std::optional<size_t> failedFor(const ItemPlan& plan) const {
        for (const RangePlan& range : plan.ranges)
            for (const Slot& s : range.slots) {
                size_t k = requestOf(s, plan.topic.unit, requests);
                if (errors[k]) return k;
                if (stoppedAt && k > *stoppedAt) return stoppedAt;
            }
        return std::nullopt;
    }

    std::vector<std::vector<uint16_t>> registersOf(const ItemPlan& plan) const {
        std::vector<std::vector<uint16_t>> out;
        for (const RangePlan& range : plan.ranges)
            out.push_back(rangeRegisters(range, plan.topic.unit, requests, answers));
        return out;
    }
};

// What one poll brought: the range arrays and their registers, or why not.
struct Outcome {
    bool ok = false;
    std::vector<Variant> arrays;
    std::vector<uint16_t> registers;
    std::optional<FailureReason> reason;
    std::optional<LinkError::Kind> wire;  // the kind of a failure on the wire
};

// A polled item's share of a poll: its ranges from the answers, or the failure
// of the first request it needs that got none, or of its first value that
// does not decode.
Outcome pollOutcome(const ItemPlan& plan, const Reading& reading) {
    const TopicMapping& t = plan.topic;
    const std::string item = plan.item.text();
    const std::string what = "the poll of \"" + item + "\"";
    Outcome out;
    if (std::optional<size_t> k = reading.failedFor(plan)) {
        const LinkError& e = *reading.errors[*k];
        Run run = reading.requests[*k].run();
        out.wire = e.kind;
        out.reason = wireReason(t, "poll", item, e, &run, t.timeout, failureText(t, what, e, &run, t.timeout));
        return out;
    }
    try {
        std::vector<std::vector<uint16_t>> registers = reading.registersOf(plan);
        for (size_t r = 0; r < plan.ranges.size(); ++r) {
            out.arrays.push_back(rangeArray(plan.ranges[r], decodeRange(plan.ranges[r], t.words, registers[r])));
            out.registers.insert(out.registers.end(), registers[r].begin(), registers[r].end());
        }
        out.ok = true;
    } catch (const PlatformError& e) {
        FailureReason r = baseReason(t, "poll", item);
        r.kind = FailureReason::Kind::Faulty;
        r.description = "Modbus controller " + t.controllerText() + " sent for " + what + " " + e.description();
        out = Outcome{};
        out.reason = r;
        out.wire = LinkError::Kind::Faulty;
    }
    return out;
}

bool sameRange(const CellRange& a, const CellRange& b) { return a.first == b.first && a.last == b.last; }

}  // namespace

// One subscribed item of one data-server object; its topic's poll feeds it.
struct Subscription {
    Subscription(ItemPlan p, std::function<void()> l) : plan(std::move(p)), listener(std::move(l)) {}
    ItemPlan plan;
    std::function<void()> listener;
    std::optional<Outcome> last;  // the worker's: what the last new-data event was raised for

    std::mutex mutex;  // what follows: worker and UI thread
    Outcome latest;
    bool posted = false;
    bool ended = false;
    std::optional<Outcome> delivered;  // set on the UI thread only
};

namespace {

// Every subscription of one topic, whatever their number, polled together:
// each of its registers any of them reads is read once per poll interval, in
// as few requests as the protocol allows.
struct TopicPoll {
    explicit TopicPoll(TopicMapping t) : backoff(t.poll) { all.topic = std::move(t); }

    std::vector<std::shared_ptr<Subscription>> subscribers;
    ItemPlan all;  // every range any subscriber reads, once, in the order they came
    std::vector<ReadRequest> requests;
    SteadyClock::time_point due = SteadyClock::now();
    milliseconds backoff;
    bool joined = false;                  // one came since the poll under way began: poll again at once
    std::optional<bool> answered;         // whether the last poll was answered (for the log)

    const TopicMapping& topic() const { return all.topic; }

    void replan() {
        all.item = ItemString{topic().topic, {}};
        all.ranges.clear();
        for (const auto& s : subscribers)
            for (const RangePlan& r : s->plan.ranges)
                if (std::none_of(all.ranges.begin(), all.ranges.end(),
                                 [&](const RangePlan& x) { return sameRange(x.range, r.range); })) {
                    all.ranges.push_back(r);
                    all.item.ranges.push_back(r.range);
                }
        requests = coalescedReads({&all});
    }
};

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

// One controller: its connection, its worker, its queue, its polls, its link state.
class Controller {
public:
    using Changed = std::function<void(const LinkState&)>;

    Controller(Endpoint endpoint, const std::vector<const TopicMapping*>& topics, Post post, Log log,
               Changed changed)
        : link_(endpoint), post_(std::move(post)), log_(std::move(log)), changed_(std::move(changed)),
          probeTopic_(*topics.front()) {
        state_.backend = "modbus";
        state_.controller = endpoint.text();
        state_.since = std::chrono::system_clock::now();
        probeWait_ = probeTopic_.backoff;
        for (const TopicMapping* t : topics) {
            state_.topics.push_back(t->topic);
            probeWait_ = std::min(probeWait_, t->backoff);
        }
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

    size_t callsWaiting() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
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
        if (knownDown_) throw DataServerError(err::DataServer, knownDownReason(*c), source);
        calls_.push_back(c);
        wake_.notify_all();
        finished_.wait(lock, [&] { return c->done; });
        if (c->error) std::rethrow_exception(c->error);
    }

    // The subscription joins its topic's poll, which goes out at once.
    void add(const std::shared_ptr<Subscription>& s) {
        std::lock_guard lock(mutex_);
        std::shared_ptr<TopicPoll>& p = polls_[s->plan.topic.topic];
        if (!p) p = std::make_shared<TopicPoll>(s->plan.topic);
        p->subscribers.push_back(s);
        p->replan();
        p->due = SteadyClock::now();
        p->joined = true;
        wake_.notify_all();
    }
    // The last one to leave its topic's poll ends it.
    void remove(const Subscription* s) {
        std::lock_guard lock(mutex_);
        auto it = polls_.find(s->plan.topic.topic);
        if (it == polls_.end()) return;
        std::erase_if(it->second->subscribers, [s](const auto& p) { return p.get() == s; });
        if (it->second->subscribers.empty())
            polls_.erase(it);
        else
            it->second->replan();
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
            std::shared_ptr<TopicPoll> next;
            for (const auto& [topic, p] : polls_)
                if (!next || p->due < next->due) next = p;
            const auto now = SteadyClock::now();
            if (next && next->due <= now) {
                lock.unlock();
                poll(next);
                lock.lock();
                continue;
            }
            // Without a poll to find out soon, the worker itself tries the controller known unreachable.
            const bool probing = knownDown_ && (!next || probeAt_ < next->due);
            if (probing && probeAt_ <= now) {
                lock.unlock();
                probe();
                lock.lock();
                continue;
            }
            auto until = SteadyClock::time_point::max();
            if (next) until = next->due;
            if (probing) until = std::min(until, probeAt_);
            if (until == SteadyClock::time_point::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, until);
        }
        for (auto& c : calls_) {
            c->error = std::make_exception_ptr(DataServerError(err::DataServer, stoppedReason(*c), source));
            c->done = true;
        }
        calls_.clear();
        polls_.clear();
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

    // One poll of a topic: its requests once, every subscriber's share of them.
    void poll(const std::shared_ptr<TopicPoll>& p) {
        std::vector<std::shared_ptr<Subscription>> subscribers;
        Reading reading;
        ItemPlan all;
        {
            std::lock_guard lock(mutex_);
            subscribers = p->subscribers;
            reading.requests = p->requests;
            all = p->all;
            p->joined = false;
        }
        const TopicMapping& t = all.topic;
        reading.readAll(link_, SteadyClock::now() + t.timeout, false);
        Outcome whole = pollOutcome(all, reading);
        record(whole.ok, whole.wire, whole.reason ? &*whole.reason : nullptr, true);
        {
            std::lock_guard lock(mutex_);
            if (log_ && p->answered.value_or(true) != whole.ok)
                log_(whole.ok ? "Modbus controller " + t.controllerText() + " answers the poll of \"" +
                                    all.item.text() + "\" again"
                              : whole.reason->description);
            p->answered = whole.ok;
            milliseconds wait = whole.ok ? t.poll : p->backoff;
            p->backoff = whole.ok ? t.poll : std::min(p->backoff * 2, std::max(t.backoff, t.poll));
            if (!p->joined) p->due = SteadyClock::now() + wait;
        }
        std::map<std::string, Outcome> byItem;  // subscribers of one item share its share
        byItem.emplace(all.item.text(), whole);
        for (const auto& s : subscribers) {
            std::string item = s->plan.item.text();
            auto it = byItem.find(item);
            if (it == byItem.end()) it = byItem.emplace(item, pollOutcome(s->plan, reading)).first;
            deliver(s, it->second);
        }
    }

    // Raises OnNewData (posted) when the poll brought other registers than
    // the subscriber's last event, or the controller went away or came back.
    void deliver(const std::shared_ptr<Subscription>& s, const Outcome& now) {
        const std::optional<Outcome>& last = s->last;
        bool changed = !last || now.ok != last->ok || (now.ok && now.registers != last->registers);
        if (changed) s->last = now;
        std::lock_guard lock(s->mutex);
        if (s->ended || (!changed && !s->posted)) return;
        s->latest = now;
        if (!changed || s->posted) return;
        s->posted = true;
        post_([weak = std::weak_ptr<Subscription>(s)] {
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

    // One register of the controller, to learn whether it answers again.
    void probe() {
        const TopicMapping& t = probeTopic_;
        const Block& b = t.blocks.front();
        Run run{b.firstRegister, 1, 0, 0};
        std::string item = ItemString{t.topic, {{b.cells.first, b.cells.first}}}.text();
        try {
            link_.read(t.unit, b.firstRegister, 1, SteadyClock::now() + t.timeout);
            record(true, std::nullopt, nullptr, false);
        } catch (const LinkError& e) {
            FailureReason r = wireReason(t, "reconnect", item, e, &run, t.timeout,
                                         failureText(t, "a reconnection read of \"" + item + "\"", e, &run, t.timeout));
            record(false, e.kind, &r, false);
        }
    }

    // What the last request says about the link. Any request that finds no
    // connection, loses it or gets no answer makes the controller known
    // unreachable, as the header shows it: every call fails at once then, until
    // a poll or reconnection read is answered again.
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
                knownDown_ = true;
                downAt_ = SteadyClock::now();
                downReason_ = *reason;
                probeAt_ = downAt_ + probeWait_;
                failed.assign(calls_.begin(), calls_.end());
                calls_.clear();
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
    const TopicMapping probeTopic_;  // whose first register a reconnection read asks for
    milliseconds probeWait_{0};      // between two reconnection reads

    mutable std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<std::shared_ptr<Call>> calls_;
    std::map<std::string, std::shared_ptr<TopicPoll>> polls_;  // by topic
    bool stopping_ = false;
    bool knownDown_ = false;
    SteadyClock::time_point downAt_;  // the last failure that made or kept it known unreachable
    SteadyClock::time_point probeAt_;
    FailureReason downReason_;
    LinkState state_;
    std::thread thread_;
};

namespace {

// One write-multiple request, encoded.
struct WriteRequest {
    Run run;
    std::vector<uint16_t> registers;
};

}  // namespace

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
    // about: an item that names the controller (for the calls under way).
    template <class F>
    auto guarded(const std::string& op, const std::string& item, F&& f, const std::string& about = "")
        -> decltype(f()) {
        const TopicMapping* t = topicOf(about.empty() ? item : about);
        dataserver::CallUnderWay call{"modbus", "", op, item, 0, std::chrono::system_clock::now()};
        if (t) {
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
            if (t) {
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

    // Plans of items of one controller; items of two are refused.
    std::vector<ItemPlan> plansOf(const std::vector<std::string>& items, const std::string& op) {
        if (items.empty()) refuse(err::InvalidCall, op + ": no item");
        std::vector<ItemPlan> plans;
        for (const std::string& item : items) {
            plans.push_back(planItem(mapping, item));
            if (plans.back().topic.endpoint != plans.front().topic.endpoint)
                refuse(err::InvalidCall, op + ": \"" + item + "\" is on controller " +
                                             plans.back().topic.endpoint.text() + ", \"" + items.front() +
                                             "\" on " + plans.front().topic.endpoint.text());
        }
        return plans;
    }

    // Within a call: the registers of every range of every plan, in as few
    // requests as the protocol allows; a failure is the call's.
    static std::vector<std::vector<std::vector<uint16_t>>> readInCall(Link& link, Call& c,
                                                                      const std::vector<ItemPlan>& plans) {
        std::vector<const ItemPlan*> all;
        for (const ItemPlan& p : plans) all.push_back(&p);
        Reading reading;
        reading.requests = coalescedReads(all);
        reading.readAll(link, c.deadline, true);
        if (std::optional<size_t> k = reading.stoppedAt) {
            const LinkError& e = *reading.errors[*k];
            Run run = reading.requests[*k].run();
            const TopicMapping& t = std::find_if(plans.begin(), plans.end(), [&](const ItemPlan& p) {
                                        return p.topic.unit == reading.requests[*k].unit;
                                    })->topic;
            c.wire = e.kind;
            c.reason = wireReason(t, c.op, c.item, e, &run, c.limit, failureText(t, quoted(c.op, c.item), e, &run, c.limit));
            throw DataServerError(err::DataServer, c.reason, source);
        }
        std::vector<std::vector<std::vector<uint16_t>>> out;
        for (const ItemPlan& p : plans) out.push_back(reading.registersOf(p));
        return out;
    }

    // The plans' registers, read as one call on their controller's queue.
    std::vector<std::vector<std::vector<uint16_t>>> readPlans(const std::vector<ItemPlan>& plans,
                                                              const std::string& op, const std::string& item,
                                                              int32_t timeout) {
        const TopicMapping& t = plans.front().topic;
        std::vector<std::vector<std::vector<uint16_t>>> out;
        controllerOf(t).call(t, op, item, timeoutOf(t, timeout),
                             [&](Link& link, Call& c) { out = readInCall(link, c, plans); });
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

    std::vector<std::vector<Variant>> readItems(const std::vector<std::string>& items, const std::string& op,
                                                const std::string& item, int32_t timeout) {
        std::vector<ItemPlan> plans = plansOf(items, op);
        std::vector<std::vector<std::vector<uint16_t>>> registers = readPlans(plans, op, item, timeout);
        std::vector<std::vector<Variant>> out;
        for (size_t k = 0; k < plans.size(); ++k) out.push_back(decoded(plans[k], op, registers[k]));
        return out;
    }

    // Every request is encoded before the first goes out: a value no register
    // can take stops the whole write, and nothing reaches the controller.
    static std::vector<WriteRequest> encodeWrite(const ItemPlan& plan, const std::vector<Variant>& values,
                                                 const std::string& what) {
        if (static_cast<int>(values.size()) != plan.valueCount())
            refuse(err::InvalidCall, what + " takes " + std::to_string(plan.valueCount()) + " values, not " +
                                         std::to_string(values.size()));
        std::vector<WriteRequest> requests;
        size_t offset = 0;
        for (const RangePlan& range : plan.ranges) {
            std::vector<Variant> part(values.begin() + static_cast<long>(offset),
                                      values.begin() + static_cast<long>(offset + range.slots.size()));
            offset += range.slots.size();
            for (const Run& run : range.runsOf(maxWriteRegisters)) {
                try {
                    requests.push_back({run, encodeRun(range, run, plan.topic.words, part)});
                } catch (const PlatformError& e) {
                    refuse(e.number(), what + ": " + e.description());
                }
            }
        }
        return requests;
    }

    // Within a call: the requests in turn, each answered before the next goes
    // out (the write code after its block); a failure is the call's and says
    // what went through before it.
    static void writeInCall(Link& link, Call& c, const TopicMapping& t, const std::vector<WriteRequest>& requests) {
        std::string written;
        for (size_t k = 0; k < requests.size(); ++k) {
            try {
                link.write(t.unit, requests[k].run.address, requests[k].registers, c.deadline);
            } catch (const LinkError& e) {
                std::string done = k == 0 ? "" : "; the " + std::to_string(k) + " request(s) before it were written";
                c.wire = e.kind;
                c.reason = wireReason(t, c.op, c.item, e, &requests[k].run, c.limit,
                                      failureText(t, quoted(c.op, c.item), e, &requests[k].run, c.limit) + done);
                c.reason.written = written;
                throw DataServerError(err::DataServer, c.reason, source);
            }
            written += (written.empty() ? "" : ", ") + requests[k].run.text();
        }
    }

    void write(const ItemPlan& plan, const std::vector<Variant>& values, int32_t timeout) {
        const TopicMapping& t = plan.topic;
        std::string item = plan.item.text();
        std::vector<WriteRequest> requests = encodeWrite(plan, values, quoted("WriteItem", item));
        controllerOf(t).call(t, "WriteItem", item, timeoutOf(t, timeout),
                             [&](Link& link, Call& c) { writeInCall(link, c, t, requests); });
    }

    // The compare read and the writes back to back on the worker: nothing else
    // of this station comes in between.
    dataserver::ConditionalWrite writeIfUnchanged(const std::string& compared, const std::vector<Variant>& expected,
                                                  const std::string& item, const std::vector<Variant>& values,
                                                  int32_t timeout) {
        const std::string op = "writeIfUnchanged";
        std::vector<ItemPlan> plans = plansOf({compared, item}, op);
        const ItemPlan& check = plans[0];
        const ItemPlan& target = plans[1];
        if (static_cast<int>(expected.size()) != check.valueCount())
            refuse(err::InvalidCall, quoted(op, compared) + " compares " + std::to_string(check.valueCount()) +
                                         " values, not " + std::to_string(expected.size()));
        std::vector<std::vector<uint16_t>> want;  // per range of the compared item
        size_t offset = 0;
        for (const RangePlan& range : check.ranges) {
            std::vector<Variant> part(expected.begin() + static_cast<long>(offset),
                                      expected.begin() + static_cast<long>(offset + range.slots.size()));
            offset += range.slots.size();
            try {
                want.push_back(encodeRange(range, check.topic.words, part));
            } catch (const PlatformError& e) {
                refuse(e.number(), quoted(op, compared) + ": " + e.description());
            }
        }
        std::vector<WriteRequest> requests = encodeWrite(target, values, quoted(op, item));
        const TopicMapping& t = target.topic;
        dataserver::ConditionalWrite result;
        std::vector<std::vector<uint16_t>> held;
        controllerOf(t).call(t, op, item, timeoutOf(t, timeout), [&](Link& link, Call& c) {
            held = readInCall(link, c, {check}).front();
            if (held != want) return;
            writeInCall(link, c, t, requests);
            result.written = true;
        });
        result.held = decoded(check, op, held);
        return result;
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
            return backend_->readItems({item}, "ReadItem", item, timeout).front().front();
        });
    }

    void WriteItem(const std::string& item, const Variant& values, int32_t timeout) override {
        backend_->guarded("WriteItem", item, [&] {
            ItemPlan plan = planItem(backend_->mapping, item);
            if (!values.isArray() || values.array().dimensions() != 1)
                refuse(err::InvalidCall, "WriteItem: the values for \"" + item + "\" are not a list");
            backend_->write(plan, values.array().items, timeout);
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
    std::map<Endpoint, std::vector<const TopicMapping*>> topics;
    for (const auto& [name, t] : backend_->mapping.topics) topics[t.endpoint].push_back(&t);
    std::weak_ptr<Backend> weak = backend_;
    for (auto& [endpoint, onIt] : topics) {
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
            std::make_unique<Controller>(endpoint, onIt, backend_->post, backend_->log, changed);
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

std::optional<dataserver::ControllerAddress> ModbusDataServerFactory::addressOf(const std::string& topic) const {
    const TopicMapping* t = backend_->mapping.find(topic);
    if (!t) return std::nullopt;
    return dataserver::ControllerAddress{"modbus", t->endpoint.address, t->endpoint.port, t->unit};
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

size_t ModbusDataServerFactory::callsWaiting() const {
    size_t n = 0;
    for (const auto& [e, c] : backend_->controllers) n += c->callsWaiting();
    return n;
}

std::vector<Variant> ModbusDataServerFactory::readCurrent(const std::string& item, int32_t timeout) {
    return backend_->guarded("readCurrent", item,
                             [&] { return backend_->readItems({item}, "readCurrent", item, timeout).front(); });
}

std::vector<std::vector<Variant>> ModbusDataServerFactory::readItems(const std::vector<std::string>& items,
                                                                    int32_t timeout) {
    std::string all;
    for (const std::string& item : items) all += (all.empty() ? "" : ", ") + item;
    return backend_->guarded(
        "readItems", all, [&] { return backend_->readItems(items, "readItems", all, timeout); },
        items.empty() ? "" : items.front());
}

dataserver::ConditionalWrite ModbusDataServerFactory::writeIfUnchanged(const std::string& compared,
                                                                       const std::vector<Variant>& expected,
                                                                       const std::string& item,
                                                                       const std::vector<Variant>& values,
                                                                       int32_t timeout) {
    return backend_->guarded("writeIfUnchanged", item, [&] {
        return backend_->writeIfUnchanged(compared, expected, item, values, timeout);
    });
}

}  // namespace corvel::modbus
