// The one UI thread of the station: work posted from anywhere runs there, one
// piece at a time, and so do the timers. Component code runs nowhere else.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace corvel::host {

class UiTimer {
public:
    virtual ~UiTimer() = default;
    // (Re)starts the interval: `expired` runs once on the UI thread after `after`,
    // unless the timer is started again or cancelled first.
    virtual void start(std::chrono::milliseconds after, std::function<void()> expired) = 0;
    virtual void cancel() = 0;
};

class UiLoop {
public:
    virtual ~UiLoop() = default;

    // Queues fn for the UI thread; safe from any thread.
    void post(std::function<void()> fn);
    // Runs what was posted, including what that posts in turn; UI thread only.
    // Returns how many pieces ran.
    size_t runPosted();
    // Runs on the UI thread after posted work has run by itself (not after a
    // runPosted called by the station): the station sends its diffs there.
    void setAfterPosted(std::function<void()> f) { afterPosted_ = std::move(f); }

    virtual std::unique_ptr<UiTimer> makeTimer() = 0;

protected:
    // Asks the UI thread to call runWoken() soon; called from any thread.
    virtual void wake() = 0;
    void runWoken();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::function<void()> afterPosted_;
};

}  // namespace corvel::host
