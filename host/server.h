// The station's HTTP and WebSocket server on one port. All sessions run on
// the io_context's thread, which is the UI thread; they reach the station only
// through the Api and its answer callbacks, and through the Station calls for
// displays (panelByNumber, displayConnected, snapshotMessage), so the I/O can
// move to a thread of its own that posts these calls to the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "host/api.h"

namespace boost::asio::ssl {
class context;
}

namespace corvel::host {

class Server {
public:
    // Binds and starts accepting; throws std::runtime_error when it cannot listen.
    // Port 0 takes any free port. With a TLS context (tlsContext) it serves
    // HTTPS and WSS only, every answer with Strict-Transport-Security.
    Server(boost::asio::io_context& io, Api& api, Station& station, const std::string& address,
           uint16_t port, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const;
    // Stops accepting and closes every session; the io_context then runs out of work.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopback(const std::string& address);

}  // namespace corvel::host
