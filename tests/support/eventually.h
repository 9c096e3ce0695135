// Waiting for a state in tests that run beside servers and threads: a test waits
// for what it checks, never a fixed time, and asserts no time either.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace corvel::testing {

// Every wait of these tests ends by this time at the latest (a busy machine with two cores).
inline constexpr std::chrono::milliseconds patience{20'000};

// Waits until done() holds; false when it did not within patience.
inline bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace corvel::testing
