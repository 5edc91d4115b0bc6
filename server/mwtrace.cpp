/*
 * Starts a server span for each request on a route, continuing any incoming traceparent and
 * baggage, unless the route is listed as ignored. The span's context goes into the response
 * headers and the request context before the rest of the chain runs. Afterwards the recorded
 * status is attached, and a 5xx or sub-100 status marks the span as an error. Without a tracer
 * provider, the incoming context and baggage pass through unchanged.
 */
#include <algorithm>

#include "ops/tracer.h"
#include "server/mw.h"
#include "server/statusrecorder.h"

namespace ardvel::server {
namespace {

std::string_view schemeOf(const Request& r) {
    auto proto = r.Headers.Get("X-Forwarded-Proto");
    // A missing forwarded protocol is taken as plain http.
    return proto.empty() ? std::string_view("http") : proto;
}

void setServerAttributes(ops::Span& span, const std::string& serviceName, const std::string& routePath,
                         const Request& r) {
    span.SetAttribute("service.name", serviceName);
    span.SetAttribute("http.method", r.Method);
    span.SetAttribute("http.target", r.Target);
    span.SetAttribute("http.route", routePath);
    span.SetAttribute("http.scheme", std::string(schemeOf(r)));
    span.SetAttribute("http.flavor", std::to_string(r.ProtoMajor) + "." + std::to_string(r.ProtoMinor));
    span.SetAttribute("net.host.name", r.Host);
    span.SetAttribute("net.sock.peer.addr", r.RemoteAddr);
    if (auto ua = r.Headers.Get("User-Agent"); !ua.empty())
        span.SetAttribute("http.user_agent", std::string(ua));
    if (auto xff = r.Headers.Get("X-Forwarded-For"); !xff.empty())
        span.SetAttribute("http.client_ip", std::string(xff));
    // A length of 0 or below is not recorded.
    if (r.ContentLength > 0) span.SetAttribute("http.request_content_length", r.ContentLength);
}

void writeContext(ResponseWriter& w, Request& r, const ops::SpanContext& sc, const std::string& baggage) {
    // An invalid context, such as one with no incoming trace, sets no trace headers and leaves
    // r.Ctx as it is; baggage is still echoed.
    if (sc.Valid()) {
        w.Headers().Set("Traceparent", ops::FormatTraceParent(sc));
        if (!sc.TraceState.empty()) w.Headers().Set("Tracestate", sc.TraceState);
        r.Ctx = r.Ctx.WithSpan(ops::HexTraceId(sc.Trace), ops::HexSpanId(sc.Span), sc.Flags, sc.TraceState,
                               baggage);
    }
    if (!baggage.empty()) w.Headers().Set("Baggage", baggage);
}

}  // namespace

Middleware TraceHandler(std::string serviceName, std::string routePath,
                        std::vector<std::string> ignorePaths) {
    // The ignore test runs once, when the middleware is made, and compares route patterns exactly,
    // not request paths.
    const bool ignored = std::find(ignorePaths.begin(), ignorePaths.end(), routePath) != ignorePaths.end();
    return [=](Handler next) -> Handler {
        if (ignored) return next;
        return [serviceName, routePath, next = std::move(next)](ResponseWriter& w, Request& r) {
            auto parent = ops::ParseTraceParent(r.Headers.Get("traceparent"), r.Headers.Get("tracestate"));
            std::string baggage = ops::ParseBaggage(r.Headers.Get("baggage")).value_or(std::string());
            auto provider = ops::CurrentTracerProvider();
            if (!provider) {
                // Without a tracer no span is made: an incoming context goes back unchanged.
                writeContext(w, r, parent.value_or(ops::SpanContext{}), baggage);
                return next(w, r);
            }
            // A route without a pattern names the span after the request path.
            ops::Span span = provider->StartSpan(routePath.empty() ? r.Path : routePath,
                                                 parent.value_or(ops::SpanContext{}));
            // Attributes are set only on recording spans, which saves the work for unsampled ones.
            if (span.Recording()) setServerAttributes(span, serviceName, routePath, r);
            writeContext(w, r, span.Context(), baggage);

            StatusRecorder rec(w);
            next(rec, r);
            if (span.Recording()) {
                span.SetAttribute("http.status_code", static_cast<std::int64_t>(rec.Status()));
                // Server spans mark 5xx as failures; 4xx are the client's fault.
                if (rec.Status() >= 500 || rec.Status() < 100) span.SetStatus(ops::SpanStatus::Error);
            }
            // End is reached only if next returns; an exception from the chain skips it.
            span.End();
        };
    };
}

}  // namespace ardvel::server
