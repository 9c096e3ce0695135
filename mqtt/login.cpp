#include "mqtt/login.h"

#include <mosquitto.h>

#include <fstream>

namespace corvel::mqtt {

bool readPassword(const MqttSettings& settings, std::string& password, std::string& why) {
    password.clear();
    if (settings.passwordFile.empty()) return true;
    std::ifstream in(settings.passwordFile, std::ios::binary);
    if (!in || !std::getline(in, password) || password.empty()) {
        why = "the password file " + settings.passwordFile + " cannot be read";
        return false;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

std::string setLogin(mosquitto* client, const MqttSettings& settings, const BrokerAddress& broker,
                     const std::string& password) {
    if (!settings.username.empty()) {
        const int rc = mosquitto_username_pw_set(client, settings.username.c_str(),
                                                 password.empty() ? nullptr : password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) return std::string("the login: ") + mosquitto_strerror(rc);
    }
    if (broker.tls) {
        auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        const int rc = mosquitto_tls_set(client, orNull(settings.caFile),
                                         settings.caFile.empty() ? "/etc/ssl/certs" : nullptr,
                                         orNull(settings.certificateFile), orNull(settings.keyFile), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return std::string("the TLS files: ") + mosquitto_strerror(rc);
    }
    return "";
}

}  // namespace corvel::mqtt
