#include "mqtt/publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "mqtt/login.h"

namespace corvel::mqtt {

namespace {

constexpr int qos = 1;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string dumped(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// What a message handed to the broker was, until it is acknowledged.
struct Sent {
    enum class What { Status, State, Event } what;
    std::string machine;
    uint64_t sequence = 0;  // an event's, and its payload: it goes back to the queue if unacknowledged
    std::string payload;
    bool givenUp = false;  // an event pushed out by newer ones: not sent again
};

struct Event {
    uint64_t sequence;
    std::string machine;
    std::string payload;
};

// A machine's latest state; `sentVersion` is what this connection last handed over.
struct MachineState {
    std::string payload;
    uint64_t version = 0;
    uint64_t sentVersion = 0;
};

}  // namespace

class Publisher::Worker {
public:
    Worker(MqttSettings settings, std::string station, PublisherOptions options);
    ~Worker();

    void publishState(const std::string& machine, const nlohmann::json& state);
    void publishEvent(const std::string& machine, const nlohmann::json& event);
    PublisherState state() const;
    std::string topic(const std::string& machine, const char* leaf) const {
        return "corvel/" + settings_.plant + "/" + station_ + "/" + machine + "/" + leaf;
    }
    std::string statusTopic() const { return "corvel/" + settings_.plant + "/" + station_ + "/status"; }

private:
    void run();
    bool session();  // one connection's life; true when it got connected
    bool handOver(mosquitto* mosq, std::unique_lock<std::mutex>& lock);
    bool publish(mosquitto* mosq, std::unique_lock<std::mutex>& lock, const std::string& topic,
                 const std::string& payload, bool retain, Sent what);
    void forgetConnection();
    size_t keptEvents() const;  // under mutex_
    void setStatus(PublisherState::Status status, std::string reason);
    std::string statusPayload(bool online) const;

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onLog(mosquitto*, void* self, int level, const char* text);

