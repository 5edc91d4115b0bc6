// The keys of the configuration file: one table per record, in declaration order (the order in
// which settings are filled and failures found). Defaults are JSON literals, converted as if
// they had been written in the file. Adding a key is one line here plus the member.
#include "settings/fieldtable.h"
#include "settings/restconf.h"

namespace ardvel::settings {

using logging::FieldKeys;
using logging::LogConf;

// Reached only through LogConf's optional "FieldKeys" key: without that key these defaults never
// apply and the keys stay empty, while a written object such as {"LevelKey":"lvl"} fills every
// other key from its default.
template <>
const RecordTable& RecordOf<FieldKeys>() {
    // A function-local static is built on the first call, once even under concurrent calls, and
    // lives for the process, as the Field views and the Nested pointers to RecordOf require.
    static const RecordTable table{{
        F<&FieldKeys::CallerKey>("CallerKey").Default(R"("caller")"),
        F<&FieldKeys::ContentKey>("ContentKey").Default(R"("content")"),
        F<&FieldKeys::DurationKey>("DurationKey").Default(R"("duration")"),
        F<&FieldKeys::LevelKey>("LevelKey").Default(R"("level")"),
        F<&FieldKeys::SpanKey>("SpanKey").Default(R"("span")"),
        F<&FieldKeys::TimestampKey>("TimestampKey").Default(R"("@timestamp")"),
        F<&FieldKeys::TraceKey>("TraceKey").Default(R"("trace")"),
        F<&FieldKeys::TruncatedKey>("TruncatedKey").Default(R"("truncated")"),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<LogConf>() {
    // A default outside its Options list would fail every fill that omits the key; option words
    // match exactly, so "File" is refused.
    static const RecordTable table{{
        F<&LogConf::ServiceName>("ServiceName").Optional(),
        F<&LogConf::Mode>("Mode").Default(R"("console")").Options({"console", "file", "volume"}),
        F<&LogConf::Encoding>("Encoding").Default(R"("json")").Options({"json", "plain"}),
        F<&LogConf::TimeFormat>("TimeFormat").Optional(),
        F<&LogConf::Path>("Path").Default(R"("logs")"),
        F<&LogConf::Level>("Level").Default(R"("info")").Options({"debug", "info", "error", "severe"}),
        F<&LogConf::MaxContentLength>("MaxContentLength").Optional(),
        F<&LogConf::Compress>("Compress").Optional(),
        F<&LogConf::Stat>("Stat").Default("true"),
        F<&LogConf::KeepDays>("KeepDays").Optional(),
        F<&LogConf::StackCooldownMillis>("StackCooldownMillis").Default("100"),
        F<&LogConf::MaxBackups>("MaxBackups").Default("0"),
        F<&LogConf::MaxSize>("MaxSize").Default("0"),
        F<&LogConf::Rotation>("Rotation").Default(R"("daily")").Options({"daily", "size"}),
        F<&LogConf::FileTimeFormat>("FileTimeFormat").Optional(),
        F<&LogConf::Keys>("FieldKeys").Optional(),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<PrometheusConf>() {
    // Prometheus is optional in RestConf, so when it is absent the record is skipped and Port
    // stays 0, not 9101; a written {} gives Port 9101 and Path "/metrics".
    static const RecordTable table{{
        F<&PrometheusConf::Host>("Host").Optional(),
        F<&PrometheusConf::Port>("Port").Default("9101"),
        F<&PrometheusConf::Path>("Path").Default(R"("/metrics")"),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<TelemetryConf>() {
    // Sampler's default "1.0" goes through parseReal and fills 1; OtlpHeaders takes an object or a
    // text holding one, with values kept as texts.
    static const RecordTable table{{
        F<&TelemetryConf::Name>("Name").Optional(),
        F<&TelemetryConf::Endpoint>("Endpoint").Optional(),
        F<&TelemetryConf::Sampler>("Sampler").Default("1.0"),
        F<&TelemetryConf::Batcher>("Batcher")
            .Default(R"("jaeger")")
            .Options({"jaeger", "zipkin", "otlpgrpc", "otlphttp", "file"}),
        F<&TelemetryConf::OtlpHeaders>("OtlpHeaders").Optional(),
        F<&TelemetryConf::OtlpHttpPath>("OtlpHttpPath").Optional(),
        F<&TelemetryConf::OtlpHttpSecure>("OtlpHttpSecure").Optional(),
        F<&TelemetryConf::Disabled>("Disabled").Optional(),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<DevServerConf>() {
    // DevServer is optional in RestConf, so an absent DevServer leaves Enabled false and Port 0
    // despite these defaults.
    static const RecordTable table{{
        F<&DevServerConf::Enabled>("Enabled").Default("true"),
        F<&DevServerConf::Host>("Host").Optional(),
        F<&DevServerConf::Port>("Port").Default("6060"),
        F<&DevServerConf::MetricsPath>("MetricsPath").Default(R"("/metrics")"),
        F<&DevServerConf::HealthPath>("HealthPath").Default(R"("/healthz")"),
        F<&DevServerConf::EnableMetrics>("EnableMetrics").Default("true"),
        F<&DevServerConf::EnablePprof>("EnablePprof").Default("true"),
        F<&DevServerConf::HealthResponse>("HealthResponse").Default(R"("OK")"),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<ShutdownConf>() {
    // These fields take only duration texts for ParseDuration, so a number such as 5 is refused;
    // an absent Shutdown leaves both zero.
    static const RecordTable table{{
        F<&ShutdownConf::WrapUpTime>("WrapUpTime").Default(R"("1s")"),
        F<&ShutdownConf::WaitTime>("WaitTime").Default(R"("5.5s")"),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<ProfileTypeConf>() {
    // ProfileType is a required record inside Profiling, so a Profiling object without it still
    // gets these defaults: CPU, Goroutines and Memory on, the rest off.
    static const RecordTable table{{
        F<&ProfileTypeConf::Logger>("Logger").Default("false"),
        F<&ProfileTypeConf::CPU>("CPU").Default("true"),
        F<&ProfileTypeConf::Goroutines>("Goroutines").Default("true"),
        F<&ProfileTypeConf::Memory>("Memory").Default("true"),
        F<&ProfileTypeConf::Mutex>("Mutex").Default("false"),
        F<&ProfileTypeConf::Block>("Block").Default("false"),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<ProfilingConf>() {
    // {"Name":"api","Profiling":{"ServerAddr":"h"}} gives Profiling.Name "api". ServerAddr has
    // neither default nor Optional, so leaving it out fails with field "Profiling.ServerAddr" not
    // set. CpuThreshold must lie in 0 to 999.
    static const RecordTable table{{
        F<&ProfilingConf::Name>("Name").Inherit(),
        F<&ProfilingConf::ServerAddr>("ServerAddr"),
        F<&ProfilingConf::AuthUser>("AuthUser").Optional(),
        F<&ProfilingConf::AuthPassword>("AuthPassword").Optional(),
        F<&ProfilingConf::UploadRate>("UploadRate").Default(R"("15s")"),
        F<&ProfilingConf::CheckInterval>("CheckInterval").Default(R"("10s")"),
        F<&ProfilingConf::ProfilingDuration>("ProfilingDuration").Default(R"("2m")"),
        F<&ProfilingConf::CpuThreshold>("CpuThreshold").Default("700").Range(0, 1000),
        F<&ProfilingConf::ProfileType>("ProfileType"),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<PrivateKeyConf>() {
    // Both keys are required in every list element; a missing KeyFile in the first element fails
    // at "Signature.PrivateKeys[0].KeyFile".
    static const RecordTable table{{
        F<&PrivateKeyConf::Fingerprint>("Fingerprint"),
        F<&PrivateKeyConf::KeyFile>("KeyFile"),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<SignatureConf>() {
    // PrivateKeys is a required record list: a Signature object without it fails as a type
    // mismatch, though an absent Signature is skipped entirely.
    static const RecordTable table{{
        F<&SignatureConf::Strict>("Strict").Default("false"),
        F<&SignatureConf::Expiry>("Expiry").Default(R"("1h")"),
        F<&SignatureConf::PrivateKeys>("PrivateKeys"),
    }};
    return table;
}

template <>
const RecordTable& RecordOf<MiddlewaresConf>() {
    // Middlewares is required in RestConf, so when it is absent an empty object fills all of these
    // with true; writing one as false leaves the others true.
    static const RecordTable table{{
        F<&MiddlewaresConf::Trace>("Trace").Default("true"),
        F<&MiddlewaresConf::Log>("Log").Default("true"),
        F<&MiddlewaresConf::Prometheus>("Prometheus").Default("true"),
        F<&MiddlewaresConf::MaxConns>("MaxConns").Default("true"),
        F<&MiddlewaresConf::Breaker>("Breaker").Default("true"),
        F<&MiddlewaresConf::Shedding>("Shedding").Default("true"),
        F<&MiddlewaresConf::Timeout>("Timeout").Default("true"),
        F<&MiddlewaresConf::Recover>("Recover").Default("true"),
        F<&MiddlewaresConf::Metrics>("Metrics").Default("true"),
        F<&MiddlewaresConf::MaxBytes>("MaxBytes").Default("true"),
        F<&MiddlewaresConf::Gunzip>("Gunzip").Default("true"),
    }};
    return table;
}

// FillRecord starts here with an empty path, so errors name bare keys such as "Port", and this
// object stays on the scope for Profiling's inherited Name.
template <>
const RecordTable& RecordOf<RestConf>() {
    // Name and Port have no default and are not optional, so leaving either out fails as not set
    // and null fails as nil. TelemetryPresent becomes true only when a non-null Telemetry object
    // fills without error. Optional records keep zero values when absent, while Log and
    // Middlewares get their defaults.
    static const RecordTable table{{
        // The service-wide settings.
        F<&RestConf::Name>("Name"),
        F<&RestConf::Log>("Log"),
        F<&RestConf::Mode>("Mode").Default(R"("pro")").Options({"dev", "test", "rt", "pre", "pro"}),
        F<&RestConf::MetricsUrl>("MetricsUrl").Optional(),
        F<&RestConf::Prometheus>("Prometheus").Optional(),
        F<&RestConf::Telemetry>("Telemetry").Optional().Present<&RestConf::TelemetryPresent>(),
        F<&RestConf::DevServer>("DevServer").Optional(),
        F<&RestConf::Shutdown>("Shutdown").Optional(),
        F<&RestConf::Profiling>("Profiling").Optional(),
        // The HTTP server settings.
        F<&RestConf::Host>("Host").Default(R"("0.0.0.0")"),
        F<&RestConf::Port>("Port"),
        F<&RestConf::CertFile>("CertFile").Optional(),
        F<&RestConf::KeyFile>("KeyFile").Optional(),
        F<&RestConf::Verbose>("Verbose").Optional(),
        F<&RestConf::MaxConns>("MaxConns").Default("10000"),
        F<&RestConf::MaxBytes>("MaxBytes").Default("1048576"),
        F<&RestConf::Timeout>("Timeout").Default("3000"),
        F<&RestConf::CpuThreshold>("CpuThreshold").Default("900").Range(0, 1000),
        F<&RestConf::Signature>("Signature").Optional(),
        F<&RestConf::Middlewares>("Middlewares"),
        F<&RestConf::TraceIgnorePaths>("TraceIgnorePaths").Optional(),
    }};
    return table;
}

}  // namespace ardvel::settings
