// A subscriber of the test's own on a broker (libmosquitto), as Node-RED or an
// MES would be one: every message on its topic, in the order it came.
#pragma once

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mqtt/settings.h"
#include "tests/support/eventually.h"

namespace corvel::mqtt::testing {

using namespace std::chrono_literals;
using corvel::testing::patience;

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
    nlohmann::json json() const { return nlohmann::json::parse(payload, nullptr, false); }
};

struct SubscriberOptions {
    std::string user, password, caFile;
};

class Subscriber {
public:
    // Connected and subscribed when made.
    Subscriber(const std::string& url, const std::string& topic, const SubscriberOptions& o = {}) {
        mosquitto_lib_init();
        const BrokerAddress broker = parseBrokerUrl(url);
        mosq_ = mosquitto_new(nullptr, true, this);
        if (!o.user.empty()) mosquitto_username_pw_set(mosq_, o.user.c_str(), o.password.c_str());
        if (!o.caFile.empty()) mosquitto_tls_set(mosq_, o.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->subscribed_ = true;
            s->changed_.notify_all();
        });
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->topic_.c_str(), 1);
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload),
                                                          static_cast<size_t>(m->payloadlen)),
                                    m->retain});
            s->changed_.notify_all();
        });
        topic_ = topic;
        if (mosquitto_connect(mosq_, broker.host.c_str(), broker.port, 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("the test's subscriber cannot connect to " + url);
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, patience, [&] { return subscribed_; }))
            throw std::runtime_error("the test's subscriber was not subscribed to " + topic);
    }
    ~Subscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Waits until the messages so far satisfy done; false when they did not within patience.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return done(messages_); });
    }
    // Waits for a message on topic whose JSON has this field and value.
    bool waitFor(const std::string& topic, const std::string& field, const nlohmann::json& value) {
        return waitFor([&](const std::vector<Message>& all) { return find(all, topic, field, value).has_value(); });
    }
    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Message> on(const std::string& topic) {
        std::vector<Message> out;
        for (const auto& m : messages())
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    static std::optional<size_t> find(const std::vector<Message>& all, const std::string& topic,
                                      const std::string& field, const nlohmann::json& value) {
        for (size_t i = 0; i < all.size(); ++i) {
            const nlohmann::json j = all[i].json();
            if (all[i].topic == topic && j.is_object() && j.contains(field) && j[field] == value) return i;
        }
        return std::nullopt;
    }

private:
    mosquitto* mosq_ = nullptr;
    std::string topic_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<Message> messages_;
};

}  // namespace corvel::mqtt::testing
