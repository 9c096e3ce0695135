// What a station learns from its data servers besides the values: why a call
// failed (the structure, and a full description for the log; the station words
// it for the operator), the state of the link to each controller, and the
// controller's current values outside any subscription.
// Every back end's factory offers it (controllerLinksOf); the component's
// synchronous data-server calls stay as they are.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/services.h"
#include "platform/variant.h"

namespace corvel::dataserver {

// Why a data-server call failed: every detail, for the log and for the
// station's line to the operator (host/station/linkjson.h).
struct FailureReason {
    enum class Kind {
        Timeout,      // connected, but no whole answer within the time-out
        Unreachable,  // no connection (refused, no route, none within the time)
        Refused,      // the controller answered with an exception
        Faulty,       // an answer that does not fit the request
        Lost,         // the connection broke during the request
        File,         // the embedded table's file could not be written
        Limit,        // the embedded table's limits (topics, cells)
        Invalid,      // the call itself: an item no controller maps, wrong values
    };
    Kind kind = Kind::Invalid;
    std::string backend;     // "modbus" or "embedded"
    std::string controller;  // "127.0.0.1:1502", or the table's file
    int unit = 0;            // the Modbus unit; 0 for the embedded table
    std::string operation;   // "ReadItem", "WriteItem", "poll", ...
    std::string item;        // the item string of the call
    std::string registers;   // "registers 10-37" (Modbus), "" when no request was made
    int firstRegister = -1, lastRegister = -1;
    int exception = 0;       // the exception code of a refusal
    int osError = 0;         // errno of a connection or file failure
    std::chrono::milliseconds timeout{0};
    std::string written;     // what had already been written when it failed, as the description
                             // names it ("registers 10-37, register 40"; "" = nothing)
    std::string description; // the full description: the PlatformError's text, for the log

    std::string kindName() const;  // "timeout", "unreachable", ... (for logs and JSON)
    bool operator==(const FailureReason&) const = default;
};

// A failed data-server call: a PlatformError whose description is the full
// description, carrying the reason it was built from.
class DataServerError : public PlatformError {
public:
    DataServerError(int number, FailureReason reason, std::string source)
        : PlatformError(number, reason.description, std::move(source)), reason_(std::move(reason)) {}
    const FailureReason& reason() const { return reason_; }

private:
    FailureReason reason_;
};

// The link to one controller (Modbus: address and port, every unit on it;
// embedded: the table file).
struct LinkState {
    enum class Status {
        Unknown,      // not contacted yet
        Connected,    // the last request was answered
        Unreachable,  // no connection or no answer, since `since`
        Refusing,     // answers, but refuses (exception, faulty answer, file error)
    };
    std::string backend;              // "modbus" or "embedded"
    std::string controller;           // "127.0.0.1:1502", or the table's file
    std::vector<std::string> topics;  // the topics it holds (embedded: every unmapped one, empty list)
    Status status = Status::Unknown;
    std::chrono::system_clock::time_point since{};  // when this status began
    std::optional<FailureReason> reason;            // for Unreachable and Refusing

    bool operator==(const LinkState&) const = default;
    std::string statusName() const;  // "unknown", "connected", "unreachable", "refusing"
};

// A call of a factory's objects that has not ended yet: waiting in its
// controller's queue or on the wire (for a station's health while its UI
// thread waits).
struct CallUnderWay {
    std::string backend, controller, operation, item;
    int unit = 0;
    std::chrono::system_clock::time_point since;
};

// How long the calls of one controller took, waiting in its queue and on the
// wire (for a station's metrics): a histogram over fixed bounds in seconds.
struct RequestTimes {
    static constexpr std::array<double, 12> bounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,   0.25,   0.5,   1.0,  2.5,   5.0};
    std::string backend, controller;
    // Calls that took at most bounds[i] (and more than bounds[i - 1]); slower ones only in count.
    std::array<uint64_t, bounds.size()> within{};
    uint64_t count = 0;
    double seconds = 0;  // the sum of all

    void add(double took);
};

