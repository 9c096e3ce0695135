// The only translation unit that includes Beast: it compiles slowly.
#include "host/server.h"

#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <spdlog/spdlog.h>

#include "host/metrics.h"
#include "host/tls.h"

namespace corvel::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// The sessions are the same over TCP and over TLS, but for the handshake and HSTS.
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

constexpr auto requestTimeout = std::chrono::seconds(30);
// A display that does not read its messages is dropped; it reconnects to a snapshot.
constexpr size_t maxQueuedMessages = 512;

class Session {
public:
    virtual ~Session() = default;
    virtual void close() = 0;
};

// A connected display, whatever its stream.
class Display : public Session {
public:
    virtual void send(std::shared_ptr<const std::string> message) = 0;
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(asio::io_context& io, Api& api, Station& station, std::shared_ptr<asio::ssl::context> tls)
        : io(io), api(api), station(station), metrics(station.metrics()), tls(std::move(tls)), acceptor(io),
          pause(io) {}

    void accept();
    void take(tcp::socket socket);
    template <class S>
    void start(std::shared_ptr<S> session) {
        sessions.push_back(session);
        session->run();
    }
    void acceptFailed(const beast::error_code& ec);
    void broadcast(int panel, const std::string& message);

    asio::io_context& io;
    Api& api;
    Station& station;
    Metrics& metrics;
    std::shared_ptr<asio::ssl::context> tls;  // none: plain HTTP
    tcp::acceptor acceptor;
    asio::steady_timer pause;  // after running out of file descriptors
    std::chrono::steady_clock::time_point lastAcceptWarning{};
    bool stopped = false;
    std::list<std::weak_ptr<Session>> sessions;
    std::map<int, std::list<std::weak_ptr<Display>>> displays;  // by panel

    void forgetExpired() {
        sessions.remove_if([](const auto& w) { return w.expired(); });
        for (auto it = displays.begin(); it != displays.end();) {
            it->second.remove_if([](const auto& w) { return w.expired(); });
            it = it->second.empty() ? displays.erase(it) : std::next(it);
        }
    }
};

namespace {

template <class Stream>
class WebSocketSession : public Display, public std::enable_shared_from_this<WebSocketSession<Stream>> {
public:
    WebSocketSession(Stream stream, std::shared_ptr<Server::Impl> server, int panel, std::string address)
        : ws_(std::move(stream)), server_(std::move(server)), panel_(panel), address_(std::move(address)) {}

    ~WebSocketSession() override {
        if (connected_) server_->metrics.displayConnected(false);
        if (!connected_ || server_->stopped) return;
        if (Panel* p = server_->station.panelByNumber(panel_)) server_->station.displayConnected(*p, false);
    }

    int panel() const { return panel_; }

    void run(http::request<http::string_body> request) {
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = std::chrono::seconds(60);
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.read_message_max(Api::maxBody);
        ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) { self->accepted(ec); });
    }

    void send(std::shared_ptr<const std::string> message) override {
        if (closing_) return;
        if (queue_.size() >= maxQueuedMessages) {
            spdlog::warn("a display does not keep up; closing it");
            close();
            return;
        }
        queue_.push_back(std::move(message));
        if (queue_.size() == 1) write();
    }

    void close() override {
        if (closing_) return;
        closing_ = true;
        ws_.async_close(websocket::close_code::going_away, [self = this->shared_from_this()](beast::error_code) {});
    }

private:
    void accepted(beast::error_code ec) {
        if (ec) {
            spdlog::debug("WebSocket handshake failed: {}", ec.message());
            return;
        }
        if (server_->stopped) return;
        Panel* panel = server_->station.panelByNumber(panel_);
        if (!panel) return close();
        // The snapshot first: taking it sends pending changes to the displays
        // already connected, which this one must not get before its snapshot.
        auto snapshot = std::make_shared<const std::string>(server_->station.snapshotMessage(*panel));
        server_->station.displayConnected(*panel, true);
        connected_ = true;
        server_->metrics.displayConnected(true);
        server_->forgetExpired();
        server_->sessions.push_back(this->shared_from_this());
        server_->displays[panel_].push_back(this->shared_from_this());
        spdlog::info("display of panel {} connected", panel_);
        send(std::move(snapshot));
        read();
    }

    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            if (ec != websocket::error::closed) spdlog::info("display gone: {}", ec.message());
            closing_ = true;
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        Panel* panel = server_->station.panelByNumber(panel_);
        if (!panel) return close();  // the panel ended
        std::weak_ptr<WebSocketSession> weak = this->shared_from_this();
        server_->api.message(*panel, text, address_, [weak](std::optional<std::string> reply) {
            if (auto self = weak.lock(); self && reply) self->send(std::make_shared<const std::string>(std::move(*reply)));
        });
        read();
    }

    void write() {
        ws_.text(true);
        ws_.async_write(asio::buffer(*queue_.front()),
                        [self = this->shared_from_this()](beast::error_code ec, size_t n) { self->written(ec, n); });
    }

    void written(beast::error_code ec, size_t n) {
        server_->metrics.sent(n);
        if (ec) {
            closing_ = true;
            queue_.clear();
            return;
        }
        queue_.pop_front();
        if (!queue_.empty()) write();
    }

    websocket::stream<Stream> ws_;
    std::shared_ptr<Server::Impl> server_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool closing_ = false;
    int panel_;
    std::string address_;
    bool connected_ = false;
};

