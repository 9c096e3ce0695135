#include "dataserver/embedded.h"

#include <algorithm>
#include <thread>

#include "platform/error.h"

namespace corvel::dataserver {

namespace {

const char* const source = "EmbeddedDataServer";

[[noreturn]] void refuse(const std::string& what) {
    throw PlatformError(err::DataServer, what, source);
}

class EmbeddedDataServer : public DataServer {
public:
    EmbeddedDataServer(std::shared_ptr<ControllerTable> table, std::shared_ptr<Faults> faults)
        : table_(std::move(table)), faults_(std::move(faults)) {}
    ~EmbeddedDataServer() override { endSubscription(); }

    void SubscribeItem(const std::string& item, int32_t, int32_t timeout) override {
        answer("SubscribeItem", timeout);
        ItemString parsed = parseItem(item);
        endSubscription();
        subscribed_ = parsed;
        subscription_ = table_->subscribe(parsed, [this] { raiseOnNewData(); });
    }

    void Unsubscribe() override {
        answer("Unsubscribe", 0);
        endSubscription();
    }

    void GetRangeValues(int16_t range, Variant& values, int32_t, int32_t, int32_t) override {
        answer("GetRangeValues", 0);
        if (!subscribed_) refuse("GetRangeValues: no item is subscribed");
        if (range < 0 || range >= static_cast<int>(subscribed_->ranges.size()))
            refuse("GetRangeValues: the item \"" + subscribed_->text() + "\" has no range " +
                   std::to_string(range));
        values = table_->rangeArray(subscribed_->topic, subscribed_->ranges[range]);
    }

    // One range only: an array of the first range would silently drop the others.
    void ReadItem(const std::string& item, Variant& result, int32_t timeout, int32_t) override {
        answer("ReadItem", timeout);
        ItemString parsed = parseItem(item);
        if (parsed.ranges.size() != 1)
            refuse("ReadItem: \"" + item + "\" names " + std::to_string(parsed.ranges.size()) +
                   " ranges; read one range at a time");
        result = table_->rangeArray(parsed.topic, parsed.ranges[0]);
    }

    void WriteItem(const std::string& item, const Variant& values, int32_t timeout) override {
        answer("WriteItem", timeout);
        ItemString parsed = parseItem(item);
        if (!values.isArray() || values.array().dimensions() != 1)
            refuse("WriteItem: the values for \"" + item + "\" are not a list");
        table_->setCells(parsed, values.array().items);
    }

private:
    // The faults in force decide whether this call gets an answer at all.
    void answer(const std::string& op, int32_t timeout) {
        Faults f = *faults_;
        if (!f.ops.empty() && !f.ops.count(op)) return;
        if (f.refuse) refuse(op + " refused by the data server");
        if (f.stall) {
            auto limit = std::chrono::milliseconds(std::max<int32_t>(timeout, 0));
            std::this_thread::sleep_for(std::min(*f.stall, limit));
            refuse(op + ": no answer within " + std::to_string(timeout) + " ms");
        }
    }

    void endSubscription() {
        if (subscription_) table_->unsubscribe(*subscription_);
        subscription_.reset();
        subscribed_.reset();
    }

    std::shared_ptr<ControllerTable> table_;
    std::shared_ptr<Faults> faults_;
    std::optional<ItemString> subscribed_;
    std::optional<ControllerTable::SubscriptionId> subscription_;
};

}  // namespace

EmbeddedDataServerFactory::EmbeddedDataServerFactory(std::shared_ptr<ControllerTable> table)
    : table_(std::move(table)), faults_(std::make_shared<Faults>()) {}

std::unique_ptr<DataServer> EmbeddedDataServerFactory::create() {
    return std::make_unique<EmbeddedDataServer>(table_, faults_);
}

void EmbeddedDataServerFactory::setFaults(Faults faults) { *faults_ = std::move(faults); }

}  // namespace corvel::dataserver
