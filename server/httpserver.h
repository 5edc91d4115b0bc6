// HttpServer: the transport. HTTP/1.1 with keep-alive over TCP, or TLS offering h2 and
// http/1.1 by ALPN; one coroutine per connection on a few I/O threads; handlers run on a
// bounded worker pool so that the I/O threads never block.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/http.h"

namespace ardvel::server {

struct HttpServerOptions {
    std::string Host;  // as configured; "0.0.0.0" listens on every IPv4 address
    int Port = 0;      // 0 picks a free port (tests)
    std::string CertFile;  // TLS when either file is set
    std::string KeyFile;
    // Zero means no limit. The read timeout covers the whole request (headers and body)
    // and the wait for the next request on a kept-alive connection.
    std::chrono::nanoseconds ReadTimeout{0};
    std::chrono::nanoseconds WriteTimeout{0};
    std::size_t MaxHeaderBytes = 1 << 20;
    // Bodies up to this size are buffered before the handler runs. A larger declared body is
    // not read: the handler sees the request with a body that fails to read, and the
    // connection closes after the answer.
    std::size_t MaxBodyBytes = 32 << 20;
    // A declared Content-Length above this is not read either (0: MaxBodyBytes). The server
    // sets it to the body size limit of the request chain, which refuses such a request from
    // its declared length alone: reading the body first would only delay the refusal.
    std::size_t MaxDeclaredBodyBytes = 0;
    int IoThreads = 0;      // 0: a default from the number of cores
    int WorkerThreads = 0;  // 0: a default
};

class HttpServer {
public:
    HttpServer(HttpServerOptions options, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listen binds and listens; it fails with a text naming the address and the cause
    // (for example "listen tcp 0.0.0.0:8888: bind: address already in use"), or when the
    // certificate or key cannot be read.
    Result<void> Listen();
    // Port is the bound port after Listen.
    int Port() const;
    // Serve accepts and serves until Shutdown closes the listener; it then returns at once.
    Result<void> Serve();
    // Shutdown closes the listener, closes idle connections and waits until every request
    // in flight has been answered. Safe to call from any thread, more than once.
    Result<void> Shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ardvel::server
