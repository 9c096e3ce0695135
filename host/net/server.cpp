// The only translation unit that includes Beast: it compiles slowly.
#include "host/net/server.h"

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <spdlog/spdlog.h>

#include "host/station/metrics.h"
#include "host/net/tls.h"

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

// While three quarters of the connections are taken, an HTTP connection that has
// waited this long for its next request is closed to make room (a browser opens
// another when it needs one).
constexpr auto idleWhenScarce = std::chrono::seconds(2);
// The connections one display needs (a browser's parallel requests and the
// WebSocket): the last of them are kept for addresses that hold fewer.
constexpr int connectionsOfADisplay = 8;
// A display that does not read its messages is dropped; it reconnects to a snapshot.
constexpr size_t maxQueuedMessages = 512;

// Lets other threads post to the I/O thread for as long as its io_context is there.
class Poster {
public:
    explicit Poster(asio::io_context& io) : io_(&io) {}
    void post(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        if (io_) asio::post(*io_, std::move(f));
    }
    // The io_context goes: what is posted from now on is dropped.
    void close() {
        std::lock_guard lock(mutex_);
        io_ = nullptr;
    }

private:
    std::mutex mutex_;
    asio::io_context* io_;
};

// A body the station keeps as shared text: sent as it stands, never copied.
struct SharedTextBody {
    using value_type = std::shared_ptr<const std::string>;
    static std::uint64_t size(const value_type& text) { return text ? text->size() : 0; }
    class writer {
    public:
        using const_buffers_type = asio::const_buffer;
        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& text) : text_(text) {}
        void init(beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (!text_ || text_->empty()) return boost::none;
            return {{asio::const_buffer(text_->data(), text_->size()), false}};
        }

    private:
        const value_type& text_;
    };
};

class Session {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Session() = default;
    virtual void close() = 0;
    // The UI thread's work for the session failed: it still gets an answer.
    virtual void failed(const std::string& why) = 0;
    // The peer's address.
    virtual const std::string& peer() const = 0;
    // True for a connection that waits for a request (none in hand, no answer
    // being sent) since `before` or longer.
    virtual bool idleSince(TimePoint before) const = 0;
};

// A connected display, whatever its stream.
class Display : public Session {
public:
    virtual void send(std::shared_ptr<const std::string> message) = 0;
    // Its panel got a new token at a login: the display ends with renewedCloseCode,
    // and the page connects again with the token of its cookie.
    virtual void renewed() = 0;
};

// The close code of a display whose panel's token was renewed (the private range of RFC 6455).
constexpr uint16_t renewedCloseCode = 4001;

// An HTTP connection, whatever its stream, that a request's answer goes to.
class HttpConnection : public Session {
public:
    virtual void respond(HttpResponse r) = 0;
};

}  // namespace

