/*
 * Converts between nanosecond Durations and their text form. FormatDuration picks ns, the micro
 * unit or ms below one second, and hours, minutes and seconds from one second up. It builds the
 * string right to left with the two prepend helpers. ParseDuration reads number-unit pairs,
 * converts each to nanoseconds through kUnits and sums them as an unsigned magnitude capped at
 * 2^63. That cap lets the lowest int64 value fit until the sign is applied.
 */
#include "base/duration.h"

#include <cstdint>

#include "base/format.h"

namespace ardvel {
namespace {

// appendFraction writes v / 10^prec's fractional digits (trailing zeros dropped, no point
// when the fraction is zero) in front of out, and returns v / 10^prec.
std::uint64_t prependFraction(std::string& out, std::uint64_t v, int prec) {
    std::string digits;
    bool print = false;
    // Peels prec digits from the low end, keeping zeros only once a nonzero digit has been seen;
    // 1500 with prec 3 writes ".5" and returns 1.
    for (int i = 0; i < prec; i++) {
        int digit = static_cast<int>(v % 10);
        print = print || digit != 0;
        if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
        v /= 10;
    }
    if (print) out.insert(0, "." + digits);
    return v;
}

void prependInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

struct Unit {
    std::string_view Name;
    std::uint64_t Nanos;
};
constexpr Unit kUnits[] = {
    {"ns", 1},           {"us", 1000},      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},                                          // U+03BC Greek small letter mu
    {"ms", 1000000},     {"s", 1000000000}, {"m", 60ULL * 1000000000}, {"h", 3600ULL * 1000000000},
};

Unexpected invalid(std::string_view orig) { return MakeError("time: invalid duration " + Quote(orig)); }

}  // namespace

std::string FormatDuration(Duration d) {
    std::int64_t n = d.count();
    if (n == 0) return "0s";
    bool neg = n < 0;
    // Negating in unsigned arithmetic keeps the lowest int64 value well defined: its magnitude
    // 2^63 fits in uint64.
    std::uint64_t u = neg ? (~static_cast<std::uint64_t>(n) + 1) : static_cast<std::uint64_t>(n);
    std::string out;
    if (u < 1000000000ULL) {
        int prec;
        out = "s";
        if (u < 1000ULL) {
            prec = 0;
            out.insert(0, "n");
        } else if (u < 1000000ULL) {
            prec = 3;
            // The micro prefix uses the same bytes as the micro-sign entry in kUnits, so
            // ParseDuration reads the output back.
            out.insert(0, "\xC2\xB5");
        } else {
            prec = 6;
            out.insert(0, "m");
        }
        // E.g. 250000000 with prec 6: all six dropped digits are zero, so no point is written and
        // 250 is returned, giving "250ms".
        u = prependFraction(out, u, prec);
        prependInt(out, u);
    } else {
        out = "s";
        u = prependFraction(out, u, 9);
        // The nine fraction digits are nanoseconds; the whole seconds left are split into hours,
        // minutes and seconds. Lower units are written even when zero once a higher one exists, so
        // 90 minutes gives "1h30m0s".
        prependInt(out, u % 60);
        u /= 60;
        if (u > 0) {
            out.insert(0, "m");
            prependInt(out, u % 60);
            u /= 60;
            if (u > 0) {
                out.insert(0, "h");
                prependInt(out, u);
            }
        }
    }
    if (neg) out.insert(0, "-");
    return out;
}

Result<Duration> ParseDuration(std::string_view orig) {
    std::string_view s = orig;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // A bare "0", signed or not, is the only number accepted without a unit.
    if (s == "0") return Duration{0};
    if (s.empty()) return invalid(orig);
    std::uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid(orig);
        // Integer part.
        std::uint64_t v = 0;
        std::size_t i = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
            // Checked before multiplying so v*10 cannot wrap; v may still reach exactly 2^63,
            // which only a negative total can keep.
            if (v > (kMaxMagnitude - 1) / 10) return invalid(orig);
            v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
            if (v > kMaxMagnitude) return invalid(orig);
        }
        bool pre = i > 0;
        s.remove_prefix(i);
        // Fraction part: digits beyond what fits are consumed and ignored.
        std::uint64_t f = 0;
        double scale = 1;
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            std::size_t j = 0;
            bool overflow = false;
            for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; j++) {
                // Once the fraction no longer fits, later digits are still consumed but leave f
                // and scale unchanged.
                if (overflow) continue;
                if (f > (kMaxMagnitude - 1) / 10) {
                    overflow = true;
                    continue;
                }
                std::uint64_t next = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
                if (next > kMaxMagnitude) {
                    overflow = true;
                    continue;
                }
                f = next;
                // scale stays 10 to the power of the kept digit count, so f/scale is the fraction:
                // ".5" gives f 5 and scale 10.
                scale *= 10;
            }
            post = j > 0;
            s.remove_prefix(j);
        }
        if (!pre && !post) return invalid(orig);
        std::size_t u = 0;
        while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) u++;
        // No unit bytes means the number ran into the end, a digit or a dot, as in "10" or
        // "1.5.5s".
        if (u == 0) return MakeError("time: missing unit in duration " + Quote(orig));
        std::string_view unitName = s.substr(0, u);
        s.remove_prefix(u);
        const Unit* unit = nullptr;
        for (const auto& candidate : kUnits)
            if (candidate.Name == unitName) unit = &candidate;
        if (unit == nullptr)
            return MakeError("time: unknown unit " + Quote(unitName) + " in duration " + Quote(orig));
        if (v > kMaxMagnitude / unit->Nanos) return invalid(orig);
        v *= unit->Nanos;
        if (f > 0) {
            // The fraction goes through double and is truncated: ".5s" adds 5 * (1e9 / 10) =
            // 500000000 ns, and anything below a nanosecond is lost.
            v += static_cast<std::uint64_t>(static_cast<double>(f) *
                                            (static_cast<double>(unit->Nanos) / scale));
            if (v > kMaxMagnitude) return invalid(orig);
        }
        total += v;
        if (total > kMaxMagnitude) return invalid(orig);
    }
    // A negative sum may be exactly 2^63, which the two's-complement negation turns into the
    // lowest int64 value; a positive sum must stay below it.
    if (neg) return Duration{static_cast<std::int64_t>(~total + 1)};
    if (total > kMaxMagnitude - 1) return invalid(orig);
    return Duration{static_cast<std::int64_t>(total)};
}

}  // namespace ardvel
