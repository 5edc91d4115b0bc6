/*
 * Creates the two request metric vectors once, each labelled by path, method and code, and
 * registers them in the default registry. It also lets them be taken out of that registry again.
 */
#include "ops/requestmetrics.h"

namespace ardvel::ops {

const RequestMetrics& GetRequestMetrics() {
    // The static local runs the lambda only on the first call, so the vectors are built and
    // registered once; the Register results are discarded.
    static const RequestMetrics metrics = [] {
        RequestMetrics m;
        m.Duration =
            std::make_shared<HistogramVec>(VecOpts{"http_server",
                                                   "requests",
                                                   "duration_ms",
                                                   "http server requests duration(ms).",
                                                   {"path", "method", "code"}},
                                           std::vector<double>{5, 10, 25, 50, 100, 250, 500, 750, 1000});
        m.Code = std::make_shared<CounterVec>(VecOpts{"http_server",
                                                      "requests",
                                                      "code_total",
                                                      "http server requests error count.",
                                                      {"path", "method", "code"}});
        (void)DefaultRegistry().Register(m.Duration);
        (void)DefaultRegistry().Register(m.Code);
        return m;
    }();
    return metrics;
}

void RemoveRequestMetrics() {
    // Going through the getter creates and registers the pair first if it did not exist yet, so
    // both Unregister calls look up the same objects it registered.
    const auto& m = GetRequestMetrics();
    DefaultRegistry().Unregister(m.Duration.get());
    DefaultRegistry().Unregister(m.Code.get());
}

}  // namespace ardvel::ops
