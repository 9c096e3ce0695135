// corvel-plc-sim as a child process of the test, a mapping on a free port, and
// a posting queue that the test thread drains as the host's UI thread would.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dataserver/modbus/modbus.h"
#include "dataserver/support.h"

namespace corvel::testing {

using namespace std::chrono_literals;

// Every wait of these tests ends by this time at the latest.
constexpr std::chrono::milliseconds patience = 5s;

// Jobs posted from the pollers' threads, run on the test thread.
class UiQueue : public dataserver::PostQueue {
public:
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = patience) {
        return PostQueue::runUntil(done, limit);
    }
};

// The simulator, its standard input, and every line it printed.
class PlcSim {
public:
    PlcSim(const std::string& mapping, const std::string& table, int port = 0,
           std::vector<std::string> extra = {}) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        std::string portText = std::to_string(port);
        // Built before the fork: the child of a threaded process only execs.
        std::vector<std::string> args = {CORVEL_PLC_SIM, "--mapping", mapping, "--table", table, "--port", portText};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            ::execv(CORVEL_PLC_SIM, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        reader_ = std::thread([this, fd = out[0]] { readLines(fd); });
        std::string ready = waitForLine("listening on 127.0.0.1:");
        if (ready.empty()) throw std::runtime_error("corvel-plc-sim did not start: " + transcript());
        port_ = std::stoi(ready.substr(ready.rfind(':') + 1));
    }
    ~PlcSim() {
        kill();
        if (reader_.joinable()) reader_.join();
    }

    int port() const { return port_; }

    void send(const std::string& line) {
        std::string l = line + "\n";
        (void)!::write(stdin_, l.data(), l.size());
    }
    // Sends a command and waits for the simulator's answer to it.
    void command(const std::string& line, const std::string& answer) {
        size_t before = lines().size();
        send(line);
        ASSERT_FALSE(waitForLine(answer, patience, before).empty()) << transcript();
    }

    // The first line from index `from` on that contains text; "" if none came in time.
    std::string waitForLine(const std::string& text, std::chrono::milliseconds limit = patience,
                            size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::string found;
        changed_.wait_for(lock, limit, [&] {
            for (size_t k = from; k < lines_.size(); ++k)
                if (lines_[k].find(text) != std::string::npos) return found = lines_[k], true;
            return closed_;
        });
        return found;
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines that start with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // A request the simulator traced ("trace on"): when it came, by the
    // simulator's clock in ms, and what it was ("unit 1 function 3 registers 10-37").
    struct Traced {
        double ms;
        std::string request;
    };
    // The traced requests from line index `from` on that contain text.
    std::vector<Traced> traced(const std::string& text = "", size_t from = 0) {
        std::vector<Traced> out;
        std::vector<std::string> all = lines();
        for (size_t k = from; k < all.size(); ++k) {
            const std::string& l = all[k];
            size_t ms = l.find(" ms: ");
            if (l.rfind("trace ", 0) != 0 || ms == std::string::npos || l.find(text, ms) == std::string::npos) continue;
            out.push_back({std::stod(l.substr(6, ms - 6)), l.substr(ms + 5)});
        }
        return out;
    }
    // Waits until count requests that contain text were traced from line `from` on.
    bool waitForTraced(size_t count, const std::string& text = "", size_t from = 0,
                       std::chrono::milliseconds limit = patience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            size_t n = 0;
            for (size_t k = from; k < lines_.size(); ++k)
                if (lines_[k].rfind("trace ", 0) == 0 && lines_[k].find(text) != std::string::npos) ++n;
            return n >= count || closed_;
        }) && !closed_;
    }
    // Waits for a span of `quiet` in which nothing new is traced; false when
    // requests keep coming for the whole limit.
    bool waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = patience) {
        auto end = std::chrono::steady_clock::now() + limit;
        size_t seen = traced().size();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
            size_t now = traced().size();
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= quiet) {
                return true;
            }
        }
        return false;
    }

    std::string transcript() {
        std::string t;
        for (const auto& l : lines()) t += l + "\n";
        return t;
    }

    // As a power cut: no goodbye to the clients.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        ::close(stdin_);
    }

private:
    void readLines(int fd) {
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            pending.append(buffer, static_cast<size_t>(n));
            std::lock_guard lock(mutex_);
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                lines_.push_back(pending.substr(0, end));
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

// Writes a whole plan of machine 1 and releases the input: shifts at 06:00,
// 14:00 and 22:00, shift 4 off, targets 100 x shift.
inline void writeShiftPlan(DataServer& s, int32_t timeout) {
    std::vector<Variant> times, switches, targets;
    for (int day = 1; day <= 7; ++day)
        for (int shift = 1; shift <= 4; ++shift) {
            times.emplace_back(timeSerial(shift == 1 ? 6 : shift == 2 ? 14 : 22, 0, 0));
            switches.emplace_back(shift == 4 ? 0.0 : 1.0);
            targets.emplace_back(100.0 * shift);
        }
    s.WriteItem("M01_pp!b19-e25", Variant::array1(times), timeout);
    s.WriteItem("M01_pp!b28-e34", Variant::array1(switches), timeout);
    s.WriteItem("M01_pp!g3-j9", Variant::array1(targets), timeout);
    s.WriteItem("M01_pp!b11", Variant::array1({Variant(1.0)}), timeout);
}

// The demo plant's layout for topic M01 on unit 1, with short intervals.
inline std::string planMapping(int port, const std::string& extra = "") {
    return "[M01]\naddress = 127.0.0.1\nport = " + std::to_string(port) +
           "\nunit = 1\npoll = 20\ntimeout = 500\nbackoff = 100\n"
           "b1 = 0 int16\nb11 = 1 switch\nb19-e25 = 10 time\nb28-e34 = 40 switch\n"
           "g3-j9 = 100 float32\n" + extra;
}

// The mapping with a setting of its first topic changed ("timeout", "5000").
inline std::string withSetting(std::string mapping, const std::string& key, const std::string& value) {
    size_t at = mapping.find("\n" + key + " = ") + 1;
    mapping.replace(at, mapping.find('\n', at) - at, key + " = " + value);
    return mapping;
}

// A folder with the simulator's mapping and table, the simulator, and the
// back end's mapping for the port the simulator took.
struct SimulatedPlant {
    ScratchFolder folder;
    std::string table = folder.file("plc.json");
    std::string simMapping = folder.file("sim.ini");
    std::unique_ptr<PlcSim> sim;

    std::vector<std::string> simOptions;

    explicit SimulatedPlant(const std::string& extra = "", std::vector<std::string> options = {})
        : simOptions(std::move(options)) {
        writeFile(simMapping, planMapping(1502, extra));  // the port is the simulator's --port
        sim = std::make_unique<PlcSim>(simMapping, table, 0, simOptions);
    }
    modbus::Mapping mapping(const std::string& extra = "") const {
        return modbus::parseMapping(planMapping(sim->port(), extra), "test mapping");
    }
    // Power back on, on the same port.
    void restart() {
        int port = sim->port();
        sim.reset();
        sim = std::make_unique<PlcSim>(simMapping, table, port, simOptions);
    }
};

}  // namespace corvel::testing
