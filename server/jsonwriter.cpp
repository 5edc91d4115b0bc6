/*
 * Sends an already-encoded JSON body as a 200 answer and reports write trouble. Reports go to the
 * request logger when a context is given and to the process-wide logger otherwise. The timeout
 * write error is ignored without a record, and a short write logs both byte counts.
 */
#include "server/jsonwriter.h"

#include "logging/logger.h"

namespace ardvel::server::detail {

void WriteJsonBody(ResponseWriter& w, const ardvel::Context* ctx, const std::string& body) {
    // The Content-Type is set before WriteHeader; with ResponseBuffer, headers changed afterwards
    // would not be sent.
    w.Headers().Set("Content-Type", "application/json; charset=utf-8");
    w.WriteHeader(200);
    auto n = w.Write(body);
    if (!n) {
        // The time limit has answered the request already; the failure is expected there.
        if (n.error() == kTimeoutWriteError) return;
        if (ctx != nullptr)
            logging::RequestLogger(*ctx).Errorf("write response failed, error: %s", n.error());
        else
            logging::Errorf("write response failed, error: %s", n.error());
        return;
    }
    // For example, a 12-byte body reported as 5 bytes written logs "actual bytes: 12, written
    // bytes: 5".
    if (*n < body.size()) {
        if (ctx != nullptr)
            logging::RequestLogger(*ctx).Errorf("actual bytes: %d, written bytes: %d", body.size(), *n);
        else
            logging::Errorf("actual bytes: %d, written bytes: %d", body.size(), *n);
    }
}

}  // namespace ardvel::server::detail
