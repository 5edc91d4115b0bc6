#include "base/json.h"

#include <array>
#include <unordered_map>

namespace ardvel::json {
namespace {

// ---------------------------------------------------------------------------------------------
// Character classes

constexpr bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// kPlainInString marks the bytes a string can hold as they are: not the quote, not the
// backslash, no control character and no byte of a multi-byte sequence (those are checked).
constexpr std::array<bool, 256> kPlainInString = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; c++) t[c] = c != '"' && c != '\\';
    return t;
}();

// utf8Length returns the length of the valid UTF-8 sequence at the start of s (1 to 4), or 0
// when its first byte does not begin one: a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF or a sequence cut short.
std::size_t utf8Length(const unsigned char* p, std::size_t n) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < n && p[i] >= lo && p[i] <= hi;
    };
    if (c < 0xC2) return 0;
    if (c < 0xE0) return cont(1) ? 2 : 0;
    if (c < 0xF0) {
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (c < 0xF5) {
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

void appendUtf8(std::string& out, std::uint32_t r) {
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// quoteChar shows an offending byte in an error message: the byte read as the code point of
// the same number, in single quotes, with the escapes of a double-quoted text ('\n', '\x01',
// '\u0085'), except that both quote characters are shown plainly.
std::string quoteChar(unsigned char c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string s = "'";
    switch (c) {
        case '\a':
            s += "\\a";
            break;
        case '\b':
            s += "\\b";
            break;
        case '\f':
            s += "\\f";
            break;
        case '\n':
            s += "\\n";
            break;
        case '\r':
            s += "\\r";
            break;
        case '\t':
            s += "\\t";
            break;
        case '\v':
            s += "\\v";
            break;
        case '\\':
            s += "\\\\";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                s += "\\x";
                s += kDigits[c >> 4];
                s += kDigits[c & 0xF];
            } else if (c < 0x80) {
                s += static_cast<char>(c);
            } else if (c <= 0xA0 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
                s += "\\u00";
                s += kDigits[c >> 4];
                s += kDigits[c & 0xF];
            } else {
                appendUtf8(s, c);
            }
    }
    s += '\'';
    return s;
}

// ---------------------------------------------------------------------------------------------
// Decoder

// kIndexFrom is the member count from which an object under construction gets a hash index
// for its keys, so that a huge object with distinct keys does not cost quadratic time.
constexpr std::size_t kIndexFrom = 16;

struct Frame {
    Value Container;
    std::string Key;  // pending key of an object member whose value is being decoded
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> Index;
};

struct Failure {
    std::string Message;
    std::size_t At;
};

// Parser decodes with an explicit stack of open containers, so hostile nesting costs heap
// (bounded by kMaxDepth) rather than call stack.
class Parser {
public:
    explicit Parser(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

    // Decode returns true with the value in out and the end offset in pos(), or false with
    // the failure in failure().
    bool Decode(Value& out);
    std::size_t pos() const { return pos_; }
    const Failure& failure() const { return failure_; }

private:
    bool fail(std::string message, std::size_t at) {
        failure_ = Failure{std::move(message), at};
        return false;
    }
    bool unexpectedEof() { return fail("unexpected EOF", n_); }
    bool invalid(std::string_view context) {
        return fail("invalid character " + quoteChar(p_[pos_]) + " " + std::string(context), pos_ + 1);
    }
    void skipSpace() {
        while (pos_ < n_ && isSpace(p_[pos_])) pos_++;
    }

    bool scalar(Value& out);
    bool string(std::string& out);
    bool stringSlow(std::string& out, std::size_t start);
    bool number(Value& out);
    bool literal(std::string_view word, std::string_view name);
    bool objectKey(Frame& f);
    static void addMember(Frame& f, Value v);

    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    Failure failure_;
};

bool Parser::Decode(Value& out) {
    skipSpace();
    if (pos_ >= n_) return fail("EOF", n_);
    std::vector<Frame> stack;
    Value v;
    for (;;) {
        // A value begins at pos_ (white space already skipped, not at the end).
        unsigned char c = p_[pos_];
        bool open = false;
        if (c == '[' || c == '{') {
            if (stack.size() >= kMaxDepth) return fail("exceeded max depth", pos_ + 1);
            pos_++;
            Frame& f = stack.emplace_back();
            f.Container = c == '[' ? Value::MakeArray() : Value::MakeObject();
            skipSpace();
            if (pos_ >= n_) return unexpectedEof();
            if (p_[pos_] == (c == '[' ? ']' : '}')) {
                pos_++;
                v = std::move(f.Container);
                stack.pop_back();
            } else if (c == '{') {
                if (!objectKey(f)) return false;
                open = true;
            } else {
                open = true;
            }
        } else if (!scalar(v)) {
            return false;
        }
        if (open) continue;

        // v is complete: hand it to the enclosing containers, closing those that end here.
        for (;;) {
            if (stack.empty()) {
                out = std::move(v);
                return true;
            }
            Frame& f = stack.back();
            bool isArray = f.Container.kind() == Kind::Array;
            if (isArray)
                f.Container.items().push_back(std::move(v));
            else
                addMember(f, std::move(v));
            skipSpace();
            if (pos_ >= n_) return unexpectedEof();
            unsigned char d = p_[pos_];
            if (d == ',') {
                pos_++;
                skipSpace();
                if (pos_ >= n_) return unexpectedEof();
                if (!isArray && !objectKey(f)) return false;
                break;
            }
            if (d == (isArray ? ']' : '}')) {
                pos_++;
                v = std::move(f.Container);
                stack.pop_back();
                continue;
            }
            return invalid(isArray ? "after array element" : "after object key:value pair");
        }
    }
}

// objectKey reads `"key" :` with the white space after it; pos_ is at the key's first byte.
bool Parser::objectKey(Frame& f) {
    if (p_[pos_] != '"') return invalid("looking for beginning of object key string");
    f.Key.clear();
    if (!string(f.Key)) return false;
    skipSpace();
    if (pos_ >= n_) return unexpectedEof();
    if (p_[pos_] != ':') return invalid("after object key");
    pos_++;
    skipSpace();
    if (pos_ >= n_) return unexpectedEof();
    return true;
}

void Parser::addMember(Frame& f, Value v) {
    auto& members = f.Container.members();
    if (f.Index) {
        auto [it, inserted] = f.Index->try_emplace(f.Key, members.size());
        if (!inserted) {
            members[it->second].second = std::move(v);
            return;
        }
        members.emplace_back(std::move(f.Key), std::move(v));
        return;
    }
    for (auto& m : members) {
        if (m.first == f.Key) {
            m.second = std::move(v);
            return;
        }
    }
    members.emplace_back(std::move(f.Key), std::move(v));
    if (members.size() >= kIndexFrom) {
        f.Index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t i = 0; i < members.size(); i++) f.Index->emplace(members[i].first, i);
    }
}

bool Parser::scalar(Value& out) {
    unsigned char c = p_[pos_];
    switch (c) {
        case '"': {
            std::string s;
            if (!string(s)) return false;
            out = Value::MakeString(std::move(s));
            return true;
        }
        case 't':
            if (!literal("true", "true")) return false;
            out = Value::MakeBool(true);
            return true;
        case 'f':
            if (!literal("false", "false")) return false;
            out = Value::MakeBool(false);
            return true;
        case 'n':
            if (!literal("null", "null")) return false;
            out = Value::MakeNull();
            return true;
        default:
            if (c == '-' || isDigit(c)) return number(out);
            return invalid("looking for beginning of value");
    }
}

bool Parser::literal(std::string_view word, std::string_view name) {
    for (std::size_t i = 1; i < word.size(); i++) {
        std::size_t at = pos_ + i;
        if (at >= n_) return unexpectedEof();
        if (p_[at] != static_cast<unsigned char>(word[i])) {
            pos_ = at;
            return invalid("in literal " + std::string(name) + " (expecting '" + word[i] + "')");
        }
    }
    pos_ += word.size();
    return true;
}

bool Parser::number(Value& out) {
    std::size_t start = pos_;
    if (p_[pos_] == '-') {
        pos_++;
        if (pos_ >= n_) return unexpectedEof();
        if (!isDigit(p_[pos_])) return invalid("in numeric literal");
    }
    if (p_[pos_] == '0') {
        pos_++;
    } else {
        while (pos_ < n_ && isDigit(p_[pos_])) pos_++;
    }
    if (pos_ < n_ && p_[pos_] == '.') {
        pos_++;
        if (pos_ >= n_) return unexpectedEof();
        if (!isDigit(p_[pos_])) return invalid("after decimal point in numeric literal");
        while (pos_ < n_ && isDigit(p_[pos_])) pos_++;
    }
    if (pos_ < n_ && (p_[pos_] == 'e' || p_[pos_] == 'E')) {
        pos_++;
        if (pos_ < n_ && (p_[pos_] == '+' || p_[pos_] == '-')) pos_++;
        if (pos_ >= n_) return unexpectedEof();
        if (!isDigit(p_[pos_])) return invalid("in exponent of numeric literal");
        while (pos_ < n_ && isDigit(p_[pos_])) pos_++;
    }
    out = Value::MakeNumber(std::string(reinterpret_cast<const char*>(p_ + start), pos_ - start));
    return true;
}

// string reads a string literal at pos_ (its opening quote) into out.
bool Parser::string(std::string& out) {
    std::size_t start = ++pos_;
    while (pos_ < n_ && kPlainInString[p_[pos_]]) pos_++;
    if (pos_ < n_ && p_[pos_] == '"') {
        out.assign(reinterpret_cast<const char*>(p_ + start), pos_ - start);
        pos_++;
        return true;
    }
    return stringSlow(out, start);
}

// stringSlow handles escapes, multi-byte characters and errors, from the first byte that
// needs attention on.
bool Parser::stringSlow(std::string& out, std::size_t start) {
    out.assign(reinterpret_cast<const char*>(p_ + start), pos_ - start);
    auto hex4 = [&](std::size_t at, std::uint32_t& r) {
        r = 0;
        for (std::size_t i = 0; i < 4; i++) {
            if (at + i >= n_) return unexpectedEof();
            int h = hexValue(p_[at + i]);
            if (h < 0) {
                pos_ = at + i;
                return invalid("in \\u hexadecimal character escape");
            }
            r = r * 16 + static_cast<std::uint32_t>(h);
        }
        return true;
    };
    for (;;) {
        std::size_t run = pos_;
        while (pos_ < n_ && kPlainInString[p_[pos_]]) pos_++;
        out.append(reinterpret_cast<const char*>(p_ + run), pos_ - run);
        if (pos_ >= n_) return unexpectedEof();
        unsigned char c = p_[pos_];
        if (c == '"') {
            pos_++;
            return true;
        }
        if (c < 0x20) return invalid("in string literal");
        if (c >= 0x80) {
            std::size_t len = utf8Length(p_ + pos_, n_ - pos_);
            if (len == 0) {
                out += kReplacement;
                pos_++;
            } else {
                out.append(reinterpret_cast<const char*>(p_ + pos_), len);
                pos_ += len;
            }
            continue;
        }
        // A backslash.
        pos_++;
        if (pos_ >= n_) return unexpectedEof();
        unsigned char e = p_[pos_];
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::uint32_t r;
                if (!hex4(pos_ + 1, r)) return false;
                pos_ += 5;
                if (r >= 0xD800 && r < 0xE000) {
                    // A high surrogate joins a following \u low surrogate; anything else
                    // leaves a lone surrogate, which becomes U+FFFD.
                    if (r < 0xDC00 && pos_ + 1 < n_ && p_[pos_] == '\\' && p_[pos_ + 1] == 'u') {
                        std::uint32_t lo;
                        if (!hex4(pos_ + 2, lo)) return false;
                        if (lo >= 0xDC00 && lo < 0xE000) {
                            pos_ += 6;
                            appendUtf8(out, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
                            continue;
                        }
                    }
                    out += kReplacement;
                    continue;
                }
                appendUtf8(out, r);
                continue;
            }
            default:
                return invalid("in string escape code");
        }
        pos_++;
    }
}

// ---------------------------------------------------------------------------------------------
// Encoder

// kEscapeHtml / kEscapePlain mark the bytes AppendString cannot copy as they are.
constexpr std::array<bool, 256> escapeTable(bool html) {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; c++)
        t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || (html && (c == '<' || c == '>' || c == '&'));
    return t;
}
constexpr std::array<bool, 256> kEscapeHtml = escapeTable(true);
constexpr std::array<bool, 256> kEscapePlain = escapeTable(false);

