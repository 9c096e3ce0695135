// One Modbus TCP connection to a controller, on libmodbus. A link belongs to
// one thread at a time (a libmodbus context is not thread-safe).
//
// Every call finishes by its deadline: connecting, sending and the whole answer
// together. After anything but an exception response the connection is closed,
// so that a late answer can never be taken for the answer to a later request;
// the next call connects again.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "dataserver/modbus/mapping.h"

typedef struct _modbus modbus_t;

namespace corvel::modbus {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// What went wrong on the wire; what() is the reason in a few words.
class LinkError : public std::runtime_error {
public:
    enum class Kind {
        Unreachable,  // no connection (refused, no route, not within the time)
        NoAnswer,     // connected, but no whole answer by the deadline
        Refused,      // an exception response: the controller said no
        Faulty,       // an answer that does not fit the request
        Lost,         // the connection broke during the request
    };
    LinkError(Kind kind, const std::string& reason, int exception = 0, int osError = 0)
        : std::runtime_error(reason), kind(kind), exception(exception), osError(osError) {}
    Kind kind;
    int exception;  // the exception code of a refusal
    int osError;    // errno of a connection failure, 0 when none
};

class Link {
public:
    explicit Link(Endpoint endpoint);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Holding registers address .. address + count - 1 of the unit (count at most 125).
    std::vector<uint16_t> read(int unit, int address, int count, Deadline deadline);
    // One write-multiple request (at most 123 registers).
    void write(int unit, int address, const std::vector<uint16_t>& registers, Deadline deadline);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // Any thread: ends the request under way at once (as a lost connection)
    // and every later one; for stopping the link's thread.
    void abort();

private:
    void prepare(int unit, Deadline deadline);
    void connect(Deadline deadline);
    bool stale() const;
    [[noreturn]] void fail(int error);

    Endpoint endpoint_;
    modbus_t* ctx_ = nullptr;
    int fd_ = -1;
    int wake_ = -1;  // an eventfd that abort() signals
    std::mutex mutex_;  // fd_ against abort()
    bool aborted_ = false;
};

}  // namespace corvel::modbus
