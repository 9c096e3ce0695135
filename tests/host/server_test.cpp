// The real server on a loopback port: one request, one WebSocket snapshot and diff.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <boost/asio/write.hpp>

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

// The station behind the real server; run() starts its UI thread, which the
// end of the test stops before the station goes.
class ServerTest : public StationTest {
protected:
    boost::asio::io_context io;
    std::unique_ptr<AsioLoop> ui;
    std::unique_ptr<Api> api;
    std::unique_ptr<Server> server;
    std::thread uiThread;

    uint16_t serve() {
        ui = std::make_unique<AsioLoop>(io);
        start(ui.get());
        api = std::make_unique<Api>(*station, std::nullopt);
        server = std::make_unique<Server>(io, *api, *station, "127.0.0.1", 0);
        return server->port();
    }
    void run() { uiThread = std::thread([this] { io.run(); }); }
    void TearDown() override {
        if (uiThread.joinable()) {
            boost::asio::post(io, [this] {
                station->stop();
                server->stop();
                io.stop();
            });
            uiThread.join();
        }
        server.reset();
        api.reset();
        station.reset();  // before its loop goes
    }
};

// The export is made off the UI thread from a store of its own: the history's rows arrive as CSV.
TEST_F(ServerTest, ExportsTheAuditTrailAsCsvFromAWorker) {
    uint16_t port = serve();
    station->trail()->login({"Panel 1", "10.0.0.2", "Anna", 5});
    station->trail()->logout({"Panel 1", "10.0.0.2", "Anna", 5});
    run();
    Answer csv = request(port, http::verb::get, "/api/audit.csv");
    ASSERT_EQ(csv.status, 200) << csv.body;
    EXPECT_EQ(csv.body.rfind("id,time,local_time,kind,", 0), 0u) << csv.body;
    EXPECT_NE(csv.body.find(",login,Panel 1,10.0.0.2,Anna,5,"), std::string::npos) << csv.body;
    EXPECT_NE(csv.body.find(",logout,"), std::string::npos);
    EXPECT_EQ(request(port, http::verb::get, "/api/audit.csv?limit=none").status, 400);
}

TEST_F(ServerTest, ServesTheApiAndLiveDisplaysOnLoopback) {
    uint16_t port = serve();
    ASSERT_NE(port, 0);
    run();  // the UI thread from here on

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
}

// Sends raw bytes and reads what comes back until the station closes.
std::string raw(uint16_t port, const std::string& bytes) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    boost::asio::write(socket, boost::asio::buffer(bytes));
    std::string out;
    beast::error_code ec;
    char buffer[4096];
    for (;;) {
        size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
        if (ec) break;
        out.append(buffer, n);
    }
    return out;
}

TEST_F(ServerTest, DisplaysComeWithTheirPanelsCookieAndGetThatPanelsScreenOnly) {
    json settings = json::parse(std::ifstream(folder.path() / "host/station.json"));
    settings["maxConnections"] = 8;
    folder.write("host/station.json", settings.dump());
    uint16_t port = serve();
    std::string token = station->openPanel("127.0.0.1").body["panel"];
    run();

    boost::asio::io_context clientIo;
    auto display = [&](const std::string& cookie, beast::error_code& ec) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(clientIo);
        ws->next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        ws->set_option(websocket::stream_base::decorator([cookie](websocket::request_type& r) {
            if (!cookie.empty()) r.set(http::field::cookie, cookie);
        }));
        ws->handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
        return ws;
    };
    auto next = [](websocket::stream<tcp::socket>& ws) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    };
    beast::error_code ec;
    auto mine = display("corvel_panel=" + token, ec);
    ASSERT_FALSE(ec) << ec.message();
    json snapshot = next(*mine);
    EXPECT_EQ(snapshot["screen"]["panel"], 2);
    auto local = display("", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(next(*local)["screen"]["panel"], 1);
    display("corvel_panel=0123", ec);
    EXPECT_TRUE(ec) << "a display of an ended panel was accepted";

    // A press at the panel goes to its displays, not to the local one.
    mine->write(boost::asio::buffer(std::string(R"({"control":"Stunden","index":6,"event":"MouseDown"})")));
    EXPECT_EQ(next(*mine)["type"], "diff");
    json notice = next(*local);  // the local panel learns who holds the machine now
    EXPECT_EQ(notice["authority"], json({{"holder", "Panel 2"}, {"mine", false}}));
    local->write(boost::asio::buffer(std::string(R"({"control":"Stunden","index":6,"event":"MouseDown"})")));
    json refused = next(*local);
    EXPECT_EQ(refused["type"], "error");
    EXPECT_EQ(refused["code"], "authority");

    std::string malformed = raw(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Header\r\n\r\n");
    EXPECT_EQ(malformed.rfind("HTTP/1.1 400", 0), 0u) << malformed;
    std::string rebound = raw(port, "GET /api/health HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port) +
                                        "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(rebound.rfind("HTTP/1.1 403", 0), 0u) << rebound;
    EXPECT_EQ(request(port, http::verb::post, "/api/controller", R"({"item":"M01_pp!b11","values":[1]})").status, 403);

    // Beyond maxConnections a new connection is answered 503 and closed.
    std::vector<std::unique_ptr<tcp::socket>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<tcp::socket>(clientIo));
        held.back()->connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }
    std::string full = raw(port, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(full.rfind("HTTP/1.1 503", 0), 0u) << full;
    held.clear();

    mine->close(websocket::close_code::normal, ec);
    local->close(websocket::close_code::normal, ec);
}

}  // namespace
}  // namespace corvel::host::testing