void appendNumber(std::string& out, const std::string& literal) { out += literal.empty() ? "0" : literal; }

// appendScalarOrOpen writes a scalar, or the opening bracket of a container.
void appendScalarOrOpen(std::string& out, const Value& v, bool escapeHtml) {
    switch (v.kind()) {
        case Kind::Null:
            out += "null";
            break;
        case Kind::Bool:
            out += v.boolean() ? "true" : "false";
            break;
        case Kind::Number:
            appendNumber(out, v.text());
            break;
        case Kind::String:
            AppendString(out, v.text(), escapeHtml);
            break;
        case Kind::Array:
            out += '[';
            break;
        case Kind::Object:
            out += '{';
            break;
    }
}

bool hasChildren(const Value& v) { return !v.items().empty() || !v.members().empty(); }

// shallowCopy copies a value without its children.
Value shallowCopy(const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            return Value::MakeNull();
        case Kind::Bool:
            return Value::MakeBool(v.boolean());
        case Kind::Number:
            return Value::MakeNumber(v.text());
        case Kind::String:
            return Value::MakeString(v.text());
        case Kind::Array:
            return Value::MakeArray();
        case Kind::Object:
            return Value::MakeObject();
    }
    return Value();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value

// The destructor, the copy and the encoder walk the tree with explicit work lists: a value
// nested thousands deep must not recurse as deep on the call stack.
Value::~Value() {
    if (items_.empty() && members_.empty()) return;
    std::vector<Value> pending;
    auto detach = [&pending](Value& v) {
        for (auto& c : v.items_)
            if (hasChildren(c)) pending.push_back(std::move(c));
        for (auto& m : v.members_)
            if (hasChildren(m.second)) pending.push_back(std::move(m.second));
        v.items_.clear();  // what is left are leaves and moved-from shells
        v.members_.clear();
    };
    detach(*this);
    while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        detach(v);
    }
}

