// Fuzzes the request head path of the HTTP/1.1 connection: the parser with the server's
// limits, then the request-target decoding of the parsed target.
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>

#include "server/httpserverkit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace http = boost::beast::http;
    http::request_parser<http::string_body> parser;
    parser.header_limit(8192);
    parser.body_limit(1 << 20);
    parser.eager(true);
    boost::system::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(data, size), ec);
    (void)used;
    if (!parser.is_header_done()) return 0;
    ardvel::server::Request req;
    req.Method.assign(parser.get().method_string());
    (void)ardvel::server::detail::SetTarget(req, parser.get().target());
    (void)ardvel::server::detail::SniffContentType(parser.get().body());
    return 0;
}