// The calls under way of one back end, and the times of those that ended; any thread.
class CallTracker {
public:
    class Scope {
    public:
        Scope(CallTracker& t, uint64_t id) : tracker_(t), id_(id) {}
        ~Scope() { tracker_.leave(id_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CallTracker& tracker_;
        uint64_t id_;
    };
    // Counts the call as under way until the scope ends.
    [[nodiscard]] Scope enter(CallUnderWay call);
    std::vector<CallUnderWay> list() const;
    // Per controller, of the calls that ended (those naming no controller left out).
    std::vector<RequestTimes> times() const;

private:
    struct Entry {
        CallUnderWay call;
        std::chrono::steady_clock::time_point start;
    };
    void leave(uint64_t id);
    mutable std::mutex mutex_;
    std::map<uint64_t, Entry> calls_;
    std::map<std::pair<std::string, std::string>, RequestTimes> times_;  // by backend, controller
    uint64_t next_ = 0;
};

// What a conditional write found at the controller, and whether it wrote.
struct ConditionalWrite {
    bool written = false;       // the controller held what was expected, and the values were written
    std::vector<Variant> held;  // the compared item as the controller held it, one array per range
};

// Where a topic's controller is on the network, as another station's mapping
// names it: stations whose mappings name the same address, port and unit reach
// the same machine.
struct ControllerAddress {
    std::string backend;  // "modbus"
    std::string address;  // "10.0.0.7"
    int port = 0;
    int unit = 0;
    bool operator==(const ControllerAddress&) const = default;
};

using LinkListener = std::function<void(const LinkState&)>;
using FailureListener = std::function<void(const FailureReason&)>;

// Offered by every back end's factory next to DataServerFactory. Unlike the
// data-server objects (the UI thread's), every member may be called from any
// thread: a station can read or report from its I/O thread while the UI
// thread waits on a controller.
class ControllerLinks {
public:
    virtual ~ControllerLinks() = default;

    // One state per controller of the back end.
    virtual std::vector<LinkState> linkStates() const = 0;
    // The state of the controller holding the topic.
    virtual LinkState linkStateOf(const std::string& topic) const = 0;
    // The controller of the topic on the network; none for a topic only this
    // station holds (the embedded table), and by default.
    virtual std::optional<ControllerAddress> addressOf(const std::string& topic) const;
    // Called with the new state whenever one changes; posted like OnNewData
    // (the factory's posting function), never from inside a call.
    virtual void setLinkListener(LinkListener listener) = 0;
    // Called on the calling thread with the reason of every failed call of the
    // factory's objects, just before the error is thrown.
    virtual void setFailureListener(FailureListener listener) = 0;

    // The controller's values of the item now, one two-dimensional array
    // (column, row) per range, bypassing every subscription; several ranges
    // allowed. Synchronous, within timeout ms (0 or less: the back end's own),
    // failing as ReadItem fails (DataServerError).
    virtual std::vector<Variant> readCurrent(const std::string& item, int32_t timeout) = 0;

    // The controller's values of several items of one controller now: per
    // item, what readCurrent gives. One call on the controller's queue, in as
    // few requests as the protocol allows (Modbus: the registers of one unit
    // that touch or overlap go out as one read while it holds at most 125);
    // the embedded table reads every item under one lock. Items of two
    // controllers are refused (PlatformError 5). The default reads each item
    // with readCurrent, one after the other.
    virtual std::vector<std::vector<Variant>> readItems(const std::vector<std::string>& items, int32_t timeout);

    // Compare, then write, as one call on the controller's queue: reads the
    // item `compared` and, only if the controller holds exactly `expected`
    // there (one value per cell, in value order), writes `values` to `item`
    // as WriteItem does, right after the read; otherwise writes nothing.
    // Either way it gives what the controller held. A change another client
    // makes in between is overwritten only within the one round trip from the
    // read's answer to the write (Modbus); the embedded table compares and
    // writes under its lock. Both items of one controller; fails as WriteItem
    // fails (DataServerError), nothing written when the read fails. The
    // default refuses (PlatformError 1000): a back end that cannot do both on
    // one queue offers no such write.
    virtual ConditionalWrite writeIfUnchanged(const std::string& compared, const std::vector<Variant>& expected,
                                              const std::string& item, const std::vector<Variant>& values,
                                              int32_t timeout);

    // The calls of the factory's objects (and readCurrent) not ended yet,
    // oldest first; any thread.
    virtual std::vector<CallUnderWay> callsUnderWay() const = 0;

    // The station stops: the call under way is cut off and every later one fails
    // at once, so that a UI thread waiting on a controller is free within
    // milliseconds; any thread. Nothing for a back end whose calls never wait on one.
    virtual void stopCalls() {}

    // How long the calls of each controller took so far; any thread.
    virtual std::vector<RequestTimes> requestTimes() const = 0;
};

// The links of a factory made by this layer; nullptr for any other factory.
ControllerLinks* controllerLinksOf(DataServerFactory& factory);

// "12:00:01" in local time.
std::string clockText(std::chrono::system_clock::time_point t);
// "registers 10-37" / "register 5" as descriptions name them.
std::string registersText(int first, int last);

}  // namespace corvel::dataserver
