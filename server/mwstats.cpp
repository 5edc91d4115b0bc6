/*
 * Adds each request's time through the rest of the chain to the collector; if the chain throws,
 * nothing is added.
 */
#include <chrono>

#include "server/mw.h"
#include "stats/collector.h"

namespace ardvel::server {

Middleware StatsHandler(std::shared_ptr<stats::Collector> collector) {
    return [collector](Handler next) -> Handler {
        return [collector, next = std::move(next)](ResponseWriter& w, Request& r) {
            const auto start = std::chrono::steady_clock::now();
            next(w, r);
            collector->Add(std::chrono::steady_clock::now() - start);
        };
    };
}

}  // namespace ardvel::server
