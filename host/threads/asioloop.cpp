#include "host/threads/asioloop.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace corvel::host {

namespace {
class AsioTimer : public UiTimer {
public:
    explicit AsioTimer(boost::asio::io_context& io) : timer_(io) {}
    void start(std::chrono::milliseconds after, std::function<void()> expired) override {
        // A completion already queued when the timer is restarted must not fire:
        // each start gets its own generation.
        unsigned gen = ++generation_;
        timer_.expires_after(after);
        timer_.async_wait([this, gen, expired = std::move(expired)](const boost::system::error_code& ec) {
            if (ec || gen != generation_) return;
            expired();
        });
    }
    void cancel() override {
        ++generation_;
        timer_.cancel();
    }

private:
    boost::asio::steady_timer timer_;
    unsigned generation_ = 0;
};
}  // namespace

std::unique_ptr<UiTimer> AsioLoop::makeTimer() { return std::make_unique<AsioTimer>(io_); }

void AsioLoop::wake() {
    boost::asio::post(io_, [this] { runWoken(); });
}

}  // namespace corvel::host
