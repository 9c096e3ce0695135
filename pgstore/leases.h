// Operating authority across stations: a lease per controller and machine in
// the shared store, with its holder (station, panel, operator) and an expiry. A
// holder renews it while it operates; a station that dies loses its leases when
// they expire. Times are the server's, so that the stations' clocks need not
// agree. Each function is a job's body (on the store's worker) and throws
// StoreError; each is one atomic step of its own, outside any transaction.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pgstore/connection.h"

namespace corvel::pgstore {

// A controller as the Modbus mapping names it: stations that name it alike share
// its machines' authority.
struct ControllerKey {
    std::string backend;  // "modbus"
    std::string address;  // "10.0.0.7"
    int port = 0;
    int unit = 0;
    bool operator==(const ControllerKey&) const = default;
};

// Who holds a lease: the station and its panel, and the operator logged in there.
// A lease is the same holder's when station and panel match.
struct Holder {
    std::string station;
    std::string panel;
    std::string operatorName;
    bool operator==(const Holder&) const = default;
};

struct Lease {
    ControllerKey controller;
    std::string machine;  // the machine on that controller (the mapping's topic, such as "M01")
    Holder holder;
    std::chrono::system_clock::time_point takenAt, expiresAt;  // the server's clock
    std::chrono::milliseconds expiresIn{0};                    // from the server's now
};

struct TakeResult {
    bool taken = false;
    // Ours when taken; else the lease that holds the machine (none when it just
    // came free: try again).
    std::optional<Lease> lease;
};

// Takes the machine's lease for `duration` when it is free, expired or already the
// holder's (then renewed, with the operator as given).
TakeResult takeLease(Session& s, const ControllerKey& controller, const std::string& machine, const Holder& holder,
                     std::chrono::milliseconds duration);
// Extends the holder's lease by `duration` from now; false when it is not the
// holder's, or expired (then another station may have held it meanwhile).
bool renewLease(Session& s, const ControllerKey& controller, const std::string& machine, const Holder& holder,
                std::chrono::milliseconds duration);
// Gives the lease back; false when it was not the holder's.
bool releaseLease(Session& s, const ControllerKey& controller, const std::string& machine, const Holder& holder);
// Gives back every lease of a station (at its start, for those of a previous run;
// at a clean stop); how many.
int64_t releaseStation(Session& s, const std::string& station);
// Who holds the machine now (an expired lease holds nothing).
std::optional<Lease> leaseOf(Session& s, const ControllerKey& controller, const std::string& machine);
// Every lease in force, for an overview of the plant.
std::vector<Lease> leasesInForce(Session& s);

}  // namespace corvel::pgstore