    const MqttSettings settings_;
    const std::string station_;
    const PublisherOptions options_;
    const BrokerAddress broker_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    // This connection, as the callbacks report it.
    bool connected_ = false, ended_ = false;
    std::string endReason_;
    // What is to be sent.
    std::map<std::string, MachineState> states_;
    std::deque<Event> events_;  // not handed over on this connection, oldest first
    uint64_t nextEvent_ = 1;
    std::map<int, Sent> inflight_;
    std::set<int> earlyAcks_;  // acknowledged before publish() had recorded them
    bool offlineAcknowledged_ = false;
    PublisherState state_;
    std::thread thread_;
};

Publisher::Worker::Worker(MqttSettings settings, std::string station, PublisherOptions options)
    : settings_(std::move(settings)),
      station_(std::move(station)),
      options_(options),
      broker_(parseBrokerUrl(settings_.url)) {
    checkTopicLevel(settings_.plant, "the plant's name");
    checkTopicLevel(station_, "the station's name");
    if (!broker_.tls && (!settings_.caFile.empty() || !settings_.certificateFile.empty()))
        throw std::invalid_argument("TLS files are set for the broker '" + settings_.url +
                                    "', which is not an mqtts:// URL");
    if (settings_.certificateFile.empty() != settings_.keyFile.empty())
        throw std::invalid_argument("a client certificate needs its key, and a key its certificate");
    initLibrary();
    state_.broker = settings_.url;
    state_.since = std::chrono::system_clock::now();
    thread_ = std::thread([this] { run(); });
}

Publisher::Worker::~Worker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Publisher::Worker::publishState(const std::string& machine, const nlohmann::json& state) {
    checkTopicLevel(machine, "the machine's name");
    std::string payload = dumped(state);
    {
        std::lock_guard lock(mutex_);
        MachineState& m = states_[machine];
        if (m.version != 0 && m.payload == payload) return;
        m.payload = std::move(payload);
        ++m.version;
    }
    changed_.notify_all();
}

void Publisher::Worker::publishEvent(const std::string& machine, const nlohmann::json& event) {
    checkTopicLevel(machine, "the machine's name");
    std::string payload = dumped(event);
    {
        std::lock_guard lock(mutex_);
        if (keptEvents() >= options_.eventLimit) {
            // The oldest goes: waiting, or under way (then it is not sent again).
            ++state_.droppedEvents;
            Sent* oldest = nullptr;
            for (auto& [mid, sent] : inflight_)
                if (sent.what == Sent::What::Event && !sent.givenUp && (!oldest || sent.sequence < oldest->sequence))
                    oldest = &sent;
            if (oldest)
                oldest->givenUp = true;
            else
                events_.pop_front();
        }
        events_.push_back({nextEvent_++, machine, std::move(payload)});
    }
    changed_.notify_all();
}

size_t Publisher::Worker::keptEvents() const {
    size_t n = events_.size();
    for (const auto& [mid, sent] : inflight_) n += sent.what == Sent::What::Event && !sent.givenUp;
    return n;
}

PublisherState Publisher::Worker::state() const {
    std::lock_guard lock(mutex_);
    PublisherState s = state_;
    s.queuedEvents = keptEvents();
    s.awaiting = inflight_.size();
    return s;
}

void Publisher::Worker::setStatus(PublisherState::Status status, std::string reason) {
    // Under mutex_.
    if (state_.status != status) state_.since = std::chrono::system_clock::now();
    state_.status = status;
    state_.reason = std::move(reason);
}

std::string Publisher::Worker::statusPayload(bool online) const {
    nlohmann::json status = {{"station", station_}, {"state", online ? "online" : "offline"}};
    if (options_.statusFields.is_object()) status.update(options_.statusFields);
    return dumped(status);
}

// --- the connection ------------------------------------------------------------

void Publisher::Worker::onConnect(mosquitto*, void* self, int rc) {
    auto* w = static_cast<Worker*>(self);
    {
        std::lock_guard lock(w->mutex_);
        if (rc == 0) {
            w->connected_ = true;
        } else {
            w->ended_ = true;
            w->endReason_ = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
        }
    }
    w->changed_.notify_all();
}

void Publisher::Worker::onDisconnect(mosquitto* mosq, void* self, int rc) {
    const int error = errno;
    auto* w = static_cast<Worker*>(self);
    // No reconnection of the library's own: this thread makes a fresh connection.
    mosquitto_disconnect(mosq);
    {
        std::lock_guard lock(w->mutex_);
        w->ended_ = true;
        if (w->endReason_.empty())
            w->endReason_ = rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(error)) : mosquitto_strerror(rc);
    }
    w->changed_.notify_all();
}

void Publisher::Worker::onPublish(mosquitto*, void* self, int mid) {
    auto* w = static_cast<Worker*>(self);
    {
        std::lock_guard lock(w->mutex_);
        auto it = w->inflight_.find(mid);
        if (it == w->inflight_.end()) {
            w->earlyAcks_.insert(mid);
        } else {
            if (it->second.what == Sent::What::Status) w->offlineAcknowledged_ = true;
            w->inflight_.erase(it);
            ++w->state_.acknowledged;
        }
    }
    w->changed_.notify_all();
}

// The library says why a connection failed only in its log (a certificate that
// does not verify ends its thread without a disconnect): an error before the
// connection is made ends the attempt, with its text.
void Publisher::Worker::onLog(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || !text) return;
    auto* w = static_cast<Worker*>(self);
    {
        std::lock_guard lock(w->mutex_);
        if (w->connected_ || w->ended_) return;
        w->ended_ = true;
        w->endReason_ = text;
    }
    w->changed_.notify_all();
}

void Publisher::Worker::run() {
    milliseconds retry = options_.retryMin;
    std::minstd_rand random{std::random_device{}()};
    for (;;) {
        if (session()) retry = options_.retryMin;
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        std::uniform_int_distribution<int64_t> spread(0, retry.count() / 5);
        const auto wait = retry + milliseconds(spread(random));
        retry = std::min(options_.retryMax, retry * 2);
        if (changed_.wait_for(lock, wait, [&] { return stopping_; })) return;
    }
}