// Everything here is the I/O thread's; the UI thread only posts to `io`.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(asio::io_context& io, UiLoop& ui, Api& api, Station& station, std::shared_ptr<asio::ssl::context> tls,
         Server::Timeouts timeouts)
        : io(io), ui(ui), api(api), station(station), metrics(station.metrics()), tls(std::move(tls)),
          timeouts(timeouts), acceptor(io), pause(io), grace(io), work(asio::make_work_guard(io)),
          poster(std::make_shared<Poster>(io)) {}

    void accept();
    void take(tcp::socket socket);
    template <class S>
    void start(std::shared_ptr<S> session) {
        sessions.push_back(session);
        session->run();
    }
    void acceptFailed(const beast::error_code& ec);
    // Whether a connection of the peer is taken now; closes idle ones while connections are scarce.
    bool roomFor(const std::string& peer);
    void refuse(tcp::socket& socket, const std::string& peer);
    void broadcast(int panel, const std::shared_ptr<const std::string>& message);
    // Any thread: queues a display message (none: the panel's displays end, its token
    // was renewed).
    void outgoing(int panel, std::shared_ptr<const std::string> message);
    void shutdown();
    // The I/O thread's loop, until the context stops.
    void run();

    // ---- handing work to the UI thread ------------------------------------------------
    // A session is held here while the UI thread works for it; events count
    // against maxWaitingRequests, and a health request is kept to be answered
    // here once the UI thread begins to wait on a controller.
    struct Held {
        std::shared_ptr<Session> session;
        bool event = false;
        std::optional<HttpRequest> health;
    };
    uint64_t hold(std::shared_ptr<Session> session, bool event, std::optional<HttpRequest> health = std::nullopt);
    // Runs `then` with the held session on the I/O thread, once; nothing when it was
    // answered meanwhile or the server stopped. Any thread.
    static void resume(const std::weak_ptr<Impl>& weak, uint64_t id, std::function<void(Session&)> then);
    // Any thread: work for this thread, run in the order it was handed over; the first
    // of a batch wakes this thread, so that one turn of the UI thread costs one wake.
    void fromUi(std::function<void()> job);
    void runFromUi();
    // Runs work on the UI thread; a failure that escapes it still answers the held session.
    void onUi(uint64_t id, std::function<void()> work);
    bool full() const { return waitingEvents >= static_cast<size_t>(station.project().settings.maxWaitingRequests); }
    // A request for the UI thread; its answer comes back to the session.
    void dispatch(std::shared_ptr<HttpConnection> session, HttpRequest request);
    // The UI thread began to wait: the held health requests are answered from its snapshot.
    void waitBegan();

    asio::io_context& io;
    UiLoop& ui;
    Api& api;
    Station& station;
    Metrics& metrics;  // atomics: counted on this thread
    std::shared_ptr<asio::ssl::context> tls;  // none: plain HTTP
    const Server::Timeouts timeouts;
    tcp::acceptor acceptor;
    asio::steady_timer pause;  // after running out of file descriptors
    asio::steady_timer grace;  // for the close frames when stopping
    asio::executor_work_guard<asio::io_context::executor_type> work;  // until stopped
    std::map<uint64_t, Held> held;
    uint64_t nextHeld = 0;
    size_t waitingEvents = 0;
    // The answers and display messages of the UI thread, in its order.
    std::mutex fromUiMutex;
    std::vector<std::function<void()>> fromUiJobs;
    std::chrono::steady_clock::time_point lastAcceptWarning{};
    Server::Clock clock = std::chrono::steady_clock::now;  // of idle connections
    bool stopped = false;
    std::list<std::weak_ptr<Session>> sessions;
    std::map<int, std::list<std::weak_ptr<Display>>> displays;  // by panel
    std::shared_ptr<Poster> poster;  // for the makers of streamed answers, on their threads

    // Sessions alive (any stream, any state): once stopped, the loop ends when none is.
    int liveSessions = 0;
    bool loopEnded = false;  // sessions may end afterwards, as the context is torn down
    void sessionEnded() {
        if (--liveSessions == 0 && stopped && !loopEnded) grace.cancel();
    }

    void forgetExpired() {
        sessions.remove_if([](const auto& w) { return w.expired(); });
        for (auto it = displays.begin(); it != displays.end();) {
            it->second.remove_if([](const auto& w) { return w.expired(); });
            it = it->second.empty() ? displays.erase(it) : std::next(it);
        }
    }
};

namespace {

// A session counts as alive for as long as this member of it lives.
class LiveSession {
public:
    explicit LiveSession(Server::Impl& server) : server_(server) { ++server_.liveSessions; }
    ~LiveSession() { server_.sessionEnded(); }
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

private:
    Server::Impl& server_;
};

template <class Stream>
class WebSocketSession : public Display, public std::enable_shared_from_this<WebSocketSession<Stream>> {
public:
    // token: what the display connected with (none: the local panel); its messages count
    // only while that token still names the panel.
    WebSocketSession(Stream stream, std::shared_ptr<Server::Impl> server, int panel, std::optional<std::string> token,
                     std::string address)
        : ws_(std::move(stream)), server_(std::move(server)), panel_(panel), token_(std::move(token)),
          address_(std::move(address)) {}

