// Operator login by PIN against the salted hashes of the station settings.
// The PIN itself is never stored or logged.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/project/project.h"

namespace corvel::host {

// The longest PIN a login takes (the page's PIN field holds as many).
inline constexpr size_t maxPinLength = 64;

// PBKDF2-HMAC-SHA256 of the PIN, 32 bytes.
std::vector<unsigned char> pinHash(const std::string& pin, const std::vector<unsigned char>& salt,
                                   int iterations);

// The operator the PIN belongs to (of that name, when one is given). Safe on any
// thread. It hashes as often whether the name exists or not (an unknown name is
// checked against a dummy hash), so the answer time tells no names.
std::optional<Operator> verifyPin(const std::vector<Operator>& users, const std::string& pin,
                                  const std::optional<std::string>& name);

// The wrong PINs of one panel: after maxFailures in a row the panel waits
// lockoutTime, and every further wrong PIN doubles the wait up to longestLockout.
// A right PIN starts the count anew.
class LoginGuard {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr int maxFailures = 5;
    static constexpr std::chrono::seconds lockoutTime{30};
    static constexpr std::chrono::seconds longestLockout{15 * 60};

    // Seconds until a login is taken again; 0 when it is now.
    int secondsLocked(TimePoint now) const;
    void failed(TimePoint now);
    void succeeded() { failures_ = 0; }
    // A panel of an address that guessed too much starts locked.
    void lockFromStart(TimePoint now);
    int failures() const { return failures_; }

private:
    int failures_ = 0;
    TimePoint lockedUntil_{};
};

// One guard and the check on the caller's thread: a station's login in one call.
class OperatorLogin {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int maxFailures = LoginGuard::maxFailures;
    static constexpr std::chrono::seconds lockoutTime = LoginGuard::lockoutTime;

    explicit OperatorLogin(std::vector<Operator> users, Clock clock = std::chrono::steady_clock::now);

    enum class Outcome { Accepted, Refused, LockedOut };
    struct Result {
        Outcome outcome = Outcome::Refused;
        std::optional<Operator> user;
        int secondsLeft = 0;  // of a lockout
    };
    // Checks the PIN against every operator (of that name, when one is given).
    Result attempt(const std::string& pin, const std::optional<std::string>& name = std::nullopt);

private:
    std::vector<Operator> users_;
    Clock clock_;
    LoginGuard guard_;
};

}  // namespace corvel::host