// Messages of a connection that ended are not known to have arrived: kept events
// go back to the front of the queue, and every state is due again.
void Publisher::Worker::forgetConnection() {
    std::vector<Event> back;
    for (auto& [mid, s] : inflight_)
        if (s.what == Sent::What::Event && !s.givenUp) back.push_back({s.sequence, s.machine, std::move(s.payload)});
    std::sort(back.begin(), back.end(), [](const Event& a, const Event& b) { return a.sequence < b.sequence; });
    for (auto it = back.rbegin(); it != back.rend(); ++it) events_.push_front(std::move(*it));
    while (events_.size() > options_.eventLimit) {
        events_.pop_front();
        ++state_.droppedEvents;
    }
    inflight_.clear();
    earlyAcks_.clear();
    for (auto& [machine, m] : states_) m.sentVersion = 0;
    connected_ = false;
    ended_ = false;
    endReason_.clear();
}

bool Publisher::Worker::session() {
    std::string password, why;
    if (!readPassword(settings_, password, why)) {
        std::lock_guard lock(mutex_);
        setStatus(PublisherState::Status::Unreachable, why);
        return false;
    }
    const std::string clientId = settings_.clientId.empty() ? "corvel-" + station_ : settings_.clientId;
    mosquitto* mosq = mosquitto_new(clientId.c_str(), true, this);
    if (!mosq) {
        std::lock_guard lock(mutex_);
        setStatus(PublisherState::Status::Unreachable, "out of memory");
        return false;
    }
    std::string failure;
    auto check = [&](int rc, const char* doing) {
        if (rc != MOSQ_ERR_SUCCESS && failure.empty()) failure = std::string(doing) + ": " + mosquitto_strerror(rc);
    };
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq, onConnect);
    mosquitto_disconnect_callback_set(mosq, onDisconnect);
    mosquitto_publish_callback_set(mosq, onPublish);
    mosquitto_log_callback_set(mosq, onLog);
    mosquitto_max_inflight_messages_set(mosq, static_cast<unsigned>(options_.inflightLimit));
    // Were the library to reconnect by itself after all, it would wait first.
    mosquitto_reconnect_delay_set(mosq, 3600, 3600, false);
    const std::string offline = statusPayload(false);
    check(mosquitto_will_set(mosq, statusTopic().c_str(), static_cast<int>(offline.size()), offline.data(), qos, true),
          "the last will");
    if (failure.empty()) failure = setLogin(mosq, settings_, broker_, password);
    std::fill(password.begin(), password.end(), '\0');
    bool looping = false;
    if (failure.empty()) check(mosquitto_connect_async(mosq, broker_.host.c_str(), broker_.port,
                                                       static_cast<int>(options_.keepalive.count())),
                               "the connection");
    if (failure.empty()) {
        check(mosquitto_loop_start(mosq), "the network thread");
        looping = failure.empty();
    }

    bool gotConnected = false;
    std::unique_lock lock(mutex_);
    if (!failure.empty()) {
        ended_ = true;
        if (endReason_.empty()) endReason_ = failure;  // the library's log may have said more already
    }
    // Connected, or not.
    const auto until = SteadyClock::now() + options_.connectTimeout;
    if (!changed_.wait_until(lock, until, [&] { return connected_ || ended_ || stopping_; })) {
        ended_ = true;
        endReason_ = "no connection within " + std::to_string(options_.connectTimeout.count()) + " ms";
    }
    if (connected_ && !ended_) {
        gotConnected = true;
        setStatus(PublisherState::Status::Connected, "");
        // The online status replaces the will the broker keeps retained.
        publish(mosq, lock, statusTopic(), statusPayload(true), true, {Sent::What::Status, "", 0, ""});
        while (!ended_ && !stopping_) {
            if (handOver(mosq, lock)) continue;
            changed_.wait(lock);
        }
        if (stopping_ && !ended_) {
            offlineAcknowledged_ = false;
            publish(mosq, lock, statusTopic(), statusPayload(false), true, {Sent::What::Status, "", 0, ""});
            changed_.wait_for(lock, options_.stopGrace, [&] { return offlineAcknowledged_ || ended_; });
        }
    }
    if (!stopping_)
        setStatus(PublisherState::Status::Unreachable, endReason_.empty() ? "the connection ended" : endReason_);
    lock.unlock();
    mosquitto_disconnect(mosq);
    if (looping) mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    // No callback of this connection comes any more.
    lock.lock();
    forgetConnection();
    return gotConnected;
}

