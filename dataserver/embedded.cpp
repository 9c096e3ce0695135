#include "dataserver/embedded.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/error.h"

namespace corvel::dataserver {

namespace {

const char* const source = "EmbeddedDataServer";

[[noreturn]] void refuse(const std::string& what) {
    throw PlatformError(err::DataServer, what, source);
}

LinkState stateOf(const ControllerTable& table) {
    FileHealth h = table.health();
    LinkState s;
    s.backend = "embedded";
    s.controller = table.path();
    s.status = h.ok ? LinkState::Status::Connected : LinkState::Status::Refusing;
    s.since = h.since;
    if (!h.ok) {
        FailureReason r;
        r.kind = FailureReason::Kind::File;
        r.backend = "embedded";
        r.controller = table.path();
        r.operation = "write";
        r.osError = h.osError;
        r.description = h.error;
        s.reason = r;
    }
    return s;
}

}  // namespace

struct EmbeddedDataServerFactory::Shared {
    std::mutex mutex;
    Faults faults;
    FailureListener failureListener;
    CallTracker calls;

    Faults currentFaults() {
        std::lock_guard lock(mutex);
        return faults;
    }

    // Every failure of a call leaves here, with its reason, the listener hearing it first.
    template <class F>
    auto guarded(const ControllerTable& table, const std::string& op, const std::string& item, F&& f)
        -> decltype(f()) {
        auto underWay = calls.enter({"embedded", table.path(), op, item, 0, std::chrono::system_clock::now()});
        try {
            return f();
        } catch (const DataServerError& e) {
            failed(e.reason());
            throw;
        } catch (const PlatformError& e) {
            FailureReason r;
            r.backend = "embedded";
            r.controller = table.path();
            r.operation = op;
            r.item = item;
            r.description = e.description();
            r.kind = e.number() == tableLimitError ? FailureReason::Kind::Limit : FailureReason::Kind::Invalid;
            if (auto* file = dynamic_cast<const FileError*>(&e)) {
                r.kind = FailureReason::Kind::File;
                r.osError = file->osError();
            }
            failed(r);
            throw DataServerError(e.number(), r, e.source());
        }
    }

    // The faults in force decide whether this call gets an answer at all.
    void answer(const ControllerTable& table, const std::string& op, const std::string& item, int32_t timeout) {
        Faults f = currentFaults();
        if (!f.ops.empty() && !f.ops.count(op)) return;
        if (!f.refuse && !f.stall) return;
        FailureReason r;
        r.backend = "embedded";
        r.controller = table.path();
        r.operation = op;
        r.item = item;
        if (f.refuse) {
            r.kind = FailureReason::Kind::Refused;
            r.description = op + " refused by the data server";
        } else {
            auto limit = std::chrono::milliseconds(std::max<int32_t>(timeout, 0));
            std::this_thread::sleep_for(std::min(*f.stall, limit));
            r.kind = FailureReason::Kind::Timeout;
            r.timeout = limit;
            r.description = op + ": no answer within " + std::to_string(timeout) + " ms";
        }
        throw DataServerError(err::DataServer, r, source);
    }

    void failed(const FailureReason& r) {
        FailureListener l;
        {
            std::lock_guard lock(mutex);
            l = failureListener;
        }
        if (l) l(r);
    }
};

namespace {

class EmbeddedDataServer : public DataServer {
public:
    using Shared = EmbeddedDataServerFactory::Shared;

    EmbeddedDataServer(std::shared_ptr<ControllerTable> table, std::shared_ptr<Shared> shared)
        : table_(std::move(table)), shared_(std::move(shared)) {}
    ~EmbeddedDataServer() override { endSubscription(); }

    void SubscribeItem(const std::string& item, int32_t, int32_t timeout) override {
        guarded("SubscribeItem", item, [&] {
            answer("SubscribeItem", item, timeout);
            ItemString parsed = parseItem(item);
            endSubscription();
            subscribed_ = parsed;
            subscribedText_ = parsed.text();
            subscription_ = table_->subscribe(parsed, [this] { raiseOnNewData(); });
        });
    }

    void Unsubscribe() override {
        guarded("Unsubscribe", "", [&] {
            answer("Unsubscribe", "", 0);
            endSubscription();
        });
    }

    void GetRangeValues(int16_t range, Variant& values, int32_t, int32_t, int32_t) override {
        const std::string& item = subscribedText_;
        values = guarded("GetRangeValues", item, [&] {
            answer("GetRangeValues", item, 0);
            if (!subscribed_) refuse("GetRangeValues: no item is subscribed");
            if (range < 0 || range >= static_cast<int>(subscribed_->ranges.size()))
                refuse("GetRangeValues: the item \"" + item + "\" has no range " + std::to_string(range));
            return table_->rangeArray(subscribed_->topic, subscribed_->ranges[range]);
        });
    }

