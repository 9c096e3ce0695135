#include "dataserver/modbus/modbus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "dataserver/modbus/items.h"
#include "dataserver/modbus/link.h"
#include "platform/error.h"

namespace corvel::modbus {

namespace {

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
    std::string error;
};

}  // namespace

// Polls one subscription on a thread of its own, with a connection of its own.
class Poller : public std::enable_shared_from_this<Poller> {
public:
    Poller(ItemPlan plan, Post post, Log log, std::function<void()> listener)
        : plan_(std::move(plan)), post_(std::move(post)), log_(std::move(log)),
          listener_(std::move(listener)) {
        for (const RangePlan& r : plan_.ranges) runs_.push_back(r.runsOf(maxReadRegisters));
    }
    ~Poller() {
        stop();
        join();
    }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

    // No OnNewData after this; the thread ends within one poll time-out.
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cv_.notify_all();
    }
    bool finished() const { return finished_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    // UI thread: one range of the last delivered poll.
    Variant delivered(int16_t range) {
        std::lock_guard lock(mutex_);
        if (range < 0 || range >= static_cast<int>(plan_.ranges.size()))
            refuse(err::InvalidCall, "GetRangeValues: the item \"" + plan_.item.text() +
                                         "\" has no range " + std::to_string(range));
        if (!delivered_)
            refuse(err::DataServer, "GetRangeValues: the first poll of \"" + plan_.item.text() +
                                        "\" has not ended yet");
        if (!delivered_->ok) refuse(err::DataServer, delivered_->error);
        return delivered_->arrays[static_cast<size_t>(range)];
    }

private:
    void run() {
        try {
            Link link(plan_.topic.endpoint);
            loop(link);
        } catch (const std::exception& e) {
            if (log_) log_("Modbus poller of \"" + plan_.item.text() + "\" ended: " + e.what());
        }
        finished_ = true;
    }

    void loop(Link& link) {
        const TopicMapping& t = plan_.topic;
        milliseconds backoff = t.poll;
        std::optional<Outcome> last;
        for (;;) {
            Outcome now = pollOnce(link);
            bool changed = !last || now.ok != last->ok || (now.ok && now.registers != last->registers);
            if ((!last && !now.ok) || (last && now.ok != last->ok)) report(now);
            milliseconds wait = now.ok ? t.poll : backoff;
            backoff = now.ok ? t.poll : std::min(backoff * 2, std::max(t.backoff, t.poll));
            last = now;
            std::unique_lock lock(mutex_);
            if (stopping_) return;
            latest_ = std::move(now);
            if (changed && !posted_) {
                posted_ = true;
                post_([weak = weak_from_this()] {
                    if (auto self = weak.lock()) self->deliver();
                });
            }
            if (cv_.wait_for(lock, wait, [this] { return stopping_; })) return;
        }
    }

    Outcome pollOnce(Link& link) {
        const TopicMapping& t = plan_.topic;
        Outcome out;
        const Run* current = nullptr;
        Deadline deadline = SteadyClock::now() + t.timeout;
        std::string what = "the poll of \"" + plan_.item.text() + "\"";
        try {
            for (size_t r = 0; r < plan_.ranges.size(); ++r) {
                std::vector<uint16_t> registers = readRange(link, t, runs_[r], deadline, current);
                out.arrays.push_back(rangeArray(plan_.ranges[r], decodeRange(plan_.ranges[r], t.words, registers)));
                out.registers.insert(out.registers.end(), registers.begin(), registers.end());
            }
            out.ok = true;
        } catch (const LinkError& e) {
            out.error = failureText(t, what, e, current, t.timeout);
        } catch (const PlatformError& e) {
            out.error = "Modbus controller " + t.controllerText() + " sent for " + what + " " + e.description();
        }
        if (!out.ok) {
            out.arrays.clear();
            out.registers.clear();
        }
        return out;
    }

    void report(const Outcome& now) {
        if (!log_) return;
        log_(now.ok ? "Modbus controller " + plan_.topic.controllerText() + " answers the poll of \"" +
                          plan_.item.text() + "\" again"
                    : now.error);
    }

    // UI thread: the values of the latest poll become the delivered ones.
    void deliver() {
        std::function<void()> listener;
        {
            std::lock_guard lock(mutex_);
            posted_ = false;
            if (stopping_) return;
            delivered_ = latest_;
            listener = listener_;
        }
        listener();
    }

    ItemPlan plan_;
    Post post_;
    Log log_;
    std::function<void()> listener_;
    std::vector<std::vector<Run>> runs_;

    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool posted_ = false;
    std::atomic<bool> finished_{false};
    Outcome latest_;
    std::optional<Outcome> delivered_;
    std::thread thread_;
};

struct ModbusDataServerFactory::Backend {
    Mapping mapping;
    Post post;
    Log log;
    std::mutex linksMutex;
    std::map<Endpoint, std::unique_ptr<Link>> links;  // the UI thread's, one per controller
    std::mutex pollersMutex;
    std::vector<std::shared_ptr<Poller>> pollers;      // running, or stopped and not yet joined

