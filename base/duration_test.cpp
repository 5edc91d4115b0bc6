/*
 * Tests the duration text form from both sides. It checks exact strings from FormatDuration,
 * values from ParseDuration for accepted inputs and the exact message for each rejected input. A
 * round trip through both functions covers values up to the int64 extremes. The tables sit at the
 * points where the code switches units or overflows.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace ardvel {
namespace {

using namespace std::chrono_literals;

TEST(FormatDurationTest, ShortestExactText) {
    struct Case {
        Duration In;
        std::string Want;
    };
    // Below a second a single unit with a trimmed fraction is used; from a second up, every lower
    // unit appears once a higher one does, as in "2m0s" and "100h0m0.000000001s".
    const Case cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {999ns, "999ns"},
        {1500ns, "1.5\xC2\xB5s"},
        {1us, "1\xC2\xB5s"},
        {250ms, "250ms"},
        {1001ms, "1.001s"},
        {5500ms, "5.5s"},
        {1s, "1s"},
        {59s, "59s"},
        {2min, "2m0s"},
        {90s, "1m30s"},
        {90min, "1h30m0s"},
        {100h + 1ns, "100h0m0.000000001s"},
        {-1ns, "-1ns"},
        {-5500ms, "-5.5s"},
        {-90min, "-1h30m0s"},
        {Duration{std::numeric_limits<std::int64_t>::max()}, "2562047h47m16.854775807s"},
        {Duration{std::numeric_limits<std::int64_t>::min()}, "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.In), c.Want) << c.In.count();
}

TEST(ParseDurationTest, ValidForms) {
    struct Case {
        std::string In;
        Duration Want;
    };
    // Accepted forms include a lone signed zero and fractions with no integer or no fraction
    // digits. They also include both micro spellings and the exact int64 extremes. The minimum
    // needs its minus sign, since its magnitude is one more than the maximum.
    const Case cases[] = {
        {"0", 0ns},
        {"-0", 0ns},
        {"0s", 0ns},
        {"5.5s", 5500ms},
        {"2m", 2min},
        {"1h30m", 90min},
        {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
        {"1.5\xC2\xB5s", 1500ns},  // micro sign
        {"1.5\xCE\xBCs", 1500ns},  // Greek mu
        {"10us", 10us},
        {"+3s", 3s},
        {"-1.5h", -90min},
        {".5s", 500ms},
        {"1.s", 1s},
        {"1.0000000001s", 1s},  // below a nanosecond is dropped
        {"0.3333333333333333333h", 20min},
        {"9223372036854775807ns", Duration{std::numeric_limits<std::int64_t>::max()}},
        {"-9223372036854775808ns", Duration{std::numeric_limits<std::int64_t>::min()}},
        {"2562047h47m16.854775807s", Duration{std::numeric_limits<std::int64_t>::max()}},
    };
    for (const auto& c : cases) {
        auto got = ParseDuration(c.In);
        // ASSERT ends the test on a failed parse, so got-> is never read from an error result.
        ASSERT_TRUE(got) << c.In << ": " << got.error();
        EXPECT_EQ(got->count(), c.Want.count()) << c.In;
    }
}

TEST(ParseDurationTest, ErrorFamilies) {
    struct Case {
        std::string In, Want;
    };
    // "9223372036854775808ns" is one past the int64 maximum and is rejected only for lacking a
    // minus sign. "2562048h" fails at the unit multiply, and "99999999999999999999s" fails while
    // reading digits. "1s-2s" shows that a sign in mid-text becomes part of the unit.
    const Case cases[] = {
        {"", R"(time: invalid duration "")"},
        {"-", R"(time: invalid duration "-")"},
        {".", R"(time: invalid duration ".")"},
        {"s", R"(time: invalid duration "s")"},
        {"x1s", R"(time: invalid duration "x1s")"},
        {"1s.s", R"(time: invalid duration "1s.s")"},
        {"1s-2s", R"(time: unknown unit "s-" in duration "1s-2s")"},
        {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
        {"2562048h", R"(time: invalid duration "2562048h")"},
        {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
        {"10", R"(time: missing unit in duration "10")"},
        {"1s5", R"(time: missing unit in duration "1s5")"},
        {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
        {"10d", R"(time: unknown unit "d" in duration "10d")"},
        {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
        {"1S", R"(time: unknown unit "S" in duration "1S")"},
        {"3\xC2\xB5", R"(time: unknown unit "µ" in duration "3µ")"},
        {"1\nh", R"(time: unknown unit "\nh" in duration "1\nh")"},
    };
    for (const auto& c : cases) {
        auto got = ParseDuration(c.In);
        // The streamed count is only evaluated when the parse unexpectedly succeeded, so it is
        // never read from an error.
        ASSERT_FALSE(got) << c.In << " gave " << got->count();
        EXPECT_EQ(got.error(), c.Want);
    }
}

// Every formatted value, including both extremes and a mixed-unit negative (-2h0m0.000000001s),
// must parse back to the same count. This holds because FormatDuration writes only units
// ParseDuration knows and every nanosecond digit needed.
TEST(DurationTest, FormatReadsBack) {
    for (std::int64_t n :
         {std::int64_t{1}, std::int64_t{1500}, std::int64_t{5500000000}, std::int64_t{-7200000000001},
          std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        auto back = ParseDuration(FormatDuration(Duration{n}));
        ASSERT_TRUE(back) << n << ": " << back.error();
        EXPECT_EQ(back->count(), n);
    }
}

}  // namespace
}  // namespace ardvel