    ~WebSocketSession() override {
        if (connected_) server_->metrics.displayConnected(false);
        if (!connected_ || server_->stopped) return;
        server_->ui.post([&station = server_->station, number = panel_] {
            if (Panel* p = station.panelByNumber(number)) station.displayConnected(*p, false);
        });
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

    void close() override { closeWith(websocket::close_code::going_away); }
    const std::string& peer() const override { return address_; }
    bool idleSince(TimePoint) const override { return false; }  // a display pings; it is never idle

    void renewed() override {
        websocket::close_reason reason(renewedCloseCode);
        reason.reason = "the panel has a new token";
        closeWith(reason);
    }

    void failed(const std::string& why) override {
        send(std::make_shared<const std::string>(refusalMessage({500, code::failed, "the message failed: " + why})));
    }

private:
    void closeWith(const websocket::close_reason& reason) {
        if (closing_) return;
        closing_ = true;
        ws_.async_close(reason, [self = this->shared_from_this()](beast::error_code) {});
    }

    void accepted(beast::error_code ec) {
        if (ec) {
            spdlog::debug("WebSocket handshake failed: {}", ec.message());
            return;
        }
        if (server_->stopped) return;
        // The snapshot first: taking it sends pending changes to the displays
        // already connected, which this one must not get before its snapshot.
        // What the UI thread sends after it comes here after it: one queue.
        uint64_t id = server_->hold(this->shared_from_this(), false);
        server_->onUi(id, [weak = std::weak_ptr<Server::Impl>(server_), &station = server_->station, number = panel_,
                           token = token_, id] {
            Panel* panel = station.displayPanel(number, token);
            std::optional<std::string> snapshot;
            if (panel) {
                snapshot = station.snapshotMessage(*panel);
                station.displayConnected(*panel, true);
            }
            Server::Impl::resume(weak, id, [snapshot = std::move(snapshot)](Session& s) {
                static_cast<WebSocketSession&>(s).connected(snapshot);
            });
        });
    }

    void connected(const std::optional<std::string>& snapshot) {
        if (!snapshot) return close();  // the panel ended
        connected_ = true;
        server_->metrics.displayConnected(true);
        server_->forgetExpired();
        server_->sessions.push_back(this->shared_from_this());
        server_->displays[panel_].push_back(this->shared_from_this());
        spdlog::info("display of panel {} connected", panel_);
        send(std::make_shared<const std::string>(*snapshot));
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
        // A ping asks whether the station answers: this thread does, also while
        // the UI thread waits on a controller.
        if (auto pong = Api::pong(text)) {
            send(std::make_shared<const std::string>(std::move(*pong)));
            return read();
        }
        if (server_->full()) {
            send(std::make_shared<const std::string>(server_->api.tooManyWaitingMessage(server_->waitingEvents)));
            return read();
        }
        uint64_t id = server_->hold(this->shared_from_this(), true);
        server_->onUi(id, [weak = std::weak_ptr<Server::Impl>(server_), &station = server_->station,
                           &api = server_->api, number = panel_, token = token_, text = std::move(text),
                           address = address_, id] {
            Panel* panel = station.displayPanel(number, token);
            // The panel ended, or its token was renewed: this display acts on it no more.
            if (!panel) return Server::Impl::resume(weak, id, [](Session& s) { s.close(); });
            api.message(*panel, text, address, [weak, id](std::optional<std::string> reply) {
                Server::Impl::resume(weak, id, [reply = std::move(reply)](Session& s) {
                    if (reply) static_cast<WebSocketSession&>(s).send(std::make_shared<const std::string>(*reply));
                });
            });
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
    LiveSession live_{*server_};
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool closing_ = false;
    int panel_;
    std::optional<std::string> token_;
    std::string address_;
    bool connected_ = false;
};

template <class Stream>
class HttpSession : public HttpConnection, public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    static constexpr bool secure = std::is_same_v<Stream, TlsStream>;

    HttpSession(tcp::socket socket, std::shared_ptr<Server::Impl> server, std::string address)
        : stream_(streamOf(std::move(socket), *server)), server_(std::move(server)), address_(std::move(address)),
          waitingSince_(server_->clock()) {}

    void run() {
        if constexpr (!secure) {
            read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(server_->timeouts.request);
            auto self = this->shared_from_this();
            stream_.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
                if (ec) return spdlog::debug("TLS handshake failed: {}", ec.message());
                self->read();
            });
        }
    }

    void close() override {
        reader_.reset();  // a maker of a streamed answer stops
        beast::error_code ec;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(stream_).close();
    }

    void failed(const std::string& why) override {
        refused({500, code::failed, "the request failed: " + why}, keepAlive_);
    }

    const std::string& peer() const override { return address_; }
    bool idleSince(TimePoint before) const override { return waitingSince_ && *waitingSince_ <= before; }

    void respond(HttpResponse r) override {
        headers_ = std::move(r.headers);
        if (r.stream) return sendStream(r);
        if (r.file) return sendFile(r);
        if (r.text) return sendText(r);
        reply(r.status, std::move(r.body), keepAlive_, r.contentType);
    }

    // The display's panel as the UI thread found it, with the token it came with
    // (none: the local panel); or why not.
    void upgrade(int panel, std::optional<std::string> token, std::optional<Refused> refusal) {
        if (refusal) return refused(*refusal, false);
        beast::get_lowest_layer(stream_).expires_never();
        std::make_shared<WebSocketSession<Stream>>(std::move(stream_), server_, panel, std::move(token), address_)
            ->run(parser_->release());
    }

private:
    static Stream streamOf(tcp::socket socket, Server::Impl& server) {
        if constexpr (secure) return Stream(std::move(socket), *server.tls);
        else return Stream(std::move(socket));
    }

    void read() {
        waitingSince_ = server_->clock();
        parser_.emplace();
        parser_->body_limit(Api::maxBody);
        beast::get_lowest_layer(stream_).expires_after(server_->timeouts.request);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        waitingSince_.reset();
        if (ec == http::error::end_of_stream) return close();
        if (ec == http::error::body_limit) return refused(bodyTooLarge(), false);
        // A request the parser cannot read is answered before the connection ends.
        if (ec && ec.category() == beast::http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::partial_message)
            return refused({400, code::badRequest, "malformed HTTP request: " + ec.message()}, false);
        if (ec) return;  // timeout, reset: the connection ends
        const auto& req = parser_->get();
        // The station's own name is checked against the one Host a request names: none,
        // an empty one or two (which a proxy and the station might read differently) name none.
        if (req.count(http::field::host) != 1 || req[http::field::host].empty())
            return refused({400, code::badRequest, "a request names the station in exactly one Host header"}, false);
        std::string host(req[http::field::host]);
        if (websocket::is_upgrade(req)) {
            if (req.target() != "/ws") return refused({404, code::notFound, "WebSocket only on /ws"}, false);
            if (auto refused = server_->api.checkHost(host)) return reply(refused->status, refused->body, false);
            if (!sameOrigin(std::string(req[http::field::origin]), host, secure))
                return refused({403, code::forbidden, "displays of another site are refused"}, false);
            uint64_t id = server_->hold(this->shared_from_this(), false);
            server_->onUi(id, [weak = std::weak_ptr<Server::Impl>(server_), &api = server_->api,
                               upgrade = requestOf(req, host), id] {
                int number = 0;
                std::optional<std::string> token;
                std::optional<Refused> refused;
                try {
                    Panel& panel = api.displayPanel(upgrade);
                    number = panel.number;
                    if (&panel != &api.station().localPanel()) token = panel.token();
                } catch (const Refused& r) {
                    refused = r;
                }
                Server::Impl::resume(weak, id, [number, token, refused](Session& s) {
                    static_cast<HttpSession&>(s).upgrade(number, token, refused);
                });
            });
            return;
        }
        keepAlive_ = req.keep_alive();
        chunked_ = req.version() >= 11;
        HttpRequest request = requestOf(req, host);
        // GET /metrics needs nothing of the UI thread: answered here, whatever that thread does.
        if (auto now = server_->api.handleAnyThread(request)) return respond(std::move(*now));
        // Health while the UI thread waits on a controller is answered here.
        if (auto busy = server_->api.healthWhileBusy(request)) return respond(std::move(*busy));
        server_->dispatch(this->shared_from_this(), std::move(request));
    }

    HttpRequest requestOf(const http::request<http::string_body>& req, const std::string& host) const {
        std::optional<std::string> panel;
        if (auto named = req.find("X-Corvel-Panel"); named != req.end()) panel = std::string(named->value());
        return {std::string(req.method_string()), std::string(req.target()), req.body(),
                std::string(req[http::field::origin]), host, panel, std::string(req[http::field::cookie]), address_,
                secure};
    }

    template <class Body>
    void setHeaders(http::response<Body>& res) {
        res.set(http::field::server, "corvel-hmi");
        res.set("X-Content-Type-Options", "nosniff");
        res.set(http::field::cache_control, "no-store");
        if constexpr (secure) res.set(http::field::strict_transport_security, hstsValue);
        for (const auto& [name, value] : headers_) res.insert(name, value);
        headers_.clear();
        res.keep_alive(keepAlive_);
    }

    template <class Body>
    void send(std::shared_ptr<http::response<Body>> res) {
        setHeaders(*res);
        res->prepare_payload();
        // The request's time is over: from here on the reader's progress is what counts.
        beast::get_lowest_layer(stream_).expires_after(server_->timeouts.idle);
        http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, size_t n) {
            self->server_->metrics.sent(n);
            if (ec) return;
            if (!res->keep_alive()) return self->close();
            self->read();
        });
    }

