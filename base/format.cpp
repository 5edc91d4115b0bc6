/*
 * Implements a printf-style formatter over typed FormatArg values, plus a string quoter. Sprintf
 * scans the format and parses flags, width and precision into a Directive. It then hands each verb
 * and the next argument to formatOne, which picks a rendering by verb and argument kind and pads
 * it with pad. Problems never throw: a missing verb, a verb without an argument, or leftover
 * arguments become %!(...) markers in the output. Quote decodes UTF-8 with decodeRune and escapes
 * anything unprintable or invalid.
 */
#include "base/format.h"

#include <cstdio>
#include <cstring>

#include "base/duration.h"

namespace ardvel {
namespace {

// Width and Precision stay -1 when the format gives none; the code tests for negative rather than
// zero, since zero is a valid precision.
struct Directive {
    bool Minus = false;
    bool Plus = false;
    bool Zero = false;
    bool Space = false;
    bool Sharp = false;
    int Width = -1;
    int Precision = -1;
};

// decodeRune reads one UTF-8 sequence; it returns the code point and its length, or
// -1 and 1 for a byte that does not start a valid sequence.
std::pair<long, int> decodeRune(std::string_view s, std::size_t i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    auto cont = [&](std::size_t k) {
        return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    auto c = [&](std::size_t k) { return static_cast<long>(static_cast<unsigned char>(s[k]) & 0x3F); };
    // Lead bytes 0xC0 and 0xC1 are excluded, so overlong two-byte forms fail. Results below 0x800,
    // in the surrogate range or above 0x10FFFF also fail, and length 1 makes the caller escape
    // just the lead byte.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(i + 1)) return {((b0 & 0x1F) << 6) | c(i + 1), 2};
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(i + 1) && cont(i + 2)) {
        long r = ((b0 & 0x0F) << 12) | (c(i + 1) << 6) | c(i + 2);
        if (r >= 0x800 && !(r >= 0xD800 && r <= 0xDFFF)) return {r, 3};
        return {-1, 1};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        long r = ((b0 & 0x07) << 18) | (c(i + 1) << 12) | (c(i + 2) << 6) | c(i + 3);
        if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
    return {-1, 1};
}

bool isPrintable(long r) {
    // C0 and C1 controls, DEL and a few invisible format and separator characters count as
    // unprintable, so Quote escapes them.
    if (r < 0x20 || r == 0x7F) return false;
    if (r >= 0x80 && r <= 0x9F) return false;
    if (r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    return true;
}

void pad(std::string& out, std::string body, const Directive& d, bool numeric) {
    // A body as wide as Width or wider is written unchanged; pad never truncates.
    if (d.Width < 0 || static_cast<int>(body.size()) >= d.Width) {
        out += body;
        return;
    }
    std::size_t fill = static_cast<std::size_t>(d.Width) - body.size();
    if (d.Minus) {
        out += body;
        out.append(fill, ' ');
    } else if (d.Zero && numeric) {
        // Zero fill goes between the sign and the digits, so "-42" at width 6 becomes "-00042"
        // instead of "000-42".
        std::size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
        out.append(body, 0, signLen);
        out.append(fill, '0');
        out.append(body, signLen);
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

std::string formatFloat(double v, char verb, int precision) {
    char buf[512];
    if (verb == 'v' || verb == 'g') {
        // Shortest text that reads back as the same value.
        for (int p = 1; p <= 17; p++) {
            std::snprintf(buf, sizeof buf, "%.*g", p, v);
            if (std::strtod(buf, nullptr) == v) break;
        }
        return buf;
    }
    // Fixed or exponent notation uses precision 6 when the directive gives none.
    std::snprintf(buf, sizeof buf, verb == 'e' ? "%.*e" : "%.*f", precision < 0 ? 6 : precision, v);
    return buf;
}

std::string hexOf(std::string_view s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        // High nibble first, so "ab" becomes "6162".
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

std::string defaultText(const FormatArg& a) {
    switch (a.kind()) {
        case FormatArg::Kind::Text:
            return std::string(a.text());
        case FormatArg::Kind::Int:
            return std::to_string(a.integer());
        case FormatArg::Kind::Uint:
            return std::to_string(a.unsignedInteger());
        case FormatArg::Kind::Float:
            return formatFloat(a.floating(), 'v', -1);
        case FormatArg::Kind::Bool:
            return a.integer() ? "true" : "false";
        case FormatArg::Kind::Duration:
            return FormatDuration(Duration{a.integer()});
        case FormatArg::Kind::TextList: {
            // List items are joined by single spaces inside brackets: {"a", "b"} gives "[a b]".
            std::string out = "[";
            bool first = true;
            for (const auto& item : a.list()) {
                if (!first) out += ' ';
                first = false;
                out += item;
            }
            return out + "]";
        }
    }
    return {};
}

void formatOne(std::string& out, char verb, const Directive& d, const FormatArg& a) {
    using K = FormatArg::Kind;
    switch (verb) {
        case 'd':
            // %d prints Bool and Duration arguments as their raw integers, e.g. a one-second
            // Duration as 1000000000.
            if (a.kind() == K::Int || a.kind() == K::Uint || a.kind() == K::Bool || a.kind() == K::Duration) {
                std::string body =
                    a.kind() == K::Uint ? std::to_string(a.unsignedInteger()) : std::to_string(a.integer());
                // Plus only adds a sign to non-negative numbers, since negatives already carry
                // one.
                if (d.Plus && body[0] != '-') body = "+" + body;
                return pad(out, body, d, true);
            }
            if (a.kind() == K::Float) return pad(out, formatFloat(a.floating(), 'v', -1), d, true);
            return pad(out, defaultText(a), d, false);
        case 'f':
        case 'F':
        case 'e':
        case 'g':
            if (a.kind() == K::Float)
                return pad(out, formatFloat(a.floating(), verb == 'F' ? 'f' : verb, d.Precision), d, true);
            if (a.kind() == K::Int)
                return pad(
                    out, formatFloat(static_cast<double>(a.integer()), verb == 'F' ? 'f' : verb, d.Precision),
                    d, true);
            if (a.kind() == K::Uint)
                return pad(out,
                           formatFloat(static_cast<double>(a.unsignedInteger()), verb == 'F' ? 'f' : verb,
                                       d.Precision),
                           d, true);
            return pad(out, defaultText(a), d, false);
        case 'x':
        case 'X': {
            std::string body;
            if (a.kind() == K::Text) {
                body = hexOf(a.text());
            } else if (a.kind() == K::Int || a.kind() == K::Uint) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%llx",
                              static_cast<unsigned long long>(a.kind() == K::Int
                                                                  ? static_cast<std::uint64_t>(a.integer())
                                                                  : a.unsignedInteger()));
                body = buf;
                // A negative Int prints as a minus and its magnitude (-255 gives "-ff"), not as
                // two's-complement bits; negating in uint64 keeps the lowest value well defined.
                if (a.kind() == K::Int && a.integer() < 0) {
                    std::snprintf(buf, sizeof buf, "-%llx",
                                  static_cast<unsigned long long>(-static_cast<std::uint64_t>(a.integer())));
                    body = buf;
                }
            } else {
                body = hexOf(defaultText(a));
            }
            if (verb == 'X')
                for (auto& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // Hex of text is not treated as numeric, so the zero flag pads it with spaces.
            return pad(out, body, d, a.kind() != K::Text);
        }
        case 'q':
            return pad(out, Quote(a.kind() == K::Text ? std::string(a.text()) : defaultText(a)), d, false);
        case 's':
        case 'v':
        default: {
            std::string body = defaultText(a);
            // Precision cuts Text to that many bytes: %.3s of "abcdef" gives "abc".
            if (d.Precision >= 0 && a.kind() == K::Text && static_cast<int>(body.size()) > d.Precision)
                body.resize(static_cast<std::size_t>(d.Precision));
            return pad(out, body, d, a.kind() != K::Text && a.kind() != K::TextList);
        }
    }
}

}  // namespace

std::string Quote(std::string_view s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto [r, n] = decodeRune(s, i);
        // A byte that starts no valid sequence is escaped on its own as \x plus two hex digits,
        // and decoding resumes at the next byte.
        if (r < 0) {
            auto b = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += kDigits[b >> 4];
            out += kDigits[b & 0xF];
            i += 1;
            continue;
        }
        switch (r) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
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
            case '\v':
                out += "\\v";
                break;
            default:
                if (isPrintable(r)) {
                    // Printable runes are copied as their original bytes, not re-encoded.
                    out.append(s, i, static_cast<std::size_t>(n));
                } else if (r < 0x80) {
                    out += "\\x";
                    out += kDigits[(r >> 4) & 0xF];
                    out += kDigits[r & 0xF];
                } else {
                    char buf[32];
                    if (r < 0x10000)
                        std::snprintf(buf, sizeof buf, "\\u%04lx", r);
                    else
                        std::snprintf(buf, sizeof buf, "\\U%08lx", r);
                    out += buf;
                }
        }
        i += static_cast<std::size_t>(n);
    }
    out += '"';
    return out;
}

std::string Sprintf(std::string_view format, std::initializer_list<FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size();) {
        char c = format[i];
        if (c != '%') {
            // Literal runs up to the next percent are copied with a single append.
            std::size_t j = format.find('%', i);
            if (j == std::string_view::npos) j = format.size();
            out.append(format, i, j - i);
            i = j;
            continue;
        }
        i++;
        if (i >= format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        Directive d;
        for (; i < format.size(); i++) {
            char f = format[i];
            if (f == '-')
                d.Minus = true;
            else if (f == '+')
                d.Plus = true;
            else if (f == '0')
                d.Zero = true;
            else if (f == ' ')
                d.Space = true;
            else if (f == '#')
                d.Sharp = true;
            else
                break;
        }
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            // Width is capped at 4096 and precision at 400, bounding the padding and digits a
            // format can ask for.
            d.Width = (d.Width < 0 ? 0 : d.Width) * 10 + (format[i] - '0');
            if (d.Width > 4096) d.Width = 4096;
            i++;
        }
        if (i < format.size() && format[i] == '.') {
            i++;
            d.Precision = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                d.Precision = d.Precision * 10 + (format[i] - '0');
                if (d.Precision > 400) d.Precision = 400;
                i++;
            }
        }
        // Flags or a width with no verb left, as in "%5", write "%!(NOVERB)" and end the scan.
        if (i >= format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        char verb = format[i++];
        // "%%" writes a percent and consumes no argument.
        if (verb == '%') {
            out += '%';
            continue;
        }
        // A verb with no argument left writes a marker such as "%!d(MISSING)" and scanning
        // continues.
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        formatOne(out, verb, d, *next++);
    }
    // Unused arguments are appended in their default text: Sprintf("a", {1, 2}) gives "a%!(EXTRA
    // 1, 2)".
    if (next != args.end()) {
        out += "%!(EXTRA ";
        bool first = true;
        for (; next != args.end(); ++next) {
            if (!first) out += ", ";
            first = false;
            out += defaultText(*next);
        }
        out += ")";
    }
    return out;
}

}  // namespace ardvel
