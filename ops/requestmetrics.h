// The two process-wide request metrics that the request handling chain records into.
#pragma once

#include <memory>

#include "ops/metrics.h"

namespace ardvel::ops {

struct RequestMetrics {
    std::shared_ptr<HistogramVec> Duration;  // http_server_requests_duration_ms
    std::shared_ptr<CounterVec> Code;        // http_server_requests_code_total
};

// GetRequestMetrics makes the two metrics and registers them in the default registry on
// first use; later calls return the same pair.
const RequestMetrics& GetRequestMetrics();
// RemoveRequestMetrics takes both out of the default registry (run at shutdown).
void RemoveRequestMetrics();

}  // namespace ardvel::ops