// Hands one due message to the library: a state first, then an event. False
// when nothing is due or the in-flight limit is reached; true when one went, or
// when the attempt ended the connection (the loop must look at ended_ before it
// waits: the end's notification may have come and gone already).
bool Publisher::Worker::handOver(mosquitto* mosq, std::unique_lock<std::mutex>& lock) {
    if (static_cast<int>(inflight_.size()) >= options_.inflightLimit) return false;
    for (auto& [machine, m] : states_) {
        if (m.version == m.sentVersion) continue;
        m.sentVersion = m.version;
        const std::string name = machine, payload = m.payload;
        publish(mosq, lock, topic(name, "state"), payload, true, {Sent::What::State, name, 0, ""});
        return true;  // a failure ended the connection
    }
    if (events_.empty()) return false;
    Event e = std::move(events_.front());
    events_.pop_front();
    const Sent what{Sent::What::Event, e.machine, e.sequence, e.payload};
    if (!publish(mosq, lock, topic(e.machine, "events"), e.payload, false, what)) {
        events_.push_front(std::move(e));
        return true;  // ended_ is set
    }
    // Kept until acknowledged, to go back to the queue if the connection ends first.
    return true;
}

// Publishes without holding our lock (the library's thread takes it in its
// callbacks); false when the library refused, which ends the connection.
bool Publisher::Worker::publish(mosquitto* mosq, std::unique_lock<std::mutex>& lock, const std::string& topic,
                                const std::string& payload, bool retain, Sent what) {
    lock.unlock();
    int mid = 0;
    const int rc = mosquitto_publish(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                     qos, retain);
    lock.lock();
    if (rc != MOSQ_ERR_SUCCESS) {
        ended_ = true;
        if (endReason_.empty()) endReason_ = std::string("publishing failed: ") + mosquitto_strerror(rc);
        return false;
    }
    ++state_.sent;
    if (earlyAcks_.erase(mid)) {
        ++state_.acknowledged;
        if (what.what == Sent::What::Status) offlineAcknowledged_ = true;
    } else {
        inflight_.emplace(mid, std::move(what));
    }
    return true;
}

// --- Publisher -------------------------------------------------------------------

Publisher::Publisher(MqttSettings settings, std::string station, PublisherOptions options)
    : worker_(std::make_unique<Worker>(std::move(settings), std::move(station), options)) {}
Publisher::~Publisher() = default;
void Publisher::publishState(const std::string& machine, const nlohmann::json& state) {
    worker_->publishState(machine, state);
}
void Publisher::publishEvent(const std::string& machine, const nlohmann::json& event) {
    worker_->publishEvent(machine, event);
}
PublisherState Publisher::state() const { return worker_->state(); }
std::string Publisher::stateTopic(const std::string& machine) const { return worker_->topic(machine, "state"); }
std::string Publisher::eventTopic(const std::string& machine) const { return worker_->topic(machine, "events"); }
std::string Publisher::statusTopic() const { return worker_->statusTopic(); }

std::string PublisherState::statusName() const {
    switch (status) {
        case Status::Connecting:
            return "connecting";
        case Status::Connected:
            return "connected";
        case Status::Unreachable:
            return "unreachable";
    }
    return "unknown";
}

}  // namespace corvel::mqtt
