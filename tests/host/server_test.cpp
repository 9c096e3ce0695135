// The real server on a loopback port: one request, one WebSocket snapshot and diff.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <boost/asio/write.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "dataserver/modbus/modbus.h"
#include "dataserver/modbus_support.h"
#include "host/net/api.h"
#include "host/threads/asioloop.h"
#include "host/net/server.h"
#include "station_fixture.h"

namespace corvel::host::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// The status is a plain int so that it compares directly with numbers such as 413. The body stays
// text because it may be JSON, CSV or the bytes of a picture.
struct Answer {
    int status;
    std::string body;
};

// panel: the X-Corvel-Panel header ("": the local panel).
Answer request(uint16_t port, http::verb verb, const std::string& target, const std::string& body = "",
               const std::string& panel = "") {
    // Each call has its own io_context and connection and blocks until the answer is there.
    // Nothing is shared with the UI loop's io, so a call may also run on another thread, as the
    // stall test does with std::async.
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, "127.0.0.1");
    if (!panel.empty()) req.set("X-Corvel-Panel", panel);
    req.body() = body;
    // Sets Content-Length from the body, so it has to follow the assignment above. Without it the
    // server could not tell where a posted body ends.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream, buffer, res, ec);
    return {static_cast<int>(res.result_int()), res.body()};
}

// The station behind the real server (which has its I/O thread); run() starts
// the UI thread, which the end of the test stops before the station goes.
class ServerTest : public StationTest {
protected:
    boost::asio::io_context io;
    std::unique_ptr<AsioLoop> ui;
    std::unique_ptr<Api> api;
    std::unique_ptr<Server> server;
    std::thread uiThread;

    uint16_t serve(ServerTimeouts timeouts = {}) {
        ui = std::make_unique<AsioLoop>(io);
        start(ui.get());
        api = std::make_unique<Api>(*station, std::nullopt);
        server = std::make_unique<Server>(*ui, *api, *station, "127.0.0.1", 0, nullptr, timeouts);
        return server->port();
    }
    void run() {
        uiThread = std::thread([this] {
            auto work = boost::asio::make_work_guard(io);
            io.run();
        });
    }
    // Runs f on the UI thread and waits for it.
    template <class F>
    void onUi(F f) {
        std::promise<void> done;
        boost::asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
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
    // Both entries are made before run(), while no other thread uses the station.
    station->trail()->login({"Panel 1", "10.0.0.2", "Anna", 5});
    station->trail()->logout({"Panel 1", "10.0.0.2", "Anna", 5});
    run();
    Answer csv = request(port, http::verb::get, "/api/audit.csv");
    ASSERT_EQ(csv.status, 200) << csv.body;
    // rfind() with position 0 can match only at the start, so the result 0 means that the text
    // begins with the header row. The same prefix check recurs in the tests below.
    EXPECT_EQ(csv.body.rfind("id,time,local_time,kind,", 0), 0u) << csv.body;
    EXPECT_NE(csv.body.find(",login,Panel 1,10.0.0.2,Anna,5,"), std::string::npos) << csv.body;
    EXPECT_NE(csv.body.find(",logout,"), std::string::npos);
    // A limit that is no number is refused instead of being taken as no limit.
    EXPECT_EQ(request(port, http::verb::get, "/api/audit.csv?limit=none").status, 400);
}

// An export's connection, opened with a small receive buffer so that the station's
// writes wait for this reader as soon as it stops reading.
class ExportReader {
public:
    ExportReader(uint16_t port, const std::string& target) : stream_(io_) {
        tcp::socket& s = stream_.socket();
        s.open(tcp::v4());
        s.set_option(boost::asio::socket_base::receive_buffer_size(16 * 1024));
        s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        http::request<http::empty_body> req(http::verb::get, target, 11);
        req.set(http::field::host, "127.0.0.1");
        http::write(stream_, req);
    }
    // The answer to the end of its body; ec says why it did not come whole (status 0: no head).
    http::response<http::string_body> readAll(beast::error_code& ec) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read(stream_, buffer_, parser, ec);
        if (!parser.is_header_done()) return http::response<http::string_body>(http::status::unknown, 11);
        return parser.release();
    }

private:
    boost::asio::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
};

