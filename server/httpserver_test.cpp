#include "server/httpserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace ardvel::server {
namespace {

using namespace std::chrono_literals;

// TestServer runs an HttpServer on a loopback port with Serve on a thread of its own.
class TestServer {
public:
    // EXPECT rather than ASSERT: a fatal assertion here would only leave the constructor, not the
    // test.
    TestServer(HttpServerOptions options, Handler handler)
        : server_(withLoopback(std::move(options)), std::move(handler)) {
        auto listened = server_.Listen();
        EXPECT_TRUE(listened) << listened.error();
        // Serve blocks until Shutdown closes the listener, so it needs its own thread; the future
        // keeps its Result for ServeReturned and the destructor.
        serving_ = std::async(std::launch::async, [this] { return server_.Serve(); });
    }
    // Shutdown must come before the wait, because Serve returns only once the listener is closed.
    ~TestServer() {
        (void)server_.Shutdown();
        serving_.wait();
    }
    HttpServer& Server() { return server_; }
    int Port() const { return server_.Port(); }
    // A zero wait only polls: true once Serve has returned, never blocking.
    bool ServeReturned() { return serving_.wait_for(0s) == std::future_status::ready; }

private:
    // Only the host is forced; the port stays as the test passes it, and the default 0 picks a
    // free one.
    static HttpServerOptions withLoopback(HttpServerOptions o) {
        o.Host = "127.0.0.1";
        return o;
    }
    HttpServer server_;
    std::future<Result<void>> serving_;
};

// Client is a raw loopback connection; every read is bounded by a five second poll.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // connected_ stays false when nothing listens, which the shutdown test uses to show the
        // listener is gone.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(fd_); }
    bool Connected() const { return connected_; }

