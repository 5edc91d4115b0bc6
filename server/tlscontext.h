// Server TLS set-up: the certificate chain and key read from PEM files, TLS 1.2 and later,
// and ALPN that prefers "h2" over "http/1.1".
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ardvel::server::detail {

inline constexpr std::string_view kAlpnH2 = "h2";

// NewServerTlsContext fails with "open <file>: <cause>" when a file cannot be read, and with
// a "tls: ..." text when the files hold no usable certificate or key.
Result<std::unique_ptr<boost::asio::ssl::context>> NewServerTlsContext(const std::string& certFile,
                                                                       const std::string& keyFile);

// NegotiatedProtocol is the protocol that ALPN chose on a connection, or the empty text.
std::string_view NegotiatedProtocol(SSL* ssl);

}  // namespace ardvel::server::detail