// Rows of 64 KiB each: an export larger than what the sockets between buffer.
void fillTrail(audit::AuditStore& trail, int rows) {
    for (int i = 0; i < rows; ++i) {
        audit::Row r;
        r.kind = audit::kind::Fill;
        r.machine = 1;
        r.detail = std::string(64 * 1024, static_cast<char>('a' + i % 26));
        trail.append(std::move(r));
    }
}

int csvLines(const std::string& body) {
    int lines = 0;
    for (size_t at = body.find("\r\n"); at != std::string::npos; at = body.find("\r\n", at + 2)) ++lines;
    return lines;
}

// A reader that pauses longer than a request may take still gets the whole export: its
// progress keeps the answer going, not the request's timer.
TEST_F(ServerTest, AnExportIsStreamedWholeToAReaderThatTakesItsTime) {
    uint16_t port = serve({std::chrono::milliseconds(300), std::chrono::seconds(60)});
    station->trail()->login({"Panel 1", "10.0.0.2", "=HYPERLINK(\"http://evil.example\")", 5});
    fillTrail(*station->trail(), 400);  // some 26 MB of CSV
    run();
    ExportReader reader(port, "/api/audit.csv");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // as a slow reader would
    beast::error_code ec;
    auto res = reader.readAll(ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_TRUE(res.chunked());
    EXPECT_EQ(res[http::field::content_type], "text/csv; charset=utf-8");
    EXPECT_EQ(csvLines(res.body()), 1 + 401) << "the header line and every row";
    EXPECT_NE(res.body().find(",\"'=HYPERLINK(\"\"http://evil.example\"\")\","), std::string::npos)
        << "a formula goes out as text";
}

// Exports that wait for their readers, and one more request for an export.
struct HeldExports {
    std::vector<std::unique_ptr<ExportReader>> readers;
    http::response<http::string_body> refused;
};

// Four exports whose readers read nothing yet; then more requests until one is refused
// (until then one of the four may still be starting).
HeldExports holdFourExports(uint16_t port) {
    HeldExports held;
    for (int i = 0; i < 4; ++i) held.readers.push_back(std::make_unique<ExportReader>(port, "/api/audit.csv?machine=1"));
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline && held.refused.result_int() != 503;) {
        ExportReader fifth(port, "/api/audit.csv?limit=3");
        beast::error_code ec;
        held.refused = fifth.readAll(ec);
    }
    return held;
}

