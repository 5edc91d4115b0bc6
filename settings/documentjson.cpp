#include "settings/documentjson.h"

#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include "base/json.h"

namespace ardvel::settings {
namespace {

// ---------------------------------------------------------------------------------------------
// YAML 1.1 plain scalars

bool isWord(std::string_view s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (s == w) return true;
    return false;
}

std::optional<bool> plainBool(std::string_view s) {
    if (isWord(s, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) return true;
    if (isWord(s, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) return false;
    return std::nullopt;
}

bool plainNull(std::string_view s) { return isWord(s, {"", "~", "null", "Null", "NULL"}); }

// plainInteger reads an optionally signed integer in decimal, 0x hexadecimal, 0o or leading-0
// octal, or 0b binary, and returns its decimal text when it fits 64 bits (signed, or unsigned
// for large positive values).
std::optional<std::string> plainInteger(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
        base = 8;
        s.remove_prefix(2);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
        base = 2;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (!neg) return std::to_string(magnitude);
    if (magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
    if (magnitude == 0) return "0";
    return "-" + std::to_string(magnitude);
}

// plainFloat accepts [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? and the words for
// infinity and not-a-number.
std::optional<double> plainFloat(std::string_view s) {
    if (isWord(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return HUGE_VAL;
    if (isWord(s, {"-.inf", "-.Inf", "-.INF"})) return -HUGE_VAL;
    if (isWord(s, {".nan", ".NaN", ".NAN"})) return std::nan("");
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
        return i - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    if (i < s.size() && s[i] == '.') {
        i++;
        if (digits() == 0) return std::nullopt;
    } else {
        if (digits() == 0) return std::nullopt;
        if (i < s.size() && s[i] == '.') {
            i++;
            digits();
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
        if (digits() == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::string text(s);
    return std::strtod(text.c_str(), nullptr);
}

// A resolved scalar: its JSON text (a literal for null, booleans and numbers) or a text.
struct Scalar {
    enum class Type { Null, Literal, Text } Kind;
    std::string Json;  // Literal: the JSON literal; Text: the raw text
};

Result<Scalar> resolvePlain(const std::string& s) {
    if (plainNull(s)) return Scalar{Scalar::Type::Null, ""};
    if (auto b = plainBool(s)) return Scalar{Scalar::Type::Literal, *b ? "true" : "false"};
    char c = s[0];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        std::string plain;
        for (char ch : s)
            if (ch != '_') plain += ch;
        if (auto i = plainInteger(plain)) return Scalar{Scalar::Type::Literal, *i};
        if (auto f = plainFloat(plain)) {
            if (!std::isfinite(*f)) return MakeError("yaml: unsupported value " + s + " (no JSON form)");
            return Scalar{Scalar::Type::Literal, FormatJsonNumber(*f)};
        }
    }
    return Scalar{Scalar::Type::Text, s};
}

// kMaxYamlDepth bounds nesting after aliases are followed; the parser itself refuses deeper
// text, and a self-referring alias reaches the bound quickly.
constexpr std::size_t kMaxYamlDepth = 2000;

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// resolve applies the plain-scalar rules to plain scalars and to those tagged as a core type
// other than a text; quoted scalars, block scalars and texts stay texts.
Result<Scalar> resolve(const YAML::Node& node) {
    if (node.IsNull()) return Scalar{Scalar::Type::Null, ""};
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    if (tag == "!" || tag == std::string(kTagPrefix) + "str" || tag == std::string(kTagPrefix) + "binary")
        return Scalar{Scalar::Type::Text, text};
    return resolvePlain(text);
}

// appendScalar writes a value scalar: null becomes the empty text.
void appendScalar(std::string& out, const Scalar& s) {
    if (s.Kind == Scalar::Type::Literal)
        out += s.Json;
    else
        json::AppendString(out, s.Kind == Scalar::Type::Text ? s.Json : std::string(), false);
}

// appendKey writes a mapping key as a JSON text: a number key its decimal text, a boolean key
// "true" or "false", a null key the empty text.
Result<void> appendKey(std::string& out, const YAML::Node& key) {
    if (!key.IsScalar() && !key.IsNull()) {
        auto mark = key.Mark();
        return MakeError("yaml: line " + std::to_string(mark.line + 1) + ": a mapping key must be a scalar");
    }
    auto s = resolve(key);
    if (!s) return MakeError(s.error());
    json::AppendString(out, s->Json, false);
    out += ':';
    return Ok();
}

// yamlToJson walks the node tree with an explicit stack: aliases can chain nodes deeper than
// the text shows and repeat subtrees without end, so depth, node visits and size are bounded.
Result<std::string> yamlToJson(const YAML::Node& root, std::size_t maxNodes) {
    struct Open {
        YAML::const_iterator It, End;
        bool IsMap;
        bool First;
    };
    std::string out;
    std::vector<Open> stack;
    YAML::Node cur;
    cur.reset(root);
    std::size_t visited = 0;
    for (;;) {
        if (out.size() > kMaxJsonText || ++visited > maxNodes)
            return MakeError("yaml: document too large once aliases are expanded");
        if (cur.IsMap() || cur.IsSequence()) {
            if (stack.size() >= kMaxYamlDepth) return MakeError("yaml: exceeded max depth");
            out += cur.IsMap() ? '{' : '[';
            stack.push_back({cur.begin(), cur.end(), cur.IsMap(), true});
        } else {
            auto s = resolve(cur);
            if (!s) return MakeError(s.error());
            appendScalar(out, *s);
        }
        bool descended = false;
        while (!descended) {
            if (stack.empty()) return out;
            Open& top = stack.back();
            if (top.It == top.End) {
                out += top.IsMap ? '}' : ']';
                stack.pop_back();
                continue;
            }
            if (!top.First) out += ',';
            top.First = false;
            if (top.IsMap) {
                if (auto r = appendKey(out, top.It->first); !r) return MakeError(r.error());
                cur.reset(top.It->second);  // rebinds; operator= would write into the node
            } else {
                cur.reset(*top.It);
            }
            ++top.It;
            descended = true;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TOML

Result<void> tomlToJson(std::string& out, const toml::node& node, std::size_t depth) {
    if (depth > json::kMaxDepth) return MakeError("toml: exceeded max depth");
    if (const auto* table = node.as_table()) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : *table) {
            if (!first) out += ',';
            first = false;
            json::AppendString(out, key.str(), false);
            out += ':';
            if (auto r = tomlToJson(out, value, depth + 1); !r) return r;
        }
        out += '}';
        return Ok();
    }
    if (const auto* array = node.as_array()) {
        out += '[';
        bool first = true;
        for (const auto& value : *array) {
            if (!first) out += ',';
            first = false;
            if (auto r = tomlToJson(out, value, depth + 1); !r) return r;
        }
        out += ']';
        return Ok();
    }
    if (const auto* s = node.as_string()) {
        json::AppendString(out, s->get(), false);
    } else if (const auto* i = node.as_integer()) {
        out += std::to_string(i->get());
    } else if (const auto* f = node.as_floating_point()) {
        if (!std::isfinite(f->get())) return MakeError("toml: unsupported value inf or nan (no JSON form)");
        out += FormatJsonNumber(f->get());
    } else if (const auto* b = node.as_boolean()) {
        out += b->get() ? "true" : "false";
    } else {
        // Dates and times, in their TOML form.
        std::ostringstream text;
        if (const auto* d = node.as_date())
            text << d->get();
        else if (const auto* t = node.as_time())
            text << t->get();
        else if (const auto* dt = node.as_date_time())
            text << dt->get();
        json::AppendString(out, text.str(), false);
    }
    return Ok();
}

}  // namespace

std::string FormatJsonNumber(double v) {
    char buf[64];
    double mag = std::fabs(v);
    bool exponent = mag != 0 && (mag < 1e-6 || mag >= 1e21);
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v,
                                   exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (exponent) {
        // "1e-07" reads better as "1e-7".
        auto e = s.find('e');
        if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    }
    return s;
}

Result<std::string> YamlToJson(std::string_view text) {
    try {
        YAML::Node root = YAML::Load(std::string(text));
        // Without aliases a document has fewer nodes than bytes; the slack admits ordinary
        // reuse of anchored blocks and stops alias bombs early.
        return yamlToJson(root, 2 * text.size() + 100000);
    } catch (const YAML::Exception& e) {
        if (e.mark.is_null()) return MakeError("yaml: " + e.msg);
        return MakeError("yaml: line " + std::to_string(e.mark.line + 1) + ", column " +
                         std::to_string(e.mark.column + 1) + ": " + e.msg);
    } catch (const std::exception& e) {
        return MakeError(std::string("yaml: ") + e.what());
    }
}

Result<std::string> TomlToJson(std::string_view text) {
    try {
        toml::table table = toml::parse(text);
        std::string out;
        if (auto r = tomlToJson(out, table, 0); !r) return MakeError(r.error());
        return out;
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        return MakeError("toml: line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
                         ": " + std::string(e.description()));
    } catch (const std::exception& e) {
        return MakeError(std::string("toml: ") + e.what());
    }
}

}  // namespace ardvel::settings
