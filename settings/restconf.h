// RestConf: the server settings, every key of the configuration file. Filled once by the
// loader (settings/config.h) and read-only afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "logging/logconf.h"

namespace ardvel::settings {

struct PrometheusConf {
    std::string Host;
    std::int64_t Port = 0;
    std::string Path;
};

struct TelemetryConf {
    std::string Name;
    std::string Endpoint;
    double Sampler = 0;
    std::string Batcher;
    std::map<std::string, std::string> OtlpHeaders;
    std::string OtlpHttpPath;
    bool OtlpHttpSecure = false;
    bool Disabled = false;
};

struct DevServerConf {
    bool Enabled = false;
    std::string Host;
    std::int64_t Port = 0;
    std::string MetricsPath;
    std::string HealthPath;
    bool EnableMetrics = false;
    bool EnablePprof = false;
    std::string HealthResponse;
};

struct ShutdownConf {
    std::chrono::nanoseconds WrapUpTime{0};
    std::chrono::nanoseconds WaitTime{0};
};

struct ProfileTypeConf {
    bool Logger = false;
    bool CPU = false;
    bool Goroutines = false;
    bool Memory = false;
    bool Mutex = false;
    bool Block = false;
};

struct ProfilingConf {
    std::string Name;
    std::string ServerAddr;
    std::string AuthUser;
    std::string AuthPassword;
    std::chrono::nanoseconds UploadRate{0};
    std::chrono::nanoseconds CheckInterval{0};
    std::chrono::nanoseconds ProfilingDuration{0};
    std::int64_t CpuThreshold = 0;
    ProfileTypeConf ProfileType;
};

struct PrivateKeyConf {
    std::string Fingerprint;
    std::string KeyFile;
};

struct SignatureConf {
    bool Strict = false;
    std::chrono::nanoseconds Expiry{0};
    std::vector<PrivateKeyConf> PrivateKeys;
};

struct MiddlewaresConf {
    bool Trace = false;
    bool Log = false;
    bool Prometheus = false;
    bool MaxConns = false;
    bool Breaker = false;
    bool Shedding = false;
    bool Timeout = false;
    bool Recover = false;
    bool Metrics = false;
    bool MaxBytes = false;
    bool Gunzip = false;
};

// Member defaults are zero values; the loader applies the declared defaults. A record
// that stays absent in the file keeps its zero values (Prometheus, Telemetry, ...);
// Present* flags tell whether an optional record was written.
struct RestConf {
    std::string Name;
    logging::LogConf Log;
    std::string Mode;
    std::string MetricsUrl;
    PrometheusConf Prometheus;
    TelemetryConf Telemetry;
    bool TelemetryPresent = false;  // the tracer's sampling default depends on it
    DevServerConf DevServer;
    ShutdownConf Shutdown;
    ProfilingConf Profiling;
    std::string Host;
    std::int64_t Port = 0;
    std::string CertFile;
    std::string KeyFile;
    bool Verbose = false;
    std::int64_t MaxConns = 0;
    std::int64_t MaxBytes = 0;
    std::int64_t Timeout = 0;  // milliseconds
    std::int64_t CpuThreshold = 0;
    SignatureConf Signature;
    MiddlewaresConf Middlewares;
    std::vector<std::string> TraceIgnorePaths;
};

}  // namespace ardvel::settings