// An export is taken again (a slot came free) within a generous time: its answer.
http::response<http::string_body> exportTakenAgain(uint16_t port) {
    http::response<http::string_body> res(http::status::unknown, 11);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < deadline && res.result_int() != 200;) {
        ExportReader again(port, "/api/audit.csv?limit=3");
        beast::error_code ec;
        res = again.readAll(ec);
        EXPECT_FALSE(ec) << ec.message();
        if (res.result_int() != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return res;
}

// Four exports at once, each whole; the fifth is told when to come again.
TEST_F(ServerTest, ExportsBeyondTheLimitAreToldToComeAgainAndTheOthersComeWhole) {
    uint16_t port = serve({std::chrono::seconds(30), std::chrono::seconds(120)});
    fillTrail(*station->trail(), 400);
    run();
    HeldExports held = holdFourExports(port);
    ASSERT_EQ(held.refused.result_int(), 503);
    EXPECT_EQ(held.refused[http::field::retry_after], "5");
    EXPECT_EQ(json::parse(held.refused.body())["retryAfter"], 5);
    for (auto& reader : held.readers) {
        beast::error_code ec;
        auto res = reader->readAll(ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(csvLines(res.body()), 1 + 400);
    }
    auto again = exportTakenAgain(port);
    EXPECT_EQ(again.result_int(), 200);
    EXPECT_EQ(csvLines(again.body()), 1 + 3) << "the newest three rows";
}

// A reader that stops reading altogether is ended after the idle time, and its export with it.
TEST_F(ServerTest, AReaderThatStopsReadingIsEndedAndItsExportFreed) {
    uint16_t port = serve({std::chrono::seconds(30), std::chrono::milliseconds(500)});
    fillTrail(*station->trail(), 400);
    run();
    HeldExports held = holdFourExports(port);
    ASSERT_EQ(held.refused.result_int(), 503);
    EXPECT_EQ(exportTakenAgain(port).result_int(), 200) << "the stopped readers' exports ended";
    for (auto& reader : held.readers) {
        beast::error_code ec;
        auto res = reader->readAll(ec);
        EXPECT_TRUE(ec) << "ended before its body was whole";
        EXPECT_LT(csvLines(res.body()), 1 + 400);
    }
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
        // ws.read() appends to the buffer. Without emptying it first, the second call would parse
        // two JSON documents run together and fail.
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
    // The HTTP answer only confirms the event; its effect comes to the display as a diff. Other
    // changes may be sent first, so up to five diffs are searched for the heading.
    for (int i = 0; i < 5 && heading.is_null(); ++i) {
        json m = next();
        ASSERT_EQ(m["type"], "diff");
        for (const auto& c : m["controls"])
            if (c["name"] == "Überschrift") heading = c["props"];
    }
    // The whole props object is compared: a diff holds just the changed properties, here the text
    // going from \"Schichtplan\" to \"Shift plan\" as the demo project's texts.json has it.
    EXPECT_EQ(heading, json({{"text", "Shift plan"}}));

    // Text that is no JSON gets an error message on the same connection. Diffs already on their
    // way may arrive before it, so the loop skips them.
    ws.write(boost::asio::buffer(std::string("{not json")));
    json refused;
    do refused = next();
    while (refused["type"] == "diff");
    EXPECT_EQ(refused["type"], "error");

    // 70 * 1024 is 71680 blanks, more than the server takes as a body. The answer is about the
    // size, before the content matters.
    EXPECT_EQ(request(port, http::verb::post, "/api/event", std::string(70 * 1024, ' ')).status, 413);
    // The demo project does write this file, so 404 shows that it is withheld and not that it is
    // absent. It holds the users' salts and PIN hashes.
    EXPECT_EQ(request(port, http::verb::get, "/project/host/station.json").status, 404);
    EXPECT_EQ(request(port, http::verb::delete_, "/api/screen").status, 405);
    EXPECT_EQ(request(port, http::verb::get, "/project/Standard/F_Exit_1280.gif").body, tinyGif());

    websocket::stream<tcp::socket> foreign(clientIo);
    foreign.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // The decorator edits the upgrade request, so it has to be set before the handshake. An Origin
    // of another host is what a browser sends for a page of a different site.
    foreign.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& r) { r.set(http::field::origin, "http://evil.example"); }));
    beast::error_code ec;
    foreign.handshake("127.0.0.1", "/ws", ec);
    EXPECT_TRUE(ec) << "a display of another site was accepted";

    // With ec given, a close that fails does not throw and the test's result stands.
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
    // Reading ends with the first error, normally the end of the stream. The bytes sent must
    // therefore make the station close the connection, through \"Connection: close\" or a refusal;
    // on a connection kept open this would block.
    for (;;) {
        size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
        if (ec) break;
        out.append(buffer, n);
    }
    return out;
}

// What does not read as it was sent is refused, never read as less: a query that
// decodes otherwise than written, a request naming the station in no Host, an empty one or two.
TEST_F(ServerTest, AQueryOrAHostThatDoesNotReadAsSentIsRefused) {
    uint16_t port = serve();
    station->trail()->changedElsewhere(1, {{1, "target", "0", "10"}});
    station->trail()->changedElsewhere(2, {{1, "target", "0", "20"}});
    run();
    json one = json::parse(request(port, http::verb::get, "/api/audit?machine=1").body);
    ASSERT_EQ(one["entries"].size(), 1u) << one.dump();
    EXPECT_EQ(one["entries"][0]["machine"], 1);
    for (const char* target :
         {"/api/audit?machine=1%00", "/api/audit?machine=1%0", "/api/audit?machine=1%zz", "/api/audit?machine=1&machine=2",
          "/api/audit?limit=5&limit=50", "/api/audit?=1", "/api/audit.csv?machine=1%00", "/api/audit.csv?machine=2&machine=2",
          "/api/audit/version?entry=1%00", "/api/controller?item=M01_pp!b11%00",
          "/api/controller?item=M01_pp!b11&item=M02_pp!b11", "/api/plant/screen?machine=1%00",
          "/api/plant/screen?machine=1&machine=2", "/print?machine=1%00", "/print?machine=1&machine=1"}) {
        Answer a = request(port, http::verb::get, target);
        EXPECT_EQ(a.status, 400) << target << " " << a.body;
    }

    const std::string health = "GET /api/health HTTP/1.1\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"one Host", health + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 "},
        {"no Host", health + "Connection: close\r\n\r\n", "HTTP/1.1 400 "},
        {"no Host, HTTP/1.0", "GET /api/health HTTP/1.0\r\n\r\n", "HTTP/1.1 400 "},
        {"an empty Host", health + "Host:\r\n\r\n", "HTTP/1.1 400 "},
        {"two Hosts", health + "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
        {"two Hosts of a display",
         "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400 "},
    };
    for (const Case& c : cases) EXPECT_EQ(raw(port, c.request).rfind(c.status, 0), 0u) << c.what;
}

