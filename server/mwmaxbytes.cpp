#include "base/format.h"
#include "server/mw.h"

namespace ardvel::server {

Middleware MaxBytesHandler(std::int64_t maxBytes) {
    return [maxBytes](Handler next) -> Handler {
        if (maxBytes <= 0) return next;
        return [maxBytes, next = std::move(next)](ResponseWriter& w, Request& r) {
            // A chunked body (no declared length) is bounded by the binder instead.
            if (r.ContentLength > maxBytes) {
                LogRequestError(
                    r, Format("request entity too large, limit is %d, but got %d, rejected with code %d",
                              maxBytes, r.ContentLength, 413));
                w.WriteHeader(413);
                return;
            }
            next(w, r);
        };
    };
}

}  // namespace ardvel::server
