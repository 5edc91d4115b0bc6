/*
 * Parses and encodes HTML form data: query strings into Values, Values back into an escaped query,
 * media types with parameters, and multipart/form-data bodies into their text fields. ParseQuery
 * and ParseMultipart add to the Values the caller passes in. ParseMultipart uses ParseMediaType to
 * read each part's Content-Disposition. Parsing works on string_views over the input and copies
 * only what it stores or returns. The error texts are fixed strings that callers and tests compare
 * exactly.
 */
#include "server/form.h"

#include "base/format.h"
#include "base/strings.h"

namespace ardvel::server::form {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Callers check isHex first; any other character would fall into the last branch and give a
// meaningless value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// queryUnescape decodes "%XX" and "+"; a bad escape fails with the escape and at most two
// following characters.
Result<std::string> queryUnescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '%') {
            // Two hex digits must follow '%'. For "b%4", i is 1 and i+2 equals the size 3, so it
            // fails; substr clamps, and the message quotes "%4".
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
                return MakeError("invalid URL escape " + Quote(s.substr(i, 3)));
            }
            // The high nibble comes first, so "%41" gives 0x41.
            out += static_cast<char>(hexValue(s[i + 1]) << 4 | hexValue(s[i + 2]));
            i += 3;
        } else {
            out += c == '+' ? ' ' : c;
            i++;
        }
    }
    return out;
}

bool isTSpecial(unsigned char c) {
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '@':
        case ',':
        case ';':
        case ':':
        case '\\':
        case '"':
        case '/':
        case '[':
        case ']':
        case '?':
        case '=':
            return true;
        default:
            return false;
    }
}

// A token character is printable ASCII other than space and the special characters above.
bool isTokenChar(unsigned char c) { return c > 0x20 && c < 0x7f && !isTSpecial(c); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trimLeft(s);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Only ASCII letters change; other bytes, UTF-8 included, are copied as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// consumeToken splits a leading token off s.
std::pair<std::string_view, std::string_view> consumeToken(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isTokenChar(static_cast<unsigned char>(s[i]))) i++;
    return {s.substr(0, i), s.substr(i)};
}

// consumeValue reads a token or a quoted string; on failure the value is empty and rest is s.
std::pair<std::string, std::string_view> consumeValue(std::string_view s) {
    if (s.empty()) return {"", s};
    if (s[0] != '"') {
        auto [tok, rest] = consumeToken(s);
        return {std::string(tok), rest};
    }
    std::string value;
    for (std::size_t i = 1; i < s.size(); i++) {
        char c = s[i];
        if (c == '"') return {value, s.substr(i + 1)};
        // A backslash escapes only a special character such as '"' or '\\'. Any other backslash is
        // kept literally.
        if (c == '\\' && i + 1 < s.size() && isTSpecial(static_cast<unsigned char>(s[i + 1]))) {
            value += s[++i];
        } else if (c == '\r' || c == '\n') {
            // A line break inside quotes fails the whole value.
            return {"", s};
        } else {
            value += c;
        }
    }
    return {"", s};  // no closing quote
}

struct Param {
    std::string Key;
    std::string Value;
    std::string_view Rest;
};

// consumeMediaParam reads "; key=value"; an empty Key means no parameter could be read.
Param consumeMediaParam(std::string_view s) {
    std::string_view rest = trimLeft(s);
    if (rest.empty() || rest[0] != ';') return {"", "", s};
    rest = trimLeft(rest.substr(1));
    auto [name, afterName] = consumeToken(rest);
    if (name.empty()) return {"", "", s};
    rest = trimLeft(afterName);
    if (rest.empty() || rest[0] != '=') return {"", "", s};
    rest = trimLeft(rest.substr(1));
    auto [value, afterValue] = consumeValue(rest);
    // Failure is detected by rest not having moved, so x="" advances past the quotes and is
    // accepted as an empty value.
    if (value.empty() && afterValue.data() == rest.data()) return {"", "", s};
    // Names are lower-cased so lookups such as "boundary" match any case; values keep their case.
    return {lower(name), std::move(value), afterValue};
}