// A browser learns files by their place in the project, never where this machine keeps
// the project; the log names them whole.
TEST_F(ServerTest, BrowsersAreShownPathsInTheProjectAndTheLogTheWholePaths) {
    std::filesystem::remove(folder.path() / "Corvel" / "Corvel.mdb");  // the presets cannot be read
    StationLog log;
    uint16_t port = serve();
    const std::string root = station->project().root.string();
    run();
    ASSERT_EQ(request(port, http::verb::post, "/api/call", R"({"method":"IniLesen","args":[]})").status, 200);
    const std::string health = request(port, http::verb::get, "/api/health").body;
    const std::string screen = request(port, http::verb::get, "/api/screen").body;
    for (const std::string* body : {&health, &screen}) {
        EXPECT_EQ(body->find(root), std::string::npos) << *body;
        EXPECT_NE(body->find("<project>/Corvel/Corvel.mdb"), std::string::npos) << *body;
    }
    EXPECT_EQ(json::parse(health)["status"], "degraded");
    EXPECT_NE(log.text().find(root + "/Corvel/Corvel.mdb"), std::string::npos) << log.text();
}

// A display on /ws with this Cookie header ("": none); ec tells whether the handshake failed.
std::unique_ptr<websocket::stream<tcp::socket>> displayWith(boost::asio::io_context& io, uint16_t port,
                                                            const std::string& cookie, beast::error_code& ec) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    ws->next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws->set_option(websocket::stream_base::decorator([cookie](websocket::request_type& r) {
        if (!cookie.empty()) r.set(http::field::cookie, cookie);
    }));
    ws->handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    return ws;
}

