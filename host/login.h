// Operator login by PIN against the salted hashes of the station settings.
// The PIN itself is never stored or logged.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/project.h"

namespace corvel::host {

// PBKDF2-HMAC-SHA256 of the PIN, 32 bytes.
std::vector<unsigned char> pinHash(const std::string& pin, const std::vector<unsigned char>& salt,
                                   int iterations);

class OperatorLogin {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // After this many wrong PINs in a row, logins are refused for lockoutTime.
    static constexpr int maxFailures = 5;
    static constexpr std::chrono::seconds lockoutTime{30};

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
    int failures_ = 0;
    std::chrono::steady_clock::time_point lockedUntil_{};
};

}  // namespace corvel::host
