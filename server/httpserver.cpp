/*
 * Runs the HTTP server: Listen binds an acceptor, and Serve starts one thread per io_context plus
 * a worker pool, then runs AcceptLoop, which hands accepted sockets round-robin to the
 * io_contexts. Each socket becomes a Connection that serves HTTP/1.1 requests one at a time, or an
 * H2Session when TLS ALPN chose h2; handlers run on the worker pool through a HandlerCall that
 * reports back on the connection's I/O thread. ServerCore holds what connections share, including
 * a registry guarded by Mu, which Shutdown uses to close idle connections and wait for all to end
 * before stopping threads.
 */
#include "server/httpserver.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_set>

#include "base/strings.h"
#include "logging/logger.h"
#include "server/h2session.h"
#include "server/httpserverkit.h"
#include "server/tlscontext.h"
#include "server/workerpool.h"

namespace ardvel::server {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using detail::TlsStream;

// Completion token that returns errors in a tuple, so each await checks ec instead of catching.
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);
// Bytes of unread request data that a closing connection reads and drops, so that the peer
// receives the answer instead of a reset.
constexpr std::size_t kLingerBytes = 256 << 10;
// Upper bound on the time a closing connection spends dropping data or waiting for a TLS shutdown.
constexpr std::chrono::milliseconds kLingerTime{500};
// Passed to the WorkerPool constructor with the worker count.
constexpr std::size_t kMaxQueuedHandlers = 10000;
// Bytes that one read takes while a handler runs; the read mostly finds the peer's end.
constexpr std::size_t kWatchBytes = 4096;

