// LogConf: the settings of the log output, filled from the configuration's Log record.
#pragma once

#include <cstdint>
#include <string>

namespace ardvel::logging {

struct FieldKeys {
    std::string CallerKey;  // each empty text means the built-in key
    std::string ContentKey;
    std::string DurationKey;
    std::string LevelKey;
    std::string SpanKey;
    std::string TimestampKey;
    std::string TraceKey;
    std::string TruncatedKey;
};

struct LogConf {
    std::string ServiceName;
    std::string Mode;      // "console", "file", "volume"
    std::string Encoding;  // "json", "plain"
    // TimeFormat and FileTimeFormat are strftime patterns in the local time zone with two
    // additions: %L writes three digits of milliseconds and %K the zone as "Z" for UTC or as
    // +hh:mm / -hh:mm. Empty means the built-in forms "%Y-%m-%dT%H:%M:%S.%L%K" (record
    // timestamps, e.g. 2026-12-16T10:58:33.123+01:00) and "%Y-%m-%dT%H:%M:%S%K" (names of
    // size-rotated backups).
    std::string TimeFormat;
    std::string Path;
    std::string Level;  // "debug", "info", "error", "severe"
    std::uint32_t MaxContentLength = 0;
    bool Compress = false;
    bool Stat = false;
    std::int64_t KeepDays = 0;
    std::int64_t StackCooldownMillis = 0;
    std::int64_t MaxBackups = 0;
    std::int64_t MaxSize = 0;
    std::string Rotation;  // "daily", "size"
    std::string FileTimeFormat;
    FieldKeys Keys;  // the FieldKeys record; all empty when absent
};

}  // namespace ardvel::logging
