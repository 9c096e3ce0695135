#include "host/login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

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

OperatorLogin::OperatorLogin(std::vector<Operator> users, Clock clock)
    : users_(std::move(users)), clock_(std::move(clock)) {}

OperatorLogin::Result OperatorLogin::attempt(const std::string& pin,
                                             const std::optional<std::string>& name) {
    auto now = clock_();
    if (now < lockedUntil_) {
        auto left = std::chrono::ceil<std::chrono::seconds>(lockedUntil_ - now);
        return {Outcome::LockedOut, std::nullopt, static_cast<int>(left.count())};
    }
    // Every candidate is hashed and compared in constant time, so the answer
    // time does not tell which operator came close.
    std::optional<Operator> match;
    for (const auto& u : users_) {
        if (name && u.name != *name) continue;
        auto h = pinHash(pin, u.salt, u.iterations);
        bool same = h.size() == u.hash.size() && CRYPTO_memcmp(h.data(), u.hash.data(), h.size()) == 0;
        if (same && !match) match = u;
    }
    if (match) {
        failures_ = 0;
        return {Outcome::Accepted, match, 0};
    }
    if (++failures_ >= maxFailures) {
        failures_ = 0;
        lockedUntil_ = now + lockoutTime;
    }
    return {Outcome::Refused, std::nullopt, 0};
}

}  // namespace corvel::host
