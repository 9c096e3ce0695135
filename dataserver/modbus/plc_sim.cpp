// corvel-plc-sim: a machine controller on Modbus TCP, for trying the station
// and its tests against a real protocol. It serves every topic of a Modbus
// mapping (one unit each, as the mapping says) on one port, each client on a
// thread of its own (a slow or silent client, or one that never reads its
// answers, delays no other: answers are sent outside the memory's lock), keeps
// its registers in an embedded controller table file, logs every write on
// standard output, and reads commands from standard input:
//
//   set M01_pp!b19 0.25          sets cells as the machine would (one value per cell)
//   fault silent|short|busy|hold|hold-writes|none
//                                answers no request, reads with a register short,
//                                every request with "busy", holds the answers (or
//                                those to writes only) until the next fault command,
//                                or answers normally again
//   trace on|off                 logs every request received, with its time
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dataserver/modbus/simulator.h"
#include "platform/error.h"
#include "platform/version.h"

using namespace corvel;
using namespace corvel::modbus;

namespace {

constexpr const char* usage =
    "Usage: corvel-plc-sim --mapping FILE --table FILE [--listen ADDR] [--port N] [--max-clients N] [--trace]\n"
    "                      [--set ITEM=VALUES]...\n"
    "  --mapping FILE  the Modbus mapping (topics, units, register blocks)\n"
    "  --table FILE    the controller table that holds the registers (created when missing)\n"
    "  --listen ADDR   IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N        port (default: the port of the mapping's topics; 0 takes a free one)\n"
    "  --set ITEM=V..  sets cells before serving, as the command \"set ITEM V...\"\n"
    "  --max-clients N resets every connection beyond N, as a small controller does\n"
    "  --trace         logs every request from the start, as the command \"trace on\"\n"
    "  --version       the version of the simulator\n"
    "commands on standard input: set ITEM VALUE..., fault silent|short|busy|hold|hold-writes|none, trace on|off, help\n";

enum class Fault { None, Silent, Short, Busy, Hold, HoldWrites };

struct Options {
    std::string mapping, table, listen = "127.0.0.1";
    int port = -1;
    int maxClients = 0;             // 0: any number
    bool trace = false;
    std::vector<std::string> sets;  // "ITEM=VALUES"
};

void say(const std::string& line) { std::cout << line << std::endl; }

std::vector<std::string> split(const std::string& text) {
    std::string t = text;
    for (char& c : t)
        if (c == ',') c = ' ';
    std::istringstream in(t);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            std::exit(0);
        }
        if (a == "--trace") {
            o.trace = true;
            continue;
        }
        if (a == "--version") {
            std::cout << "corvel-plc-sim " << version << "\n";
            std::exit(0);
        }
        if (i + 1 >= argc) throw std::invalid_argument("unknown option or missing value: " + a);
        std::string v = argv[++i];
        if (a == "--mapping") o.mapping = v;
        else if (a == "--table") o.table = v;
        else if (a == "--listen") o.listen = v;
        else if (a == "--set") o.sets.push_back(v);
        else if (a == "--max-clients") {
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1 || n > 1000) throw std::invalid_argument("--max-clients takes 1 to 1000");
            o.maxClients = static_cast<int>(n);
        } else if (a == "--port") {
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 0 || n > 65535) throw std::invalid_argument("--port takes 0 to 65535");
            o.port = static_cast<int>(n);
        } else throw std::invalid_argument("unknown option " + a);
    }
    if (o.mapping.empty() || o.table.empty()) throw std::invalid_argument("--mapping and --table are required");
    return o;
}

// The one port the mapping's topics share, when --port does not give one.
int portOf(const Mapping& mapping) {
    int port = -1;
    for (const auto& [name, t] : mapping.topics) {
        if (port >= 0 && t.endpoint.port != port)
            throw std::invalid_argument("the mapping's topics use several ports: give --port");
        port = t.endpoint.port;
    }
    return port;
}

