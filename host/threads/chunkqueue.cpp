#include "host/threads/chunkqueue.h"

namespace corvel::host {

std::pair<std::shared_ptr<ChunkQueue>, std::shared_ptr<ChunkQueue::Reader>> ChunkQueue::make(size_t maxBytes) {
    auto queue = std::make_shared<ChunkQueue>(maxBytes);
    return {queue, std::make_shared<Reader>(queue)};
}

std::function<void()> ChunkQueue::takeReady() {
    std::function<void()> ready;
    ready.swap(ready_);
    return ready;
}

bool ChunkQueue::put(std::string chunk) {
    std::function<void()> ready;
    {
        std::unique_lock lock(mutex_);
        // One chunk always fits: a chunk larger than the bound does not stall the body.
        room_.wait(lock, [&] { return cancelled_ || bytes_ == 0 || bytes_ + chunk.size() <= maxBytes_; });
        if (cancelled_) return false;
        bytes_ += chunk.size();
        chunks_.push_back(std::move(chunk));
        ready = takeReady();
    }
    if (ready) ready();
    return true;
}

void ChunkQueue::finish(bool whole) {
    std::function<void()> ready;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        whole_ = whole;
        ready = takeReady();
    }
    if (ready) ready();
}

void ChunkQueue::cancel() {
    std::function<void()> ready;  // dropped after the lock: it may hold the last reference to its sender
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        chunks_.clear();
        bytes_ = 0;
        ready = takeReady();
    }
    room_.notify_all();
}

ChunkQueue::Reader::Next ChunkQueue::Reader::next(std::string& chunk, std::function<void()> ready) {
    ChunkQueue& q = *queue_;
    {
        std::lock_guard lock(q.mutex_);
        if (!q.chunks_.empty()) {
            chunk = std::move(q.chunks_.front());
            q.chunks_.pop_front();
            q.bytes_ -= chunk.size();
        } else if (q.finished_ || q.cancelled_) {
            return q.finished_ && q.whole_ ? Next::End : Next::Broken;
        } else {
            q.ready_ = std::move(ready);
            return Next::Later;
        }
    }
    q.room_.notify_one();
    return Next::Chunk;
}

}  // namespace corvel::host
