/*
 * Turns an exception that escapes the rest of the chain into a logged error with a stack trace and
 * a 500 answer.
 */
#include <boost/stacktrace.hpp>
#include <exception>

#include "server/mw.h"

namespace ardvel::server {
namespace {

void recoverWith(ResponseWriter& w, const Request& r, std::string_view description) {
    std::string message(description);
    message += '\n';
    // The trace is taken here, after unwinding, so it shows the catch handler's frames rather than
    // the throw site.
    message += boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    LogRequestError(r, message);
    w.WriteHeader(500);
}

}  // namespace

Middleware RecoverHandler() {
    return [](Handler next) -> Handler {
        return [next = std::move(next)](ResponseWriter& w, Request& r) {
            try {
                next(w, r);
            } catch (const std::exception& e) {
                recoverWith(w, r, e.what());
            } catch (...) {
                recoverWith(w, r, "unknown failure");
            }
        };
    };
}

}  // namespace ardvel::server
