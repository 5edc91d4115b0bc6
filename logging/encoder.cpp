/*
 * Turns one log record into a line of text, either a JSON object or a tab-separated plain line,
 * and appends it to a caller's buffer. Encode first gathers the record's fields into a
 * thread-local list of Entry views. These borrow from the record, from per-thread scratch strings
 * and from a stack buffer. It then either sorts them by key and writes each key once as JSON, or
 * writes them in the order added as key=value pairs. Every JSON string passes through
 * AppendJsonString, which escapes quotes, backslashes and control bytes and replaces each invalid
 * UTF-8 byte. It skips runs of eight plain bytes at a time.
 */
#include "logging/encoder.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <variant>

#include "base/duration.h"

namespace ardvel::logging {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// kPlainByte marks the bytes that a JSON string holds as they are.
constexpr std::array<bool, 256> kPlainByte = [] {
    std::array<bool, 256> a{};
    // Only bytes 0x20 to 0x7F other than the quote and the backslash are true; control bytes and
    // every byte of 0x80 or above take the slow path.
    for (int c = 0x20; c < 0x80; c++) a[c] = c != '"' && c != '\\';
    return a;
}();

// wordIsPlain tells whether none of eight bytes needs attention: no control character, no
// byte of a multi-byte character, no quote and no backslash.
inline bool wordIsPlain(std::uint64_t x) {
    // Each test sets the high bit of some lane when a byte matches: the byte's own high bit for
    // 0x80 and above, the borrow test for bytes below 0x20, and a zero lane after XOR with a
    // repeated quote or backslash; only whether any lane is set matters, so byte order is
    // irrelevant.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    std::uint64_t below20 = (x - kOnes * 0x20) & ~x & kHighs;
    return ((x & kHighs) | below20 | hasZero(x ^ (kOnes * '"')) | hasZero(x ^ (kOnes * '\\'))) == 0;
}

void appendUnicodeEscape(std::string& out, unsigned v) {
    char buf[6] = {'\\', 'u', kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
    out.append(buf, 6);
}

// utf8Length returns the length of the valid UTF-8 sequence at s[i], or 0 when invalid.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = b(i);
    // n counts the bytes left from i, so a sequence cut short by the end of s is rejected instead
    // of read past.
    std::size_t n = s.size() - i;
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    // Lead bytes C0 and C1 could only start overlong two-byte forms, so the two-byte range starts
    // at C2.
    if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        unsigned c1 = b(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        unsigned c1 = b(i + 1);
        // After F0 a second byte below 0x90 is overlong; after F4 one of 0x90 or more lies above
        // U+10FFFF.
        if (c == 0xF0 && c1 < 0x90) return 0;
        if (c == 0xF4 && c1 >= 0x90) return 0;
        return 4;
    }
    // Continuation bytes 80 to BF, and C0, C1 and F5 to FF, cannot start a sequence.
    return 0;
}

void appendInt(std::string& out, std::int64_t v) {
    // Twenty-four bytes hold any int64, whose longest text, the minimum with its sign, is 20
    // characters.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// appendFloat writes the shortest text that reads back as the same number.
void appendFloat(std::string& out, double v, bool json) {
    // JSON has no literal for NaN or infinity, so JSON records carry them as the quoted strings
    // NaN, +Inf and -Inf; plain records write them bare.
    if (!std::isfinite(v)) {
        const char* t = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
        if (json)
            AppendJsonString(out, t);
        else
            out += t;
        return;
    }
    // std::to_chars with no format gives the shortest form that reads back exactly, so 0.1 stays
    // 0.1.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Entry is one key and its value, borrowed from the record.
struct Entry {
    // Text is quoted and escaped in JSON, Literal is appended as it stands in both encodings, and
    // Value is written by its FieldValue alternative.
    enum Type { Text, Literal, Value } What;
    std::string_view Key;
    std::string_view Str;  // Text: the text; Literal: its JSON and plain form
    const FieldValue* Val = nullptr;
};

// Text and durations are quoted only in JSON, durations after FormatDuration; numbers and booleans
// are bare in both encodings.
void appendValue(std::string& out, const FieldValue& v, bool json) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                if (json)
                    AppendJsonString(out, x);
                else
                    out += x;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                appendInt(out, x);
            } else if constexpr (std::is_same_v<T, double>) {
                appendFloat(out, x, json);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
                if (json)
                    AppendJsonString(out, FormatDuration(x));
                else
                    out += FormatDuration(x);
            } else {
                // Any other alternative becomes a bracketed list, items joined by a comma in JSON
                // and a space in plain text, each quoted only in JSON.
                out += '[';
                for (std::size_t i = 0; i < x.size(); i++) {
                    if (i > 0) out += json ? ',' : ' ';
                    if (json)
                        AppendJsonString(out, x[i]);
                    else
                        out += x[i];
                }
                out += ']';
            }
        },
        v);
}

