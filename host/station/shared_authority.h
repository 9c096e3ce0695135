// The operating authority across stations: what the authority table asks about
// a machine that other stations reach too, since their Modbus mappings name its
// controller alike (address, port and unit). The answer is a lease in the
// plant's shared store (pgstore/leases.h) with its holder (station, panel,
// operator) and an expiry: this station renews what it holds and learns who
// holds its other machines elsewhere; a station that dies loses its leases at
// their expiry. The table stays the one place that decides: it asks here
// before a panel starts to operate such a machine, and gives the lease back
// when the panel stops.
//
// A store that does not answer: a press that needs a lease is refused with the
// reason, and a lease this station cannot renew counts as lost at its expiry,
// measured from the last renewal the store confirmed, so that no two stations
// ever operate one machine at once.
//
// UI thread only; the store's own calls run on its worker and on a keeper
// thread of this part.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvel::dataserver {
class ControllerLinks;
}
namespace corvel::pgstore {
class Connection;
}

namespace corvel::host {

class Busy;
class UiLoop;

class SharedAuthority {
public:
    // Who holds a lease: a station's panel, and the operator logged in there.
    struct Holder {
        std::string station;
        std::string panel;         // "Panel 2"
        std::string operatorName;  // "" when nobody is logged in
        // The holder as an operator reads it: the operator, else the panel.
        std::string who() const { return operatorName.empty() ? panel : operatorName; }
        bool operator==(const Holder&) const = default;
    };
    struct Take {
        enum class Outcome { Taken, HeldElsewhere, Unavailable };
        Outcome outcome = Outcome::Unavailable;
        Holder holder;       // HeldElsewhere: who holds it
        std::string reason;  // Unavailable: why, one sentence
    };
    // A lease this station held and lost.
    struct Lost {
        std::string topic;
        Holder holder;
    };

    virtual ~SharedAuthority() = default;
    // This station's name, as its leases carry it.
    virtual const std::string& station() const = 0;
    // The machine of the data-server topic is on a controller other stations may reach.
    virtual bool shared(const std::string& topic) const = 0;
    // The machine's lease for the holder, when it is free, expired or the holder's
    // already; waits a short time at most.
    virtual Take take(const std::string& topic, const Holder& holder) = 0;
    // Gives the holder's lease back; waits a short time at most.
    virtual void giveBack(const std::string& topic, const Holder& holder) = 0;
    // The holder's lease still holds: renewed in time.
    virtual bool holds(const std::string& topic, const Holder& holder) const = 0;
    // Who operates the machine at another station, as last learned; none when free.
    virtual std::optional<Holder> elsewhere(const std::string& topic) const = 0;
    // The leases lost since the last call: not renewed by their expiry.
    virtual std::vector<Lost> lost() = 0;
    // Gives back every lease of this station (its stop).
    virtual void giveBackAll() = 0;
    // {"status": the store's, "reason", "held": leases held here, "elsewhere": held at other stations}.
    virtual nlohmann::json health() const = 0;
};

struct LeaseTimes {
    std::chrono::milliseconds lease{30000};  // a lease ends this long after its last renewal
    std::chrono::milliseconds wait{500};     // what a press waits for the store at most
    std::chrono::milliseconds round{1000};   // renewals and who holds what, at most this far apart
};

// The leases in the plant's shared store. links: where each topic's controller
// is; busy: marked while a press waits for the store (health answers meanwhile);
// changed: run on the UI thread when what elsewhere() or lost() say may have
// changed. The store's schema is made or migrated with its first job, and the
// leases a former run of this station left are given back.
std::unique_ptr<SharedAuthority> storeAuthority(pgstore::Connection& store, std::string station,
                                                dataserver::ControllerLinks* links, UiLoop& loop, Busy& busy,
                                                std::function<void()> changed, LeaseTimes times = {});

}  // namespace corvel::host
