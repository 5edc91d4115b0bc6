// H2Session serves one TLS connection whose handshake chose "h2": an nghttp2 server session
// fed from the stream, each stream's request run by the handler on the worker pool, and the
// answers sent through data providers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/httpserverkit.h"

namespace ardvel::server::detail {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

class H2Session {
public:
    // setDeadline arms the connection's deadline (zero: none); when it passes the socket closes.
    H2Session(TlsStream& stream, const ConnectionEnv& env, std::string remoteAddr,
              std::function<void(std::chrono::nanoseconds)> setDeadline);
    ~H2Session();
    H2Session(const H2Session&) = delete;
    H2Session& operator=(const H2Session&) = delete;

    // Run serves until the peer or a stop ends the session; it returns only after every
    // handler it started has returned.
    boost::asio::awaitable<void> Run();
    // Shutdown sends GOAWAY, lets the open streams finish and then ends the session. It must
    // run on the connection's executor.
    void Shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ardvel::server::detail
