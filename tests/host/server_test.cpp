// The real server on a loopback port: one request, one WebSocket snapshot and diff.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "host/api.h"
#include "host/asioloop.h"
#include "host/server.h"
#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

struct Answer {
    int status;
    std::string body;
};

Answer request(uint16_t port, http::verb verb, const std::string& target, const std::string& body = "") {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream, buffer, res, ec);
    return {static_cast<int>(res.result_int()), res.body()};
}

TEST_F(StationTest, ServesTheApiAndLiveDisplaysOnLoopback) {
    boost::asio::io_context io;
    AsioLoop ui(io);
    start(&ui);
    Api api(*station, std::nullopt);
    Server server(io, api, *station, "127.0.0.1", 0);
    uint16_t port = server.port();
    ASSERT_NE(port, 0);
    std::thread uiThread([&] { io.run(); });  // the UI thread from here on

    Answer health = request(port, http::verb::get, "/api/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(json::parse(health.body)["status"], "ok");

    boost::asio::io_context clientIo;
    websocket::stream<tcp::socket> ws(clientIo);
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws.handshake("127.0.0.1", "/ws");
    beast::flat_buffer buffer;
    auto next = [&] {
        buffer.consume(buffer.size());
        ws.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    };
    json snapshot = next();
    ASSERT_EQ(snapshot["type"], "snapshot");
    EXPECT_GT(snapshot["screen"]["controls"].size(), 150u);

    Answer switched = request(port, http::verb::post, "/api/event",
                              R"({"control":"Header","event":"SpracheGeandert","language":"en"})");
    EXPECT_EQ(switched.body, R"({"ok":true})");
    json heading;
    for (int i = 0; i < 5 && heading.is_null(); ++i) {
        json m = next();
        ASSERT_EQ(m["type"], "diff");
        for (const auto& c : m["controls"])
            if (c["name"] == "Überschrift") heading = c["props"];
    }
    EXPECT_EQ(heading, json({{"text", "Shift plan"}}));

    ws.write(boost::asio::buffer(std::string("{not json")));
    json refused;
    do refused = next();
    while (refused["type"] == "diff");
    EXPECT_EQ(refused["type"], "error");

    EXPECT_EQ(request(port, http::verb::post, "/api/event", std::string(70 * 1024, ' ')).status, 413);
    EXPECT_EQ(request(port, http::verb::get, "/project/host/station.json").status, 404);
    EXPECT_EQ(request(port, http::verb::delete_, "/api/screen").status, 405);
    EXPECT_EQ(request(port, http::verb::get, "/project/Standard/F_Exit_1280.gif").body, tinyGif());

    websocket::stream<tcp::socket> foreign(clientIo);
    foreign.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    foreign.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set(http::field::origin, "http://evil.example"); }));
    beast::error_code ec;
    foreign.handshake("127.0.0.1", "/ws", ec);
    EXPECT_TRUE(ec) << "a display of another site was accepted";

    ws.close(websocket::close_code::normal, ec);
    boost::asio::post(io, [&] {
        station->stop();
        server.stop();
        io.stop();
    });
    uiThread.join();
}

}  // namespace
}  // namespace corvel::host::testing