    void refused(const Refused& r, bool keepAlive) { reply(r.status, refusalText(r), keepAlive); }

    void reply(int status, std::string body, bool keepAlive, std::string type = "application/json") {
        keepAlive_ = keepAlive;
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
        res->set(http::field::content_type, type);
        res->body() = std::move(body);
        send(res);
    }

    void sendText(const HttpResponse& r) {
        auto res = std::make_shared<http::response<SharedTextBody>>(static_cast<http::status>(r.status), 11);
        res->set(http::field::content_type, r.contentType);
        res->body() = r.text;
        send(res);
    }

    void sendFile(const HttpResponse& r) {
        http::file_body::value_type body;
        beast::error_code ec;
        body.open(r.file->c_str(), beast::file_mode::scan, ec);
        if (ec) return refused({404, code::notFound, "no such file"}, keepAlive_);
        auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, 11);
        res->set(http::field::content_type, r.contentType);
        res->body() = std::move(body);
        send(res);
    }

    // An answer made while it is sent: the head, then each chunk as the maker puts it in
    // (HTTP/1.1 chunked; to HTTP/1.0 the bytes as they are, and the end of the connection
    // ends the body). A chunk goes out in writes that each wait the idle time at most, so
    // a slow reader is served as long as it reads; the maker waits while it does not.
    void sendStream(const HttpResponse& r) {
        reader_ = r.stream;
        if (!chunked_) keepAlive_ = false;
        auto res = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(r.status), 11);
        res->set(http::field::content_type, r.contentType);
        setHeaders(*res);
        if (chunked_) res->chunked(true);
        auto head = std::make_shared<http::response_serializer<http::empty_body>>(*res);
        beast::get_lowest_layer(stream_).expires_after(server_->timeouts.idle);
        http::async_write_header(stream_, *head, [self = this->shared_from_this(), res, head](beast::error_code ec, size_t n) {
            self->server_->metrics.sent(n);
            if (ec) return self->close();
            self->pump();
        });
    }

    void pump() {
        if (!reader_) return;
        std::string chunk;
        auto ready = [poster = server_->poster, self = this->shared_from_this()] {
            poster->post([self] { self->pump(); });
        };
        switch (reader_->next(chunk, std::move(ready))) {
            case ChunkQueue::Reader::Next::Later:
                return;
            case ChunkQueue::Reader::Next::Broken:
                // A body cut off must not read as whole: no last chunk, the connection ends.
                spdlog::warn("a streamed answer broke off; its connection ends");
                return close();
            case ChunkQueue::Reader::Next::End:
                reader_.reset();
                if (!chunked_) return close();
                outgoing_ = "0\r\n\r\n";
                break;
            case ChunkQueue::Reader::Next::Chunk:
                if (chunk.empty()) return pump();
                if (!chunked_) {
                    outgoing_ = std::move(chunk);
                    break;
                }
                char size[24];
                std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                outgoing_ = size + chunk + "\r\n";
                break;
        }
        writeSome(0);
    }

    void writeSome(size_t from) {
        beast::get_lowest_layer(stream_).expires_after(server_->timeouts.idle);
        stream_.async_write_some(asio::buffer(outgoing_.data() + from, outgoing_.size() - from),
                                 [self = this->shared_from_this(), from](beast::error_code ec, size_t n) {
                                     self->server_->metrics.sent(n);
                                     if (ec) return self->close();
                                     if (from + n < self->outgoing_.size()) return self->writeSome(from + n);
                                     if (self->reader_) return self->pump();
                                     // The last chunk is out.
                                     if (!self->keepAlive_) return self->close();
                                     self->read();
                                 });
    }

    Stream stream_;
    std::shared_ptr<Server::Impl> server_;
    LiveSession live_{*server_};
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = true;
    bool chunked_ = true;  // the request was HTTP/1.1
    std::shared_ptr<ChunkQueue::Reader> reader_;  // of the streamed answer being sent
    std::string outgoing_;                        // its bytes being written
    std::string address_;
    std::vector<std::pair<std::string, std::string>> headers_;
    // Since when it waits for a request; none while it has one in hand. Before the
    // first (a TLS handshake) it waits too.
    std::optional<TimePoint> waitingSince_;
};

}  // namespace

