// What the plant's stations publish, read for a station's overview across
// stations: each machine's state (corvel/<plant>/<station>/<machine>/state) and
// each station's status (corvel/<plant>/<station>/status), the retained ones
// at once after every connection. It hands each message over as it comes and
// acts on none: nothing read here reaches a controller, and it publishes
// nothing. The library's own thread connects, and connects again after a lost
// connection (backoff).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "mqtt/settings.h"

namespace corvel::mqtt {

struct PlantMessage {
    std::string station;
    std::string machine;     // "" for the station's status
    nlohmann::json payload;  // a JSON object; null for anything else (an emptied retained message)
};

class PlantReader {
public:
    // Messages larger than this are not read: no station publishes one.
    static constexpr size_t maxPayload = 64 * 1024;

    // Checks the settings (std::invalid_argument) and connects in the background
    // as "<clientId or corvel-<station>>-overview". received: on the library's thread.
    PlantReader(MqttSettings settings, const std::string& station, std::function<void(PlantMessage)> received);
    ~PlantReader();
    PlantReader(const PlantReader&) = delete;
    PlantReader& operator=(const PlantReader&) = delete;

    // Any thread.
    bool connected() const;

    class Client;

private:
    std::unique_ptr<Client> client_;
};

}  // namespace corvel::mqtt
