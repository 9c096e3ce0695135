#include "host/station/login_gate.h"

#include <algorithm>

#include "host/station/login.h"
#include "host/station/panel.h"

namespace corvel::host {

namespace {

void forgetBefore(std::deque<LoginGate::TimePoint>& times, LoginGate::TimePoint since) {
    while (!times.empty() && times.front() < since) times.pop_front();
}

}  // namespace

LoginGate::LoginGate(std::vector<Operator> users, UiLoop& loop) : users_(std::move(users)), loop_(loop) {}

LoginGate::~LoginGate() { *alive_ = false; }

void LoginGate::check(const std::string& pin, const std::optional<std::string>& name, Checked checked, bool here) {
    if (here) return checked(verifyPin(users_, pin, name));
    hashing_.run([this, alive = std::weak_ptr<bool>(alive_), pin, name, checked = std::move(checked)]() mutable {
        std::optional<Operator> user;
        try {
            user = verifyPin(users_, pin, name);
        } catch (const std::exception& e) {
            logFailure("the PIN check", e);
        }
        loop_.post([alive, user = std::move(user), checked = std::move(checked)] {
            if (auto a = alive.lock(); a && *a) checked(user);
        });
    });
}

void LoginGate::wrongPin(const std::string& address, TimePoint now) {
    auto& times = wrongPins_[address];
    times.push_back(now);
    forgetBefore(times, now - guessWindow);
}

bool LoginGate::guessing(const std::string& address, TimePoint now) {
    auto it = wrongPins_.find(address);
    if (it == wrongPins_.end()) return false;
    forgetBefore(it->second, now - guessWindow);
    if (it->second.empty()) {
        wrongPins_.erase(it);
        return false;
    }
    return it->second.size() >= guessLimit;
}

LoginGate::Admission LoginGate::admit(const std::string& address, TimePoint now) {
    if (!guessing(address, now)) return {};
    // New panels must not multiply the guesses of an address.
    auto& opened = panelsOpened_[address];
    forgetBefore(opened, now - std::chrono::minutes(1));
    if (opened.size() >= newPanelsOfGuesser) {
        auto wait = std::chrono::ceil<std::chrono::seconds>(opened.front() + std::chrono::minutes(1) - now);
        return {Refused{429, code::locked, "too many new panels after wrong PINs from this address; try again later"}
                    .with("retryAfter", std::max<long long>(1, wait.count())),
                true};
    }
    opened.push_back(now);
    return {std::nullopt, true};
}

}  // namespace corvel::host