TEST_F(ServerTest, DisplaysComeWithTheirPanelsCookieAndGetThatPanelsScreenOnly) {
    json settings = json::parse(std::ifstream(folder.path() / "host/station.json"));
    settings["maxConnections"] = 8;
    settings["maxConnectionsPerAddress"] = 8;  // every connection here is from loopback
    folder.write("host/station.json", settings.dump());
    uint16_t port = serve();
    std::string token = station->openPanel("127.0.0.1").body["panel"];
    run();

    boost::asio::io_context clientIo;
    auto display = [&](const std::string& cookie, beast::error_code& ec) { return displayWith(clientIo, port, cookie, ec); };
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

// A connection from one address of this machine (the whole of 127/8 is loopback).
std::unique_ptr<tcp::socket> connectFrom(boost::asio::io_context& io, const std::string& from, uint16_t port) {
    auto socket = std::make_unique<tcp::socket>(io);
    socket->open(tcp::v4());
    socket->bind(tcp::endpoint(boost::asio::ip::make_address(from), 0));
    socket->connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    return socket;
}

// The status of GET /api/health on a connection that stays open; 0 when it ended first.
int healthOn(tcp::socket& socket) {
    http::request<http::empty_body> req(http::verb::get, "/api/health", 11);
    req.set(http::field::host, "127.0.0.1");
    beast::error_code ec;
    http::write(socket, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    return ec ? 0 : static_cast<int>(res.result_int());
}

// 260 idle sockets or 257 displays of one address once held every connection: an
// address holds a share, the last few connections wait for an address holding fewer,
// and while connections are scarce those that wait idle for a request are closed.
TEST_F(ServerTest, OneAddressHoldsAShareOfTheConnectionsAndIdleOnesGoWhenTheyAreScarce) {
    json settings = json::parse(std::ifstream(folder.path() / "host/station.json"));
    settings["maxConnections"] = 16;  // three quarters: 12; the last 2 for addresses holding fewer
    settings["maxConnectionsPerAddress"] = 4;
    folder.write("host/station.json", settings.dump());
    uint16_t port = serve();
    std::atomic<int> skew{0};  // seconds the server's clock of idle connections is ahead
    server->setClock([&skew] { return std::chrono::steady_clock::now() + std::chrono::seconds(skew.load()); });
    run();
    boost::asio::io_context clientIo;
    std::map<std::string, std::vector<std::unique_ptr<tcp::socket>>> held;
    // Connections of an address, each asking once; the statuses they got (0: closed at once).
    auto flood = [&](const std::string& from, int n) {
        std::vector<int> statuses;
        for (int i = 0; i < n; ++i) {
            held[from].push_back(connectFrom(clientIo, from, port));
            statuses.push_back(healthOn(*held[from].back()));
        }
        return statuses;
    };
    auto taken = [](const std::vector<int>& statuses) { return std::count(statuses.begin(), statuses.end(), 200); };

    EXPECT_EQ(taken(flood("127.0.0.2", 6)), 4) << "the share of one address";
    websocket::stream<tcp::socket> display(std::move(*connectFrom(clientIo, "127.0.0.2", port)));
    beast::error_code ec;
    display.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
    EXPECT_TRUE(ec) << "a display beyond the share of its address";
    EXPECT_EQ(taken(flood("127.0.0.3", 4)), 4);
    EXPECT_EQ(taken(flood("127.0.0.4", 4)), 4);
    EXPECT_EQ(taken(flood("127.0.0.5", 3)), 2) << "the last two are kept for addresses holding fewer";
    EXPECT_EQ(taken(flood("127.0.0.6", 1)), 1) << "an address without a connection still gets one";

    // Later, connections waiting idle for a request go for a newcomer while the slots are scarce.
    skew = 3;
    EXPECT_EQ(taken(flood("127.0.0.7", 1)), 1);
    EXPECT_EQ(healthOn(*held["127.0.0.2"].front()), 0) << "an idle connection was closed";
    EXPECT_EQ(request(port, http::verb::get, "/api/health").status, 200);
}

// A login renews the panel's token: the displays that came with the old one are
// closed with the code the page follows, the old token opens no display, the new one does.
TEST_F(ServerTest, ALoginClosesTheDisplaysOfTheOldTokenAndTheNewOneConnects) {
    uint16_t port = serve();
    std::string token = station->openPanel("127.0.0.1").body["panel"];
    run();
    boost::asio::io_context clientIo;
    auto display = [&](const std::string& cookieToken, beast::error_code& ec) {
        return displayWith(clientIo, port, "corvel_panel=" + cookieToken, ec);
    };
    auto next = [](websocket::stream<tcp::socket>& ws, beast::error_code& ec) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        return ec ? json() : json::parse(beast::buffers_to_string(buffer.data()));
    };
    beast::error_code ec;
    auto before = display(token, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(next(*before, ec)["type"], "snapshot");

    Answer login = request(port, http::verb::post, "/api/event",
                           json{{"control", "Login"}, {"pin", shiftLeaderPin}}.dump(), token);
    ASSERT_EQ(login.status, 200) << login.body;
    std::string renewed = json::parse(login.body)["panel"];
    // Whatever the old display still gets, it ends with the close code of a renewed token.
    for (int i = 0; i < 10 && !ec; ++i) next(*before, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(before->reason().code, 4001);

    display(token, ec);
    EXPECT_TRUE(ec) << "the old token opened a display";
    auto after = display(renewed, ec);
    ASSERT_FALSE(ec) << ec.message();
    json snapshot = next(*after, ec);
    EXPECT_EQ(snapshot["screen"]["accessLevel"], 5);
    after->close(websocket::close_code::normal, ec);
}

// A health request the UI thread has not taken yet when it begins to wait is
// answered then, from the health it kept, not after the wait.
TEST_F(ServerTest, HealthAskedJustBeforeAWaitIsAnsweredAsItBegins) {
    uint16_t port = serve();
    run();
    // An empty job waits out everything queued before it, so the blocking job below is the next
    // one the UI thread takes.
    onUi([] {});  // what the start posted has run
    std::promise<void> asked, answered;
    // The job holds copies of the shared futures, so their state outlives an early end of the
    // test. A promise destroyed unset also makes its future ready, so the job would not hang then.
    std::shared_future<void> askedSoon = asked.get_future().share(), answeredSoon = answered.get_future().share();
    boost::asio::post(io, [&, askedSoon, answeredSoon] {
        // The order is what counts: this job holds the UI thread before the request is sent, the
        // request queues behind it, and only then does the wait begin.
        askedSoon.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the request is queued behind this job
        auto waiting = station->busy().enter("ReadItem", "M01_pp!b11");
        // The limit lets the test end if health is answered only after the wait: the read below
        // would return after ten seconds, with the station no longer busy.
        answeredSoon.wait_for(std::chrono::seconds(10));
    });
    boost::asio::io_context clientIo;
    tcp::socket socket(clientIo);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // Written by hand because asked has to be set between sending and reading, and request() does
    // both in one call.
    boost::asio::write(socket, boost::asio::buffer(std::string("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    asked.set_value();
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    answered.set_value();
    json health = json::parse(res.body());
    EXPECT_EQ(health["busy"], true) << health.dump();
    // The \"ReadItem\" given to enter() appears as \"reading\", followed by the item.
    EXPECT_EQ(health["busyWith"], "reading M01_pp!b11");
    EXPECT_EQ(health["panel"], 1);
}

// The station on a Modbus controller (corvel-plc-sim) that stops answering
// as key 10 reads the controller's plan before writing it: the UI thread
// waits up to the controller's time-out, the I/O thread keeps answering.
class StallTest : public ServerTest {
protected:
    corvel::testing::SimulatedPlant plant;
    std::unique_ptr<modbus::ModbusDataServerFactory> controllers;

    uint16_t serveOnController() {
        json settings = json::parse(std::ifstream(folder.path() / "host/station.json"));
        settings["maxWaitingRequests"] = 2;
        folder.write("host/station.json", settings.dump());
        // A poll on the wire when the controller falls silent waits this long, and every call behind it.
        std::string mapping = std::regex_replace(corvel::testing::planMapping(plant.sim->port()),
                                                 std::regex("timeout = 500"), "timeout = 3000");
        ui = std::make_unique<AsioLoop>(io);
        controllers = std::make_unique<modbus::ModbusDataServerFactory>(
            modbus::parseMapping(mapping, "test mapping"), [this](std::function<void()> job) { ui->post(std::move(job)); });
        corvel::testing::writeShiftPlan(*controllers->create(), 1000);
        start(ui.get(), controllers.get());
        api = std::make_unique<Api>(*station, std::nullopt);
        server = std::make_unique<Server>(*ui, *api, *station, "127.0.0.1", 0);
        return server->port();
    }
    void TearDown() override {
        ServerTest::TearDown();
        controllers.reset();
    }
    // Until the local panel shows the controller's plan.
    void waitForPlanShown() {
        bool shown = false;
        for (int k = 0; k < 250 && !shown; ++k) {
            onUi([&] { shown = station->component().planValid(); });
            if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(shown) << plant.sim->transcript();
    }
};

TEST_F(StallTest, WhileTheControllerStallsHealthAnswersDisplaysStayAndEventsQueue) {
    uint16_t port = serveOnController();
    std::string token = station->openPanel("127.0.0.1").body["panel"];
    run();

    // The local panel changes an hour once the controller's plan is shown.
    ASSERT_NO_FATAL_FAILURE(waitForPlanShown());
    auto event = [&](const json& body, const std::string& panel = "") {
        return request(port, http::verb::post, "/api/event", body.dump(), panel);
    };
    ASSERT_EQ(event({{"control", "Stunden"}, {"index", 6}, {"event", "MouseDown"}}).status, 200);
    onUi([&] {
        station->component().Pseudo.set(Prop::LowerLimit, Variant("0"));
        station->component().Pseudo.set(Prop::UpperLimit, Variant("23"));
    });
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "EingabeAenderung"}, {"value", 15}}).status, 200);
    ASSERT_EQ(event({{"control", "Eingabemaske"}, {"event", "Eingabefertig"}}).status, 200);

    // Panel 2's display.
    boost::asio::io_context clientIo;
    websocket::stream<tcp::socket> ws(clientIo);
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& r) { r.set(http::field::cookie, "corvel_panel=" + token); }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    auto next = [&] {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    };
    ASSERT_EQ(next()["type"], "snapshot");

    // The simulator's plan has faults: key 10 asks first, and the answer writes.
    ASSERT_EQ(event({{"control", "Fußzeile"}, {"event", "TasteClick"}, {"key", 10}}).status, 200);
    int question = 0;
    onUi([&] {
        for (const auto& d : station->dialogs().open())
            if (d.name == faultyPlanQuestion) question = d.id;
    });
    ASSERT_NE(question, 0);
    plant.sim->command("fault silent", "fault silent");
    auto written = std::async(std::launch::async, [&] {
        return event({{"control", "Dialog"}, {"event", "Answer"}, {"id", question}, {"answer", "write"}});
    });
    auto stalled = [&] { return written.wait_for(std::chrono::seconds(0)) == std::future_status::timeout; };

    // Busy comes first, the controller's name once the call has reached its queue: wait for both.
    std::string controller = "controller 127.0.0.1:" + std::to_string(plant.sim->port()) + " unit 1";
    json health;
    while (stalled()) {
        Answer a = request(port, http::verb::get, "/api/health", "", token);
        ASSERT_EQ(a.status, 200) << a.body;
        health = json::parse(a.body);
        if (health["busy"] == true && health["busyWith"].get<std::string>().find(controller) != std::string::npos)
            break;
    }
    ASSERT_EQ(health["busy"], true) << "key 10 ended before health saw the wait: " << health.dump();
    EXPECT_TRUE(stalled()) << "health waited for the controller";
    EXPECT_EQ(health["panel"], 2);  // the asking panel's health, with what the UI thread waits for
    EXPECT_EQ(health["busyWith"].get<std::string>().rfind("reading M01_pp!", 0), 0u) << health.dump();
    EXPECT_NE(health["busyWith"].get<std::string>().find(controller), std::string::npos) << health.dump();
    EXPECT_GE(health["busyMs"].get<long long>(), 0);

    // The display's ping is answered, and its event waits for the UI thread.
    ws.write(boost::asio::buffer(std::string(R"({"type":"ping","id":7})")));
    json pong = next();
    EXPECT_EQ(pong, json({{"type", "pong"}, {"id", 7}}));
    ws.write(boost::asio::buffer(std::string(R"({"control":"Header","event":"SpracheGeandert","language":"en"})")));
    ws.write(boost::asio::buffer(std::string(R"({"type":"ping","id":8})")));  // read after the event
    EXPECT_EQ(next(), json({{"type", "pong"}, {"id", 8}}));
    // Key 10 and the display's event wait: a third is refused.
    Answer refused = event({{"control", "Header"}, {"event", "SpracheGeandert"}, {"language", "de"}}, token);
    EXPECT_TRUE(stalled()) << "the stall ended before the bound was tried";
    EXPECT_EQ(refused.status, 503) << refused.body;
    json body = json::parse(refused.body);
    EXPECT_EQ(body["code"], "unavailable");
    EXPECT_EQ(body["retryAfter"], 1);
    EXPECT_NE(body["error"].get<std::string>().find("2 requests wait"), std::string::npos) << body.dump();

    EXPECT_EQ(written.get().status, 200);
    // The queued event ran after the wait: panel 2's display gets its texts in English.
    json heading;
    for (int i = 0; i < 10 && heading.is_null(); ++i) {
        json m = next();
        ASSERT_EQ(m["type"], "diff") << m.dump();
        for (const auto& c : m["controls"])
            if (c["name"] == "Überschrift") heading = c["props"];
    }
    EXPECT_EQ(heading, json({{"text", "Shift plan"}}));
    json after = json::parse(request(port, http::verb::get, "/api/health", "", token).body);
    EXPECT_EQ(after["busy"], false);
    EXPECT_FALSE(after.contains("busyWith"));

    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
}

// Health during a wait is the I/O thread's own view, not the one kept as the wait
// began: how long the UI thread has waited so far, and once that is longer than a
// controller at work takes, the link it waits on as slow, while the back end still
// has it connected (no request failed yet).
TEST_F(StallTest, HealthDuringAWaitSaysHowLongAndThatTheControllerIsSlow) {
    uint16_t port = serveOnController();
    run();
    ASSERT_NO_FATAL_FAILURE(waitForPlanShown());
    const std::string controller = "127.0.0.1:" + std::to_string(plant.sim->port());
    plant.sim->command("fault silent", "fault silent");
    auto written = std::async(std::launch::async, [&] {
        return request(port, http::verb::post, "/api/call", R"({"method":"WerteSchreiben","args":[]})");
    });
    auto waiting = [&] { return written.wait_for(std::chrono::seconds(0)) == std::future_status::timeout; };
    json first, slow;
    while (waiting() && slow.is_null()) {
        json health = json::parse(request(port, http::verb::get, "/api/health").body);
        if (health["busy"] != true || health["busyWith"].get<std::string>().find(controller) == std::string::npos)
            continue;
        if (first.is_null()) first = health;
        if (health["slow"] == true) slow = health;
    }
    ASSERT_FALSE(first.is_null()) << "no health answered during the wait";
    ASSERT_FALSE(slow.is_null()) << "the wait ended before it was slow: " << first.dump();
    EXPECT_TRUE(waiting()) << "health waited for the controller";
    EXPECT_GE(slow["busyMs"].get<long long>(), 1000);
    EXPECT_GT(slow["busyMs"].get<long long>(), first["busyMs"].get<long long>());
    const json& link = slow["link"];
    EXPECT_EQ(link["controller"], controller);
    EXPECT_EQ(link["status"], "slow") << link.dump();
    EXPECT_GE(link["waitingMs"].get<long long>(), 1000);
    EXPECT_EQ(link["text"].get<std::string>().rfind("langsam: seit ", 0), 0u) << link.dump();
    ASSERT_EQ(slow["links"].size(), 1u);
    EXPECT_EQ(slow["links"][0], link) << "the list has the same controller as it is now";

    EXPECT_EQ(written.get().status, 200);
    json after = json::parse(request(port, http::verb::get, "/api/health").body);
    EXPECT_EQ(after["busy"], false);
    EXPECT_NE(after["link"]["status"], "slow");
    EXPECT_FALSE(after["link"].contains("waitingMs"));
}

// The plant overview over a real WebSocket: the whole overview once it is asked
// for, then nothing while the plant is steady, over a few of its instances' ticks.
TEST_F(ServerTest, ASteadyPlantOverviewSendsNoBytes) {
    uint16_t port = serve();
    run();
    boost::asio::io_context clientIo;
    websocket::stream<tcp::socket> ws(clientIo);
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws.handshake("127.0.0.1", "/ws");
    beast::flat_buffer buffer;
    ws.read(buffer);  // the panel's snapshot
    buffer.consume(buffer.size());
    ws.write(boost::asio::buffer(std::string(R"({"type":"plant"})")));
    ws.read(buffer);
    json overview = json::parse(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    ASSERT_EQ(overview["type"], "plant");
    // The demo project has two machines, M01 and M02.
    EXPECT_EQ(overview["machines"].size(), 2u);

    // Bytes that arrive within three seconds of ticks; none is the answer.
    size_t bytes = 0;
    // The timer and the reads share clientIo, which only this thread runs, so bytes and over need
    // no lock.
    boost::asio::steady_timer end(clientIo, std::chrono::milliseconds(3000));
    bool over = false;
    end.async_wait([&](beast::error_code) {
        // Set before the cancel, so that a read already completed but not yet handled neither
        // counts nor starts another. The cancel ends the pending read, without which
        // clientIo.run() would not return.
        over = true;
        ws.next_layer().cancel();
    });
    // A std::function, since a lambda held in auto cannot name itself. Each read that completes
    // starts the next one.
    std::function<void()> readOn = [&] {
        ws.async_read(buffer, [&](beast::error_code ec, size_t n) {
            if (ec || over) return;
            bytes += n;
            buffer.consume(buffer.size());
            readOn();
        });
    };
    readOn();
    clientIo.run();
    EXPECT_EQ(bytes, 0u);
}

}  // namespace
}  // namespace corvel::host::testing
