#include <atomic>
#include <memory>

#include "base/format.h"
#include "server/mw.h"

namespace ardvel::server {
namespace {

// Slot holds one of the route's places for as long as the request is in progress.
class Slot {
public:
    explicit Slot(std::atomic<std::int64_t>& count) : count_(count) {}
    ~Slot() { count_.fetch_sub(1, std::memory_order_acq_rel); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    std::atomic<std::int64_t>& count_;
};

}  // namespace

Middleware MaxConnsHandler(std::int64_t maxConns) {
    return [maxConns](Handler next) -> Handler {
        if (maxConns <= 0) return next;
        // One count per route: the link is built once for each route's chain.
        auto inFlight = std::make_shared<std::atomic<std::int64_t>>(0);
        return [maxConns, inFlight, next = std::move(next)](ResponseWriter& w, Request& r) {
            if (inFlight->fetch_add(1, std::memory_order_acq_rel) >= maxConns) {
                inFlight->fetch_sub(1, std::memory_order_acq_rel);
                LogRequestError(
                    r, Format("concurrent connections over %d, rejected with code %d", maxConns, 503));
                w.WriteHeader(503);
                return;
            }
            Slot slot(*inFlight);
            next(w, r);
        };
    };
}

}  // namespace ardvel::server
