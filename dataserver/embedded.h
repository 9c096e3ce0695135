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

#include "dataserver/links.h"
#include "dataserver/table.h"
#include "platform/services.h"

namespace corvel::dataserver {

// What the factory's objects, and its conditional write, do instead of answering;
// ops names the operations concerned ("WriteItem", "writeIfUnchanged", ...), none
// meaning all of them.
struct Faults {
    bool refuse = false;
    std::optional<std::chrono::milliseconds> stall;
    std::set<std::string> ops;
};

// Its one controller is the table's file: connected while the file takes the
// writes, refusing (with the file's error) after one it did not take.
class EmbeddedDataServerFactory : public DataServerFactory, public ControllerLinks {
public:
    explicit EmbeddedDataServerFactory(std::shared_ptr<ControllerTable> table);
    ~EmbeddedDataServerFactory() override;
    std::unique_ptr<DataServer> create() override;

    ControllerTable& table() { return *table_; }
    // Applies to the calls of every object made by this factory, from now on.
    void setFaults(Faults faults);

    std::vector<LinkState> linkStates() const override;
    LinkState linkStateOf(const std::string& topic) const override;
    // Takes the table's health listener.
    void setLinkListener(LinkListener listener) override;
    void setFailureListener(FailureListener listener) override;
    std::vector<Variant> readCurrent(const std::string& item, int32_t timeout) override;
    // Every item at one moment, under the table's lock.
    std::vector<std::vector<Variant>> readItems(const std::vector<std::string>& items, int32_t timeout) override;
    // Compared and written under the table's lock: no other write comes between.
    ConditionalWrite writeIfUnchanged(const std::string& compared, const std::vector<Variant>& expected,
                                      const std::string& item, const std::vector<Variant>& values,
                                      int32_t timeout) override;
    std::vector<CallUnderWay> callsUnderWay() const override;
    std::vector<RequestTimes> requestTimes() const override;

    struct Shared;

private:
    std::shared_ptr<ControllerTable> table_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace corvel::dataserver