// The line includes its '\n'. A last line without one is returned whole with an empty remainder.
std::pair<std::string_view, std::string_view> splitLine(std::string_view s, std::size_t pos) {
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) return {s.substr(pos), {}};
    return {s.substr(pos, nl + 1 - pos), s.substr(nl + 1)};
}

bool isLWSP(char c) { return c == ' ' || c == '\t'; }

// afterDelimiter tells what follows a boundary: "final" for "--", "next" for optional blanks
// and a line end (its length in *skip), "none" otherwise.
enum class Follow { Final, Next, None };
Follow afterDelimiter(std::string_view rest, std::size_t* skip) {
    if (rest.substr(0, 2) == "--") return Follow::Final;
    std::size_t i = 0;
    while (i < rest.size() && isLWSP(rest[i])) i++;
    if (rest.substr(i, 2) == "\r\n") {
        *skip = i + 2;
        return Follow::Next;
    }
    if (rest.substr(i, 1) == "\n") {
        *skip = i + 1;
        return Follow::Next;
    }
    return Follow::None;
}

}  // namespace

// Every piece is examined. A piece containing ';' sets a flag and is dropped, empty pieces are
// skipped, and only the first escape error is kept. The semicolon error outranks escape errors, so
// "a=%zz&b=1;c=2" reports the semicolon. Pairs that decode are stored even when an error is
// returned.
Result<void> ParseQuery(std::string_view query, Values& values) {
    std::string error;
    bool semicolon = false;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.find(';') != std::string_view::npos) {
            semicolon = true;
            continue;
        }
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        auto key = queryUnescape(piece.substr(0, eq));
        if (!key) {
            if (error.empty()) error = key.error();
            continue;
        }
        // A piece without '=' stores an empty value, so "b" becomes b="".
        auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        if (!value) {
            if (error.empty()) error = value.error();
            continue;
        }
        values[std::move(*key)].push_back(std::move(*value));
    }
    if (semicolon) return MakeError("invalid semicolon separator in query");
    if (!error.empty()) return MakeError(std::move(error));
    return Ok();
}

// Letters, digits and "-_.~" are kept and a space becomes '+'. Every other byte becomes %XX in
// upper-case hex.
std::string QueryEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Each key is escaped once and repeated for each of its values, so a key with an empty list adds
// nothing.
std::string Encode(const Values& values) {
    std::string out;
    for (const auto& [key, list] : values) {
        std::string escapedKey = QueryEscape(key);
        for (const auto& v : list) {
            if (!out.empty()) out += '&';
            out += escapedKey;
            out += '=';
            out += QueryEscape(v);
        }
    }
    return out;
}

// The type is the text before the first ';', trimmed and lower-cased. A single token without a
// slash, such as "application", is accepted.
Result<MediaType> ParseMediaType(std::string_view value) {
    std::string_view base = value.substr(0, value.find(';'));
    MediaType mt;
    mt.Type = lower(trim(base));
    auto [type, rest] = consumeToken(mt.Type);
    if (type.empty()) return MakeError("mime: no media type");
    if (!rest.empty()) {
        if (rest[0] != '/') return MakeError("mime: expected slash after first token");
        auto [subtype, after] = consumeToken(rest.substr(1));
        if (subtype.empty()) return MakeError("mime: expected token after slash");
        if (!after.empty()) return MakeError("mime: unexpected content after media subtype");
    }
    // base is untrimmed, so the parameters start exactly at the first ';'.
    std::string_view params = value.substr(base.size());
    while (!params.empty()) {
        params = trimLeft(params);
        if (params.empty()) break;
        Param p = consumeMediaParam(params);
        if (p.Key.empty()) {
            // Only a leftover ';' alone, with optional blanks, ends the parameters quietly;
            // anything else unreadable fails.
            if (trim(p.Rest) == ";") break;  // a trailing semicolon is no error
            return MakeError("mime: invalid media parameter");
        }
        auto it = mt.Params.find(p.Key);
        // Repeating a name with the same value is allowed.
        if (it != mt.Params.end() && it->second != p.Value)
            return MakeError("mime: duplicate parameter name");
        mt.Params[std::move(p.Key)] = std::move(p.Value);
        params = p.Rest;
    }
    return mt;
}

