// The one UI thread of the station: work posted from anywhere runs there, one
// piece at a time, and so do the timers. Component code runs nowhere else.
// The UI thread is the thread that runs the loop's work; before the loop ran
// any (the one that sets the station up). Debug builds check it at the
// station's entry points (CORVEL_REQUIRE_UI_THREAD); release builds compile
// the check out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// On unless the build is a release one; the tests' station has it on in every build.
#ifndef CORVEL_THREAD_CHECKS
#ifdef NDEBUG
#define CORVEL_THREAD_CHECKS 0
#else
#define CORVEL_THREAD_CHECKS 1
#endif
#endif

#if CORVEL_THREAD_CHECKS
// Ends the process with a message naming `where` unless the caller is the loop's UI thread.
#define CORVEL_REQUIRE_UI_THREAD(loop) ::corvel::host::requireUiThread((loop), __func__)
#else
#define CORVEL_REQUIRE_UI_THREAD(loop) ((void)0)
#endif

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

    // Whether the caller is the UI thread: the thread that ran the loop's work last,
    // or any before the loop ran. Any thread.
    bool onUiThread() const;
    // The calling thread runs the loop's work from now on: implementations call it
    // where they run work (runWoken does), timers where they fire.
    void runsHere() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }

protected:
    // Asks the UI thread to call runWoken() soon; called from any thread.
    virtual void wake() = 0;
    void runWoken();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::function<void()> afterPosted_;
    std::atomic<std::thread::id> owner_{};  // none before the loop ran
};

// Ends the process with a message naming `where` unless the caller is the loop's UI thread.
void requireUiThread(const UiLoop& loop, const char* where);

}  // namespace corvel::host
