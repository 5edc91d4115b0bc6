/*
 * Records a duration in milliseconds and a count for each request on a route, labelled by route
 * path, method and the status the inner chain wrote.
 */
#include <chrono>

#include "ops/metrics.h"
#include "ops/requestmetrics.h"
#include "server/mw.h"
#include "server/statusrecorder.h"

namespace ardvel::server {

Middleware PrometheusHandler(std::string routePath) {
    return [routePath = std::move(routePath)](Handler next) -> Handler {
        return [routePath, next = std::move(next)](ResponseWriter& w, Request& r) {
            const auto start = std::chrono::steady_clock::now();
            StatusRecorder rec(w);
            next(rec, r);
            // The inner chain always runs; when metrics are disabled, only the recording
            // afterwards is skipped.
            if (!ops::MetricsEnabled()) return;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            // The status label comes from the recorder, so it is the status the inner chain
            // actually set.
            const std::vector<std::string> labels{routePath, r.Method, std::to_string(rec.Status())};
            const auto& metrics = ops::GetRequestMetrics();
            metrics.Duration->Observe(labels, static_cast<double>(ms.count()));
            metrics.Code->Inc(labels);
        };
    };
}

}  // namespace ardvel::server
