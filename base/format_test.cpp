/*
 * Checks Format, and through it Sprintf and FormatArg, against fixed expected texts: the verbs
 * with widths, padding and precision, the %v default forms of durations, bools, floats and lists,
 * the %q escapes, and the markers for missing arguments, extra arguments and a trailing percent.
 * Quote is checked separately for the escapes it shares with %q.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ardvel {
namespace {

using namespace std::chrono_literals;

TEST(SprintfTest, Verbs) {
    // The list must outlive the Format call, because the argument only keeps a pointer to it.
    const std::vector<std::string> list{"a", "b"};
    struct Case {
        std::string Got, Want;
    };
    const Case cases[] = {
        {Format("%s and %s", "text", std::string("more")), "text and more"},
        {Format("%d %d %d", 42, -7, std::numeric_limits<std::uint64_t>::max()), "42 -7 18446744073709551615"},
        {Format("%06d|%06d|%6d|%-6d|", 42, -42, 42, 42), "000042|-00042|    42|42    |"},
        {Format("%v %v %v %v", 5500ms, true, 0.1, list), "5.5s true 0.1 [a b]"},
        {Format("%v %v", 1e21, 100000000.0), "1e+21 1e+08"},
        {Format("Still alive after %v", std::chrono::nanoseconds(5500000000)), "Still alive after 5.5s"},
        {Format("%q",
                "a\"b\\c\n\t\x01\xff"
                "é"),
         "\"a\\\"b\\\\c\\n\\t\\x01\\xffé\""},
        {Format("%q", ""), "\"\""},
        {Format("%x %x %x", "hi", 255, -255), "6869 ff -ff"},
        {Format("%.1f %.2f %f", 3.14159, 2.0, 1.5), "3.1 2.00 1.500000"},
        {Format("%5s|%-5s|%.2s", "ab", "ab", "abcdef"), "   ab|ab   |ab"},
        {Format("100%%"), "100%"},
    };
    // Each Format ran while the table was built, so every case is compared even after an earlier
    // mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.Got, c.Want);
}

TEST(SprintfTest, MissingAndExtraArguments) {
    EXPECT_EQ(Format("%s %d", "a"), "a %!d(MISSING)");
    EXPECT_EQ(Format("%v"), "%!v(MISSING)");
    // Arguments with no verb follow the output in one EXTRA marker, separated by a comma and a
    // space.
    EXPECT_EQ(Format("%s", "a", 5, "b"), "a%!(EXTRA 5, b)");
    EXPECT_EQ(Format("end %"), "end %!(NOVERB)");
}

TEST(QuoteTest, EscapesLikeTheQVerb) {
    EXPECT_EQ(Quote("plain"), "\"plain\"");
    EXPECT_EQ(Quote("\a\b\f\r\v\x7f"), "\"\\a\\b\\f\\r\\v\\x7f\"");
    EXPECT_EQ(Quote("\xC2\x85"), "\"\\u0085\"");                   // a C1 control
    EXPECT_EQ(Quote("\xE2\x80\xA8"), "\"\\u2028\"");               // line separator
    EXPECT_EQ(Quote("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"");  // printable outside the BMP
    EXPECT_EQ(Quote("\xED\xA0\x80"), "\"\\xed\\xa0\\x80\"");       // an encoded surrogate is not UTF-8
}

}  // namespace
}  // namespace ardvel
