// The plant's view of a station on an MQTT broker (libmosquitto): each
// machine's state as a retained JSON message on corvel/<plant>/<station>/<machine>/state,
// its events on …/<machine>/events, QoS 1, and the station's own status on
// corvel/<plant>/<station>/status: "online" at each connection, and "offline"
// when it stops, or from the broker (the last will, retained) when the station
// dies or its link does.
//
// A state is sent only when it differs from the machine's last one: a steady
// plant sends nothing. Callers never wait: they hand a message over and go on; a
// thread of the publisher's own connects, sends and reconnects (backoff). While
// the broker is away the latest state of every machine is kept, and so are the
// events up to a bound (the oldest go first); after each connection every
// machine's latest state is sent again (a broker restarted without persistence
// has lost the retained ones), then the events kept, in order.
//
// It subscribes to nothing: nothing received over MQTT reaches the station.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "mqtt/settings.h"

namespace corvel::mqtt {

struct PublisherOptions {
    size_t eventLimit = 1000;  // events kept while the broker is away or slow
    int inflightLimit = 20;    // messages sent and not yet acknowledged
    std::chrono::seconds keepalive{30};
    std::chrono::milliseconds connectTimeout{10000};  // TCP, TLS, login
    std::chrono::milliseconds retryMin{1000}, retryMax{30000};  // between attempts, doubling
    std::chrono::milliseconds stopGrace{1000};  // at the end, for the "offline" to reach the broker
    // More fields of the status message, online and offline ({"page": "http://…/"}).
    nlohmann::json statusFields = nlohmann::json::object();
};

struct PublisherState {
    enum class Status { Connecting, Connected, Unreachable };
    Status status = Status::Connecting;
    std::chrono::system_clock::time_point since{};
    std::string reason;  // why unreachable ("" when connected)
    std::string broker;  // the URL
    size_t queuedEvents = 0;     // kept, not yet acknowledged
    uint64_t droppedEvents = 0;  // given up for the bound
    uint64_t sent = 0;           // messages handed to the broker, status messages included
    uint64_t acknowledged = 0;   // of those, by the broker
    size_t awaiting = 0;         // handed to the broker on this connection, not yet acknowledged

    std::string statusName() const;  // "connecting", "connected", "unreachable"
};

class Publisher {
public:
    // Checks the settings (throws std::invalid_argument with the reason) and starts
    // the publisher's thread, which connects at once.
    Publisher(MqttSettings settings, std::string station, PublisherOptions options = {});
    // Says "offline" to the broker (waiting at most stopGrace) and ends the thread;
    // events not sent by then are lost. The owner's thread.
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Any thread, never waiting for the network. The machine is a topic level
    // (checked: std::invalid_argument).
    // The machine's state: sent (retained) unless it is the same as the last one.
    void publishState(const std::string& machine, const nlohmann::json& state);
    // An event of the machine: sent once, not retained.
    void publishEvent(const std::string& machine, const nlohmann::json& event);

    // Any thread.
    PublisherState state() const;
    std::string stateTopic(const std::string& machine) const;
    std::string eventTopic(const std::string& machine) const;
    std::string statusTopic() const;

    class Worker;

private:
    std::unique_ptr<Worker> worker_;
};

}  // namespace corvel::mqtt
