// A station in a plant with several (docs/several-stations.md), as its settings
// ask: the plant's shared store, the operating authority under its leases, and
// the machines' states and events on the plant's broker with what the other
// stations publish there joining the overview.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "mqtt/plant_reader.h"
#include "pgstore/connection.h"

namespace corvel::host {

struct Project;
class Station;
class UiLoop;

// The station's one connection to the shared store when `store` names PostgreSQL,
// else none: the trail and the leases share it. It connects in the background.
std::shared_ptr<pgstore::Connection> openSharedStore(const Project& project);

// Before station.start(): the machines of shared controllers operated under the
// store's leases (store given), and with an `mqtt` setting the plant on the
// broker, its status naming `page` (where browsers reach this station). The
// answer reads the other stations (none without a broker or with plantOverview
// false); it must end before the station. Throws std::invalid_argument for a
// broker's setting the publisher refuses.
std::unique_ptr<mqtt::PlantReader> joinPlant(Station& station, pgstore::Connection* store, UiLoop& loop,
                                             const std::string& page);

// "http://ADDRESS:PORT/" for the listening address ([…] for IPv6).
std::string pageOf(bool tls, const std::string& address, int port);

}  // namespace corvel::host