// The delimiter is "--" plus the boundary. An empty body fails. A closing delimiter in the
// preamble succeeds with nothing stored.
Result<void> ParseMultipart(std::string_view body, std::string_view boundary, Values& values) {
    const std::string dash = "--" + std::string(boundary);
    std::string_view rest = body;
    // Skip the preamble up to the first boundary line.
    for (;;) {
        if (rest.empty()) return MakeError("multipart: NextPart: EOF");
        auto [line, next] = splitLine(rest, 0);
        if (line.substr(0, dash.size()) == dash) {
            std::size_t skip = 0;
            Follow f = afterDelimiter(line.substr(dash.size()), &skip);
            if (f == Follow::Final) return Ok();
            if (f == Follow::Next) {
                rest = next;
                break;
            }
        }
        // line is never empty here because rest is not empty. A line without '\n' means the input
        // ended before any boundary line.
        if (line.back() != '\n') return MakeError("multipart: NextPart: EOF");
        rest = next;
    }
    for (;;) {
        // Part headers, up to an empty line.
        std::string disposition;
        std::string lastName;
        // Header lines end in CRLF or LF. Only the first Content-Disposition is kept, and
        // continuation lines starting with a blank or tab extend it when it was the last header
        // read.
        for (;;) {
            if (rest.empty()) return MakeError("multipart: NextPart: unexpected EOF");
            auto [line, next] = splitLine(rest, 0);
            rest = next;
            if (line.back() != '\n') return MakeError("multipart: NextPart: unexpected EOF");
            std::string_view content = line.substr(0, line.size() - 1);
            if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
            if (content.empty()) break;
            if (isLWSP(content[0])) {
                if (lastName.empty())
                    return MakeError("malformed MIME header initial line: " + std::string(content));
                if (EqualFold(lastName, "Content-Disposition"))
                    disposition += " " + std::string(trim(content));
                continue;
            }
            std::size_t colon = content.find(':');
            if (colon == std::string_view::npos || colon == 0)
                return MakeError("malformed MIME header line: " + std::string(content));
            lastName = std::string(trim(content.substr(0, colon)));
            if (EqualFold(lastName, "Content-Disposition") && disposition.empty())
                disposition = std::string(trim(content.substr(colon + 1)));
        }
        // Part content, up to a line end followed by the boundary and "--" or a line end.
        std::size_t search = 0;
        std::size_t end = 0;
        std::size_t delimAt = 0;
        std::size_t skip = 0;
        Follow follow = Follow::None;
        for (;;) {
            // The delimiter counts only right after '\n' and when followed by "--" or a line end.
            // Otherwise the search resumes one byte later, so the boundary text inside content is
            // skipped.
            std::size_t at = rest.find(dash, search);
            if (at == std::string_view::npos) return MakeError("multipart: unexpected EOF");
            if (at > 0 && rest[at - 1] == '\n') {
                follow = afterDelimiter(rest.substr(at + dash.size()), &skip);
                if (follow != Follow::None) {
                    delimAt = at;
                    end = at - 1;
                    // The content excludes the '\n' before the delimiter and a '\r' before that.
                    if (end > 0 && rest[end - 1] == '\r') end--;
                    break;
                }
            }
            search = at + 1;
        }
        std::string_view content = rest.substr(0, end);
        // Only form-data parts with a non-empty name and no filename are stored. A
        // Content-Disposition that fails to parse drops the part without an error.
        if (auto cd = ParseMediaType(disposition); cd && cd->Type == "form-data") {
            auto name = cd->Params.find("name");
            bool isFile = cd->Params.count("filename") > 0;
            if (name != cd->Params.end() && !name->second.empty() && !isFile)
                values[name->second].emplace_back(content);
        }
        if (follow == Follow::Final) return Ok();
        // Moves past the delimiter and its line end to the next part's headers.
        rest = rest.substr(delimAt + dash.size() + skip);
    }
}

}  // namespace ardvel::server::form
