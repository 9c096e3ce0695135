// A loopback port in front of a Modbus TCP controller that passes every byte
// through and counts the requests (frames by their MBAP length field) on their
// way to it: the traffic a back end makes, whatever its build.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvel::bench {

class CountingProxy {
public:
    explicit CountingProxy(int upstreamPort) : upstream_(upstreamPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
            throw std::runtime_error("the proxy cannot listen");
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptAll(); });
    }
    ~CountingProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : pipes_) t.join();
        for (int fd : sockets_) ::close(fd);
        ::close(listener_);
    }
    CountingProxy(const CountingProxy&) = delete;
    CountingProxy& operator=(const CountingProxy&) = delete;

    int port() const { return port_; }
    // Requests passed on so far.
    uint64_t requests() const { return requests_; }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    void acceptAll() {
        for (;;) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback(upstream_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex_);
            sockets_.push_back(client);
            sockets_.push_back(server);
            pipes_.emplace_back([this, client, server] { pass(client, server, true); });
            pipes_.emplace_back([this, client, server] { pass(server, client, false); });
        }
    }

    // Bytes from one side to the other; requests counted frame by frame.
    void pass(int from, int to, bool count) {
        std::vector<uint8_t> pending;
        uint8_t buffer[4096];
        for (;;) {
            ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            if (!count) continue;
            pending.insert(pending.end(), buffer, buffer + n);
            while (pending.size() >= 6) {
                size_t frame = 6 + ((pending[4] << 8) | pending[5]);
                if (pending.size() < frame) break;
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(frame));
                ++requests_;
            }
        }
        ::shutdown(to, SHUT_RDWR);
        ::shutdown(from, SHUT_RDWR);
    }

    int upstream_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<uint64_t> requests_{0};
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> pipes_;
    std::thread acceptor_;
};

}  // namespace corvel::bench
