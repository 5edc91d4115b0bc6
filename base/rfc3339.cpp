/*
 * Converts WallTime values to and from RFC 3339 text with integer calendar arithmetic only;
 * LocalTime and NowLocal are the only parts that read the system clock or zone. Formatting adds
 * the offset to the instant, splits the result into whole days and seconds of the day with floor
 * division, and turns the day count into a civil date. Parsing checks each field at its fixed
 * position, then goes the other way: civil date to days, plus the time of day, minus the offset.
 */
#include "base/rfc3339.h"

#include <time.h>

#include <array>

#include "base/format.h"

namespace ardvel {
namespace {

// No leap seconds are counted, so every day has exactly this many seconds and a parsed second of
// 60 is refused.
constexpr std::int64_t kSecPerDay = 86400;

// daysFromCivil and civilFromDays convert between a proleptic Gregorian date and days since
// 1970-01-01 for any year, after H. Hinnant's public-domain algorithms.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Treats January and February as the end of the previous year, so the leap day is the last day
    // of the shifted year and the day-of-year formula needs no leap case; 2000-02-29 is computed
    // in shifted year 1999.
    y -= m <= 2;
    // Rounds the era down for negative years, where plain division would round toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t Year;
    unsigned Month;
    unsigned Day;
};

Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March-based year: January and February belong to the next calendar year.
    return {y + (m <= 2), m, d};
}

// Rounds toward negative infinity. For floorDiv(-1, 86400), q is 0, the remainder is nonzero and
// the signs differ, so the result is -1, the day before the epoch.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

bool isLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned daysIn(unsigned month, std::int64_t year) {
    static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeap(year)) return 29;
    return kDays[month - 1];
}

// Writes v as exactly width digits, zero-padded, lowest digit first, then copies them back in
// reverse. Digits above width are dropped, and v is expected to be non-negative; 7 with width 2
// gives "07".
void appendDigits(std::string& out, std::int64_t v, int width) {
    char buf[24];
    int n = 0;
    for (int i = 0; i < width; i++) {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    while (n > 0) out += buf[--n];
}

// digits reads exactly n decimal digits at s[i]; -1 when any is missing.
int digits(std::string_view s, std::size_t i, std::size_t n) {
    if (i + n > s.size()) return -1;
    int v = 0;
    for (std::size_t k = i; k < i + n; k++) {
        if (s[k] < '0' || s[k] > '9') return -1;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

Unexpected parseError(std::string_view text, std::string_view why) {
    return MakeError(Format("parsing time %q as RFC 3339: %s", text, why));
}

}  // namespace

// Offset stays 0 when localtime_r fails; tm_gmtoff counts seconds east of UTC, the same sign as
// WallTime::Offset.
WallTime LocalTime(std::int64_t sec, std::int32_t nsec) {
    WallTime t{sec, nsec, 0};
    time_t tt = static_cast<time_t>(sec);
    struct tm tmv {};
    if (localtime_r(&tt, &tmv) != nullptr) t.Offset = static_cast<std::int32_t>(tmv.tm_gmtoff);
    return t;
}

WallTime NowLocal() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return LocalTime(ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec));
}

Result<void> AppendRFC3339Nano(std::string& out, const WallTime& t) {
    const std::int64_t local = t.Sec + t.Offset;
    // With Sec -1 and offset 0, days is -1 and secOfDay is 86399, which prints as
    // 1969-12-31T23:59:59.
    const std::int64_t days = floorDiv(local, kSecPerDay);
    const std::int64_t secOfDay = local - days * kSecPerDay;
    const Civil c = civilFromDays(days);
    // The check comes before any write, so a failure leaves out unchanged; four digits cannot hold
    // other years.
    if (c.Year < 0 || c.Year > 9999) return MakeError("year outside of range [0,9999]");
    appendDigits(out, c.Year, 4);
    out += '-';
    appendDigits(out, c.Month, 2);
    out += '-';
    appendDigits(out, c.Day, 2);
    out += 'T';
    appendDigits(out, secOfDay / 3600, 2);
    out += ':';
    appendDigits(out, secOfDay / 60 % 60, 2);
    out += ':';
    appendDigits(out, secOfDay % 60, 2);
    // Nsec 500000000 is written as "500000000" and trimmed to "5"; a nonzero value always keeps at
    // least one digit, so the trimming loop stops.
    if (t.Nsec != 0) {
        std::string frac;
        appendDigits(frac, t.Nsec, 9);
        while (frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    if (t.Offset == 0) {
        out += 'Z';
    } else {
        std::int32_t off = t.Offset;
        out += off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        // Seconds below a minute are dropped: -19800 gives '-', then 330 minutes, then "05:30".
        off /= 60;  // offsets are shown to the minute
        appendDigits(out, off / 60, 2);
        out += ':';
        appendDigits(out, off % 60, 2);
    }
    return Ok();
}

Result<WallTime> ParseRFC3339(std::string_view s) {
    // Twenty characters is the shortest valid form, "YYYY-MM-DDThh:mm:ssZ", and it guarantees that
    // s[19] exists for the fraction or zone check; the 'T' must be uppercase.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return parseError(s, "bad layout");
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return parseError(s, "bad digits");
    if (month < 1 || month > 12) return parseError(s, "month out of range");
    // The limit depends on the year: 2025-02-29 is refused, while 2000-02-29 is accepted.
    if (day < 1 || static_cast<unsigned>(day) > daysIn(static_cast<unsigned>(month), year))
        return parseError(s, "day out of range");
    if (hour > 23) return parseError(s, "hour out of range");
    if (minute > 59) return parseError(s, "minute out of range");
    if (second > 59) return parseError(s, "second out of range");

    std::size_t i = 19;
    std::int32_t nsec = 0;
    if (s[i] == '.') {
        std::size_t j = i + 1;
        // Each digit weighs a tenth of the one before it, starting at 1e8 ns: ".12" gives
        // 100000000 + 20000000. From the tenth digit on the scale is 0, so extra digits are
        // accepted but add nothing.
        int scale = 100000000;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            nsec += (s[j] - '0') * scale;
            scale /= 10;
            j++;
        }
        if (j == i + 1) return parseError(s, "missing fraction digits");
        i = j;
    }
    std::int32_t offset = 0;
    // The rest of the text must be exactly the zone; any trailing characters end in "bad zone".
    std::string_view zone = s.substr(i);
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const int oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59) return parseError(s, "bad zone offset");
        // "-05:30" gives -19800 seconds east of UTC.
        offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return parseError(s, "bad zone");
    }
    const std::int64_t local =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecPerDay +
        hour * 3600 + minute * 60 + second;
    // Subtracting the offset turns the local reading into UTC: 06:30 at -05:30 becomes 12:00 UTC.
    // The offset is kept so that formatting gives back the same text.
    return WallTime{local - offset, nsec, offset};
}

}  // namespace ardvel
