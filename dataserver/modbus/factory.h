// The data servers of a station, chosen by configuration: every topic of the
// Modbus mapping goes to its controller, every other topic to the embedded
// controller table. The host makes its factory here.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dataserver/table.h"
#include "platform/services.h"

namespace corvel::dataserver {

struct DataServerConfig {
    std::string backend = "embedded";           // "embedded" or "modbus"
    std::shared_ptr<ControllerTable> table;     // the topics no controller holds
    std::string modbusMapping;                  // the mapping file, for "modbus"
    std::function<void(const std::string&)> log;  // connection changes; any thread
};

// The factory for the configuration; post queues a job for the UI thread (the
// new-data events of every back end run there). An unknown back end, a missing
// table or mapping, or a mapping that does not parse throws PlatformError.
std::unique_ptr<DataServerFactory> makeDataServerFactory(const DataServerConfig& config,
                                                         ControllerTable::Post post);

}  // namespace corvel::dataserver
