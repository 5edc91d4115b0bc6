/*
 * Each test drives the decoder and encoders only through their public calls. A table of
 * DecodeFirst cases checks, for each input, either the re-encoded value and end offset or the
 * exact error text and stop offset. Further tests cover DecodeWhole's refusal of trailing text,
 * string escapes and UTF-8 repair, special bytes at every alignment, duplicate keys, the depth
 * bound, deep copies, key lookup and Set. The last tests cover AppendString's two escaping modes
 * and an encode, decode and encode round trip.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace ardvel::json {
namespace {

// One table row; Ok decides whether Want is the compact plain encoding or the error text, and
// whether End is checked against Decoded::End or the stop offset.
struct DecodeCase {
    std::string Input;
    std::string Want;  // the value re-encoded, or the error message
    bool Ok;
    std::size_t End;  // DecodeFirst's end offset on success, the stop offset on failure
};

// Lets gtest name a failing row by its input alone, printed with escapes, so control bytes and
// invalid UTF-8 in the input stay readable.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << testing::PrintToString(c.Input); }

class DecodeFirstTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFirstTest, DecodesOrFails) {
    const auto& c = GetParam();
    // Preset to a value no row expects, so a failing decode that leaves the stop offset unwritten
    // is reported as a mismatch.
    std::size_t stopped = 12345;
    auto got = DecodeFirst(c.Input, &stopped);
    if (c.Ok) {
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(Encode(got->Val, false), c.Want);
        EXPECT_EQ(got->End, c.End);
    } else {
        // The streamed text is built only when the assertion fails, that is when decoding wrongly
        // succeeded, so got->Val is valid there and shows what was produced.
        ASSERT_FALSE(got) << Encode(got->Val, false);
        EXPECT_EQ(got.error(), c.Want);
        // The stop offset lies just past the offending byte ("x" gives 1, "{1:2}" gives 2), or at
        // the input's length when the text ended inside the value ("[1 " gives 3).
        EXPECT_EQ(stopped, c.End);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DecodeFirstTest,
    testing::Values(
        // Values and where decoding stops: bytes after the first value are not examined.
        DecodeCase{"null", "null", true, 4}, DecodeCase{" \t\r\ntrue ", "true", true, 8},
        DecodeCase{"false,", "false", true, 5}, DecodeCase{"\"a\"xyz", "\"a\"", true, 3},
        DecodeCase{"1.50e+02", "1.50e+02", true, 8}, DecodeCase{"-0", "-0", true, 2},
        DecodeCase{"012", "0", true, 1}, DecodeCase{"1x", "1", true, 1},
        DecodeCase{"123456789012345678901234567890", "123456789012345678901234567890", true, 30},
        DecodeCase{"truex", "true", true, 4}, DecodeCase{"{}{}", "{}", true, 2},
        DecodeCase{"[ 1 , [ ] , { } , \"x\" ] ]", "[1,[],{},\"x\"]", true, 23},
        DecodeCase{R"({"a":{"b":[1,{"c":null}]},"d":false})", R"({"a":{"b":[1,{"c":null}]},"d":false})", true,
                   36},
        // Empty input and input that ends inside the value.
        DecodeCase{"", "EOF", false, 0}, DecodeCase{" \n\t\r ", "EOF", false, 5},
        DecodeCase{"[", "unexpected EOF", false, 1}, DecodeCase{"{\"a\"", "unexpected EOF", false, 4},
        DecodeCase{"{\"a\":", "unexpected EOF", false, 5}, DecodeCase{"[1,", "unexpected EOF", false, 3},
        DecodeCase{"\"abc", "unexpected EOF", false, 4}, DecodeCase{"\"a\\", "unexpected EOF", false, 3},
        DecodeCase{"\"\\u12", "unexpected EOF", false, 5}, DecodeCase{"tr", "unexpected EOF", false, 2},
        DecodeCase{"-", "unexpected EOF", false, 1}, DecodeCase{"1.", "unexpected EOF", false, 2},
        DecodeCase{"1e+", "unexpected EOF", false, 3}, DecodeCase{"[1 ", "unexpected EOF", false, 3},
        // A stray character, named in each position.
        DecodeCase{"x", "invalid character 'x' looking for beginning of value", false, 1},
        DecodeCase{"  }", "invalid character '}' looking for beginning of value", false, 3},
        DecodeCase{"[1,]", "invalid character ']' looking for beginning of value", false, 4},
        DecodeCase{"{1:2}", "invalid character '1' looking for beginning of object key string", false, 2},
        DecodeCase{"{\"a\",", "invalid character ',' after object key", false, 5},
        DecodeCase{"{\"a\":1 \"b\"", "invalid character '\"' after object key:value pair", false, 8},
        DecodeCase{"[1 2]", "invalid character '2' after array element", false, 4},
        DecodeCase{"[1}", "invalid character '}' after array element", false, 3},
        DecodeCase{"\"a\nb\"", "invalid character '\\n' in string literal", false, 3},
        DecodeCase{std::string("\"\x01\""), "invalid character '\\x01' in string literal", false, 2},
        DecodeCase{"\"\\x\"", "invalid character 'x' in string escape code", false, 3},
        DecodeCase{"\"\\u12G4\"", "invalid character 'G' in \\u hexadecimal character escape", false, 6},
        DecodeCase{"tRue", "invalid character 'R' in literal true (expecting 'r')", false, 2},
        DecodeCase{"fals0", "invalid character '0' in literal false (expecting 'e')", false, 5},
        DecodeCase{"nil", "invalid character 'i' in literal null (expecting 'u')", false, 2},
        DecodeCase{"-a", "invalid character 'a' in numeric literal", false, 2},
        DecodeCase{"1.e", "invalid character 'e' after decimal point in numeric literal", false, 3},
        DecodeCase{"1e+x", "invalid character 'x' in exponent of numeric literal", false, 4},
        DecodeCase{"'", "invalid character '\\'' looking for beginning of value", false, 1},
        DecodeCase{"[\"\\", "unexpected EOF", false, 3},
        DecodeCase{"\\", "invalid character '\\\\' looking for beginning of value", false, 1},
        DecodeCase{"\x7f", "invalid character '\\x7f' looking for beginning of value", false, 1},
        DecodeCase{"\x85", "invalid character '\\u0085' looking for beginning of value", false, 1},
        DecodeCase{"\xC3", "invalid character '\xC3\x83' looking for beginning of value", false, 1},
        DecodeCase{"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value", false,
                   1}));

// Surrounding white space is accepted; the first non-blank byte after the value is named in the
// error, and blank input fails with "EOF" as DecodeFirst does.
TEST(DecodeWholeTest, RefusesAnythingAfterTheValue) {
    EXPECT_TRUE(DecodeWhole(" {\"a\":1} \n"));
    auto trailing = DecodeWhole("{} x");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error(), "invalid character 'x' after top-level value");
    auto two = DecodeWhole("1 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "invalid character '2' after top-level value");
    auto blank = DecodeWhole("  ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "EOF");
}

// A lone surrogate becomes U+FFFD and leaves the next character to be decoded on its own. Raw
// invalid UTF-8 becomes one U+FFFD per byte: two for a cut-short or overlong pair, three for an
// encoded surrogate, four above U+10FFFF. 0x7F is not a control here and passes through.
TEST(DecodeTest, StringsDecodeEscapesAndRepairUtf8) {
    struct Case {
        std::string Input, Want;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\u0000")", std::string("\0", 1)},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // surrogate pair
        {R"("\ud83dx")", "\xEF\xBF\xBDx"},          // lone high surrogate
        {R"("\ude00")", "\xEF\xBF\xBD"},            // lone low surrogate
        {R"("\ud83d\u0041")",
         "\xEF\xBF\xBD"
         "A"},                                                         // high then non-surrogate
        {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},   // high, then a pair
        {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},  // valid multi-byte
        {"\"a\xFF"
         "b\"",
         "a\xEF\xBF\xBD"
         "b"},                                                                         // invalid byte
        {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // cut short: per byte
        {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
        {"\"\x7F\"", "\x7F"},
    };
    // The trace names the failing input, since every case runs in one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Input);
        auto got = DecodeWhole(c.Input);
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->kind(), Kind::String);
        EXPECT_EQ(got->text(), c.Want);
    }
}

TEST(DecodeTest, SpecialBytesAreFoundAtEveryOffset) {
    // The plain-text scan looks at eight bytes at a time: put each kind of special byte at
    // every offset within and across words.
    for (std::size_t at = 0; at < 20; at++) {
        SCOPED_TRACE(at);
        // pad moves the special byte through offsets 0 to 19, and the 11-byte tail keeps more than
        // eight bytes after it.
        std::string pad(at, 'a'), tail(11, 'z');
        auto escaped = DecodeWhole("\"" + pad + "\\n" + tail + "\"");
        ASSERT_TRUE(escaped);
        EXPECT_EQ(escaped->text(), pad + "\n" + tail);
        auto accented = DecodeWhole("\"" + pad + "\xC3\xA9" + tail + "\"");
        ASSERT_TRUE(accented);
        EXPECT_EQ(accented->text(), pad + "\xC3\xA9" + tail);
        auto invalid = DecodeWhole("\"" + pad + "\xFF" + tail + "\"");
        ASSERT_TRUE(invalid);
        EXPECT_EQ(invalid->text(), pad + "\xEF\xBF\xBD" + tail);
        // A raw control byte is refused wherever it sits, even when the escape, accent and
        // invalid-byte cases around it are repaired or decoded.
        auto control = DecodeWhole("\"" + pad + "\x1f" + tail + "\"");
        ASSERT_FALSE(control);
        EXPECT_EQ(control.error(), "invalid character '\\x1f' in string literal");
        // A quote right after pad ends the string and DecodeFirst ignores the rest, so End is
        // opening quote plus pad plus closing quote: at 3 gives End 5.
        auto quoted = DecodeFirst("\"" + pad + "\"" + tail + "\"");
        ASSERT_TRUE(quoted);
        EXPECT_EQ(quoted->Val.text(), pad);
        EXPECT_EQ(quoted->End, at + 2);
    }
}

// "a" keeps its first position but takes its last value {"x":3}, and "b" likewise ends as null, so
// three members remain in first-seen order.
TEST(DecodeTest, LaterOfEqualKeysWinsInFirstPlace) {
    auto got = DecodeWhole(R"({"a":1,"b":2,"a":{"x":3},"c":4,"b":null})");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(Encode(*got, false), R"({"a":{"x":3},"b":null,"c":4})");
    // Keys compare by their decoded text.
    auto escaped = DecodeWhole(R"({"\u0061":1,"a\nb":"c\nd","a":2})");
    ASSERT_TRUE(escaped) << escaped.error();
    EXPECT_EQ(Encode(*escaped, false), R"({"a":2,"a\nb":"c\nd"})");
    // Keys that differ only in case are distinct members.
    auto cased = DecodeWhole(R"({"Key":1,"key":2})");
    ASSERT_TRUE(cased);
    EXPECT_EQ(cased->members().size(), 2u);
}

// Round 0 writes k0 to k999 with 0, round 1 overwrites each with 1, and the trailing "k0":7
// overwrites k0 again. The result is 1000 members, k0 first holding 7 and k999 last holding 1.
TEST(DecodeTest, LargeObjectKeepsOneMemberPerKey) {
    // Past the size where the decoder indexes keys, duplicates must still collapse.
    std::string text = "{";
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < 1000; i++)
            text += "\"k" + std::to_string(i) + "\":" + std::to_string(round) + ",";
    text += "\"k0\":7}";
    auto got = DecodeWhole(text);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->members().size(), 1000u);
    EXPECT_EQ(got->members()[0].first, "k0");
    EXPECT_EQ(got->members()[0].second.text(), "7");
    EXPECT_EQ(got->members()[999].first, "k999");
    EXPECT_EQ(got->members()[999].second.text(), "1");
}

// Both arrays and objects nested exactly kMaxDepth deep are accepted; one more array level fails.
TEST(DecodeTest, DepthIsBounded) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto atLimit = DecodeWhole(nested(kMaxDepth));
    ASSERT_TRUE(atLimit) << atLimit.error();
    auto objects = std::string();
    for (std::size_t i = 0; i < kMaxDepth; i++) objects += "{\"a\":";
    objects += "1" + std::string(kMaxDepth, '}');
    EXPECT_TRUE(DecodeWhole(objects));

    auto over = DecodeWhole(nested(kMaxDepth + 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "exceeded max depth");
    // Hostile input far deeper than the limit, unterminated.
    auto hostile = DecodeFirst(std::string(5'000'000, '['));
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error(), "exceeded max depth");
}

TEST(ValueTest, DeepValuesCopyEncodeAndDestroyWithoutRecursion) {
    // Built by hand, so deeper than the decoder allows; recursion this deep would overflow.
    constexpr int kDepth = 300'000;
    Value v = Value::MakeNumber("1");
    for (int i = 0; i < kDepth; i++) {
        if (i % 2) {
            std::vector<Value> items;
            items.push_back(std::move(v));
            v = Value::MakeArray(std::move(items));
        } else {
            std::vector<std::pair<std::string, Value>> members;
            members.emplace_back("k", std::move(v));
            v = Value::MakeObject(std::move(members));
        }
    }
    // The copy constructor here and the copy assignment below both run on the 300000-level value.
    Value copy = v;
    std::string text = Encode(copy, false);
    // 150000 arrays add "[]" (2 bytes each), 150000 objects add {"k":} (6 bytes each), plus the
    // "1": 1200001 bytes.
    EXPECT_EQ(text.size(), static_cast<std::size_t>(kDepth / 2 * 2 + kDepth / 2 * 6 + 1));
    // The last level built has odd i = 299999, so the outermost value is an array holding an
    // object.
    EXPECT_EQ(text.substr(0, 7), "[{\"k\":[");
    Value assigned;
    assigned = copy;
    EXPECT_EQ(Encode(assigned, false), text);
}

// FindFold tries an exact match first, then the first member in stored order equal without ASCII
// case. So "PORT" finds "Port" (1) before "port", while "port" finds its exact match (2).
TEST(ValueTest, FindAndFindFold) {
    auto v = DecodeWhole(R"({"Port":1,"port":2,"HOST":3})");
    ASSERT_TRUE(v);
    ASSERT_NE(v->Find("Port"), nullptr);
    EXPECT_EQ(v->Find("Port")->text(), "1");
    EXPECT_EQ(v->Find("host"), nullptr);
    EXPECT_EQ(v->FindFold("port")->text(), "2");  // exact match first
    EXPECT_EQ(v->FindFold("PORT")->text(), "1");  // then the first equal without case
    EXPECT_EQ(v->FindFold("Host")->text(), "3");
    EXPECT_EQ(v->FindFold("hosts"), nullptr);
    EXPECT_EQ(Value::MakeString("x").Find("x"), nullptr);

    // Set on an existing key replaces the value in place, so "a" stays first with 5.
    Value obj = Value::MakeObject();
    obj.Set("a", Value::MakeBool(true));
    obj.Set("b", Value::MakeNull());
    obj.Set("a", Value::MakeNumber("5"));
    EXPECT_EQ(Encode(obj, false), R"({"a":5,"b":null})");
}

TEST(AppendStringTest, Escapes) {
    struct Case {
        std::string In, Plain, Html;
    };
    const Case cases[] = {
        {"plain text", R"("plain text")", R"("plain text")"},
        {"\"\\/", R"("\"\\/")", R"("\"\\/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\"",
         "\"\\u0000\\u0001\\u001f\x7f\""},
        {"<a href=\"x\">&</a>", R"("<a href=\"x\">&</a>")",
         R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")", R"("\u2028|\u2029")"},
        {"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD", "\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\"",
         "\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
        {"a\xFF"
         "b\xE2\x82",
         R"("a\ufffdb\ufffd\ufffd")", R"("a\ufffdb\ufffd\ufffd")"},
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.In);
        std::string plain = "pre:";
        AppendString(plain, c.In, false);
        EXPECT_EQ(plain, "pre:" + c.Plain);
        std::string html;
        AppendString(html, c.In, true);
        EXPECT_EQ(html, c.Html);
    }
}

TEST(EncodeTest, RoundTripsThroughTheDecoder) {
    const std::string text =
        R"({"s":"a\"b\\c\n\u0001<>&","n":-12.5e3,"t":true,"f":false,"z":null,"a":[[],{},[1,[2]]],"e":""})";
    auto v = DecodeWhole(text);
    ASSERT_TRUE(v) << v.error();
    std::string plain = Encode(*v, false);
    EXPECT_EQ(
        plain,
        R"({"s":"a\"b\\c\n\u0001<>&","n":-12.5e3,"t":true,"f":false,"z":null,"a":[[],{},[1,[2]]],"e":""})");
    EXPECT_EQ(
        Encode(*v, true),
        R"({"s":"a\"b\\c\n\u0001\u003c\u003e\u0026","n":-12.5e3,"t":true,"f":false,"z":null,"a":[[],{},[1,[2]]],"e":""})");
    // Decoding the plain output and encoding again yields the same text, so the encoding is stable
    // across a second pass.
    auto again = DecodeWhole(plain);
    ASSERT_TRUE(again);
    EXPECT_EQ(Encode(*again, false), plain);
}

}  // namespace
}  // namespace ardvel::json