uint64_t Server::Impl::hold(std::shared_ptr<Session> session, bool event, std::optional<HttpRequest> health) {
    uint64_t id = ++nextHeld;
    held.emplace(id, Held{std::move(session), event, std::move(health)});
    if (event) ++waitingEvents;
    return id;
}

void Server::Impl::resume(const std::weak_ptr<Impl>& weak, uint64_t id, std::function<void(Session&)> then) {
    auto self = weak.lock();
    if (!self) return;
    self->fromUi([impl = self.get(), id, then = std::move(then)] {
        auto it = impl->held.find(id);
        if (it == impl->held.end()) return;
        std::shared_ptr<Session> session = std::move(it->second.session);
        if (it->second.event) --impl->waitingEvents;
        impl->held.erase(it);
        then(*session);
    });
}

void Server::Impl::fromUi(std::function<void()> job) {
    bool first;
    {
        std::lock_guard lock(fromUiMutex);
        first = fromUiJobs.empty();
        fromUiJobs.push_back(std::move(job));
    }
    if (first) asio::post(io, [self = shared_from_this()] { self->runFromUi(); });
}

void Server::Impl::runFromUi() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(fromUiMutex);
        batch.swap(fromUiJobs);
    }
    for (auto& job : batch) job();
}

void Server::Impl::onUi(uint64_t id, std::function<void()> work) {
    ui.post([weak = weak_from_this(), id, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            spdlog::error("a request failed: {}", e.what());
            resume(weak, id, [what = std::string(e.what())](Session& s) { s.failed(what); });
        }
    });
}

