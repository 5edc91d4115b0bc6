/*
 * Checks that formatting and parsing undo each other across a table of instants, including year 0,
 * year 9999, the epoch and both offset signs. It also checks that years outside four digits and
 * malformed texts are refused, and that LocalTime uses the offset in force at the given instant.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace ardvel {
namespace {

struct FormatCase {
    WallTime Time;
    std::string Text;
};

TEST(RFC3339, FormatsAndParsesBack) {
    const FormatCase cases[] = {
        {{0, 0, 0}, "1970-01-01T00:00:00Z"},
        {{1765800000, 500000000, 0}, "2025-12-15T12:00:00.5Z"},
        {{1765800000, 1, 3600}, "2025-12-15T13:00:00.000000001+01:00"},
        {{1765800000, 120000000, -(5 * 3600 + 30 * 60)}, "2025-12-15T06:30:00.12-05:30"},
        {{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
        {{kZeroTimeSec, 0, 0}, "0001-01-01T00:00:00Z"},
        {{253402300799, 999999999, 0}, "9999-12-31T23:59:59.999999999Z"},
        {{-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string out;
        ASSERT_TRUE(AppendRFC3339Nano(out, c.Time));
        EXPECT_EQ(out, c.Text);
        auto back = ParseRFC3339(c.Text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(back->SameInstant(c.Time));
        // The offset must survive the round trip as well as the instant.
        EXPECT_EQ(back->Offset, c.Time.Offset);
    }
}

TEST(RFC3339, RefusesYearsOutsideFourDigits) {
    std::string out;
    // One second after 9999-12-31T23:59:59Z and one second before 0000-01-01T00:00:00Z.
    EXPECT_FALSE(AppendRFC3339Nano(out, {253402300800, 0, 0}));
    EXPECT_FALSE(AppendRFC3339Nano(out, {-62167219201, 0, 0}));
}

TEST(RFC3339, RefusesMalformedTexts) {
    for (const char* bad :
         {"", "2025-12-15", "2025-12-15 12:00:00Z", "2025-12-15t12:00:00Z", "2025-12-15T12:00:00",
          "2025-12-15T12:00:00z", "2025-13-15T12:00:00Z", "2025-02-29T12:00:00Z", "2025-12-15T24:00:00Z",
          "2025-12-15T12:00:60Z", "2025-12-15T12:00:00.Z", "2025-12-15T12:00:00+0100",
          "2025-12-15T12:00:00+01:00x", "+025-12-15T12:00:00Z"}) {
        EXPECT_FALSE(ParseRFC3339(bad)) << bad;
    }
}

TEST(RFC3339, LocalTimeUsesTheZoneOfTheInstant) {
    // Changes the process zone through TZ and tzset, which needs the zone database to know
    // Europe/Berlin; TZ is left set to UTC afterwards.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_EQ(LocalTime(1765800000, 0).Offset, 3600);  // December: CET
    EXPECT_EQ(LocalTime(1750000000, 0).Offset, 7200);  // June: CEST
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(LocalTime(1765800000, 0).Offset, 0);
}

}  // namespace
}  // namespace ardvel
