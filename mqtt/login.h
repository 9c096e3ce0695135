// How a station's connections to the broker log in: the password from its file,
// the user, and TLS with the settings' files (the publisher's and the plant
// reader's alike).
#pragma once

#include <string>

#include "mqtt/settings.h"

struct mosquitto;

namespace corvel::mqtt {

// The first line of the settings' password file ("" when none is set). False when
// it cannot be read; why then names the file, never its content.
bool readPassword(const MqttSettings& settings, std::string& password, std::string& why);

// Sets the login and, for mqtts, the TLS files on a new client: "" when they took,
// else what was refused.
std::string setLogin(mosquitto* client, const MqttSettings& settings, const BrokerAddress& broker,
                     const std::string& password);

}  // namespace corvel::mqtt
