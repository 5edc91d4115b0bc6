/*
 * Checks the JSON string escaper against every byte value at every position and against chosen
 * UTF-8 inputs. It also checks that caller paths keep only the folder, the file name and the line.
 */
#include "logging/encoder.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ardvel::logging {
namespace {

std::string json(std::string_view s) {
    std::string out;
    AppendJsonString(out, s);
    return out;
}

// expectedByte is the escaped form of one byte standing alone among plain letters.
std::string expectedByte(unsigned char b) {
    switch (b) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
    }
    if (b < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", b);
        return buf;
    }
    if (b >= 0x80) return "\\ufffd";  // a lone byte of a multi-byte character
    return std::string(1, static_cast<char>(b));
}

TEST(JsonStringTest, EveryByteAtEveryPlaceOfAWord) {
    // Twenty letters make two whole eight-byte words and a four-byte tail, so each byte is tried
    // inside the word path and in the byte-by-byte tail.
    const std::string letters = "abcdefghijklmnopqrst";
    for (int b = 0; b < 256; b++) {
        for (std::size_t at = 0; at < letters.size(); at++) {
            std::string in = letters;
            in[at] = static_cast<char>(b);
            std::string want = "\"" + letters.substr(0, at) + expectedByte(static_cast<unsigned char>(b)) +
                               letters.substr(at + 1) + "\"";
            ASSERT_EQ(json(in), want) << "byte " << b << " at " << at;
        }
    }
}

TEST(JsonStringTest, Utf8) {
    struct Case {
        std::string In, Want;
    };
    // Covers valid multi-byte text kept raw and both line separators escaped. It also covers
    // overlong, surrogate, out-of-range and cut sequences, each getting one replacement per byte,
    // as well as HTML characters left alone and an embedded NUL that needs an explicit length.
    const std::vector<Case> cases = {
        {"\xc3\xa9t\xc3\xa9 caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac",
         "\"\xc3\xa9t\xc3\xa9 caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac\""},
        {"line\xe2\x80\xa8sep\xe2\x80\xa9", "\"line\\u2028sep\\u2029\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
        {"abcdefg\xe2\x82", "\"abcdefg\\ufffd\\ufffd\""},          // cut at the end
        {"<a href=\"x\">&amp;</a>", "\"<a href=\\\"x\\\">&amp;</a>\""},
        {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json(c.In), c.Want) << c.In;
}

TEST(CallerTest, FolderFileAndLine) {
    struct Case {
        const char* File;
        std::string Want;
    };
    // A file at the root keeps its leading slash because its only slash is at position 0.
    const std::vector<Case> cases = {
        {"/work/src/internal/logic/updateauthkeylogic.cpp", "logic/updateauthkeylogic.cpp:42"},
        {"logic/x.cpp", "logic/x.cpp:42"},
        {"x.cpp", "x.cpp:42"},
        {"/x.cpp", "/x.cpp:42"},
    };
    for (const auto& c : cases) {
        std::string out;
        AppendCallerOf(out, c.File, 42);
        EXPECT_EQ(out, c.Want) << c.File;
    }
}

}  // namespace
}  // namespace ardvel::logging