template <class Stream>
class HttpSession : public Session, public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    static constexpr bool secure = std::is_same_v<Stream, TlsStream>;

    HttpSession(tcp::socket socket, std::shared_ptr<Server::Impl> server)
        : stream_(streamOf(std::move(socket), *server)), server_(std::move(server)) {
        beast::error_code ec;
        auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
        if (!ec) address_ = peer.address().to_string();
    }

    void run() {
        if constexpr (!secure) {
            read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(requestTimeout);
            auto self = this->shared_from_this();
            stream_.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
                if (ec) return spdlog::debug("TLS handshake failed: {}", ec.message());
                self->read();
            });
        }
    }

    void close() override {
        beast::error_code ec;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(stream_).close();
    }

private:
    static Stream streamOf(tcp::socket socket, Server::Impl& server) {
        if constexpr (secure) return Stream(std::move(socket), *server.tls);
        else return Stream(std::move(socket));
    }

    void read() {
        parser_.emplace();
        parser_->body_limit(Api::maxBody);
        beast::get_lowest_layer(stream_).expires_after(requestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec == http::error::end_of_stream) return close();
        if (ec == http::error::body_limit) return reply(413, errorBody("the body is larger than 64 KiB", "too-large"), false);
        // A request the parser cannot read is answered before the connection ends.
        if (ec && ec.category() == beast::http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::partial_message)
            return reply(400, errorBody("malformed HTTP request: " + ec.message(), "bad-request"), false);
        if (ec) return;  // timeout, reset: the connection ends
        const auto& req = parser_->get();
        std::string host(req[http::field::host]);
        if (websocket::is_upgrade(req)) {
            if (req.target() != "/ws") return reply(404, errorBody("WebSocket only on /ws", "not-found"), false);
            if (auto refused = server_->api.checkHost(host)) return reply(refused->status, refused->body, false);
            if (!sameOrigin(std::string(req[http::field::origin]), host, secure))
                return reply(403, errorBody("displays of another site are refused", "forbidden"), false);
            Panel* panel = server_->api.displayPanel(std::string(req[http::field::cookie]));
            if (!panel)
                return reply(401, errorBody("no such panel; open one with POST /api/panel", "unknown-panel"), false);
            beast::get_lowest_layer(stream_).expires_never();
            std::make_shared<WebSocketSession<Stream>>(std::move(stream_), server_, panel->number, address_)
                ->run(parser_->release());
            return;
        }
        keepAlive_ = req.keep_alive();
        HttpRequest request{std::string(req.method_string()), std::string(req.target()), req.body(),
                            std::string(req[http::field::origin]), host, std::string(req["X-Corvel-Panel"]),
                            std::string(req[http::field::cookie]), address_, secure};
        // GET /metrics needs nothing of the UI thread: answered here, whatever that thread does.
        if (auto now = server_->api.handleAnyThread(request)) return respond(std::move(*now));
        // The answer may come later (a login's PIN check): the callback keeps the session.
        server_->api.handle(request,
                            [self = this->shared_from_this()](HttpResponse r) { self->respond(std::move(r)); });
    }

    void respond(HttpResponse r) {
        headers_ = std::move(r.headers);
        if (r.file) return sendFile(r);
        reply(r.status, std::move(r.body), keepAlive_, r.contentType);
    }

    template <class Body>
    void send(std::shared_ptr<http::response<Body>> res) {
        res->set(http::field::server, "corvel-hmi");
        res->set("X-Content-Type-Options", "nosniff");
        res->set(http::field::cache_control, "no-store");
        if constexpr (secure) res->set(http::field::strict_transport_security, hstsValue);
        for (const auto& [name, value] : headers_) res->insert(name, value);
        headers_.clear();
        res->keep_alive(keepAlive_);
        res->prepare_payload();
        http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, size_t n) {
            self->server_->metrics.sent(n);
            if (ec) return;
            if (!res->keep_alive()) return self->close();
            self->read();
        });
    }

    void reply(int status, std::string body, bool keepAlive, std::string type = "application/json") {
        keepAlive_ = keepAlive;
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
        res->set(http::field::content_type, type);
        res->body() = std::move(body);
        send(res);
    }

    void sendFile(const HttpResponse& r) {
        http::file_body::value_type body;
        beast::error_code ec;
        body.open(r.file->c_str(), beast::file_mode::scan, ec);
        if (ec) return reply(404, errorBody("no such file"), keepAlive_);
        auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, 11);
        res->set(http::field::content_type, r.contentType);
        res->body() = std::move(body);
        send(res);
    }

    Stream stream_;
    std::shared_ptr<Server::Impl> server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = true;
    std::string address_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace

