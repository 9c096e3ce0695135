#include "dataserver/modbus/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <modbus/modbus.h>

namespace corvel::modbus {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Whole milliseconds left, at least 1 while any time is left, 0 after the deadline.
long millisecondsLeft(Deadline deadline) {
    auto left = duration_cast<microseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : (left + 999) / 1000;
}

[[noreturn]] void noTimeLeft() { throw LinkError(LinkError::Kind::NoAnswer, "no time left"); }

}  // namespace

Link::Link(Endpoint endpoint) : endpoint_(std::move(endpoint)) {
    ctx_ = modbus_new_tcp(endpoint_.address.c_str(), endpoint_.port);
    if (!ctx_) throw LinkError(LinkError::Kind::Unreachable, std::strerror(errno), 0, errno);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Link::~Link() {
    close();
    modbus_free(ctx_);
    if (wake_ >= 0) ::close(wake_);
}

void Link::close() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    modbus_close(ctx_);  // closes the socket handed to the context
    fd_ = -1;
}

// A shut-down socket wakes libmodbus' wait for the answer; the eventfd wakes a connect.
void Link::abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (wake_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
}

std::vector<uint16_t> Link::read(int unit, int address, int count, Deadline deadline) {
    prepare(unit, deadline);
    std::vector<uint16_t> out(static_cast<size_t>(count));
    int n = modbus_read_registers(ctx_, address, count, out.data());
    if (n < 0) fail(errno);
    if (n != count)
        fail(EMBBADDATA);
    return out;
}

void Link::write(int unit, int address, const std::vector<uint16_t>& registers, Deadline deadline) {
    prepare(unit, deadline);
    int n = modbus_write_registers(ctx_, address, static_cast<int>(registers.size()), registers.data());
    if (n < 0) fail(errno);
}

// Connects when needed and gives the request the time that is left. Byte
// time-out off: the response time-out then covers the whole answer.
void Link::prepare(int unit, Deadline deadline) {
    {
        std::lock_guard lock(mutex_);
        if (aborted_) throw LinkError(LinkError::Kind::Lost, "the link is stopping");
    }
    if (fd_ >= 0 && stale()) close();
    if (fd_ < 0) connect(deadline);
    long ms = millisecondsLeft(deadline);
    if (ms == 0) noTimeLeft();
    modbus_set_response_timeout(ctx_, static_cast<uint32_t>(ms / 1000),
                                static_cast<uint32_t>(ms % 1000 * 1000));
    modbus_set_byte_timeout(ctx_, 0, 0);
    modbus_set_slave(ctx_, unit);
}

// A connection that has something to read between requests is of no use: the
// peer closed it (a controller restarted) or sent what nobody asked for.
bool Link::stale() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

// Our own non-blocking connect, so that connecting keeps the deadline too.
void Link::connect(Deadline deadline) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(endpoint_.port));
    if (inet_pton(AF_INET, endpoint_.address.c_str(), &addr.sin_addr) != 1)
        throw LinkError(LinkError::Kind::Unreachable, "\"" + endpoint_.address + "\" is no IPv4 address");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw LinkError(LinkError::Kind::Unreachable, std::strerror(errno), 0, errno);
    auto giveUp = [fd](const std::string& why, int error) {
        ::close(fd);
        throw LinkError(LinkError::Kind::Unreachable, why, 0, error);
    };
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) giveUp(std::strerror(errno), errno);
        long ms = millisecondsLeft(deadline);
        pollfd p[2] = {{fd, POLLOUT, 0}, {wake_, POLLIN, 0}};
        int ready = ms > 0 ? ::poll(p, 2, static_cast<int>(ms)) : 0;
        if (ready < 0) giveUp(std::strerror(errno), errno);
        if (p[1].revents) {
            ::close(fd);
            throw LinkError(LinkError::Kind::Lost, "the link is stopping");
        }
        if (ready == 0)
            giveUp("no connection within the time-out", 0);
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) giveUp(std::strerror(error), error);
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    if (aborted_) {
        ::close(fd);
        throw LinkError(LinkError::Kind::Lost, "the link is stopping");
    }
    modbus_set_socket(ctx_, fd);
    fd_ = fd;
}

void Link::fail(int error) {
    std::string reason = modbus_strerror(error);
    LinkError::Kind kind = LinkError::Kind::Lost;
    int exception = 0;
    if (error == ETIMEDOUT) {
        kind = LinkError::Kind::NoAnswer;
    } else if (error > MODBUS_ENOBASE && error <= EMBXGTAR) {
        kind = LinkError::Kind::Refused;
        exception = error - MODBUS_ENOBASE;
    } else if (error > EMBXGTAR && error <= EMBBADSLAVE) {
        kind = LinkError::Kind::Faulty;
    }
    // An exception answer keeps request and answer in step; anything else may not.
    if (kind != LinkError::Kind::Refused) close();
    bool os = kind == LinkError::Kind::Lost || kind == LinkError::Kind::Unreachable;
    throw LinkError(kind, reason, exception, os && error < MODBUS_ENOBASE ? error : 0);
}

}  // namespace corvel::modbus