int wordAt(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// A read answered with one register fewer than asked: an answer that parses,
// but does not fit its request.
Frame shortAnswer(const uint8_t* request) {
    int registers = std::max(0, wordAt(request + mbapHeader + 3) - 1);
    std::vector<uint8_t> pdu = {request[mbapHeader], static_cast<uint8_t>(2 * registers)};
    pdu.resize(pdu.size() + 2 * static_cast<size_t>(registers), 0);
    return answerFrame(request, pdu);
}

// What a trace line says of a request: unit, function and, for the register
// functions, the registers.
std::string requestText(const uint8_t* request, int length) {
    int unit = request[mbapHeader - 1], function = request[mbapHeader];
    std::string text = "unit " + std::to_string(unit) + " function " + std::to_string(function);
    if ((function == 3 || function == 6 || function == 16) && length >= mbapHeader + 5) {
        int address = wordAt(request + mbapHeader + 1);
        int count = function == 6 ? 1 : wordAt(request + mbapHeader + 3);
        text += count == 1 ? " register " + std::to_string(address)
                           : " registers " + std::to_string(address) + "-" + std::to_string(address + count - 1);
    }
    return text;
}

// Milliseconds since the simulator started, to the microsecond.
std::string clockMilliseconds() {
    static const auto start = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

// One line at a time on standard output, from every client's thread.
std::mutex sayMutex;
void sayLocked(const std::string& line) {
    std::lock_guard lock(sayMutex);
    say(line);
}

// A frame as the MBAP header delimits it: 7 header bytes, then length - 1
// bytes of the protocol data unit.
// The largest length field taken: a little beyond the protocol's own (254),
// so that a write of too many registers gets its exception rather than a reset.
constexpr int maxFrameLength = 512;

class Simulator {
public:
    Simulator(const Options& o, SimulatedController& memory) : options_(o), memory_(memory), trace_(o.trace) {}

    int run(int port) {
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (server < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        int one = 1;
        ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, options_.listen.c_str(), &addr.sin_addr);
        if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 16) != 0)
            throw std::runtime_error("cannot listen on " + options_.listen + ":" + std::to_string(port) + ": " +
                                     std::strerror(errno));
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ::getsockname(server, reinterpret_cast<sockaddr*>(&bound), &len);
        sayLocked("listening on " + options_.listen + ":" + std::to_string(ntohs(bound.sin_port)));
        serve(server);
        return 0;
    }

    void command(const std::string& line) {
        std::vector<std::string> w = split(line);
        if (w.empty()) return;
        try {
            if (w[0] == "set" && w.size() >= 3) {
                std::lock_guard lock(memoryMutex_);
                memory_.set(w[1], std::vector<std::string>(w.begin() + 2, w.end()));
            } else if (w[0] == "fault" && w.size() == 2 && setFault(w[1])) {
                sayLocked("fault " + w[1]);
            } else if (w[0] == "trace" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
                trace_ = w[1] == "on";
                sayLocked("trace " + w[1]);
            } else if (w[0] == "help") {
                std::lock_guard lock(sayMutex);
                std::cout << usage << std::flush;
            } else {
                sayLocked("error: unknown command \"" + line +
                          "\" (set ITEM VALUE..., fault silent|short|busy|hold|hold-writes|none, trace on|off, help)");
            }
        } catch (const PlatformError& e) {
            sayLocked("error: " + e.description());
        }
    }

private:
    bool setFault(const std::string& name) {
        Fault f;
        if (name == "none") f = Fault::None;
        else if (name == "silent") f = Fault::Silent;
        else if (name == "short") f = Fault::Short;
        else if (name == "busy") f = Fault::Busy;
        else if (name == "hold") f = Fault::Hold;
        else if (name == "hold-writes") f = Fault::HoldWrites;
        else return false;
        std::lock_guard lock(holdMutex_);
        fault_ = f;
        released_.notify_all();
        return true;
    }

    // The listening socket and the commands here; every client on a thread of its own.
    void serve(int server) {
        pollfd fds[2] = {{server, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
            }
            if (fds[0].revents & POLLIN) accept(server);
            if (fds[1].revents) readCommands(fds[1]);
        }
    }

    void accept(int server) {
        int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        if (options_.maxClients > 0 && clients_ >= options_.maxClients) {
            // As a small controller does: reset at once.
            linger hard{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(client);
            sayLocked("client refused (" + std::to_string(clients_.load()) + " connected, at most " +
                      std::to_string(options_.maxClients) + ")");
            return;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int now = ++clients_;
        sayLocked("client connected (" + std::to_string(now) + " connected)");
        std::thread([this, client] {
            serveClient(client);
            ::close(client);
            sayLocked("client left (" + std::to_string(--clients_) + " connected)");
        }).detach();
    }

    // Standard input closed: the simulator goes on serving without commands.
    void readCommands(pollfd& in) {
        char buffer[4096];
        ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n <= 0) {
            in.fd = -1;  // poll ignores it from now on
            return;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            command(line);
        }
    }

    // Exactly size bytes, however they arrive; false when the client is gone.
    static bool receiveAll(int fd, uint8_t* into, size_t size) {
        for (size_t done = 0; done < size;) {
            ssize_t n = ::recv(fd, into + done, size - done, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    static bool sendAll(int fd, const Frame& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // One client's frames, each delimited by its MBAP length field. The answer
    // is built under the memory's lock and sent after it: a client that does not
    // read its answers blocks only its own thread.
    void serveClient(int fd) {
        std::vector<uint8_t> frame(mbapHeader + maxFrameLength);
        for (;;) {
            if (!receiveAll(fd, frame.data(), mbapHeader)) break;
            int protocol = wordAt(&frame[2]), length = wordAt(&frame[4]);
            if (length < 2 || length > maxFrameLength) {
                sayLocked("closed a connection: a frame with length field " + std::to_string(length) +
                          " cannot be delimited (2 to " + std::to_string(maxFrameLength) + ")");
                break;
            }
            if (!receiveAll(fd, frame.data() + mbapHeader, static_cast<size_t>(length - 1))) break;
            if (protocol != 0) continue;  // not Modbus: no answer
            int size = mbapHeader + length - 1;
            // Read once: "trace on" may arrive between the request and its line.
            const bool tracing = trace_;
            std::string received = tracing ? clockMilliseconds() : "";
            Frame reply = answer(frame.data(), size);
            if (!reply.empty() && !sendAll(fd, reply)) break;
            if (tracing) sayLocked("trace " + received + " ms: " + requestText(frame.data(), size));
        }
    }

    Frame answer(const uint8_t* request, int length) {
        constexpr int h = mbapHeader;
        constexpr int serverBusy = 6;
        {
            // Writes held alone let a test change the registers between a client's read and its write.
            const bool write = request[h] == 0x06 || request[h] == 0x10;
            const auto held = [&] { return fault_ == Fault::Hold || (fault_ == Fault::HoldWrites && write); };
            std::unique_lock hold(holdMutex_);
            if (held()) sayLocked("holding " + requestText(request, length));
            released_.wait(hold, [&] { return !held(); });
        }
        std::lock_guard lock(memoryMutex_);
        switch (fault_.load()) {
            case Fault::Silent: return {};
            case Fault::Busy: return exceptionFrame(request, serverBusy);
            case Fault::Short:
                if (request[h] == 0x03 && length >= h + 5) return shortAnswer(request);
                [[fallthrough]];
            case Fault::None:
            case Fault::Hold:
            case Fault::HoldWrites: return memory_.answer(request, length);
        }
        return {};
    }

    const Options& options_;
    SimulatedController& memory_;
    std::mutex memoryMutex_;  // the registers and the table, for every client's thread
    std::atomic<Fault> fault_{Fault::None};
    std::mutex holdMutex_;  // fault_'s changes, for the answers held back
    std::condition_variable released_;
    std::atomic<bool> trace_;
    std::atomic<int> clients_{0};
    std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Options options = parse(argc, argv);
        Mapping mapping = loadMapping(options.mapping);
        int port = options.port >= 0 ? options.port : portOf(mapping);
        in_addr a{};
        if (inet_pton(AF_INET, options.listen.c_str(), &a) != 1)
            throw std::invalid_argument("--listen takes an IPv4 address such as 127.0.0.1");
        if (options.listen != "127.0.0.1")
            say("warning: listening on " + options.listen + ": every host that reaches it can write the plan");
        auto table = std::make_shared<dataserver::ControllerTable>(
            options.table, [](std::function<void()> job) { job(); });
        SimulatedController memory(std::move(mapping), table, sayLocked);
        Simulator simulator(options, memory);
        for (const std::string& s : options.sets) {
            size_t eq = s.find('=');
            if (eq == std::string::npos) throw std::invalid_argument("--set takes ITEM=VALUES, not " + s);
            memory.set(s.substr(0, eq), split(s.substr(eq + 1)));
        }
        return simulator.run(port);
    } catch (const std::invalid_argument& e) {
        std::cerr << "corvel-plc-sim: " << e.what() << "\n" << usage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "corvel-plc-sim: " << e.what() << "\n";
        return 1;
    }
}