void Server::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (self->stopped) return;
        if (ec) return self->acceptFailed(ec);
        self->take(std::move(socket));
        // Every connection that waits is taken in this pass.
        for (;;) {
            tcp::socket next(self->io);
            self->acceptor.accept(next, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) break;
            if (ec) return self->acceptFailed(ec);
            self->take(std::move(next));
        }
        self->accept();
    });
}

void Server::Impl::acceptFailed(const beast::error_code& ec) {
    auto now = std::chrono::steady_clock::now();
    if (now - lastAcceptWarning >= std::chrono::seconds(1)) {
        lastAcceptWarning = now;
        spdlog::warn("accept failed: {}", ec.message());
    }
    if (ec == asio::error::operation_aborted) return;
    // Out of file descriptors: the waiting connection stays in the backlog, and
    // accepting again at once would only spin. Wait a little for some to close.
    bool exhausted = ec == asio::error::no_descriptors || ec.value() == ENFILE || ec.value() == EMFILE;
    if (!exhausted) return accept();
    pause.expires_after(std::chrono::milliseconds(100));
    pause.async_wait([self = shared_from_this()](beast::error_code waited) {
        if (!waited && !self->stopped) self->accept();
    });
}

void Server::Impl::take(tcp::socket socket) {
    forgetExpired();
    if (static_cast<int>(sessions.size()) >= station.project().settings.maxConnections) {
        // A short answer the socket's buffer takes at once, then the connection ends.
        static const std::string busy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: 69\r\n\r\n{\"error\":\"the station has too many connections\",\"code\":\"unavailable\"}";
        beast::error_code ec;
        socket.non_blocking(true, ec);
        if (!tls) socket.write_some(asio::buffer(busy), ec);  // over TLS only after a handshake
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
        auto now = std::chrono::steady_clock::now();
        if (now - lastAcceptWarning >= std::chrono::seconds(1)) {
            lastAcceptWarning = now;
            spdlog::warn("{} connections are open: a new one was refused", sessions.size());
        }
        return;
    }
    if (tls) return start(std::make_shared<HttpSession<TlsStream>>(std::move(socket), shared_from_this()));
    start(std::make_shared<HttpSession<PlainStream>>(std::move(socket), shared_from_this()));
}

void Server::Impl::broadcast(int panel, const std::string& message) {
    auto it = displays.find(panel);
    if (it == displays.end()) return;
    auto shared = std::make_shared<const std::string>(message);
    for (auto& weak : it->second)
        if (auto d = weak.lock()) d->send(shared);
}

Server::Server(asio::io_context& io, Api& api, Station& station, const std::string& address, uint16_t port,
               std::shared_ptr<asio::ssl::context> tls)
    : impl_(std::make_shared<Impl>(io, api, station, std::move(tls))) {
    beast::error_code ec;
    auto ip = asio::ip::make_address(address == "localhost" ? "127.0.0.1" : address, ec);
    if (ec) throw std::runtime_error("not an IP address: " + address);
    tcp::endpoint endpoint(ip, port);
    auto& a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) a.non_blocking(true, ec);
    if (ec) throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
    station.setPanelBroadcast([weak = std::weak_ptr<Impl>(impl_)](int panel, const std::string& m) {
        if (auto s = weak.lock()) s->broadcast(panel, m);
    });
    api.setPort(this->port());
    impl_->accept();
}

Server::~Server() { stop(); }

uint16_t Server::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void Server::stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->pause.cancel();
    for (auto& weak : impl_->sessions)
        if (auto s = weak.lock()) s->close();
    impl_->sessions.clear();
    impl_->displays.clear();
}

bool isLoopback(const std::string& address) {
    if (address == "localhost") return true;
    beast::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    return !ec && ip.is_loopback();
}

}  // namespace corvel::host
