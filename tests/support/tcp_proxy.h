// A TCP forwarder on a free 127.0.0.1 port to a server's port, for tests of a
// server that hangs or goes away behind the network: it can stop passing bytes
// (the connections stay open, as with a frozen server or a stalled route), cut
// every connection, or refuse new ones. Any thread may call it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace corvel::testing {

class TcpProxy {
public:
    explicit TcpProxy(int targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }

    // Passes bytes both ways (as made).
    void forward();
    // Passes nothing: open connections stay open, new ones are accepted and held.
    void hang();
    // Closes every connection, and each new one as soon as it is accepted.
    void refuse();
    // Closes every connection now; the mode stays.
    void cut();
    // Connections open through the proxy now.
    size_t connections() const;

private:
    enum class Mode { Forward, Hang, Refuse };
    void setMode(Mode m, bool cutAll);
    void run();
    void closeAll();

    const int targetPort_;
    int port_ = 0;
    int listener_ = -1;
    int wake_ = -1;
    std::atomic<Mode> mode_{Mode::Forward};
    std::atomic<bool> cutRequested_{false};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::pair<int, int>> pairs_;  // client, server; changed by the proxy's thread only
    std::thread thread_;
};

}  // namespace corvel::testing
