// WallTime and its RFC 3339 text: an instant with nanosecond precision together with the
// UTC offset it is shown in, formatted and parsed the way stored records carry times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ardvel {

// kZeroTimeSec is the Unix time of the zero time, year 1, January 1, 00:00:00 UTC.
inline constexpr std::int64_t kZeroTimeSec = -62135596800;

// WallTime is an instant (Sec and Nsec since the Unix epoch, 0 <= Nsec < 1e9) and the offset
// east of UTC, in seconds, that its text form uses. The offset takes no part in comparisons.
struct WallTime {
    std::int64_t Sec = kZeroTimeSec;
    std::int32_t Nsec = 0;
    std::int32_t Offset = 0;

    bool IsZero() const { return Sec == kZeroTimeSec && Nsec == 0; }
    // SameInstant compares to the nanosecond and ignores the offset.
    bool SameInstant(const WallTime& o) const { return Sec == o.Sec && Nsec == o.Nsec; }
    bool After(const WallTime& o) const { return Sec > o.Sec || (Sec == o.Sec && Nsec > o.Nsec); }
};

// LocalTime returns the instant with the machine's local offset in force at that instant.
WallTime LocalTime(std::int64_t sec, std::int32_t nsec);

// NowLocal reads the wall clock once and shows it in the local zone.
WallTime NowLocal();

// AppendRFC3339Nano writes "2006-01-02T15:04:05.999999999Z07:00": the fraction only when the
// nanoseconds are not zero, with trailing zeros removed, and "Z" for a zero offset. It fails
// for a year outside 0 to 9999 in the shown zone.
Result<void> AppendRFC3339Nano(std::string& out, const WallTime& t);

// ParseRFC3339 reads a date-time: "T" between date and time, an optional fraction of a
// second, then "Z" or a numeric offset "+hh:mm" / "-hh:mm".
Result<WallTime> ParseRFC3339(std::string_view text);

}  // namespace ardvel
