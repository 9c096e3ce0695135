#include "host/threads/uiloop.h"

#include <cstdio>
#include <cstdlib>

namespace corvel::host {

void UiLoop::post(std::function<void()> fn) {
    bool first;
    {
        std::lock_guard lock(mutex_);
        first = queue_.empty();
        queue_.push_back(std::move(fn));
    }
    if (first) wake();
}

size_t UiLoop::runPosted() {
    CORVEL_REQUIRE_UI_THREAD(*this);
    // Bounded, so work that keeps posting itself cannot hold the thread for ever.
    constexpr size_t maxPieces = 10000;
    size_t ran = 0;
    while (ran < maxPieces) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        fn();
        ++ran;
    }
    if (ran == maxPieces) wake();
    return ran;
}

void UiLoop::runWoken() {
    runsHere();
    if (runPosted() && afterPosted_) afterPosted_();
}

bool UiLoop::onUiThread() const {
    std::thread::id owner = owner_.load(std::memory_order_relaxed);
    return owner == std::thread::id() || owner == std::this_thread::get_id();
}

void requireUiThread(const UiLoop& loop, const char* where) {
    if (loop.onUiThread()) return;
    std::fprintf(stderr, "corvel-hmi: %s called off the UI thread\n", where);
    std::abort();
}

}  // namespace corvel::host