Value::Value(const Value& other) : kind_(other.kind_), bool_(other.bool_), text_(other.text_) {
    std::vector<std::pair<Value*, const Value*>> work{{this, &other}};
    while (!work.empty()) {
        auto [dst, src] = work.back();
        work.pop_back();
        dst->items_.reserve(src->items_.size());
        for (const auto& c : src->items_) dst->items_.push_back(shallowCopy(c));
        dst->members_.reserve(src->members_.size());
        for (const auto& m : src->members_) dst->members_.emplace_back(m.first, shallowCopy(m.second));
        // The children are in place now and their addresses stay fixed.
        for (std::size_t i = 0; i < src->items_.size(); i++)
            if (hasChildren(src->items_[i])) work.emplace_back(&dst->items_[i], &src->items_[i]);
        for (std::size_t i = 0; i < src->members_.size(); i++)
            if (hasChildren(src->members_[i].second))
                work.emplace_back(&dst->members_[i].second, &src->members_[i].second);
    }
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value Value::MakeBool(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.bool_ = b;
    return v;
}

Value Value::MakeNumber(std::string literal) {
    Value v;
    v.kind_ = Kind::Number;
    v.text_ = std::move(literal);
    return v;
}

Value Value::MakeString(std::string text) {
    Value v;
    v.kind_ = Kind::String;
    v.text_ = std::move(text);
    return v;
}

Value Value::MakeArray(std::vector<Value> items) {
    Value v;
    v.kind_ = Kind::Array;
    v.items_ = std::move(items);
    return v;
}

Value Value::MakeObject(std::vector<std::pair<std::string, Value>> members) {
    Value v;
    v.kind_ = Kind::Object;
    v.members_ = std::move(members);
    return v;
}

const Value* Value::Find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    for (const auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

const Value* Value::FindFold(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    if (const Value* exact = Find(key)) return exact;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& m : members_) {
        if (m.first.size() != key.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; i++) same = lower(m.first[i]) == lower(key[i]);
        if (same) return &m.second;
    }
    return nullptr;
}

void Value::Set(std::string key, Value v) {
    for (auto& m : members_) {
        if (m.first == key) {
            m.second = std::move(v);
            return;
        }
    }
    members_.emplace_back(std::move(key), std::move(v));
}

// ---------------------------------------------------------------------------------------------
// Entry points

Result<Decoded> DecodeFirst(std::string_view text, std::size_t* stopped) {
    Parser parser(text);
    Decoded d;
    if (!parser.Decode(d.Val)) {
        if (stopped != nullptr) *stopped = parser.failure().At;
        return MakeError(parser.failure().Message);
    }
    d.End = parser.pos();
    return d;
}

Result<Value> DecodeWhole(std::string_view text) {
    auto d = DecodeFirst(text);
    if (!d) return MakeError(d.error());
    std::size_t i = d->End;
    while (i < text.size() && isSpace(static_cast<unsigned char>(text[i]))) i++;
    if (i < text.size())
        return MakeError("invalid character " + quoteChar(static_cast<unsigned char>(text[i])) +
                         " after top-level value");
    return std::move(d->Val);
}

void AppendString(std::string& out, std::string_view s, bool escapeHtml) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto& table = escapeHtml ? kEscapeHtml : kEscapePlain;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    out.reserve(out.size() + n + 2);
    out += '"';
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = i;
        while (i < n && !table[p[i]]) i++;
        out.append(s.data() + run, i - run);
        if (i >= n) break;
        unsigned char c = p[i];
        if (c >= 0x80) {
            std::size_t len = utf8Length(p + i, n - i);
            if (len == 0) {
                out += "\\ufffd";
                i++;
            } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
                out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
            } else {
                out.append(s.data() + i, len);
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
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
            default:
                out += "\\u00";
                out += kDigits[c >> 4];
                out += kDigits[c & 0xF];
        }
        i++;
    }
    out += '"';
}

std::string Encode(const Value& root, bool escapeHtml) {
    std::string out;
    struct Open {
        const Value* V;
        std::size_t Next;
    };
    std::vector<Open> stack;
    const Value* cur = &root;
    for (;;) {
        appendScalarOrOpen(out, *cur, escapeHtml);
        if (cur->kind() == Kind::Array || cur->kind() == Kind::Object) stack.push_back({cur, 0});
        cur = nullptr;
        while (cur == nullptr) {
            if (stack.empty()) return out;
            Open& top = stack.back();
            bool isArray = top.V->kind() == Kind::Array;
            std::size_t size = isArray ? top.V->items().size() : top.V->members().size();
            if (top.Next == size) {
                out += isArray ? ']' : '}';
                stack.pop_back();
                continue;
            }
            if (top.Next > 0) out += ',';
            if (isArray) {
                cur = &top.V->items()[top.Next];
            } else {
                const auto& m = top.V->members()[top.Next];
                AppendString(out, m.first, escapeHtml);
                out += ':';
                cur = &m.second;
            }
            top.Next++;
        }
    }
}

}  // namespace ardvel::json
