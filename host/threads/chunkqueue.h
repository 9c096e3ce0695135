// A body made on one thread while another sends it: the maker puts chunks in, the
// sender takes them out. The queue holds at most maxBytes, so a slow reader makes the
// maker wait instead of making memory grow; a reader that goes away makes it stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvel::host {

class ChunkQueue {
public:
    class Reader;
    // The maker's end and the sender's; dropping the sender's end stops the maker.
    static std::pair<std::shared_ptr<ChunkQueue>, std::shared_ptr<Reader>> make(size_t maxBytes);

    // Maker: waits while the queue is full; false once nobody reads any more (stop making).
    bool put(std::string chunk);
    // Maker: the body is complete (whole) or broken off by a failure (its end must not look whole).
    void finish(bool whole);
    // Anyone: nobody will read any more; a waiting put returns false.
    void cancel();

    class Reader {
    public:
        explicit Reader(std::shared_ptr<ChunkQueue> queue) : queue_(std::move(queue)) {}
        ~Reader() { queue_->cancel(); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        enum class Next { Chunk, Later, End, Broken };
        // The next chunk; Later when none is there yet: `ready` then runs once, on the maker's
        // thread, when one is or the body ended. End: the body is whole; Broken: it is not.
        Next next(std::string& chunk, std::function<void()> ready);

    private:
        std::shared_ptr<ChunkQueue> queue_;
    };

    explicit ChunkQueue(size_t maxBytes) : maxBytes_(maxBytes) {}

private:
    std::function<void()> takeReady();  // with mutex_ held

    const size_t maxBytes_;
    std::mutex mutex_;  // guards the members below
    std::condition_variable room_;
    std::deque<std::string> chunks_;
    size_t bytes_ = 0;
    bool finished_ = false, whole_ = false, cancelled_ = false;
    std::function<void()> ready_;
};

}  // namespace corvel::host