// lowerFirst turns a system error text into the lower-case form used in error texts.
std::string lowerFirst(std::string s) {
    // For example "Too many open files" becomes "too many open files".
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

std::string joinHostPort(const std::string& host, int port) {
    // An IPv6 literal gets brackets: "::1" with 8080 gives "[::1]:8080".
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::string endpointText(const tcp::endpoint& ep) {
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
    return addr.to_string() + ":" + std::to_string(ep.port());
}

int cpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts only the CPUs this process may run on, falling back to the hardware count; at least
    // 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

namespace detail {

// ConnectionBase is what the server's registry sees of a connection.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
public:
    virtual ~ConnectionBase() = default;
    // CloseIfIdle runs on the connection's executor when the server shuts down.
    virtual void CloseIfIdle() = 0;
    virtual asio::awaitable<void> Run() = 0;
    virtual asio::any_io_executor Executor() = 0;
};

// ServerCore is the server's state that its connections reach.
struct ServerCore {
    ServerCore(HttpServerOptions o, Handler h) : Options(std::move(o)), Handle(std::move(h)) {
        // Defaults to min(cpu count, 4) contexts; each is created with concurrency hint 1 because
        // only one thread runs it.
        int io = Options.IoThreads > 0 ? Options.IoThreads : std::min(cpuCount(), 4);
        for (int i = 0; i < io; i++) {
            Contexts.push_back(std::make_unique<asio::io_context>(1));
            Mailboxes.push_back(std::make_unique<Mailbox>(*Contexts.back()));
        }
    }

    // Every member refers to ServerCore fields, so Pool must exist, which it does only after
    // StartThreads.
    ConnectionEnv Env(Mailbox& mail) { return {Options, Handle, *Pool, mail, ShuttingDown}; }
    void StartConnection(tcp::socket socket, Mailbox& mail);
    // Notifies when the registry empties, which is what Shutdown waits for.
    void Unregister(ConnectionBase* conn) {
        std::lock_guard lock(Mu);
        Connections.erase(conn);
        if (Connections.empty()) Changed.notify_all();
    }
    asio::awaitable<void> AcceptLoop();
    void StartThreads();
    void StopThreads();

    HttpServerOptions Options;
    Handler Handle;
    std::vector<std::unique_ptr<asio::io_context>> Contexts;
    std::vector<std::unique_ptr<Mailbox>> Mailboxes;  // one per io_context
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> Guards;
    std::vector<std::thread> Threads;
    std::unique_ptr<WorkerPool> Pool;
    std::optional<tcp::acceptor> Acceptor;
    std::unique_ptr<asio::ssl::context> Tls;
    std::atomic<bool> ShuttingDown{false};
    // Only AcceptLoop touches it, on Contexts[0]'s thread.
    std::size_t NextContext = 0;
    int BoundPort = 0;

    std::mutex Mu;  // guards the fields below
    std::condition_variable Changed;
    std::unordered_set<ConnectionBase*> Connections;
    bool Accepting = false;
    bool ShutDown = false;
    // Set by the accept loop's completion when it ended with an exception; Serve returns it.
    std::string AcceptError;
    std::mutex ShutdownMu;  // serialises Shutdown calls
};

}  // namespace detail

struct HttpServer::Impl : detail::ServerCore {
    using ServerCore::ServerCore;
};

namespace {

using detail::ConnectionBase;

// Connection serves one accepted socket, plain or TLS, for its whole life: the TLS handshake,
// then HTTP/1.1 requests one after the other, or an h2 session when ALPN chose it.
template <class Stream>
class Connection final : public ConnectionBase {
public:
    // Any stream type other than a plain socket is taken to be TLS.
    static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

    // call_ binds the handler to onHandlerDone with this connection as owner; it is reused for
    // every request.
    Connection(detail::ServerCore& server, detail::Mailbox& mail, Stream stream, std::string remote)
        : server_(server),
          mail_(mail),
          stream_(std::move(stream)),
          remote_(std::move(remote)),
          timer_(stream_.get_executor()),
          event_(stream_.get_executor()),
          call_(server.Handle, &Connection::onHandlerDone, this, mail) {}

    asio::any_io_executor Executor() override { return stream_.get_executor(); }

    void CloseIfIdle() override {
        // An h2 connection is always told to end, letting its open streams finish.
        if (h2_) return h2_->Shutdown();
        // Only a connection waiting for a request head, with nothing of the next request buffered,
        // is closed.
        if (!idle_ || buffer_.size() > 0 || !socket().is_open()) return;
        if constexpr (!kTls) {
            // Bytes of a next request already waiting make the connection active.
            char c;
            // Peeks one byte on plain sockets without blocking or consuming it.
            if (::recv(socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return;
        }
        // Closing makes the pending read fail, which ends serveHttp1 without an answer.
        closeSocket();
    }

    asio::awaitable<void> Run() override {
        if constexpr (kTls) {
            // The handshake is bounded by the read timeout, and idle_ lets a shutdown close a
            // connection still in it.
            setDeadline(server_.Options.ReadTimeout);
            idle_ = true;
            auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, kTok);
            if (ec) co_return finish();
            if (detail::NegotiatedProtocol(stream_.native_handle()) == detail::kAlpnH2) {
                auto env = server_.Env(mail_);
                // The session is owned by this connection: a plain pointer avoids a cycle.
                h2_ = std::make_unique<detail::H2Session>(
                    stream_, env, remote_, [this](std::chrono::nanoseconds d) { setDeadline(d); });
                // A session started during shutdown is told at once to send GOAWAY.
                if (server_.ShuttingDown) h2_->Shutdown();
                co_await h2_->Run();
                co_return finish();
            }
        }
        co_await serveHttp1();
        finish();
    }

private:
    // Records which operation onHandlerDone must cancel to wake waitForHandler.
    enum class Waiting { Nothing, Socket, Event };
    using Parser = http::request_parser<http::string_body>;

    tcp::socket& socket() {
        if constexpr (kTls) {
            return stream_.next_layer();
        } else {
            return stream_;
        }
    }

    void closeSocket() {
        boost::system::error_code ignored;
        socket().close(ignored);
    }

    void finish() {
        closeSocket();
        timer_.cancel();
        // Bumping the generation makes an onTimer still queued ignore itself.
        timerGeneration_++;
    }

    // setDeadline bounds the operations from now on; zero removes the bound. The timer is
    // re-armed only when the new deadline is earlier than its expiry, so a steady flow of
    // requests costs no timer operations.
    void setDeadline(std::chrono::nanoseconds d) {
        // The timer stays armed; onTimer sees the maximum deadline and stops.
        if (d <= std::chrono::nanoseconds::zero()) {
            deadline_ = Clock::time_point::max();
            return;
        }
        deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
        // With the timer at now+60s, a new deadline of now+5s re-arms it; one of now+120s leaves
        // it, and onTimer re-arms when it fires early.
        if (!timerArmed_ || timer_.expiry() > deadline_) armTimer(deadline_);
    }

    void armTimer(Clock::time_point at) {
        timer_.expires_at(at);
        timerArmed_ = true;
        auto gen = ++timerGeneration_;
        // The shared pointer keeps the connection alive until the wait completes.
        auto self = std::static_pointer_cast<Connection>(shared_from_this());
        timer_.async_wait([self, gen](boost::system::error_code ec) { self->onTimer(ec, gen); });
    }

    void onTimer(boost::system::error_code ec, std::uint64_t gen) {
        // Also drops a completion from an earlier arming that raced with a re-arm.
        if (ec == asio::error::operation_aborted || gen != timerGeneration_) return;
        timerArmed_ = false;
        if (deadline_ == Clock::time_point::max()) return;
        if (Clock::now() >= deadline_) return closeSocket();
        // The deadline moved later since the timer was armed, so the wait starts again.
        armTimer(deadline_);
    }

    // onHandlerDone runs on the connection's I/O thread; the connection waits for it before
    // it goes on, so it is alive here.
    static void onHandlerDone(void* owner) noexcept {
        auto* self = static_cast<Connection*>(owner);
        self->handlerDone_ = true;
        boost::system::error_code ignored;
        // Cancelling the pending operation is what wakes waitForHandler after the handler sets
        // handlerDone_.
        if (self->waiting_ == Waiting::Socket) self->socket().cancel(ignored);
        if (self->waiting_ == Waiting::Event) self->event_.cancel();
    }

    // waitForHandler waits for the handler on the pool; meanwhile it watches the socket so
    // that a peer that closes the connection cancels the request's context.
    asio::awaitable<void> waitForHandler(const Context& ctx) {
        bool watch = true;
        while (!handlerDone_) {
            if (watch && !kTls) {
                // A read (rather than a readiness wait) costs no epoll_ctl call; what it reads
                // is the start of the next request and stays in the buffer.
                waiting_ = Waiting::Socket;
                // Reads into buffer_, so what arrives stays there for the next async_read_header.
                auto [ec, n] = co_await socket().async_read_some(buffer_.prepare(kWatchBytes), kTok);
                waiting_ = Waiting::Nothing;
                // Committing on error too is harmless, since n is then the bytes actually read.
                buffer_.commit(n);
                watch = false;
                // Other errors, including the cancel from onHandlerDone, leave the context alone.
                if (ec == asio::error::eof || ec == asio::error::connection_reset) {
                    ctx.Cancel(CancelReason::ClientGone);
                }
            } else if (watch) {
                // For TLS the watch waits for readability and peeks on the raw socket instead of
                // reading, leaving any data for the TLS stream.
                waiting_ = Waiting::Socket;
                auto [ec] = co_await socket().async_wait(tcp::socket::wait_read, kTok);
                waiting_ = Waiting::Nothing;
                if (handlerDone_) break;
                watch = false;
                if (ec || !socket().is_open()) continue;
                char c;
                ssize_t n = ::recv(socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
                // 0 is an orderly close and a hard error a lost peer; both mean the client is
                // gone.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    ctx.Cancel(CancelReason::ClientGone);
                } else if (n < 0) {
                    // Nothing was there after all, so the watch runs again.
                    watch = true;
                }
                // n > 0: the next request is already arriving; it stays in the socket.
            } else {
                // Once the watch ends, sleeps until onHandlerDone cancels the event timer.
                event_.expires_at(Clock::time_point::max());
                waiting_ = Waiting::Event;
                co_await event_.async_wait(kTok);
                waiting_ = Waiting::Nothing;
            }
        }
    }

    // Head and body go out in one gathered write; the result is false on any error.
    asio::awaitable<bool> writeAll(std::string_view head, std::string_view body) {
        std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
        auto [ec, n] = co_await asio::async_write(stream_, buffers, kTok);
        co_return !ec;
    }

    // sendError answers a request that could not be read and ends the connection.
    asio::awaitable<void> sendError(int status) {
        std::string text = std::to_string(status) + " " + detail::StatusText(status);
        head_.clear();
        head_.append("HTTP/1.1 ")
            .append(text)
            .append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
        setDeadline(server_.Options.WriteTimeout);
        co_await writeAll(head_, text);
        co_await lingeringClose();
    }

    // lingeringClose stops sending and drops what the peer still sends for a short while, so
    // that the answer is not lost to a reset caused by unread data.
    asio::awaitable<void> lingeringClose() {
        if constexpr (kTls) {
            // The TLS close is bounded by kLingerTime; the deadline closes the socket when it
            // passes.
            setDeadline(kLingerTime);
            co_await stream_.async_shutdown(kTok);
        } else {
            boost::system::error_code ec;
            // Half-closes so the peer sees the end of the answer while its unread data is still
            // drained.
            socket().shutdown(tcp::socket::shutdown_send, ec);
            if (ec) co_return;
            setDeadline(kLingerTime);
            // Bytes already buffered count toward the drop limit.
            std::size_t dropped = buffer_.size();
            buffer_.clear();
            std::array<char, 4096> sink;
            // Stops after about 256 KiB, on EOF or error, or when the linger deadline closes the
            // socket.
            while (dropped < kLingerBytes) {
                auto [rec, n] = co_await socket().async_read_some(asio::buffer(sink), kTok);
                if (rec) break;
                dropped += n;
            }
        }
    }

    static bool isParseError(const boost::system::error_code& ec) {
        // Every error of Beast's HTTP category except the three that mean the peer stopped sending
        // at or within a message.
        return ec.category() == http::make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message &&
               ec != http::error::short_read;
    }

    static int errorStatus(const boost::system::error_code& ec) {
        // Oversized headers get 431 and an oversized body 413; any other parse error gets 400.
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
        if (ec == http::error::body_limit) return 413;
        return 400;
    }

    // fillRequest copies the parsed head into req; it fails for a head that must get 400.
    bool fillRequest(Parser& parser, Request& req) {
        const auto& msg = parser.get();
        req.Method.assign(msg.method_string());
        // Beast encodes the version as 10 × major + minor, so 11 becomes 1.1.
        req.ProtoMajor = static_cast<int>(msg.version() / 10);
        req.ProtoMinor = static_cast<int>(msg.version() % 10);
        int hosts = 0;
        bool transferEncoding = false;
        for (const auto& field : msg) {
            std::string_view name = field.name_string();
            if (EqualFold(name, "Host")) hosts++;
            if (EqualFold(name, "Transfer-Encoding")) transferEncoding = true;
            req.Headers.Add(std::string(name), std::string(field.value()));
        }
        // A transfer coding other than a final chunked leaves the body length unknown.
        if (transferEncoding && !parser.chunked()) return false;
        // A second Host field is refused, as is a missing Host in HTTP/1.1 or later; HTTP/1.0 may
        // omit it.
        if (hosts > 1 || (hosts == 0 && req.ProtoMajor == 1 && req.ProtoMinor >= 1)) return false;
        req.Host.assign(req.Headers.Get("Host"));
        if (!detail::SetTarget(req, msg.target())) return false;
        if (parser.chunked()) {
            req.ContentLength = -1;
        } else if (auto cl = parser.content_length()) {
            // Clamped because ContentLength is signed and -1 means unknown.
            req.ContentLength = static_cast<std::int64_t>(std::min<std::uint64_t>(
                *cl, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        } else {
            req.ContentLength = 0;
        }
        req.RemoteAddr = remote_;
        // Each request gets its own cancellable context, which the connection watch may cancel.
        req.Ctx = Context().WithCancel();
        return true;
    }

    void formatHead(const Request& req, detail::ResponseBuffer& resp, bool close) {
        int status = resp.Status();
        const Header& headers = resp.SentHeaders();
        head_.clear();
        head_.append("HTTP/1.1 ")
            .append(std::to_string(status))
            .append(" ")
            .append(detail::StatusText(status));
        head_.append("\r\n");
        bool hasDate = false, hasType = false;
        for (const auto& [name, value] : headers.All()) {
            if (detail::ExcludedResponseHeader(name)) continue;
            if (EqualFold(name, "Date")) hasDate = true;
            if (EqualFold(name, "Content-Type")) hasType = true;
            head_.append(name).append(": ");
            // A line break in a value would let the handler's data forge headers.
            for (char c : value) head_.push_back(c == '\r' || c == '\n' ? ' ' : c);
            head_.append("\r\n");
        }
        if (!hasDate) head_.append("Date: ").append(detail::HttpDate()).append("\r\n");
        // Content-Length states the body's size even for HEAD, where the body itself is left out.
        if (detail::BodyAllowed(status)) {
            const std::string& body = resp.Body();
            if (!hasType && !body.empty())
                head_.append("Content-Type: ").append(detail::SniffContentType(body)).append("\r\n");
            head_.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
        }
        if (close) {
            head_.append("Connection: close\r\n");
        } else if (req.ProtoMajor == 1 && req.ProtoMinor == 0) {
            head_.append("Connection: keep-alive\r\n");
        }
        head_.append("\r\n");
    }

    asio::awaitable<void> serveHttp1() {
        const auto& opts = server_.Options;
        for (;;) {
            // Checked before each request, so a shutdown stops a connection between requests.
            if (server_.ShuttingDown) co_return;
            setDeadline(opts.ReadTimeout);
            // idle_ is true only while waiting for a request head, the only time CloseIfIdle may
            // close.
            idle_ = true;
            std::optional<Parser> parser(std::in_place);
            // The option is clamped to the parser's 32-bit limit.
            parser->header_limit(static_cast<std::uint32_t>(
                std::min<std::size_t>(opts.MaxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
            // The declared length is judged below; the parser must not refuse it itself.
            parser->body_limit(boost::none);
            auto [ec, n] = co_await http::async_read_header(stream_, buffer_, *parser, kTok);
            idle_ = false;
            if (ec) {
                // Other errors, such as the peer closing or the deadline closing the socket, end
                // without an answer.
                if (isParseError(ec)) co_await sendError(errorStatus(ec));
                co_return;
            }

            Request req;
            if (!fillRequest(*parser, req)) co_return co_await sendError(400);
            bool close = !parser->keep_alive();
            if (!parser->is_done()) {
                auto declared = parser->content_length();
                // A MaxDeclaredBodyBytes of 0 means MaxBodyBytes; otherwise the smaller applies,
                // so 8 MiB against 1 MiB gives 1 MiB.
                std::size_t declaredLimit = opts.MaxDeclaredBodyBytes > 0
                                                ? std::min(opts.MaxDeclaredBodyBytes, opts.MaxBodyBytes)
                                                : opts.MaxBodyBytes;
                if (declared && *declared > declaredLimit) {
                    // Not read: the handler learns of the body only through the failing reader.
                    req.Body = std::make_unique<detail::TooLargeBody>();
                    // The unread body would be taken as the next request, so the connection closes
                    // after this answer.
                    close = true;
                } else {
                    // 100 Continue is sent only to HTTP/1.1 or later clients and only when the
                    // body will actually be read.
                    if (EqualFold(req.Headers.Get("Expect"), "100-continue") && req.ProtoMinor >= 1) {
                        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                        if (!co_await writeAll(kContinue, {})) co_return;
                    }
                    // The limit now bounds bodies without a declared length, such as chunked ones.
                    parser->body_limit(opts.MaxBodyBytes);
                    auto [bec, bn] = co_await http::async_read(stream_, buffer_, *parser, kTok);
                    if (bec) {
                        if (isParseError(bec)) co_await sendError(errorStatus(bec));
                        co_return;
                    }
                    req.Body = std::make_unique<StringBodyReader>(std::move(parser->get().body()));
                }
            }
            // Frees the parser's memory before the handler runs.
            parser.reset();

            detail::ResponseBuffer resp;
            call_.Prepare(req, resp);
            handlerDone_ = false;
            // No deadline runs while the handler works; the watch notices a vanished peer instead.
            setDeadline({});
            if (!server_.Pool->TrySubmit(call_, false)) co_return co_await sendError(503);
            detail::WakeWorkersSoon(*server_.Pool, stream_.get_executor());
            co_await waitForHandler(req.Ctx);
            // A handler that threw ends the connection without an answer.
            if (call_.Failed()) co_return;

            // Closing follows shutdown, a vanished peer, or a handler that set Connection: close.
            if (server_.ShuttingDown || req.Ctx.Err() == CancelReason::ClientGone ||
                EqualFold(resp.SentHeaders().Get("Connection"), "close"))
                close = true;
            formatHead(req, resp, close);
            setDeadline(opts.WriteTimeout);
            std::string_view body = resp.Body();
            // HEAD and statuses without a body send headers only.
            if (req.Method == "HEAD" || !detail::BodyAllowed(resp.Status())) body = {};
            if (!co_await writeAll(head_, body)) co_return;
            if (close) co_return co_await lingeringClose();
        }
    }

    detail::ServerCore& server_;
    detail::Mailbox& mail_;
    Stream stream_;
    std::string remote_;
    asio::steady_timer timer_;  // the connection's deadline
    asio::steady_timer event_;  // woken when the handler returns
    Clock::time_point deadline_ = Clock::time_point::max();
    std::uint64_t timerGeneration_ = 0;
    bool timerArmed_ = false;
    bool idle_ = false;
    bool handlerDone_ = false;
    Waiting waiting_ = Waiting::Nothing;
    // Shared by all requests on the connection; bytes beyond one request stay for the next.
    boost::beast::flat_buffer buffer_;
    std::string head_;
    detail::HandlerCall call_;
    std::unique_ptr<detail::H2Session> h2_;
};

}  // namespace

void detail::ServerCore::StartConnection(tcp::socket socket, Mailbox& mail) {
    boost::system::error_code ec;
    // A failed no_delay is ignored; a failed remote_endpoint usually means the peer is already
    // gone, and the socket is dropped.
    socket.set_option(tcp::no_delay(true), ec);
    auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    auto executor = socket.get_executor();
    std::shared_ptr<ConnectionBase> conn;
    if (Tls) {
        conn = std::make_shared<Connection<TlsStream>>(*this, mail, TlsStream(std::move(socket), *Tls),
                                                       endpointText(peer));
    } else {
        conn = std::make_shared<Connection<tcp::socket>>(*this, mail, std::move(socket), endpointText(peer));
    }
    {
        std::lock_guard lock(Mu);
        // Registered before it starts, so a Shutdown from now on sees it.
        Connections.insert(conn.get());
    }
    asio::co_spawn(
        executor, [conn]() { return conn->Run(); },
        [this, conn](std::exception_ptr e) {
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    logging::Errorf("http: connection failed: %s", ex.what());
                } catch (...) {
                    logging::Error("http: connection failed with an unknown exception");
                }
            }
            Unregister(conn.get());
        });
}

asio::awaitable<void> detail::ServerCore::AcceptLoop() {
    auto backoff = std::chrono::milliseconds(5);
    asio::steady_timer pause(Acceptor->get_executor());
    for (;;) {
        // Each socket is accepted onto the chosen context, so its connection's I/O runs on that
        // context's thread; with 4 contexts the order is 0, 1, 2, 3, 0.
        std::size_t index = NextContext++ % Contexts.size();
        auto [ec, socket] = co_await Acceptor->async_accept(*Contexts[index], kTok);
        if (!ec) {
            backoff = std::chrono::milliseconds(5);
            StartConnection(std::move(socket), *Mailboxes[index]);
            continue;
        }
        // Closing the acceptor or shutting down ends the loop; other errors retry.
        if (ec == asio::error::operation_aborted || !Acceptor->is_open() || ShuttingDown) co_return;
        // Out of descriptors or memory: wait and try again rather than stop serving.
        logging::Errorf("http: Accept error: %s; retrying in %v", lowerFirst(ec.message()), backoff);
        pause.expires_after(backoff);
        co_await pause.async_wait(kTok);
        // Waits 5, 10, 20 ms and so on up to 1 s, back to 5 ms after a successful accept.
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
    }
}

void detail::ServerCore::StartThreads() {
    // Serve's Accepting check lets only one caller get here, so threads start once.
    if (!Threads.empty()) return;
    int workers = Options.WorkerThreads > 0 ? Options.WorkerThreads : std::max(4, 2 * cpuCount());
    Pool = std::make_unique<WorkerPool>(workers, kMaxQueuedHandlers, &Mailbox::FlushAll);
    for (auto& context : Contexts) {
        // The guard keeps run() from returning while a context has no work.
        Guards.push_back(asio::make_work_guard(*context));
        Threads.emplace_back([ctx = context.get()] { ctx->run(); });
    }
}

void detail::ServerCore::StopThreads() {
    // Dropping the guards and stopping the contexts ends run(), the threads are joined, and only
    // then is the pool destroyed.
    Guards.clear();
    for (auto& context : Contexts) context->stop();
    for (auto& t : Threads) t.join();
    Threads.clear();
    Pool.reset();
}

HttpServer::HttpServer(HttpServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

// Shutdown waits for the connections and stops the threads before the members are destroyed.
HttpServer::~HttpServer() { (void)Shutdown(); }

Result<void> HttpServer::Listen() {
    auto& s = *impl_;
    if (s.Acceptor) return MakeError("http: server already listening");
    std::string address = joinHostPort(s.Options.Host, s.Options.Port);
    std::string prefix = "listen tcp " + address + ": ";
    boost::system::error_code ec;
    tcp::endpoint endpoint;
    // An empty host asks for a dual-stack IPv6 socket, falling back to IPv4 when IPv6 cannot be
    // opened.
    if (s.Options.Host.empty()) {
        endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(s.Options.Port));
    } else {
        auto addr = asio::ip::make_address(s.Options.Host, ec);
        if (ec) {
            tcp::resolver resolver(*s.Contexts[0]);
            // A name that is no address is resolved, and its first result is used.
            auto results = resolver.resolve(s.Options.Host, std::to_string(s.Options.Port), ec);
            if (ec || results.empty())
                return MakeError("listen tcp: lookup " + s.Options.Host + ": no such host");
            endpoint = results.begin()->endpoint();
        } else {
            endpoint = tcp::endpoint(addr, static_cast<unsigned short>(s.Options.Port));
        }
    }
    tcp::acceptor acceptor(*s.Contexts[0]);
    acceptor.open(endpoint.protocol(), ec);
    if (ec && s.Options.Host.empty()) {
        endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(s.Options.Port));
        acceptor.open(endpoint.protocol(), ec);
    }
    if (ec) return MakeError(prefix + "socket: " + lowerFirst(ec.message()));
    if (endpoint.protocol() == tcp::v6() && s.Options.Host.empty())
        acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return MakeError(prefix + "bind: " + lowerFirst(ec.message()));
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return MakeError(prefix + "listen: " + lowerFirst(ec.message()));
    // The actual port, which differs from Options.Port when that is 0.
    s.BoundPort = acceptor.local_endpoint(ec).port();

    // Either file being set makes the server TLS, and each connection then starts with a
    // handshake.
    if (!s.Options.CertFile.empty() || !s.Options.KeyFile.empty()) {
        auto tls = detail::NewServerTlsContext(s.Options.CertFile, s.Options.KeyFile);
        if (!tls) return MakeError(tls.error());
        s.Tls = std::move(*tls);
    }
    s.Acceptor.emplace(std::move(acceptor));
    return Ok();
}

int HttpServer::Port() const { return impl_->BoundPort; }

// Blocks until the accept loop ends, through Shutdown or an exception.
Result<void> HttpServer::Serve() {
    auto& s = *impl_;
    {
        std::lock_guard lock(s.Mu);
        // Serving after a shutdown has begun returns at once without error.
        if (s.ShutDown || s.ShuttingDown) return Ok();
        if (!s.Acceptor) return MakeError("http: Serve called before Listen");
        if (s.Accepting) return MakeError("http: server already serving");
        s.Accepting = true;
        s.StartThreads();
        // The accept loop runs on Contexts[0], the context that owns the acceptor.
        asio::co_spawn(*s.Contexts[0], s.AcceptLoop(), [&s](std::exception_ptr e) {
            std::lock_guard lock(s.Mu);
            if (e) s.AcceptError = "http: accept loop failed";
            s.Accepting = false;
            s.Changed.notify_all();
        });
    }
    std::unique_lock lock(s.Mu);
    s.Changed.wait(lock, [&s] { return !s.Accepting; });
    if (!s.AcceptError.empty()) return MakeError(s.AcceptError);
    return Ok();
}

Result<void> HttpServer::Shutdown() {
    auto& s = *impl_;
    std::lock_guard serial(s.ShutdownMu);
    {
        std::lock_guard lock(s.Mu);
        if (s.ShutDown) return Ok();
        s.ShuttingDown = true;
    }
    if (s.Acceptor) {
        // Without threads nothing runs the acceptor, so it is closed directly; otherwise the close
        // is posted to its thread.
        if (s.Threads.empty()) {
            boost::system::error_code ignored;
            s.Acceptor->close(ignored);
        } else {
            asio::post(*s.Contexts[0], [&s] {
                boost::system::error_code ignored;
                s.Acceptor->close(ignored);
            });
        }
    }
    std::unique_lock lock(s.Mu);
    // Waits for the accept loop to end; if Serve never ran, Accepting is already false.
    s.Changed.wait(lock, [&s] { return !s.Accepting; });
    for (detail::ConnectionBase* conn : s.Connections) {
        // A connection whose last owner is going away fails the lock and is skipped; it
        // unregisters itself.
        if (auto alive = conn->weak_from_this().lock())
            asio::post(alive->Executor(), [alive] { alive->CloseIfIdle(); });
    }
    // Busy connections finish their current request, which ShuttingDown makes their last, and idle
    // ones were closed above.
    s.Changed.wait(lock, [&s] { return s.Connections.empty(); });
    s.ShutDown = true;
    lock.unlock();
    s.StopThreads();
    return Ok();
}

}  // namespace ardvel::server
