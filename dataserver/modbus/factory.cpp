#include "dataserver/modbus/factory.h"

#include "dataserver/embedded.h"
#include "dataserver/modbus/modbus.h"
#include "platform/error.h"

namespace corvel::dataserver {

namespace {

const char* const source = "DataServers";

[[noreturn]] void refuse(const std::string& what) {
    throw PlatformError(err::InvalidCall, what, source);
}

// One data-server object for the component, whose calls go to the object of
// the back end that holds the item's topic. Each inner object is made on first use.
class RoutingDataServer : public DataServer {
public:
    RoutingDataServer(modbus::ModbusDataServerFactory& modbus, DataServerFactory& table)
        : modbus_(modbus), table_(table) {}

    void SubscribeItem(const std::string& item, int32_t flags, int32_t timeout) override {
        DataServer& target = serverFor(item);
        if (subscribed_ && subscribed_ != &target) subscribed_->Unsubscribe();
        subscribed_ = nullptr;
        target.SubscribeItem(item, flags, timeout);
        subscribed_ = &target;
    }

    void Unsubscribe() override {
        if (subscribed_) subscribed_->Unsubscribe();
        subscribed_ = nullptr;
    }

    void GetRangeValues(int16_t range, Variant& values, int32_t a, int32_t b, int32_t c) override {
        if (!subscribed_)
            throw PlatformError(err::DataServer, "GetRangeValues: no item is subscribed", source);
        subscribed_->GetRangeValues(range, values, a, b, c);
    }

    void ReadItem(const std::string& item, Variant& result, int32_t timeout, int32_t flags) override {
        serverFor(item).ReadItem(item, result, timeout, flags);
    }

    void WriteItem(const std::string& item, const Variant& values, int32_t timeout) override {
        serverFor(item).WriteItem(item, values, timeout);
    }

private:
    DataServer& serverFor(const std::string& item) {
        bool onController = modbus_.mapping().find(parseItem(item).topic) != nullptr;
        std::unique_ptr<DataServer>& inner = onController ? onModbus_ : onTable_;
        if (!inner) {
            inner = (onController ? static_cast<DataServerFactory&>(modbus_) : table_).create();
            inner->setOnNewData([this] { raiseOnNewData(); });
        }
        return *inner;
    }

    modbus::ModbusDataServerFactory& modbus_;
    DataServerFactory& table_;
    std::unique_ptr<DataServer> onModbus_, onTable_;
    DataServer* subscribed_ = nullptr;
};

class RoutingFactory : public DataServerFactory, public ControllerLinks {
public:
    RoutingFactory(modbus::Mapping mapping, std::shared_ptr<ControllerTable> table,
                   ControllerTable::Post post, modbus::Log log)
        : modbus_(std::move(mapping), std::move(post), std::move(log)), table_(std::move(table)) {}

    std::unique_ptr<DataServer> create() override {
        return std::make_unique<RoutingDataServer>(modbus_, table_);
    }

    std::vector<LinkState> linkStates() const override {
        std::vector<LinkState> all = modbus_.linkStates();
        for (LinkState& s : table_.linkStates()) all.push_back(std::move(s));
        return all;
    }
    LinkState linkStateOf(const std::string& topic) const override { return linksOf(topic).linkStateOf(topic); }
    std::optional<ControllerAddress> addressOf(const std::string& topic) const override {
        return modbus_.addressOf(topic);
    }
    void setLinkListener(LinkListener listener) override {
        modbus_.setLinkListener(listener);
        table_.setLinkListener(listener);
    }
    void setFailureListener(FailureListener listener) override {
        modbus_.setFailureListener(listener);
        table_.setFailureListener(listener);
    }
    void stopCalls() override { modbus_.stopCalls(); }
    std::vector<CallUnderWay> callsUnderWay() const override {
        std::vector<CallUnderWay> all = modbus_.callsUnderWay();
        for (CallUnderWay& c : table_.callsUnderWay()) all.push_back(std::move(c));
        return all;
    }
    std::vector<RequestTimes> requestTimes() const override {
        std::vector<RequestTimes> all = modbus_.requestTimes();
        for (RequestTimes& t : table_.requestTimes()) all.push_back(std::move(t));
        return all;
    }
    std::vector<Variant> readCurrent(const std::string& item, int32_t timeout) override {
        return linksOfItems({item}).readCurrent(item, timeout);
    }
    std::vector<std::vector<Variant>> readItems(const std::vector<std::string>& items, int32_t timeout) override {
        return linksOfItems(items).readItems(items, timeout);
    }
    ConditionalWrite writeIfUnchanged(const std::string& compared, const std::vector<Variant>& expected,
                                      const std::string& item, const std::vector<Variant>& values,
                                      int32_t timeout) override {
        return linksOfItems({compared, item}).writeIfUnchanged(compared, expected, item, values, timeout);
    }

private:
    bool onController(const std::string& item) const {
        try {
            return modbus_.mapping().find(parseItem(item).topic) != nullptr;
        } catch (const PlatformError&) {
            return false;  // the table's own error says what is wrong with it
        }
    }
    // The back end holding the items; items of both are refused.
    ControllerLinks& linksOfItems(const std::vector<std::string>& items) {
        bool modbus = !items.empty() && onController(items.front());
        for (const std::string& item : items)
            if (onController(item) != modbus)
                refuse("\"" + item + "\" and \"" + items.front() +
                       "\" are not on one controller: one is in the Modbus mapping, the other not");
        if (modbus) return modbus_;
        return table_;
    }

    const ControllerLinks& linksOf(const std::string& topic) const {
        if (modbus_.mapping().find(topic)) return modbus_;
        return table_;
    }

    modbus::ModbusDataServerFactory modbus_;
    EmbeddedDataServerFactory table_;
};

}  // namespace

std::unique_ptr<DataServerFactory> makeDataServerFactory(const DataServerConfig& config,
                                                         ControllerTable::Post post) {
    if (config.backend != "embedded" && config.backend != "modbus")
        refuse("Unknown data-server back end \"" + config.backend + "\" (embedded or modbus)");
    if (!config.table) refuse("The data servers need the embedded controller table");
    if (config.backend == "embedded") return std::make_unique<EmbeddedDataServerFactory>(config.table);
    if (config.modbusMapping.empty()) refuse("The Modbus back end needs a mapping file");
    return std::make_unique<RoutingFactory>(modbus::loadMapping(config.modbusMapping), config.table,
                                            std::move(post), config.log);
}

}  // namespace corvel::dataserver
