// The Modbus TCP data server: data-server objects whose topics live in machine
// controllers, mapped to holding registers by a Modbus mapping (mapping.h).
//
// One connection per controller (address and port; every unit on it shares
// it), owned by that controller's worker thread, which takes the requests of
// every data-server object in one ordered queue: the calls made on the UI
// thread (ReadItem, WriteItem, readCurrent, readItems, writeIfUnchanged) in
// the order they come, each ahead of the polls that are due. A call finishes
// within its time-out argument, in milliseconds (0 or less: the topic's own
// time-out). A controller known to be unreachable (a poll or connection
// attempt failed, or a call got no answer, and no request has been answered
// since) fails a call at once with that reason. The subscriptions of one topic
// share one poll every poll interval of the topic, whatever their number: the
// registers any of them reads, each once, in as few requests as the protocol
// allows. OnNewData is raised for each subscription through the posting
// function once its first poll has ended and after that whenever a poll
// brings other register values for it, or the controller goes away or comes
// back. GetRangeValues gives the values of the last poll so delivered, and
// fails with the poll's error while the controller cannot be read. Every
// failure is a DataServerError (links.h) naming the back end, the controller
// (address:port and unit), the item, the registers and the reason.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dataserver/links.h"
#include "dataserver/modbus/mapping.h"
#include "platform/services.h"

namespace corvel::modbus {

// Queues a job for the UI thread; called from the workers' threads.
using Post = std::function<void(std::function<void()>)>;
// Receives a line about a controller's connection (lost, back); any thread.
using Log = std::function<void(const std::string&)>;

class ModbusDataServerFactory : public DataServerFactory, public dataserver::ControllerLinks {
public:
    ModbusDataServerFactory(Mapping mapping, Post post, Log log = nullptr);
    // Stops every worker at once (a request under way is cut off) and waits for each.
    ~ModbusDataServerFactory() override;
    ModbusDataServerFactory(const ModbusDataServerFactory&) = delete;
    ModbusDataServerFactory& operator=(const ModbusDataServerFactory&) = delete;

    std::unique_ptr<DataServer> create() override;
    const Mapping& mapping() const;

    std::vector<dataserver::LinkState> linkStates() const override;
    // A topic the mapping does not name throws PlatformError 5.
    dataserver::LinkState linkStateOf(const std::string& topic) const override;
    // The mapping's address, port and unit of the topic; none for a topic it does not name.
    std::optional<dataserver::ControllerAddress> addressOf(const std::string& topic) const override;
    void setLinkListener(dataserver::LinkListener listener) override;
    void setFailureListener(dataserver::FailureListener listener) override;
    std::vector<Variant> readCurrent(const std::string& item, int32_t timeout) override;
    std::vector<std::vector<Variant>> readItems(const std::vector<std::string>& items, int32_t timeout) override;
    dataserver::ConditionalWrite writeIfUnchanged(const std::string& compared, const std::vector<Variant>& expected,
                                                  const std::string& item, const std::vector<Variant>& values,
                                                  int32_t timeout) override;
    std::vector<dataserver::CallUnderWay> callsUnderWay() const override;
    void stopCalls() override;
    std::vector<dataserver::RequestTimes> requestTimes() const override;
    // The calls in the controllers' queues that no worker has taken yet.
    size_t callsWaiting() const;

    struct Backend;

private:
    std::shared_ptr<Backend> backend_;
};

}  // namespace corvel::modbus