void Server::Impl::dispatch(std::shared_ptr<HttpConnection> session, HttpRequest request) {
    // Events wait for the UI thread in the order they came; beyond the bound at once refused.
    bool event = request.method != "GET" && request.method != "HEAD";
    if (event && full()) return session->respond(api.tooManyWaiting(waitingEvents));
    std::optional<HttpRequest> health;
    if (!event && request.target.rfind("/api/health", 0) == 0) health = request;
    uint64_t id = hold(std::move(session), event, std::move(health));
    onUi(id, [weak = weak_from_this(), &api = api, request = std::move(request), id] {
        api.handle(request, [weak, id](HttpResponse r) {
            resume(weak, id, [r = std::move(r)](Session& s) mutable { static_cast<HttpConnection&>(s).respond(std::move(r)); });
        });
    });
}

void Server::Impl::waitBegan() {
    for (auto it = held.begin(); it != held.end();) {
        std::optional<HttpResponse> r = it->second.health ? api.healthWhileBusy(*it->second.health) : std::nullopt;
        if (!r) {
            ++it;
            continue;
        }
        auto session = std::static_pointer_cast<HttpConnection>(it->second.session);
        it = held.erase(it);
        session->respond(std::move(*r));
    }
}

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
    beast::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    std::string peer = ec ? "" : endpoint.address().to_string();
    if (!roomFor(peer)) return refuse(socket, peer);
    if (tls) return start(std::make_shared<HttpSession<TlsStream>>(std::move(socket), shared_from_this(), peer));
    start(std::make_shared<HttpSession<PlainStream>>(std::move(socket), shared_from_this(), peer));
}

// One address holds a share of the connections, and the last few (what a display
// needs) go only to addresses that hold fewer: a flood from one address, of
// displays or of sockets that never ask, keeps no other address out.
bool Server::Impl::roomFor(const std::string& peer) {
    const StationSettings& s = station.project().settings;
    int total = static_cast<int>(sessions.size());
    bool scarce = total >= s.maxConnections * 3 / 4;
    auto before = clock() - idleWhenScarce;
    int mine = 0;
    for (auto& weak : sessions) {
        auto session = weak.lock();
        if (!session) continue;
        // A closed session leaves the list once its handlers are done; it counts no more.
        if (scarce && session->idleSince(before)) {
            session->close();
            --total;
        } else if (session->peer() == peer) {
            ++mine;
        }
    }
    int reserve = std::min(connectionsOfADisplay, s.maxConnections / 8);
    if (total >= s.maxConnections || mine >= s.maxConnectionsPerAddress) return false;
    return total < s.maxConnections - reserve || mine < reserve;
}

