#include "host/station/login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace corvel::host {

std::vector<unsigned char> pinHash(const std::string& pin, const std::vector<unsigned char>& salt,
                                   int iterations) {
    std::vector<unsigned char> out(32);
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

std::optional<Operator> verifyPin(const std::vector<Operator>& users, const std::string& pin,
                                  const std::optional<std::string>& name) {
    // Every candidate is hashed and compared in constant time, so the answer
    // time does not tell which operator came close.
    std::optional<Operator> match;
    bool named = false;
    auto check = [&](const Operator& u) {
        auto h = pinHash(pin, u.salt, u.iterations);
        bool same = h.size() == u.hash.size() && CRYPTO_memcmp(h.data(), u.hash.data(), h.size()) == 0;
        if (same && !match) match = u;
    };
    for (const auto& u : users) {
        if (name && u.name != *name) continue;
        named = true;
        check(u);
    }
    if (name && !named) {
        // The work of a real operator's check, against a hash no PIN gives.
        Operator dummy;
        dummy.salt = std::vector<unsigned char>(16, 0x5a);
        dummy.iterations = 1000;
        for (const auto& u : users) dummy.iterations = std::max(dummy.iterations, u.iterations);
        dummy.hash = std::vector<unsigned char>(32, 0);
        check(dummy);
        match.reset();
    }
    return match;
}

int LoginGuard::secondsLocked(TimePoint now) const {
    if (now >= lockedUntil_) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(lockedUntil_ - now).count());
}

void LoginGuard::failed(TimePoint now) {
    if (++failures_ < maxFailures) return;
    auto wait = lockoutTime;
    for (int i = maxFailures; i < failures_ && wait < longestLockout; ++i) wait *= 2;
    lockedUntil_ = now + std::min(wait, longestLockout);
}

void LoginGuard::lockFromStart(TimePoint now) {
    failures_ = maxFailures;
    lockedUntil_ = now + lockoutTime;
}

OperatorLogin::OperatorLogin(std::vector<Operator> users, Clock clock)
    : users_(std::move(users)), clock_(std::move(clock)) {}

OperatorLogin::Result OperatorLogin::attempt(const std::string& pin,
                                             const std::optional<std::string>& name) {
    auto now = clock_();
    if (int left = guard_.secondsLocked(now)) return {Outcome::LockedOut, std::nullopt, left};
    auto match = verifyPin(users_, pin, name);
    if (match) {
        guard_.succeeded();
        return {Outcome::Accepted, match, 0};
    }
    guard_.failed(now);
    return {Outcome::Refused, std::nullopt, 0};
}

}  // namespace corvel::host
