// A posting queue for a program that has no event loop of its own (tests,
// benchmarks, tools): the back ends post their OnNewData jobs here from any
// thread, and the program's one thread runs them as a host's UI thread would,
// after the current handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace corvel::dataserver {

class PostQueue {
public:
    using Job = std::function<void()>;

    // The posting function handed to a back end; safe from any thread.
    std::function<void(Job)> poster() {
        return [this](Job job) {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            ready_.notify_all();
        };
    }

    // Runs what is queued, and what that posts in turn; returns how many ran.
    int drain() {
        int ran = 0;
        while (Job job = take()) {
            job();
            ++ran;
        }
        return ran;
    }

    // Waits for one job and runs it.
    void runOne() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
    }

    // Runs jobs as they arrive until done() holds; false when it did not within the limit.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!ready_.wait_until(lock, deadline, [this] { return !jobs_.empty(); }))
                return done();
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
        }
        return true;
    }

    // Runs whatever arrives during the given time.
    void runFor(std::chrono::milliseconds span) {
        runUntil([] { return false; }, span);
    }

    // Throws away what is queued.
    void clear() {
        std::lock_guard lock(mutex_);
        jobs_.clear();
    }

    bool empty() {
        std::lock_guard lock(mutex_);
        return jobs_.empty();
    }

private:
    Job take() {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return {};
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
};

}  // namespace corvel::dataserver
