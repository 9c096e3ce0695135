// What the station counts for GET /metrics, written in the Prometheus text
// format. Every count is an atomic, so the server's I/O thread adds to them and
// answers /metrics without the UI thread; the controller links are asked on the
// reading thread, as they may be from any.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace corvel::dataserver {
class ControllerLinks;
}

namespace corvel::host {

// Counts of durations per upper bound in seconds.
class Histogram {
public:
    static constexpr std::array<double, 13> bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,    0.25,  0.5,    1.0,   2.5,   5.0};
    void observe(std::chrono::steady_clock::duration took);
    // Calls that took at most bounds[i] (and more than bounds[i - 1]).
    uint64_t within(size_t i) const { return within_[i].load(std::memory_order_relaxed); }
    uint64_t count() const { return count_.load(std::memory_order_relaxed); }
    double seconds() const { return static_cast<double>(nanoseconds_.load(std::memory_order_relaxed)) / 1e9; }

private:
    std::array<std::atomic<uint64_t>, bounds.size()> within_{};
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> nanoseconds_{0};
};

class Metrics {
public:
    // Measures the UI thread's handling of one event until it goes out of scope.
    class EventTimer {
    public:
        explicit EventTimer(Histogram& h) : histogram_(h), start_(std::chrono::steady_clock::now()) {}
        ~EventTimer() { histogram_.observe(std::chrono::steady_clock::now() - start_); }
        EventTimer(const EventTimer&) = delete;
        EventTimer& operator=(const EventTimer&) = delete;

    private:
        Histogram& histogram_;
        std::chrono::steady_clock::time_point start_;
    };

    void tick() { ticks_.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] EventTimer timeEvent() { return EventTimer(events_); }
    // Key 10 with changes pending: written, or the changes stayed pending.
    void planWritten(bool ok) { (ok ? writesOk_ : writesFailed_).fetch_add(1, std::memory_order_relaxed); }
    void setPanels(size_t n) { panels_.store(n, std::memory_order_relaxed); }
    void displayConnected(bool connected) { displays_.fetch_add(connected ? 1 : -1, std::memory_order_relaxed); }
    void sent(size_t bytes) { sent_.fetch_add(bytes, std::memory_order_relaxed); }
    // The function the audit store calls for each row it committed; from the
    // first call for it on, the metrics carry the audit rows.
    std::function<void()> auditRowHook();
    // The links whose states and request times are shown; set before serving, and
    // they must outlive every reading.
    void setLinks(const dataserver::ControllerLinks* links) { links_.store(links); }

    const Histogram& events() const { return events_; }

    // The whole exposition, text/plain; version=0.0.4.
    std::string text() const;

private:
    std::atomic<uint64_t> ticks_{0};
    Histogram events_;
    std::atomic<uint64_t> writesOk_{0}, writesFailed_{0};
    std::atomic<size_t> panels_{0};
    std::atomic<int64_t> displays_{0};
    std::atomic<uint64_t> sent_{0};
    std::atomic<bool> audited_{false};
    std::atomic<uint64_t> auditRows_{0};
    std::atomic<const dataserver::ControllerLinks*> links_{nullptr};
};

// The content type of the exposition.
inline constexpr const char* metricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace corvel::host
