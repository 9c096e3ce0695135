// The controllers' release flags (b11 of each topic), followed for every panel
// and plant instance of the station: one subscription per topic, which joins
// the topic's shared poll, whatever the number of components showing it. A
// component's creation reads its flag from here instead of waiting on the
// controller, and the station applies each change of a flag to the components
// of its topic. UI thread only.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/services.h"
#include "platform/variant.h"

namespace corvel::host {

class Panel;

// Key 10 needs the controller's release, as the component's input shows it:
// refused (not-released) before anything is read or sent while it is off.
void requireReleased(Panel& p);

class ReleaseFlags {
public:
    // The flag of one topic as its last poll brought it.
    struct Flag {
        enum class State {
            Unknown,  // its first poll has not ended yet
            Known,    // `value` is the flag's range, as a read of the item gives it
            Failed,   // `failure` is why it could not be read
        };
        State state = State::Unknown;
        Variant value;
        std::exception_ptr failure;
    };
    using Changed = std::function<void(const std::string& topic)>;

    // servers: the data servers the station's own objects come from; changed: called
    // once a topic's flag has arrived, whether it changed or not.
    ReleaseFlags(DataServerFactory& servers, Changed changed) : servers_(servers), changed_(std::move(changed)) {}

    // The topic's flag; the first ask of a topic subscribes it.
    const Flag& flag(const std::string& topic);
    // Ends every subscription: nothing arrives after it.
    void stop() { topics_.clear(); }

private:
    struct Followed {
        std::unique_ptr<DataServer> server;
        Flag flag;
    };
    void arrived(const std::string& topic);

    DataServerFactory& servers_;
    Changed changed_;
    std::map<std::string, Followed> topics_;
};

}  // namespace corvel::host
