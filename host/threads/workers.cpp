#include "host/threads/workers.h"

namespace corvel::host {

Workers::Workers(size_t threads) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

Workers::~Workers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

bool Workers::tryRun(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || busy_ >= threads_.size()) return false;
        ++busy_;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

size_t Workers::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void Workers::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        job = nullptr;  // what it held goes before the thread counts as free
        std::lock_guard lock(mutex_);
        --busy_;
    }
}

}  // namespace corvel::host
