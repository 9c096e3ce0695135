// The station's HTTP and WebSocket server on one port, on an I/O thread of its
// own (its own io_context), over TCP or TLS. Sessions reach the station only by
// posting to the UI thread: requests through the Api, displays through
// panelByNumber, displayConnected and snapshotMessage; the answers and the
// displays' messages come back to the I/O thread. GET /metrics, health while
// the UI thread waits on a controller, the pings of the displays and the
// refusal of requests beyond maxWaitingRequests are answered here without the
// UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "host/net/api.h"
#include "host/threads/uiloop.h"

namespace boost::asio::ssl {
class context;
}

namespace corvel::host {

struct ServerTimeouts {
    // A request must come whole within this.
    std::chrono::milliseconds request = std::chrono::seconds(30);
    // An answer being sent waits this long for the reader to take more; its reader's
    // progress keeps it going however long the whole answer takes (an export).
    std::chrono::milliseconds idle = std::chrono::seconds(120);
};

class Server {
public:
    using Timeouts = ServerTimeouts;

    // Binds and starts accepting on the I/O thread; throws std::runtime_error when it
    // cannot listen. Port 0 takes any free port. With a TLS context (tls) it serves
    // HTTPS and WSS only, every answer with Strict-Transport-Security. UI thread
    // (before it runs, as corvel-hmi does).
    Server(UiLoop& ui, Api& api, Station& station, const std::string& address, uint16_t port,
           std::shared_ptr<boost::asio::ssl::context> tls = nullptr, Timeouts timeouts = {});
    // Stops first.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const { return port_; }
    // The clock the idle time of connections is measured on (tests set their own; any
    // thread may call it, the I/O thread calls it).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock);
    // Stops accepting, closes every session (displays get their close frame) and
    // ends the I/O thread; returns once it has ended. UI thread.
    void stop();

    struct Impl;

private:
    std::unique_ptr<boost::asio::io_context> io_;  // outlives impl_: its handlers hold the sessions
    std::shared_ptr<Impl> impl_;
    uint16_t port_ = 0;
    std::thread thread_;
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopback(const std::string& address);

}  // namespace corvel::host
