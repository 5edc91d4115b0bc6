/*
 * Checks that each built-in text equals the source file it is built from, byte for byte. It also
 * checks that each text is non-empty, well-formed UTF-8, free of NUL bytes and without a final
 * line break. The files are read from ARDVEL_SOURCE_DIR when the test runs, and a table test pins
 * down the UTF-8 check itself.
 */
#include "internal/handler/docs/docstexts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

namespace ardvel::handler::docs {
namespace {

std::string readSource(const std::string& name) {
    // Binary mode stops any line-ending translation, so the bytes compared are the bytes stored.
    std::ifstream in(std::string(ARDVEL_SOURCE_DIR) + "/internal/handler/docs/" + name, std::ios::binary);
    // EXPECT, not ASSERT: on failure an empty string is returned, and the caller's ASSERT_FALSE
    // stops the test.
    EXPECT_TRUE(in) << "cannot open " << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// validUtf8 accepts well-formed UTF-8 only: no overlong forms, surrogates or values above U+10FFFF.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        // lo and hi narrow only the first continuation byte. E0 needs A0–BF, which rejects
        // overlong forms; ED needs 80–9F, which rejects surrogates; F0 needs 90–BF; F4 needs
        // 80–8F, which rejects values above U+10FFFF. Lead bytes C0, C1 and F5–FF fall to the
        // final else.
        unsigned lo = 0x80, hi = 0xbf;
        if (c < 0x80)
            n = 0;
        else if (c >= 0xc2 && c <= 0xdf)
            n = 1;
        else if (c >= 0xe0 && c <= 0xef) {
            n = 2;
            if (c == 0xe0) lo = 0xa0;
            if (c == 0xed) hi = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 3;
            if (c == 0xf0) lo = 0x90;
            if (c == 0xf4) hi = 0x8f;
        } else
            return false;
        for (std::size_t k = 1; k <= n; k++) {
            // A sequence cut off by the end of the text fails: for "\xc3" alone, i + 1 equals the
            // size.
            if (i + k >= s.size()) return false;
            auto b = static_cast<unsigned char>(s[i + k]);
            unsigned first = k == 1 ? lo : 0x80, last = k == 1 ? hi : 0xbf;
            if (b < first || b > last) return false;
        }
        i += n + 1;
    }
    return true;
}

struct TextCase {
    std::string Name;
    std::string File;
    std::string_view BuiltIn;
};

// Names the case in test output instead of a byte dump.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.Name; }

class BuiltInTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(BuiltInTextTest, EqualsTheSourceFileByteForByte) {
    const auto& c = GetParam();
    std::string file = readSource(c.File);
    ASSERT_FALSE(file.empty());
    // Sizes are compared first, so a mismatch shows two lengths rather than two whole texts.
    ASSERT_EQ(c.BuiltIn.size(), file.size());
    EXPECT_TRUE(c.BuiltIn == file) << "the built-in text differs from " << c.File;
}

TEST_P(BuiltInTextTest, IsUtf8WithoutFinalLineBreak) {
    std::string_view text = GetParam().BuiltIn;
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_TRUE(validUtf8(text));
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
}

INSTANTIATE_TEST_SUITE_P(Docs, BuiltInTextTest,
                         testing::Values(TextCase{"document", "swagger.json", kSwaggerJson},
                                         TextCase{"page", "swaggerui.html", kSwaggerUIHtml}),
                         [](const auto& info) { return info.param.Name; });

TEST(Utf8CheckTest, TellsWellFormedFromMalformed) {
    struct Case {
        std::string_view Text;
        bool Valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"rocket \xf0\x9f\x9a\x80", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {"\xc3", false},              // cut short
        {"\xf0\x9f\x9a", false},      // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xe9t\xe9", false},         // Latin-1
    };
    for (const auto& c : cases) EXPECT_EQ(validUtf8(c.Text), c.Valid) << testing::PrintToString(c.Text);
}

}  // namespace
}  // namespace ardvel::handler::docs