    void Send(std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE in the
            // test process; on failure the rest of the data is dropped.
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void Close() {
        ::close(fd_);
        // With -1 the destructor's close has no descriptor left to act on, so a number reused by a
        // later socket is not closed.
        fd_ = -1;
    }

    // ReadResponse reads one answer framed by Content-Length; empty on EOF or time-out.
    std::string ReadResponse() {
        for (;;) {
            // A head is complete at the first blank line. Example: a 40-byte head declaring
            // Content-Length 5 gives end 36, so the answer is ready at 36 + 4 + 5 = 45 buffered
            // bytes.
            auto end = buffer_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                auto cl = buffer_.find("Content-Length: ");
                // cl < end keeps a Content-Length from a later pipelined answer from being read as
                // this one's; 16 is the length of "Content-Length: ", and stoul stops at the CR.
                if (cl != std::string::npos && cl < end) length = std::stoul(buffer_.substr(cl + 16));
                if (buffer_.size() >= end + 4 + length) {
                    std::string response = buffer_.substr(0, end + 4 + length);
                    // Bytes past this answer stay buffered for the next pipelined response.
                    buffer_.erase(0, end + 4 + length);
                    return response;
                }
            }
            // fill fails on time-out or EOF, so a partial answer yields an empty string.
            if (!fill()) return {};
        }
    }
    // ClosedByPeer reads until the server closes the connection.
    bool ClosedByPeer() {
        // Reads and discards until fill fails; eof_ then tells a real close from five seconds of
        // silence.
        while (fill()) {
        }
        return eof_;
    }

private:
    bool fill() {
        pollfd p{fd_, POLLIN, 0};
        // A time-out (0) or poll error (-1) returns false without setting eof_.
        if (::poll(&p, 1, 5000) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // recv returns 0 on an orderly close; a negative result, such as after a reset, is counted
        // as EOF too.
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string buffer_;
};

// Returns everything after the first blank line.
std::string bodyOf(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

// describe answers with what the handler saw of the request.
void describe(ResponseWriter& w, Request& r) {
    // A body the server refused shows up as "error: ..." inside the echoed text rather than
    // failing the handler.
    auto body = ReadAtMost(*r.Body, 1 << 20);
    // Fields in order: method, raw target, decoded path, raw query, host, declared length, body,
    // protocol version.
    std::string text = r.Method + "|" + r.Target + "|" + r.Path + "|" + r.RawQuery + "|" + r.Host + "|" +
                       std::to_string(r.ContentLength) + "|" + (body ? *body : "error: " + body.error()) +
                       "|" + std::to_string(r.ProtoMajor) + "." + std::to_string(r.ProtoMinor);
    // /empty writes nothing, so the test can check the server still answers 200 with
    // Content-Length 0 and no Content-Type.
    if (r.Path == "/empty") return;
    (void)w.Write(text);
}

TEST(HttpServerTest, KeepAliveServesPipelinedRequestsInOrder) {
    TestServer server({}, describe);
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    // Four requests in one send exercise pipelining; the lowercase "get" reaches the handler as
    // sent, %20 is decoded in Path while the query stays raw.
    client.Send(
        "get /a%20b?x=1&y=%41 HTTP/1.1\r\nHost: example.test\r\n\r\n"
        "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
        "PUT /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
        "GET /empty HTTP/1.1\r\nHost: h\r\n\r\n");

    std::string first = client.ReadResponse();
    EXPECT_EQ(first.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(first.find("\r\nDate: "), std::string::npos);
    // describe sets no Content-Type, so this one comes from the server.
    EXPECT_NE(first.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(first), "get|/a%20b?x=1&y=%41|/a b|x=1&y=%41|example.test|0||1.1");
    EXPECT_EQ(bodyOf(client.ReadResponse()), "POST|/p|/p||h|5|hello|1.1");
    // A chunked request reports ContentLength -1 and the dechunked body "abcde".
    EXPECT_EQ(bodyOf(client.ReadResponse()), "PUT|/c|/c||h|-1|abcde|1.1");

    std::string empty = client.ReadResponse();
    EXPECT_EQ(empty.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(empty.find("\r\nContent-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ(empty.find("Content-Type"), std::string::npos);
}

TEST(HttpServerTest, HandlerHeadersAndStatusReachThePeer) {
    TestServer server({}, [](ResponseWriter& w, Request&) {
        w.Headers().Set("Content-Type", "application/json; charset=utf-8");
        // CR and LF in a value arrive as spaces ("a  Evil: yes"), so a handler value cannot start
        // a new header line.
        w.Headers().Set("X-Injected", "a\r\nEvil: yes");
        w.WriteHeader(404);
        // Headers set after WriteHeader are not sent: the head is fixed at that call.
        w.Headers().Set("X-Late", "dropped");
        (void)w.Write("{}");
    });
    Client client(server.Port());
    client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string response = client.ReadResponse();
    EXPECT_EQ(response.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
    EXPECT_NE(response.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(response.find("\r\nX-Injected: a  Evil: yes\r\n"), std::string::npos);
    EXPECT_EQ(response.find("X-Late"), std::string::npos);
    EXPECT_EQ(bodyOf(response), "{}");
}

struct BadRequestCase {
    std::string Name;
    std::string Request;
    std::string StatusLine;
};

class MalformedRequestTest : public testing::TestWithParam<BadRequestCase> {};

// Every case must get the expected status line, Connection: close and a closed connection, without
// the handler ever running.
TEST_P(MalformedRequestTest, IsAnsweredAndClosed) {
    HttpServerOptions options;
    // Small limits keep the oversized cases cheap: the 8192-byte X-Big header exceeds 4096 bytes,
    // giving 431.
    options.MaxHeaderBytes = 4096;
    options.MaxBodyBytes = 64;
    std::atomic<int> calls{0};
    TestServer server(options, [&](ResponseWriter&, Request&) { calls++; });
    Client client(server.Port());
    client.Send(GetParam().Request);
    std::string response = client.ReadResponse();
    EXPECT_EQ(response.substr(0, response.find("\r\n")), GetParam().StatusLine);
    EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(client.ClosedByPeer());
    EXPECT_EQ(calls, 0);
}

// chunked_over_bound sends a first chunk of size 0x40 = 64 bytes, exactly the body limit, then one
// more byte, so the refusal comes while dechunking at 65 bytes.
INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequestTest,
    testing::Values(
        BadRequestCase{"bad_request_line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        BadRequestCase{"bad_version", "GET / HTTX/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        BadRequestCase{"bad_header", "GET / HTTP/1.1\r\nHost: h\r\nNo colon here\r\n\r\n",
                       "HTTP/1.1 400 Bad Request"},
        BadRequestCase{
            "length_and_chunked",
            "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "HTTP/1.1 400 Bad Request"},
        BadRequestCase{"two_lengths",
                       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
                       "HTTP/1.1 400 Bad Request"},
        BadRequestCase{"unknown_coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nxx",
                       "HTTP/1.1 400 Bad Request"},
        BadRequestCase{"bad_chunk",
                       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n",
                       "HTTP/1.1 400 Bad Request"},
        BadRequestCase{"bad_escape", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        BadRequestCase{"missing_host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        BadRequestCase{"oversized_header",
                       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(8192, 'a') + "\r\n\r\n",
                       "HTTP/1.1 431 Request Header Fields Too Large"},
        BadRequestCase{"chunked_over_bound",
                       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" +
                           std::string(64, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n",
                       "HTTP/1.1 413 Request Entity Too Large"}),
    [](const auto& info) { return info.param.Name; });

TEST(HttpServerTest, DeclaredBodyOverTheBoundReachesTheHandlerUnreadAndCloses) {
    HttpServerOptions options;
    options.MaxBodyBytes = 16;
    TestServer server(options, describe);
    Client client(server.Port());
    // Content-Length 17 is one over the 16-byte bound: the handler still runs, sees 17 and a body
    // read error, and the connection closes after the answer.
    client.Send("POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 17\r\n\r\n");
    std::string response = client.ReadResponse();
    EXPECT_EQ(bodyOf(response), "POST|/big|/big||h|17|error: http: request body too large|1.1");
    EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(client.ClosedByPeer());

    Client exact(server.Port());
    // Exactly 16 bytes on a fresh connection is read in full, so the bound is inclusive.
    exact.Send("POST /ok HTTP/1.1\r\nHost: h\r\nContent-Length: 16\r\n\r\n0123456789abcdef");
    EXPECT_EQ(bodyOf(exact.ReadResponse()), "POST|/ok|/ok||h|16|0123456789abcdef|1.1");
}

TEST(HttpServerTest, SlowClientHitsTheReadTimeout) {
    HttpServerOptions options;
    // The slow client sends a head without its closing blank line and the idle one sends nothing;
    // both are closed by the 200 ms read timeout without the handler running.
    options.ReadTimeout = 200ms;
    std::atomic<int> calls{0};
    TestServer server(options, [&](ResponseWriter&, Request&) { calls++; });
    Client slow(server.Port());
    slow.Send("GET / HTTP/1.1\r\nHost: h\r\n");
    EXPECT_TRUE(slow.ClosedByPeer());
    Client idle(server.Port());
    EXPECT_TRUE(idle.ClosedByPeer());
    EXPECT_EQ(calls, 0);
}

TEST(HttpServerTest, ClientGoneCancelsTheRequestContext) {
    std::promise<CancelReason> seen;
    TestServer server({}, [&](ResponseWriter&, Request& r) {
        auto until = std::chrono::steady_clock::now() + 5s;
        while (!r.Ctx.Done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        seen.set_value(r.Ctx.Err());
    });
    Client client(server.Port());
    client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    // Closing right after sending lets the server notice the peer gone while the handler polls
    // Ctx.
    client.Close();
    auto result = seen.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), CancelReason::ClientGone);
}

TEST(HttpServerTest, ShutdownClosesIdleConnectionsAndWaitsForRequestsInFlight) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    TestServer server({}, [&](ResponseWriter& w, Request& r) {
        // "OPTIONS *" gives the path "*"; it is answered at once so that connection becomes a
        // kept-alive idle one.
        if (r.Path == "*") return;
        entered.set_value();
        released.wait();
        (void)w.Write("done");
    });
    Client idle(server.Port());
    idle.Send("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n");
    Client busy(server.Port());
    // Reading idle's answer before busy sends makes sure idle is truly idle when Shutdown starts.
    ASSERT_EQ(idle.ReadResponse().substr(0, 17), "HTTP/1.1 200 OK\r\n");
    busy.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    entered.get_future().wait();

    // Shutdown runs on another thread because it blocks until busy's request is answered.
    auto shutdown = std::async(std::launch::async, [&] { return server.Server().Shutdown(); });
    EXPECT_TRUE(idle.ClosedByPeer());
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!server.ServeReturned() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(server.ServeReturned());
    // Serve has returned but Shutdown has not, since it still waits for the request in flight.
    EXPECT_NE(shutdown.wait_for(0s), std::future_status::ready);
    Client late(server.Port());
    // The listener is closed, so a new connection is refused.
    EXPECT_FALSE(late.Connected());

    release.set_value();
    std::string response = busy.ReadResponse();
    EXPECT_EQ(bodyOf(response), "done");
    // An answer completed during shutdown carries Connection: close.
    EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
    ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(shutdown.get());
}

TEST(HttpServerTest, ListenErrorsNameTheAddressAndCause) {
    TestServer first({}, describe);
    HttpServerOptions options;
    options.Host = "127.0.0.1";
    options.Port = first.Port();
    HttpServer second(options, describe);
    auto result = second.Listen();
    ASSERT_FALSE(result);
    // Listen's error names the protocol, address, failing step and the system's error text.
    EXPECT_EQ(result.error(),
              "listen tcp 127.0.0.1:" + std::to_string(first.Port()) + ": bind: address already in use");

    options.Port = 0;
    options.CertFile = "/nonexistent/cert.pem";
    options.KeyFile = "/nonexistent/key.pem";
    HttpServer tls(options, describe);
    auto tlsResult = tls.Listen();
    ASSERT_FALSE(tlsResult);
    // An unreadable certificate makes Listen fail with an error naming the file and the cause.
    EXPECT_EQ(tlsResult.error(), "open /nonexistent/cert.pem: no such file or directory");
}

// run executes a shell command and returns its standard output.
std::string run(const std::string& command) {
    std::string out;
    // popen captures standard output only; if the pipe cannot open, the empty result fails the
    // caller's comparison.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

TEST(HttpServerTest, TlsServesHttp1AndH2) {
    if (std::system("command -v openssl >/dev/null && command -v curl >/dev/null") != 0)
        GTEST_SKIP() << "openssl and curl are needed to test TLS";
    // The process id in the directory name keeps concurrent test runs from sharing certificate
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("httpserver-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    // A self-signed certificate valid for one day; curl's -k skips verifying it.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                           key + " -out " + cert + " 2>/dev/null")
                              .c_str()),
              0);
    HttpServerOptions options;
    options.CertFile = cert;
    options.KeyFile = key;
    TestServer server(options, describe);
    std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/t%2Fx?q=1";
    // -d makes each call a POST with body "hello"; -w appends curl's view of the HTTP version and
    // status after describe's text.
    std::string curl = "curl -sk --max-time 10 -w '|%{http_version}|%{http_code}' -d hello ";

    // %2F is decoded to "/" in Path while Target keeps it raw; curl's Host header includes the
    // port.
    EXPECT_EQ(run(curl + "--http1.1 '" + url + "'"),
              "POST|/t%2Fx?q=1|/t/x|q=1|127.0.0.1:" + std::to_string(server.Port()) + "|5|hello|1.1|1.1|200");
    if (run("curl -V").find("HTTP2") == std::string::npos) GTEST_SKIP() << "curl without HTTP/2";
    // Over h2 the handler sees protocol 2.0 while curl reports "2".
    EXPECT_EQ(run(curl + "--http2 '" + url + "'"),
              "POST|/t%2Fx?q=1|/t/x|q=1|127.0.0.1:" + std::to_string(server.Port()) + "|5|hello|2.0|2|200");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ardvel::server
