// The `mqtt` setting of a station: the broker, the plant's name in the topics,
// and how the station logs in (a password's file, TLS files).
#pragma once

#include <string>

namespace corvel::mqtt {

struct MqttSettings {
    std::string url;           // "mqtt://HOST:PORT" (default port 1883) or "mqtts://HOST:PORT" (8883)
    std::string plant;         // corvel/<plant>/…
    std::string clientId;      // "" for "corvel-<station>"
    std::string username;      // "" for none
    std::string passwordFile;  // its first line is the password ("" for none)
    // mqtts: the authority that signed the broker's certificate ("" for the
    // system's, /etc/ssl/certs), and a client certificate with its key ("" for none).
    std::string caFile, certificateFile, keyFile;
};

struct BrokerAddress {
    std::string host;
    int port = 0;
    bool tls = false;
};

// Reads "mqtt://HOST:PORT" or "mqtts://HOST:PORT" ([ADDRESS] for IPv6); throws
// std::invalid_argument with a sentence that names what is wrong.
BrokerAddress parseBrokerUrl(const std::string& url);

// Throws std::invalid_argument unless name can stand as one level of a topic:
// not empty, no '/', '+', '#' or NUL, not starting with '$'. `what` names it.
void checkTopicLevel(const std::string& name, const std::string& what);

}  // namespace corvel::mqtt
