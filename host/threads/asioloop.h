// The UI loop on one boost::asio::io_context: the thread that runs the
// context is the UI thread.
#pragma once

#include <boost/asio/io_context.hpp>

#include "host/threads/uiloop.h"

namespace corvel::host {

class AsioLoop : public UiLoop {
public:
    explicit AsioLoop(boost::asio::io_context& io) : io_(io) {}
    std::unique_ptr<UiTimer> makeTimer() override;

protected:
    void wake() override;

private:
    boost::asio::io_context& io_;
};

}  // namespace corvel::host