void appendEntryValue(std::string& out, const Entry& e, bool json) {
    switch (e.What) {
        case Entry::Text:
            if (json)
                AppendJsonString(out, e.Str);
            else
                out += e.Str;
            break;
        case Entry::Literal:
            // Literal text is not escaped, so it must already be valid JSON; Encode adds only true
            // for the truncated field.
            out += e.Str;
            break;
        case Entry::Value:
            appendValue(out, *e.Val, json);
            break;
    }
}

// Per-thread buffers reused by every Encode so their capacity carries over; Caller and Stamp back
// views held by entries, which stay valid only until the next Encode on the same thread.
struct Scratch {
    std::vector<Entry> Entries;
    std::string Caller;
    std::string Stamp;
    Scratch() { Entries.reserve(32); }
};
thread_local Scratch tScratch;

// ANSI codes for the level word: 31 red for errors, stacks and severe, 34 blue for info, 33 yellow
// for slow and debug, 32 green for stat.
std::string_view colourOf(Kind k) {
    switch (k) {
        case Kind::Error:
        case Kind::Stack:
        case Kind::Severe:
            return "31";
        case Kind::Info:
            return "34";
        case Kind::Slow:
        case Kind::Debug:
            return "33";
        case Kind::Stat:
            return "32";
    }
    return "34";
}

}  // namespace

// Starts from the built-in keys and replaces only those whose renamed value is not empty, so an
// empty name keeps the default.
Keys Keys::From(const FieldKeys& renamed) {
    Keys k;
    auto take = [](std::string& key, const std::string& name) {
        if (!name.empty()) key = name;
    };
    take(k.Caller, renamed.CallerKey);
    take(k.Content, renamed.ContentKey);
    take(k.Duration, renamed.DurationKey);
    take(k.Level, renamed.LevelKey);
    take(k.Span, renamed.SpanKey);
    take(k.Timestamp, renamed.TimestampKey);
    take(k.Trace, renamed.TraceKey);
    take(k.Truncated, renamed.TruncatedKey);
    return k;
}

// Stack records share the word error and Severe records are labelled fatal; the trailing return
// covers values outside the enum.
std::string_view LevelWord(Kind k) {
    switch (k) {
        case Kind::Debug:
            return "debug";
        case Kind::Info:
            return "info";
        case Kind::Error:
        case Kind::Stack:
            return "error";
        case Kind::Slow:
            return "slow";
        case Kind::Stat:
            return "stat";
        case Kind::Severe:
            return "fatal";
    }
    return "info";
}

