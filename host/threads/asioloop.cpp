#include "host/threads/asioloop.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace corvel::host {

namespace {
class AsioTimer : public UiTimer {
public:
    AsioTimer(boost::asio::io_context& io, UiLoop& loop) : timer_(io), loop_(loop) {}
    void start(std::chrono::milliseconds after, std::function<void()> expired) override {
        // A completion already queued when the timer is restarted must not fire:
        // each start gets its own generation.
        unsigned gen = ++generation_;
        timer_.expires_after(after);
        timer_.async_wait([this, gen, expired = std::move(expired)](const boost::system::error_code& ec) {
            if (ec || gen != generation_) return;
            loop_.runsHere();
            expired();
        });
    }
    void cancel() override {
        ++generation_;
        timer_.cancel();
    }

private:
    boost::asio::steady_timer timer_;
    UiLoop& loop_;
    unsigned generation_ = 0;
};
}  // namespace

std::unique_ptr<UiTimer> AsioLoop::makeTimer() { return std::make_unique<AsioTimer>(io_, *this); }

void AsioLoop::wake() {
    boost::asio::post(io_, [this] { runWoken(); });
}

}  // namespace corvel::host
