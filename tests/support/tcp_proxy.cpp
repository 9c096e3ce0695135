#include "tests/support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace corvel::testing {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

TcpProxy::TcpProxy(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t size = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error("the proxy cannot listen");
    port_ = ntohs(a.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

TcpProxy::~TcpProxy() {
    stopping_ = true;
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    closeAll();
    ::close(listener_);
    ::close(wake_);
}

void TcpProxy::setMode(Mode m, bool cutAll) {
    mode_ = m;
    if (cutAll) cutRequested_ = true;
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void TcpProxy::forward() { setMode(Mode::Forward, false); }
void TcpProxy::hang() { setMode(Mode::Hang, false); }
void TcpProxy::refuse() { setMode(Mode::Refuse, true); }
void TcpProxy::cut() { setMode(mode_, true); }

size_t TcpProxy::connections() const {
    std::lock_guard lock(mutex_);
    return pairs_.size();
}

void TcpProxy::closeAll() {
    std::lock_guard lock(mutex_);
    for (auto [client, server] : pairs_) {
        ::close(client);
        ::close(server);
    }
    pairs_.clear();
}

void TcpProxy::run() {
    std::vector<pollfd> fds;
    char buffer[65536];
    while (!stopping_) {
        const Mode mode = mode_;
        fds.clear();
        fds.push_back({wake_, POLLIN, 0});
        fds.push_back({listener_, POLLIN, 0});
        if (mode == Mode::Forward)
            for (auto [client, server] : pairs_) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds[0].revents) {
            uint64_t n;
            (void)!::read(wake_, &n, sizeof n);
            if (cutRequested_.exchange(false)) closeAll();
            continue;  // the mode may have changed: poll again with it
        }
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = mode == Mode::Refuse ? -1 : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in target = loopback(targetPort_);
                if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
                    std::lock_guard lock(mutex_);
                    pairs_.emplace_back(client, server);
                } else {
                    if (server >= 0) ::close(server);
                    ::close(client);
                }
            }
        }
        // Pairs whose either side ended or failed are closed, both sides.
        std::vector<size_t> broken;
        for (size_t k = 2; k + 1 < fds.size(); k += 2) {
            const size_t pair = (k - 2) / 2;
            for (int side = 0; side < 2; ++side) {
                const pollfd& p = fds[k + static_cast<size_t>(side)];
                if (!p.revents) continue;
                const int to = side == 0 ? pairs_[pair].second : pairs_[pair].first;
                const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(to, buffer, static_cast<size_t>(n))) {
                    broken.push_back(pair);
                    break;
                }
            }
        }
        if (!broken.empty()) {
            std::lock_guard lock(mutex_);
            for (auto it = broken.rbegin(); it != broken.rend(); ++it) {
                ::close(pairs_[*it].first);
                ::close(pairs_[*it].second);
                pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
    }
}

}  // namespace corvel::testing