    // One range only: an array of the first range would silently drop the others.
    void ReadItem(const std::string& item, Variant& result, int32_t timeout, int32_t) override {
        result = guarded("ReadItem", item, [&] {
            answer("ReadItem", item, timeout);
            ItemString parsed = parseItem(item);
            if (parsed.ranges.size() != 1)
                refuse("ReadItem: \"" + item + "\" names " + std::to_string(parsed.ranges.size()) +
                       " ranges; read one range at a time");
            return table_->rangeArray(parsed.topic, parsed.ranges[0]);
        });
    }

    void WriteItem(const std::string& item, const Variant& values, int32_t timeout) override {
        guarded("WriteItem", item, [&] {
            answer("WriteItem", item, timeout);
            ItemString parsed = parseItem(item);
            if (!values.isArray() || values.array().dimensions() != 1)
                refuse("WriteItem: the values for \"" + item + "\" are not a list");
            table_->setCells(parsed, values.array().items);
        });
    }

private:
    template <class F>
    auto guarded(const std::string& op, const std::string& item, F&& f) -> decltype(f()) {
        return shared_->guarded(*table_, op, item, std::forward<F>(f));
    }

    void answer(const std::string& op, const std::string& item, int32_t timeout) {
        shared_->answer(*table_, op, item, timeout);
    }

    void endSubscription() {
        if (subscription_) table_->unsubscribe(*subscription_);
        subscription_.reset();
        subscribed_.reset();
        subscribedText_.clear();
    }

    std::shared_ptr<ControllerTable> table_;
    std::shared_ptr<Shared> shared_;
    std::optional<ItemString> subscribed_;
    std::string subscribedText_;  // the item as the calls name it; "" without one
    std::optional<ControllerTable::SubscriptionId> subscription_;
};

}  // namespace

EmbeddedDataServerFactory::EmbeddedDataServerFactory(std::shared_ptr<ControllerTable> table)
    : table_(std::move(table)), shared_(std::make_shared<Shared>()) {}

EmbeddedDataServerFactory::~EmbeddedDataServerFactory() = default;

std::unique_ptr<DataServer> EmbeddedDataServerFactory::create() {
    return std::make_unique<EmbeddedDataServer>(table_, shared_);
}

void EmbeddedDataServerFactory::setFaults(Faults faults) {
    std::lock_guard lock(shared_->mutex);
    shared_->faults = std::move(faults);
}

std::vector<LinkState> EmbeddedDataServerFactory::linkStates() const { return {stateOf(*table_)}; }

LinkState EmbeddedDataServerFactory::linkStateOf(const std::string&) const { return stateOf(*table_); }

void EmbeddedDataServerFactory::setLinkListener(LinkListener listener) {
    if (!listener) return table_->setHealthListener(nullptr);
    std::weak_ptr<ControllerTable> weak = table_;
    table_->setHealthListener([weak, listener] {
        if (auto table = weak.lock()) listener(stateOf(*table));
    });
}

void EmbeddedDataServerFactory::setFailureListener(FailureListener listener) {
    std::lock_guard lock(shared_->mutex);
    shared_->failureListener = std::move(listener);
}

std::vector<CallUnderWay> EmbeddedDataServerFactory::callsUnderWay() const { return shared_->calls.list(); }

std::vector<RequestTimes> EmbeddedDataServerFactory::requestTimes() const { return shared_->calls.times(); }

std::vector<Variant> EmbeddedDataServerFactory::readCurrent(const std::string& item, int32_t) {
    return shared_->guarded(*table_, "readCurrent", item,
                            [&] { return table_->rangeArrays({parseItem(item)}).front(); });
}

std::vector<std::vector<Variant>> EmbeddedDataServerFactory::readItems(const std::vector<std::string>& items,
                                                                       int32_t) {
    std::string all;
    for (const std::string& item : items) all += (all.empty() ? "" : ", ") + item;
    return shared_->guarded(*table_, "readItems", all, [&] {
        std::vector<ItemString> parsed;
        for (const std::string& item : items) parsed.push_back(parseItem(item));
        return table_->rangeArrays(parsed);
    });
}

ConditionalWrite EmbeddedDataServerFactory::writeIfUnchanged(const std::string& compared,
                                                             const std::vector<Variant>& expected,
                                                             const std::string& item,
                                                             const std::vector<Variant>& values, int32_t timeout) {
    return shared_->guarded(*table_, "writeIfUnchanged", item, [&] {
        shared_->answer(*table_, "writeIfUnchanged", item, timeout);
        ConditionalWrite result;
        result.written =
            table_->setCellsIfUnchanged(parseItem(compared), expected, parseItem(item), values, result.held);
        return result;
    });
}

}  // namespace corvel::dataserver
