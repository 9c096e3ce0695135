// The Modbus TCP data server: data-server objects whose topics live in machine
// controllers, mapped to holding registers by a Modbus mapping (mapping.h).
//
// Calls made on the UI thread (ReadItem, WriteItem) share one connection per
// controller and finish within their time-out argument, in milliseconds
// (0 or less: the topic's own time-out). A subscription polls its ranges on a
// worker thread with a connection of its own, every poll interval of its topic;
// OnNewData is raised through the posting function once the first poll has
// ended and after that whenever a poll brings other register values, or the
// controller goes away or comes back. GetRangeValues gives the values of the
// last poll so delivered, and fails with the poll's error while the controller
// cannot be read. Every failure is a PlatformError naming the controller
// (address:port and unit) and the item.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dataserver/modbus/mapping.h"
#include "platform/services.h"

namespace corvel::modbus {

// Queues a job for the UI thread; called from the pollers' threads.
using Post = std::function<void(std::function<void()>)>;
// Receives a line about a controller's connection (lost, back); any thread.
using Log = std::function<void(const std::string&)>;

class ModbusDataServerFactory : public DataServerFactory {
public:
    ModbusDataServerFactory(Mapping mapping, Post post, Log log = nullptr);
    // Stops every poller and waits for each (at most one poll time-out).
    ~ModbusDataServerFactory() override;
    ModbusDataServerFactory(const ModbusDataServerFactory&) = delete;
    ModbusDataServerFactory& operator=(const ModbusDataServerFactory&) = delete;

    std::unique_ptr<DataServer> create() override;
    const Mapping& mapping() const;

    struct Backend;

private:
    std::shared_ptr<Backend> backend_;
};

}  // namespace corvel::modbus
