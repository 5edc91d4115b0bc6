// TimeFormat: the local-time forms of record timestamps and of size-rotated backup names.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ardvel::logging {

using TimePoint = std::chrono::system_clock::time_point;

// TimeFormat writes a point in time in the local time zone after a pattern in strftime
// notation with two additions (see logconf.h): %L, three digits of milliseconds, and %K, the
// zone as Z for UTC or as +hh:mm / -hh:mm. The text of one second is computed once per thread
// and reused, so writing a timestamp costs a copy and three digits in the common case.
class TimeFormat {
public:
    explicit TimeFormat(std::string_view pattern);

    void Append(std::string& out, TimePoint t) const;
    std::string Format(TimePoint t) const {
        std::string s;
        Append(s, t);
        return s;
    }
    const std::string& Pattern() const { return pattern_; }

private:
    struct Piece {
        enum Kind { Strftime, Millis, Zone } What;
        std::string Text;  // the strftime pattern of a Strftime piece
    };
    // formatSecond writes the text of one whole second, with "000" where milliseconds go,
    // and records those places.
    void formatSecond(std::int64_t sec, std::string& out, std::vector<std::size_t>& millisAt) const;

    std::string pattern_;
    std::vector<Piece> pieces_;
    std::uint64_t id_;  // tells apart the per-thread caches of different formats
};

// The built-in forms: 2026-12-16T10:58:33.123+01:00 and 2026-12-16T10:58:33+01:00.
inline constexpr std::string_view kDefaultTimeFormat = "%Y-%m-%dT%H:%M:%S.%L%K";
inline constexpr std::string_view kDefaultFileTimeFormat = "%Y-%m-%dT%H:%M:%S%K";

// LocalDate writes the local date as year-month-day, e.g. 2026-12-16.
std::string LocalDate(TimePoint t);

// LocalStamp writes the local date and time as 2026/12/16 10:58:33, the prefix of the
// entries that the logger writes straight to standard error.
std::string LocalStamp(TimePoint t);

}  // namespace ardvel::logging

namespace ardvel::logging {

// Now reads the logger's clock: the system clock, unless a test installed another
// (logging/testhooks.h).
TimePoint Now() noexcept;

}  // namespace ardvel::logging