void AppendJsonString(std::string& out, std::string_view s) {
    out += '"';
    // start marks the first byte not yet copied, so each plain run goes out in one append when an
    // escape or the end is reached.
    std::size_t i = 0, start = 0;
    while (i < s.size()) {
        // A whole word is tested only while eight bytes remain; the tail and any word holding a
        // special byte are scanned one byte at a time.
        if (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (wordIsPlain(word)) {
                i += 8;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (kPlainByte[c]) {
            i++;
            continue;
        }
        if (c >= 0x80) {
            std::size_t n = utf8Length(s, i);
            // n == 3 guarantees both following bytes exist; masking the low bit matches A8 and A9,
            // and that bit picks 2028 or 2029.
            if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                // U+2028 and U+2029 end lines in JavaScript: escape them.
                out.append(s.data() + start, i - start);
                appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
                i += 3;
                start = i;
                continue;
            }
            if (n > 0) {
                i += n;
                continue;
            }
            // An invalid byte becomes one replacement and the scan resumes at the next byte, so a
            // three-byte sequence cut after two bytes yields two replacements.
            out.append(s.data() + start, i - start);
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        out.append(s.data() + start, i - start);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                appendUnicodeEscape(out, c);
        }
        start = ++i;
    }
    // Copies the last plain run, which is the whole input when nothing needed escaping.
    out.append(s.data() + start, s.size() - start);
    out += '"';
}

void AppendCaller(std::string& out, const SourceLocation& where) {
    AppendCallerOf(out, where.file_name(), where.line());
}

void AppendCallerOf(std::string& out, std::string_view file, unsigned line) {
    // Keeps the last two path components: for /work/src/internal/logic/a.cpp, last is the final
    // slash and everything through the slash before it is dropped, leaving logic/a.cpp; /x.cpp,
    // whose only slash is at 0, and bare names stay whole.
    std::size_t last = file.rfind('/');
    if (last != std::string_view::npos && last > 0) {
        std::size_t prev = file.rfind('/', last - 1);
        file.remove_prefix(prev == std::string_view::npos ? 0 : prev + 1);
    }
    out += file;
    out += ':';
    appendInt(out, line);
}

void Encode(const EncodeSettings& s, const Record& r, std::string& out) {
    Scratch& sc = tScratch;
    auto& es = sc.Entries;
    es.clear();
    const Keys& k = s.Key;

    std::string_view content = r.Content;
    bool truncated = false;
    // MaxContent 0 disables the cut, which counts bytes, not characters.
    if (s.MaxContent > 0 && content.size() > s.MaxContent) {
        content = content.substr(0, s.MaxContent);
        truncated = true;
    }

    char durationBuf[48];
    // Entries are added in precedence order: the logger's own fields, duration, extra fields,
    // caller, trace, span, truncated. For a repeated key the later source wins in both encodings.
    if (r.Own != nullptr) {
        for (const auto& f : *r.Own) es.push_back({Entry::Value, f.Key, {}, &f.Value});
    }
    if (r.HasDuration) {
        // Nanoseconds become milliseconds with one decimal: 1234567 ns gives 1.2ms.
        int n = std::snprintf(durationBuf, sizeof durationBuf, "%.1fms",
                              static_cast<double>(r.Duration.count()) / 1e6);
        es.push_back({Entry::Text, k.Duration, std::string_view(durationBuf, static_cast<std::size_t>(n))});
    }
    if (r.Extra != nullptr) {
        for (const auto& f : *r.Extra) es.push_back({Entry::Value, f.Key, {}, &f.Value});
    }
    if (r.Where != nullptr) {
        sc.Caller.clear();
        AppendCaller(sc.Caller, *r.Where);
        es.push_back({Entry::Text, k.Caller, sc.Caller});
    }
    if (!r.Trace.empty()) es.push_back({Entry::Text, k.Trace, r.Trace});
    if (!r.Span.empty()) es.push_back({Entry::Text, k.Span, r.Span});
    if (truncated) es.push_back({Entry::Literal, k.Truncated, "true"});

    sc.Stamp.clear();
    s.Time.Append(sc.Stamp, r.Time);
    std::string_view level = LevelWord(r.What);

    if (!s.Plain) {
        es.push_back({Entry::Text, k.Timestamp, sc.Stamp});
        es.push_back({Entry::Text, k.Level, level});
        es.push_back({Entry::Text, k.Content, content});
        // A stable insertion sort keeps equal keys in the order they were added; the last of
        // them wins, which lets the fixed fields replace any field of the same key.
        for (std::size_t i = 1; i < es.size(); i++) {
            Entry e = es[i];
            std::size_t j = i;
            while (j > 0 && es[j - 1].Key > e.Key) {
                es[j] = es[j - 1];
                j--;
            }
            es[j] = e;
        }
        out += '{';
        bool first = true;
        for (std::size_t i = 0; i < es.size(); i++) {
            // Skips an entry when the next sorted one has the same key, so only the last of each
            // key is written.
            if (i + 1 < es.size() && es[i + 1].Key == es[i].Key) continue;
            if (!first) out += ',';
            first = false;
            AppendJsonString(out, es[i].Key);
            out += ':';
            appendEntryValue(out, es[i], true);
        }
        out += "}\n";
        return;
    }

    // Plain layout: timestamp, tab, optional bold colour, the level between spaces, reset, tab,
    // content, then tab-separated key=value pairs with unquoted values.
    out += sc.Stamp;
    out += '\t';
    if (s.Color) {
        out += "\x1b[";
        out += colourOf(r.What);
        out += ";1m";
    }
    out += ' ';
    out += level;
    out += ' ';
    if (s.Color) out += "\x1b[0;22m";
    out += '\t';
    out += content;
    for (std::size_t i = 0; i < es.size(); i++) {
        const Entry& e = es[i];
        // Fields keyed like the three fixed fields are dropped because those already have their
        // own places; for other repeated keys every earlier entry is skipped.
        if (e.Key == k.Timestamp || e.Key == k.Level || e.Key == k.Content) continue;
        bool replaced = false;
        for (std::size_t j = i + 1; j < es.size() && !replaced; j++) replaced = es[j].Key == e.Key;
        if (replaced) continue;
        out += '\t';
        out += e.Key;
        out += '=';
        appendEntryValue(out, e, false);
    }
    out += '\n';
}

}  // namespace ardvel::logging
