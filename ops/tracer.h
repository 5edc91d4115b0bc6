// A small tracer: W3C Trace Context and Baggage propagation, parent-based ratio sampling,
// server spans with attributes, and the process-wide provider that the tracing agent
// installs. Exporters attach as span processors.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ardvel::ops {

using TraceId = std::array<std::uint8_t, 16>;
using SpanId = std::array<std::uint8_t, 8>;

inline constexpr std::uint8_t kFlagSampled = 0x01;

struct SpanContext {
    TraceId Trace{};
    SpanId Span{};
    std::uint8_t Flags = 0;
    std::string TraceState;  // normalised W3C tracestate, empty when none
    bool Remote = false;

    bool Valid() const;
    bool Sampled() const { return (Flags & kFlagSampled) != 0; }
};

std::string HexTraceId(const TraceId& id);
std::string HexSpanId(const SpanId& id);

// ParseTraceParent reads a traceparent header by the W3C rules (lower-case hex only, ids
// not all zero, version "ff" refused, version 00 without trailing fields). tracestate is
// kept only when the traceparent is valid and the tracestate itself is valid.
std::optional<SpanContext> ParseTraceParent(std::string_view traceparent, std::string_view tracestate);
// FormatTraceParent writes the version 00 form.
std::string FormatTraceParent(const SpanContext& sc);
// ParseTraceState returns the list normalised (blanks around members dropped), or nullopt
// when any member is malformed, a key repeats or there are more than 32 members.
std::optional<std::string> ParseTraceState(std::string_view text);
// ParseBaggage returns the W3C baggage list normalised, or nullopt when it is malformed or
// exceeds 180 members or 8192 bytes.
std::optional<std::string> ParseBaggage(std::string_view text);

// IdSource makes random trace and span ids from a fast per-thread generator.
TraceId NewTraceId();
SpanId NewSpanId();

// Sampler is parent-based: a child follows its parent's sampled flag; a root is sampled by
// trace-id ratio (the top 63 bits of the id's last eight bytes compared with ratio × 2^63).
class Sampler {
public:
    explicit Sampler(double ratio);
    bool ShouldSample(const SpanContext* parent, const TraceId& trace) const;
    double Ratio() const { return ratio_; }

private:
    double ratio_;
    std::uint64_t bound_;
};

using AttrValue = std::variant<std::string, std::int64_t, double, bool>;
using Attributes = std::vector<std::pair<std::string, AttrValue>>;

enum class SpanStatus { Unset, Ok, Error };

struct SpanData {
    std::string Name;
    SpanContext Context;
    SpanContext Parent;  // invalid for a root span
    std::chrono::system_clock::time_point Start;
    std::chrono::system_clock::time_point End;
    Attributes Attrs;
    SpanStatus Status = SpanStatus::Unset;
    std::string StatusText;
};

// SpanProcessor receives every sampled span when it ends (an exporter's batcher).
class SpanProcessor {
public:
    virtual ~SpanProcessor() = default;
    virtual void OnEnd(const SpanData& span) = 0;
    virtual void Shutdown() {}
};

class TracerProvider;

// Span is one server span; End hands it to the provider's processors when sampled.
class Span {
public:
    Span() = default;
    Span(std::shared_ptr<TracerProvider> provider, SpanData data);
    Span(Span&&) noexcept = default;
    Span& operator=(Span&&) noexcept = default;
    ~Span();

    const SpanContext& Context() const { return data_.Context; }
    bool Recording() const { return provider_ != nullptr && data_.Context.Sampled(); }
    void SetAttribute(std::string key, AttrValue value);
    void SetStatus(SpanStatus status, std::string text = {});
    void End();

private:
    std::shared_ptr<TracerProvider> provider_;
    SpanData data_;
    bool ended_ = false;
};

using Resource = std::vector<std::pair<std::string, std::string>>;

// MakeResource gives "service.name" and the attributes of OTEL_RESOURCE_ATTRIBUTES and
// OTEL_SERVICE_NAME; a non-empty serviceName wins over a name from the environment.
Resource MakeResource(std::string_view serviceName);

class TracerProvider : public std::enable_shared_from_this<TracerProvider> {
public:
    TracerProvider(Resource resource, Sampler sampler);
    // StartSpan starts a server span under parent (an invalid parent makes a root span).
    Span StartSpan(std::string name, const SpanContext& parent);
    void AddProcessor(std::shared_ptr<SpanProcessor> p);
    // Shutdown hands pending work to the processors and stops them; later spans are dropped.
    void Shutdown();

    const Resource& GetResource() const { return resource_; }
    const Sampler& GetSampler() const { return sampler_; }

private:
    friend class Span;
    void onEnd(const SpanData& span);

    Resource resource_;
    Sampler sampler_;
    std::mutex mu_;
    std::vector<std::shared_ptr<SpanProcessor>> processors_;
    bool shutdown_ = false;
};

// The process-wide provider: none until installed. Install and shutdown run under the
// tracer mutex.
void InstallTracerProvider(std::shared_ptr<TracerProvider> provider);
std::shared_ptr<TracerProvider> CurrentTracerProvider();
// ShutdownTracerProvider shuts the installed provider down and forgets it.
void ShutdownTracerProvider();

// Tracing errors go to one process-wide handler (by default they are dropped).
void SetTracerErrorHandler(std::function<void(std::string_view)> handler);
void ReportTracerError(std::string_view error);

struct AgentOptions {
    std::string Name;      // Telemetry.Name, already defaulted to the service name
    std::string Endpoint;  // exporters attach here when it is set
    double Sampler = 1.0;  // already defaulted: 1.0 with a Telemetry record, 0 without
    bool Disabled = false;
};

// StartAgent installs a provider once for each distinct endpoint; it does nothing when
// Disabled is on. It returns whether it installed one.
bool StartAgent(const AgentOptions& opts);
// ResetAgentForTest forgets the endpoints started and the installed provider.
void ResetAgentForTest();

}  // namespace ardvel::ops
