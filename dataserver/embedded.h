// The embedded data server: data-server objects over a controller table kept
// in the project folder. The default back end of the host.
//
// Time-outs are in milliseconds. A factory can be told to refuse calls or to
// stall them (for tests of failure paths); a stalled call waits the shorter of
// the stall and its time-out, then fails as an unanswered call does.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "dataserver/table.h"
#include "platform/services.h"

namespace corvel::dataserver {

// What the factory's objects do instead of answering; ops names the operations
// concerned ("WriteItem", ...), none meaning all of them.
struct Faults {
    bool refuse = false;
    std::optional<std::chrono::milliseconds> stall;
    std::set<std::string> ops;
};

class EmbeddedDataServerFactory : public DataServerFactory {
public:
    explicit EmbeddedDataServerFactory(std::shared_ptr<ControllerTable> table);
    std::unique_ptr<DataServer> create() override;

    ControllerTable& table() { return *table_; }
    // Applies to the calls of every object made by this factory, from now on.
    void setFaults(Faults faults);

private:
    std::shared_ptr<ControllerTable> table_;
    std::shared_ptr<Faults> faults_;
};

}  // namespace corvel::dataserver
