// A fixed number of worker threads for long jobs (exports of the trail): a job runs when
// a thread is free, and is refused at once when none is, so that a caller can say "later"
// instead of queueing without bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvel::host {

class Workers {
public:
    explicit Workers(size_t threads);
    // Waits for the jobs running now; each must end by itself (a job of an export ends once
    // its reader is gone).
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Runs the job on a free thread; false (and nothing runs) when every thread has one.
    bool tryRun(std::function<void()> job);
    // Jobs running or about to.
    size_t busy() const;

private:
    void work();

    mutable std::mutex mutex_;  // guards the members below
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    size_t busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: they start once the rest is there
};

}  // namespace corvel::host
