// One worker thread whose jobs queue up, for work that must not hold the UI
// thread but must not be refused either: the login gate hashes PINs on one
// (PBKDF2 takes tens of milliseconds). Long jobs that may be refused when all
// are busy (the trail's exports) run on Workers (workers.h). Its jobs touch
// nothing of the UI thread's: they hand their result back with UiLoop::post.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvel::host {

class WorkerThread {
public:
    WorkerThread() : thread_([this] { work(); }) {}
    // Waits for the job running now; jobs not yet started are dropped.
    ~WorkerThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        wake_.notify_one();
        thread_.join();
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs the job on the worker thread; it must hand its result back with UiLoop::post.
    void run(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

}  // namespace corvel::host