    std::shared_ptr<Poller> startPoller(ItemPlan plan, std::function<void()> listener) {
        auto poller = std::make_shared<Poller>(std::move(plan), post, log, std::move(listener));
        std::lock_guard lock(pollersMutex);
        std::erase_if(pollers, [](const std::shared_ptr<Poller>& p) {
            if (!p->finished()) return false;
            p->join();
            return true;
        });
        poller->start();
        pollers.push_back(poller);
        return poller;
    }

    void stopAll() {
        std::lock_guard lock(pollersMutex);
        for (auto& p : pollers) p->stop();
        for (auto& p : pollers) p->join();
        pollers.clear();
    }

    Link& linkTo(const Endpoint& e) {
        auto& link = links[e];
        if (!link) link = std::make_unique<Link>(e);
        return *link;
    }

    Variant read(const ItemPlan& plan, int32_t timeout) {
        const TopicMapping& t = plan.topic;
        const RangePlan& range = plan.ranges.front();
        milliseconds limit = timeoutOf(t, timeout);
        std::string what = quoted("ReadItem", plan.item.text());
        std::vector<uint16_t> registers;
        const Run* current = nullptr;
        std::vector<Run> runs = range.runsOf(maxReadRegisters);
        try {
            std::lock_guard lock(linksMutex);
            registers = readRange(linkTo(t.endpoint), t, runs, SteadyClock::now() + limit, current);
        } catch (const LinkError& e) {
            refuse(err::DataServer, failureText(t, what, e, current, limit));
        }
        try {
            return rangeArray(range, decodeRange(range, t.words, registers));
        } catch (const PlatformError& e) {
            refuse(err::DataServer, "Modbus controller " + t.controllerText() + " sent for " + what +
                                        " " + e.description());
        }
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
        std::string what = quoted("WriteItem", plan.item.text());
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
        Deadline deadline = SteadyClock::now() + limit;
        std::lock_guard lock(linksMutex);
        Link& link = linkTo(t.endpoint);
        for (size_t k = 0; k < requests.size(); ++k) {
            try {
                link.write(t.unit, requests[k].run.address, requests[k].registers, deadline);
            } catch (const LinkError& e) {
                std::string done = k == 0 ? "" : "; the " + std::to_string(k) + " request(s) before it were written";
                refuse(err::DataServer, failureText(t, what, e, &requests[k].run, limit) + done);
            }
        }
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
        ItemPlan plan = planItem(backend_->mapping, item);
        endSubscription();
        poller_ = backend_->startPoller(std::move(plan), [this] { raiseOnNewData(); });
    }

    void Unsubscribe() override { endSubscription(); }

    void GetRangeValues(int16_t range, Variant& values, int32_t, int32_t, int32_t) override {
        if (!poller_) refuse(err::DataServer, "GetRangeValues: no item is subscribed");
        values = poller_->delivered(range);
    }

    // One range only, as for every back end: an array of the first range would
    // silently drop the others.
    void ReadItem(const std::string& item, Variant& result, int32_t timeout, int32_t) override {
        ItemPlan plan = planItem(backend_->mapping, item);
        if (plan.ranges.size() != 1)
            refuse(err::DataServer, "ReadItem: \"" + item + "\" names " +
                                        std::to_string(plan.ranges.size()) +
                                        " ranges; read one range at a time");
        result = backend_->read(plan, timeout);
    }

    void WriteItem(const std::string& item, const Variant& values, int32_t timeout) override {
        ItemPlan plan = planItem(backend_->mapping, item);
        if (!values.isArray() || values.array().dimensions() != 1)
            refuse(err::InvalidCall, "WriteItem: the values for \"" + item + "\" are not a list");
        const std::vector<Variant>& list = values.array().items;
        if (static_cast<int>(list.size()) != plan.valueCount())
            refuse(err::InvalidCall, quoted("WriteItem", item) + " takes " +
                                         std::to_string(plan.valueCount()) + " values, not " +
                                         std::to_string(list.size()));
        backend_->write(plan, list, timeout);
    }

private:
    void endSubscription() {
        if (poller_) poller_->stop();
        poller_.reset();
    }

    std::shared_ptr<ModbusDataServerFactory::Backend> backend_;
    std::shared_ptr<Poller> poller_;
};

}  // namespace

ModbusDataServerFactory::ModbusDataServerFactory(Mapping mapping, Post post, Log log)
    : backend_(std::make_shared<Backend>()) {
    if (!post) throw PlatformError(err::InvalidCall, "A Modbus data server needs a posting function", source);
    backend_->mapping = std::move(mapping);
    backend_->post = std::move(post);
    backend_->log = std::move(log);
}

ModbusDataServerFactory::~ModbusDataServerFactory() { backend_->stopAll(); }

std::unique_ptr<DataServer> ModbusDataServerFactory::create() {
    return std::make_unique<ModbusDataServer>(backend_);
}

const Mapping& ModbusDataServerFactory::mapping() const { return backend_->mapping; }

}  // namespace corvel::modbus
