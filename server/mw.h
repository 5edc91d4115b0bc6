// The links of the request handling chain. Each factory is called once per route with its
// settings and returns a Middleware: a function of the next handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"

namespace ardvel::stats {
class Collector;
}

namespace ardvel::server {

class Breaker;
class Shedder;
class SheddingStat;
class TaskPool;

// ClientAddress is the first X-Forwarded-For value when not empty, else the peer address.
std::string_view ClientAddress(const Request& r);
// LogRequestError writes the request error record "(%s - %s) %s".
void LogRequestError(const Request& r, std::string_view message);

// TraceHandler starts a server span named after the route path, unless the path is ignored.
Middleware TraceHandler(std::string serviceName, std::string routePath, std::vector<std::string> ignorePaths);
// AccessLogHandler writes the brief (or, verbose, the detailed) access record; colour
// selects the coloured status and method of the brief form.
Middleware AccessLogHandler(bool verbose, bool colour);
// PrometheusHandler records the request duration histogram and the code counter.
Middleware PrometheusHandler(std::string routePath);
// MaxConnsHandler refuses with 503 when maxConns requests of the route are in progress.
Middleware MaxConnsHandler(std::int64_t maxConns);
// BreakerHandler refuses with 503 while the route's breaker rejects; refusals count as drops.
Middleware BreakerHandler(std::shared_ptr<Breaker> breaker, std::shared_ptr<stats::Collector> collector);
// SheddingHandler offers every request to the shedder and counts it for the minute report.
Middleware SheddingHandler(std::shared_ptr<Shedder> shedder, std::shared_ptr<SheddingStat> stat,
                           std::shared_ptr<stats::Collector> collector);
// TimeoutHandler runs the inner part on pool under a deadline and answers 503 (499 when the
// client went away) with "Request Timeout" when it passes.
Middleware TimeoutHandler(std::chrono::milliseconds timeout, std::shared_ptr<TaskPool> pool);
// RecoverHandler turns an exception of the inner part into a 500 and a request error record.
Middleware RecoverHandler();
// StatsHandler adds each request's duration to the collector.
Middleware StatsHandler(std::shared_ptr<stats::Collector> collector);
// MaxBytesHandler refuses a declared Content-Length above maxBytes with 413.
Middleware MaxBytesHandler(std::int64_t maxBytes);
// GunzipHandler decompresses a body whose Content-Encoding contains "gzip"; 400 when the
// gzip header cannot be read.
Middleware GunzipHandler();

// AccessEntry holds what the access records show of one request.
struct AccessEntry {
    int Code = 0;
    std::string_view Method;
    std::string_view Target;
    std::string_view ClientAddr;  // X-Forwarded-For or the peer (brief form)
    std::string_view RemoteAddr;  // the peer (detailed form)
    std::string_view UserAgent;
    std::chrono::nanoseconds Duration{0};
};
// BriefAccessText is the brief access record (or, slow, the slow record) without the dump.
std::string BriefAccessText(const AccessEntry& e, bool colour, bool slow);
// DetailedAccessText is the detailed record (or its slow form) up to the response body.
std::string DetailedAccessText(const AccessEntry& e, std::string_view dump, bool slow);
// DumpRequest writes the request in HTTP/1.x text form for the access log.
std::string DumpRequest(const Request& r, std::string_view body, bool withBody);

}  // namespace ardvel::server