void Server::Impl::refuse(tcp::socket& socket, const std::string& peer) {
    // A short answer the socket's buffer takes at once, then the connection ends.
    static const std::string busy = [] {
        std::string body = refusalText({503, code::unavailable, "the station has too many connections"});
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    beast::error_code ec;
    socket.non_blocking(true, ec);
    if (!tls) socket.write_some(asio::buffer(busy), ec);  // over TLS only after a handshake
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    auto now = std::chrono::steady_clock::now();
    if (now - lastAcceptWarning >= std::chrono::seconds(1)) {
        lastAcceptWarning = now;
        spdlog::warn("{} connections are open: a new one from {} was refused", sessions.size(), peer);
    }
}

void Server::Impl::broadcast(int panel, const std::shared_ptr<const std::string>& message) {
    auto it = displays.find(panel);
    if (it == displays.end()) return;
    for (auto& weak : it->second)
        if (auto d = weak.lock()) {
            if (message)
                d->send(message);
            else
                d->renewed();
        }
    if (!message) displays.erase(it);
}

void Server::Impl::outgoing(int panel, std::shared_ptr<const std::string> message) {
    fromUi([this, panel, message = std::move(message)] { broadcast(panel, message); });
}

void Server::Impl::shutdown() {
    if (stopped) return;
    stopped = true;
    beast::error_code ec;
    acceptor.close(ec);
    pause.cancel();
    for (auto& weak : sessions)
        if (auto s = weak.lock()) s->close();
    sessions.clear();
    displays.clear();
    held.clear();
    waitingEvents = 0;
    work.reset();
    // The loop ends once every session has ended, the displays' after their close
    // frames; those of displays that do not answer are waited for only so long: a
    // service manager expects a stop at once.
    grace.expires_after(std::chrono::milliseconds(20));
    grace.async_wait([self = shared_from_this()](beast::error_code) { self->io.stop(); });
    if (liveSessions == 0) grace.cancel();
}

Server::Server(UiLoop& ui, Api& api, Station& station, const std::string& address, uint16_t port,
               std::shared_ptr<asio::ssl::context> tls, Timeouts timeouts)
    : io_(std::make_unique<asio::io_context>()),
      impl_(std::make_shared<Impl>(*io_, ui, api, station, std::move(tls), timeouts)) {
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
    port_ = a.local_endpoint(ec).port();
    // The displays' messages go to the I/O thread in the order the UI thread sends them.
    station.setPanelBroadcast([weak = std::weak_ptr<Impl>(impl_)](int panel, const std::string& m) {
        if (auto s = weak.lock()) s->outgoing(panel, std::make_shared<const std::string>(m));
    });
    station.setDisplaysEnd([weak = std::weak_ptr<Impl>(impl_)](int panel) {
        if (auto s = weak.lock()) s->outgoing(panel, nullptr);
    });
    station.busy().setBegan([weak = std::weak_ptr<Impl>(impl_)] {
        if (auto s = weak.lock()) asio::post(s->io, [s] { s->waitBegan(); });
    });
    api.setPort(port_);
    impl_->accept();
    thread_ = std::thread([impl = impl_.get()] {
        for (;;) {
            try {
                impl->run();
                break;
            } catch (const std::exception& e) {
                spdlog::error("a connection failed: {}", e.what());
            }
        }
    });
}

// While the UI thread works for a session held here, its answer is looked for a
// little while without sleeping: on a busy machine, being woken costs more than the
// wait, and the UI thread answers most requests within that time.
void Server::Impl::run() {
    constexpr auto lookFor = std::chrono::microseconds(200);
    while (!io.stopped()) {
        if (!held.empty()) {
            const auto until = std::chrono::steady_clock::now() + lookFor;
            while (!held.empty() && io.poll() == 0 && std::chrono::steady_clock::now() < until) {
            }
        }
        io.run_one();
    }
    loopEnded = true;
}

Server::~Server() {
    stop();
    impl_->station.busy().setBegan(nullptr);
    impl_->poster->close();
    impl_.reset();
    io_.reset();  // the sessions its handlers still hold end here
}

void Server::setClock(Clock clock) {
    asio::post(*io_, [impl = impl_, clock = std::move(clock)] { impl->clock = clock; });
}

void Server::stop() {
    if (!thread_.joinable()) return;
    asio::post(*io_, [impl = impl_] { impl->shutdown(); });
    thread_.join();
}

}  // namespace corvel::host
