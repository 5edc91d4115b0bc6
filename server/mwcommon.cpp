/*
 * Shared middleware helpers: the client address prefers a non-empty X-Forwarded-For over the
 * socket peer, and error logs carry the target and that address.
 */
#include "logging/logger.h"
#include "server/mw.h"

namespace ardvel::server {

std::string_view ClientAddress(const Request& r) {
    if (auto forwarded = r.Headers.Get("X-Forwarded-For"); !forwarded.empty()) return forwarded;
    return r.RemoteAddr;
}

void LogRequestError(const Request& r, std::string_view message) {
    logging::RequestLogger(r.Context()).Errorf("(%s - %s) %s", r.Target, ClientAddress(r), message);
}

}  // namespace ardvel::server
