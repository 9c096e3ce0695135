#include "mqtt/settings.h"

#include <stdexcept>

namespace corvel::mqtt {

BrokerAddress parseBrokerUrl(const std::string& url) {
    // A password someone put in the URL is not repeated in the message.
    std::string shown = url;
    const size_t scheme = shown.find("://"), at = shown.rfind('@');
    if (scheme != std::string::npos && at != std::string::npos && at > scheme)
        shown.replace(scheme + 3, at - scheme - 3, "…");
    auto bad = [&](const std::string& why) {
        return std::invalid_argument("the broker URL '" + shown + "' " + why);
    };
    BrokerAddress a;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        a.port = 1883;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        a.port = 8883;
        a.tls = true;
    } else {
        throw bad("must start with mqtt:// or mqtts://");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos) throw bad("must not hold a user or password: use username and passwordFile");
    if (rest.find_first_of("/?#") != std::string::npos) throw bad("must name only a host and a port");
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) throw bad("has an unclosed '['");
        a.host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') throw bad("has text after ']'");
        if (!rest.empty()) port = rest.substr(1);
    } else {
        const size_t colon = rest.rfind(':');
        a.host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1);
        if (colon != std::string::npos && port.empty()) throw bad("has no port after ':'");
    }
    if (a.host.empty()) throw bad("names no host");
    if (!port.empty() || rest.find(':') != std::string::npos) {
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            throw bad("has a port that is not a number");
        a.port = std::stoi(port);
        if (a.port < 1 || a.port > 65535) throw bad("has a port beyond 1 to 65535");
    }
    return a;
}

void checkTopicLevel(const std::string& name, const std::string& what) {
    if (name.empty()) throw std::invalid_argument(what + " must not be empty: it is a level of the MQTT topics");
    if (name.find_first_of(std::string("/+#\0", 4)) != std::string::npos)
        throw std::invalid_argument(what + " '" + name + "' must not hold '/', '+' or '#': it is a level of the MQTT topics");
    if (name.front() == '$') throw std::invalid_argument(what + " '" + name + "' must not start with '$'");
}

}  // namespace corvel::mqtt
