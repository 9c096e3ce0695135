// The login gate: the PIN checks, off the UI thread, and the wrong PINs counted
// per address (each panel counts its own in its LoginGuard). An address with
// guessLimit wrong PINs within guessWindow is guessing: its new panels start
// locked, and it gets at most newPanelsOfGuesser of them a minute. UI thread
// only (the station checks its callers); the hashing runs on a worker of its own.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/project/project.h"
#include "host/station/request.h"
#include "host/threads/uiloop.h"
#include "host/threads/worker.h"

namespace corvel::host {

class LoginGate {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Checked = std::function<void(const std::optional<Operator>&)>;
    static constexpr auto guessWindow = std::chrono::minutes(10);
    static constexpr size_t guessLimit = 20;        // wrong PINs of one address in guessWindow
    static constexpr size_t newPanelsOfGuesser = 3;  // a minute

    LoginGate(std::vector<Operator> users, UiLoop& loop);
    // Waits for the check under way; its answer is dropped.
    ~LoginGate();
    LoginGate(const LoginGate&) = delete;
    LoginGate& operator=(const LoginGate&) = delete;

    // The operator the PIN belongs to (of that name, when one is given), or none:
    // `checked` gets it on the UI thread once the worker hashed it, or before this
    // returns when `here`.
    void check(const std::string& pin, const std::optional<std::string>& name, Checked checked, bool here);
    // A wrong PIN came from the address.
    void wrongPin(const std::string& address, TimePoint now);

    // Whether the address may open a new panel now: the refusal (429) when it is
    // guessing and opened its most this minute; else whether the panel starts locked.
    struct Admission {
        std::optional<Refused> refused;
        bool locked = false;
    };
    Admission admit(const std::string& address, TimePoint now);

private:
    bool guessing(const std::string& address, TimePoint now);

    const std::vector<Operator> users_;
    UiLoop& loop_;
    std::map<std::string, std::deque<TimePoint>> wrongPins_;     // by address
    std::map<std::string, std::deque<TimePoint>> panelsOpened_;  // by address, while guessing
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    WorkerThread hashing_;  // last: its job may still run while the rest goes
};

}  // namespace corvel::host
