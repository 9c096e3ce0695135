#include "mqtt/plant_reader.h"

#include <mosquitto.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "mqtt/login.h"

namespace corvel::mqtt {

namespace {

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// "corvel/<plant>/<station>/status" and "corvel/<plant>/<station>/<machine>/state"
// split into their levels after the plant's; false for any other topic.
bool levelsOf(const std::string& topic, const std::string& prefix, std::string& station, std::string& machine) {
    if (topic.rfind(prefix, 0) != 0) return false;
    const std::string rest = topic.substr(prefix.size());
    const size_t first = rest.find('/');
    if (first == std::string::npos || first == 0) return false;
    station = rest.substr(0, first);
    const std::string tail = rest.substr(first + 1);
    if (tail == "status") {
        machine.clear();
        return true;
    }
    const size_t second = tail.find('/');
    if (second == std::string::npos || second == 0 || tail.substr(second + 1) != "state") return false;
    machine = tail.substr(0, second);
    return true;
}

}  // namespace

class PlantReader::Client {
public:
    Client(MqttSettings settings, const std::string& station, std::function<void(PlantMessage)> received)
        : settings_(std::move(settings)),
          broker_(parseBrokerUrl(settings_.url)),
          prefix_("corvel/" + settings_.plant + "/"),
          received_(std::move(received)) {
        checkTopicLevel(settings_.plant, "the plant's name");
        initLibrary();
        const std::string id = (settings_.clientId.empty() ? "corvel-" + station : settings_.clientId) + "-overview";
        client_.reset(mosquitto_new(id.c_str(), true, this));
        mosquitto* m = client_.get();
        if (!m) throw std::runtime_error("out of memory");
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(m, onConnect);
        mosquitto_disconnect_callback_set(m, onDisconnect);
        mosquitto_message_callback_set(m, onMessage);
        mosquitto_reconnect_delay_set(m, 1, 30, true);
        std::string password, why;
        if (!readPassword(settings_, password, why)) throw std::invalid_argument(why);
        std::string failure = setLogin(m, settings_, broker_, password);
        std::fill(password.begin(), password.end(), '\0');
        if (!failure.empty()) throw std::invalid_argument(failure);
        // A broker that is away now is tried again by the library's thread.
        mosquitto_connect_async(m, broker_.host.c_str(), broker_.port, 30);
        if (mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) throw std::runtime_error("no network thread");
    }
    ~Client() {
        mosquitto_disconnect(client_.get());
        mosquitto_loop_stop(client_.get(), true);
    }
    bool connected() const { return connected_; }

private:
    static void onConnect(mosquitto* m, void* self, int rc) {
        auto* c = static_cast<Client*>(self);
        if (rc != 0) return;
        c->connected_ = true;
        for (const std::string& leaf : {std::string("+/+/state"), std::string("+/status")})
            mosquitto_subscribe(m, nullptr, (c->prefix_ + leaf).c_str(), 1);
    }
    static void onDisconnect(mosquitto*, void* self, int) { static_cast<Client*>(self)->connected_ = false; }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* m) {
        auto* c = static_cast<Client*>(self);
        PlantMessage message;
        if (!m->topic || !levelsOf(m->topic, c->prefix_, message.station, message.machine)) return;
        if (m->payloadlen < 0 || static_cast<size_t>(m->payloadlen) > maxPayload) return;
        const auto* bytes = static_cast<const char*>(m->payload);
        nlohmann::json payload = nlohmann::json::parse(bytes, bytes + m->payloadlen, nullptr, false);
        message.payload = payload.is_object() ? std::move(payload) : nlohmann::json(nullptr);
        c->received_(std::move(message));
    }

    const MqttSettings settings_;
    const BrokerAddress broker_;
    const std::string prefix_;
    const std::function<void(PlantMessage)> received_;
    std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> client_{nullptr, &mosquitto_destroy};
    std::atomic<bool> connected_{false};
};

PlantReader::PlantReader(MqttSettings settings, const std::string& station, std::function<void(PlantMessage)> received)
    : client_(std::make_unique<Client>(std::move(settings), station, std::move(received))) {}
PlantReader::~PlantReader() = default;
bool PlantReader::connected() const { return client_->connected(); }

}  // namespace corvel::mqtt
