// The process-wide metrics registry in the Prometheus data model: counter and histogram
// vectors with labels, the process collector, the text exposition format 0.0.4, and the
// metrics switch that gates the request metrics.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ardvel::ops {

// Collector is one metric family (or several, for the process collector) in the registry.
class Collector {
public:
    virtual ~Collector() = default;
    // Names lists the family names the collector writes; the registry refuses duplicates.
    virtual std::vector<std::string> Names() const = 0;
    // Write appends the families in the text exposition format.
    virtual void Write(std::string& out) const = 0;
};

struct VecOpts {
    std::string Namespace;
    std::string Subsystem;
    std::string Name;
    std::string Help;
    std::vector<std::string> Labels;
};

// FullName joins the non-empty parts with underscores.
std::string FullName(const VecOpts& opts);

class CounterVec final : public Collector {
public:
    explicit CounterVec(VecOpts opts);
    // Inc adds one to the series of these label values (one value per label, in order).
    void Inc(const std::vector<std::string>& labelValues) { Add(labelValues, 1); }
    void Add(const std::vector<std::string>& labelValues, double v);
    double Value(const std::vector<std::string>& labelValues) const;

    std::vector<std::string> Names() const override { return {name_}; }
    void Write(std::string& out) const override;

private:
    struct Series {
        std::atomic<double> Value{0};
    };
    VecOpts opts_;
    std::string name_;
    mutable std::shared_mutex mu_;
    std::map<std::vector<std::string>, std::unique_ptr<Series>> series_;
};

class HistogramVec final : public Collector {
public:
    HistogramVec(VecOpts opts, std::vector<double> buckets);
    void Observe(const std::vector<std::string>& labelValues, double v);
    // Count is the number of observations of the series (0 when absent).
    std::uint64_t Count(const std::vector<std::string>& labelValues) const;

    std::vector<std::string> Names() const override { return {name_}; }
    void Write(std::string& out) const override;

private:
    struct Series {
        explicit Series(std::size_t n) : Buckets(n) {}
        std::vector<std::atomic<std::uint64_t>> Buckets;  // not cumulative
        std::atomic<std::uint64_t> Count{0};
        std::atomic<double> Sum{0};
    };
    VecOpts opts_;
    std::string name_;
    std::vector<double> bounds_;
    mutable std::shared_mutex mu_;
    std::map<std::vector<std::string>, std::unique_ptr<Series>> series_;
};

// ProcessCollector writes the standard process figures read from /proc.
class ProcessCollector final : public Collector {
public:
    std::vector<std::string> Names() const override;
    void Write(std::string& out) const override;
};

class Registry {
public:
    // Register adds a collector; it fails when one of its names is already registered.
    Result<void> Register(std::shared_ptr<Collector> c);
    // Unregister removes the collector; false when it was not registered.
    bool Unregister(const Collector* c);
    // Exposition writes every family, sorted by name, in the text format 0.0.4.
    std::string Exposition() const;

private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Collector>> collectors_;
};

// DefaultRegistry is the process-wide registry; it holds the process collector from its
// first use.
Registry& DefaultRegistry();
// Exposition is the default registry's text exposition.
std::string Exposition();
inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// The metrics switch is off at process start; only EnableMetrics turns it on, for good.
bool MetricsEnabled() noexcept;
void EnableMetrics() noexcept;

// FormatValue writes a sample value the way the exposition format expects ("+Inf", "0.5").
std::string FormatValue(double v);

}  // namespace ardvel::ops
