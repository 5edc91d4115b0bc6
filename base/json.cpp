#include "base/json.h"

#include <array>
#include <cstring>
#include <unordered_map>

namespace ardvel::json {

// ValueAccess sets a fresh (null) value in place, sparing the decoder a chain of moves.
struct ValueAccess {
    static void SetText(Value& v, Kind kind, std::string_view text) {
        v.kind_ = kind;
        v.text_.assign(text.data(), text.size());
    }
    static void SetBool(Value& v, bool b) {
        v.kind_ = Kind::Bool;
        v.bool_ = b;
    }
    template <class It>
    static void SetItems(Value& v, It first, It last) {
        v.kind_ = Kind::Array;
        v.items_.assign(first, last);
    }
    template <class It>
    static void SetMembers(Value& v, It first, It last) {
        v.kind_ = Kind::Object;
        v.members_.assign(first, last);
    }
};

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

// plainRun returns how many bytes from p on (up to n) a string holds as they are. Eight bytes
// are tested at once: a word passes when none of its bytes is a quote, a backslash, a
// control character or has the high bit set.
std::size_t plainRun(const unsigned char* p, std::size_t n) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::size_t i = 0;
    // Most keys and many values are short: test the first bytes singly.
    for (; i < n && i < 8; i++)
        if (!kPlainInString[p[i]]) return i;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        std::uint64_t quote = w ^ (kOnes * '"');
        std::uint64_t slash = w ^ (kOnes * '\\');
        std::uint64_t control = (w - kOnes * 0x20) & ~w;
        std::uint64_t quotes = (quote - kOnes) & ~quote;
        std::uint64_t slashes = (slash - kOnes) & ~slash;
        if (((control | quotes | slashes | w) & kHigh) != 0) break;
    }
    while (i < n && kPlainInString[p[i]]) i++;
    return i;
}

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

// Slot names the place a value is decoded into: the result, or an entry of the parser's
// scratch lists (by index, since the lists grow and move).
struct Slot {
    enum class In { Root, Items, Members } Where;
    std::size_t Index;
};

// KeyIndex maps the keys of a large object under construction to their members' places.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using KeyIndex = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;

struct Frame {
    bool IsArray;
    Slot Target;        // where the finished container goes
    std::size_t Start;  // where the container's children begin in the scratch list
    // Key is the pending key of an object member whose value is about to be decoded; it views
    // the input or the parser's buffer, and is used up before the next string is read.
    std::string_view Key;
    std::unique_ptr<KeyIndex> Index;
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
    bool string(std::string_view& out);
    bool stringSlow(std::string_view& out, std::size_t start);
    bool number(Value& out);
    bool literal(std::string_view word, std::string_view name);
    bool objectKey(Frame& f);
    std::size_t memberSlot(Frame& f);
    Value& at(Slot s);
    void close(const Frame& f);

    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    Failure failure_;
    Value* root_ = nullptr;
    std::string buf_;  // decoded text of the last string that held escapes or non-ASCII bytes
    // Children of all open containers, innermost last; a container takes its own on close.
    std::vector<Value> items_;
    std::vector<std::pair<std::string, Value>> members_;
};

bool Parser::Decode(Value& out) {
    skipSpace();
    if (pos_ >= n_) return fail("EOF", n_);
    root_ = &out;
    std::vector<Frame> stack;
    for (;;) {
        // A value begins at pos_ (white space already skipped, not at the end). Values are
        // decoded straight into their place among the open containers' children.
        Slot slot{Slot::In::Root, 0};
        if (!stack.empty()) {
            Frame& f = stack.back();
            if (f.IsArray) {
                slot = {Slot::In::Items, items_.size()};
                items_.emplace_back();
            } else {
                slot = {Slot::In::Members, memberSlot(f)};
            }
        }
        unsigned char c = p_[pos_];
        if (c == '[' || c == '{') {
            if (stack.size() >= kMaxDepth) return fail("exceeded max depth", pos_ + 1);
            pos_++;
            bool isArray = c == '[';
            skipSpace();
            if (pos_ >= n_) return unexpectedEof();
            if (p_[pos_] == (isArray ? ']' : '}')) {
                pos_++;
                if (isArray)
                    ValueAccess::SetItems(at(slot), items_.end(), items_.end());
                else
                    ValueAccess::SetMembers(at(slot), members_.end(), members_.end());
            } else {
                Frame& f = stack.emplace_back();
                f.IsArray = isArray;
                f.Target = slot;
                f.Start = isArray ? items_.size() : members_.size();
                if (!isArray && !objectKey(f)) return false;
                continue;
            }
        } else if (!scalar(at(slot))) {
            return false;
        }

        // A value is complete: go on in the enclosing containers, closing those that end here.
        for (;;) {
            if (stack.empty()) return true;
            Frame& f = stack.back();
            skipSpace();
            if (pos_ >= n_) return unexpectedEof();
            unsigned char d = p_[pos_];
            if (d == ',') {
                pos_++;
                skipSpace();
                if (pos_ >= n_) return unexpectedEof();
                if (!f.IsArray && !objectKey(f)) return false;
                break;
            }
            if (d == (f.IsArray ? ']' : '}')) {
                pos_++;
                close(f);
                stack.pop_back();
                continue;
            }
            return invalid(f.IsArray ? "after array element" : "after object key:value pair");
        }
    }
}

Value& Parser::at(Slot s) {
    switch (s.Where) {
        case Slot::In::Items:
            return items_[s.Index];
        case Slot::In::Members:
            return members_[s.Index].second;
        case Slot::In::Root:
            break;
    }
    return *root_;
}

// close moves a finished container's children out of the scratch list into a vector of
// exactly their size, and puts the container in its place.
void Parser::close(const Frame& f) {
    Value& v = at(f.Target);
    if (f.IsArray) {
        auto first = items_.begin() + static_cast<std::ptrdiff_t>(f.Start);
        ValueAccess::SetItems(v, std::make_move_iterator(first), std::make_move_iterator(items_.end()));
        items_.erase(first, items_.end());
    } else {
        auto first = members_.begin() + static_cast<std::ptrdiff_t>(f.Start);
        ValueAccess::SetMembers(v, std::make_move_iterator(first), std::make_move_iterator(members_.end()));
        members_.erase(first, members_.end());
    }
}

// objectKey reads `"key" :` with the white space after it; pos_ is at the key's first byte.
bool Parser::objectKey(Frame& f) {
    if (p_[pos_] != '"') return invalid("looking for beginning of object key string");
    if (!string(f.Key)) return false;
    skipSpace();
    if (pos_ >= n_) return unexpectedEof();
    if (p_[pos_] != ':') return invalid("after object key");
    pos_++;
    skipSpace();
    if (pos_ >= n_) return unexpectedEof();
    return true;
}

// memberSlot returns the index of the member that receives the value of the pending key: a
// new member, or the earlier member with the same key (emptied; the later value wins).
std::size_t Parser::memberSlot(Frame& f) {
    std::size_t found = members_.size();
    if (f.Index) {
        auto it = f.Index->find(f.Key);
        if (it != f.Index->end()) found = it->second;
    } else {
        for (std::size_t i = f.Start; i < members_.size(); i++) {
            if (members_[i].first == f.Key) {
                found = i;
                break;
            }
        }
    }
    if (found < members_.size()) {
        members_[found].second = Value();
        return found;
    }
    members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(f.Key), std::forward_as_tuple());
    if (f.Index) {
        f.Index->emplace(f.Key, found);
    } else if (members_.size() - f.Start >= kIndexFrom) {
        f.Index = std::make_unique<KeyIndex>();
        for (std::size_t i = f.Start; i < members_.size(); i++) f.Index->emplace(members_[i].first, i);
    }
    return found;
}

bool Parser::scalar(Value& out) {
    unsigned char c = p_[pos_];
    switch (c) {
        case '"': {
            std::string_view s;
            if (!string(s)) return false;
            ValueAccess::SetText(out, Kind::String, s);
            return true;
        }
        case 't':
            if (!literal("true", "true")) return false;
            ValueAccess::SetBool(out, true);
            return true;
        case 'f':
            if (!literal("false", "false")) return false;
            ValueAccess::SetBool(out, false);
            return true;
        case 'n':
            return literal("null", "null");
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
    ValueAccess::SetText(out, Kind::Number,
                         std::string_view(reinterpret_cast<const char*>(p_ + start), pos_ - start));
    return true;
}

// string reads a string literal at pos_ (its opening quote) into out.
// The text viewed by out lasts until the next string is read.
bool Parser::string(std::string_view& out) {
    std::size_t start = ++pos_;
    pos_ += plainRun(p_ + pos_, n_ - pos_);
    if (pos_ < n_ && p_[pos_] == '"') {
        out = std::string_view(reinterpret_cast<const char*>(p_ + start), pos_ - start);
        pos_++;
        return true;
    }
    return stringSlow(out, start);
}

// stringSlow handles escapes, multi-byte characters and errors, from the first byte that
// needs attention on.
bool Parser::stringSlow(std::string_view& view, std::size_t start) {
    std::string& out = buf_;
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
            view = out;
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

// The destructor, the copy and the encoder never recurse as deep as the tree: a value nested
// a million deep must not exhaust the call stack.

// tDestroyDepth counts the destructors running on this thread's stack. Shallow trees are freed
// by plain recursion (fast); below kRecursiveDestroy levels the rest is detached onto a heap list.
thread_local int tDestroyDepth = 0;
constexpr int kRecursiveDestroy = 64;

Value::~Value() {
    if (items_.empty() && members_.empty()) return;
    if (tDestroyDepth < kRecursiveDestroy) {
        tDestroyDepth++;
        while (!items_.empty()) items_.pop_back();
        while (!members_.empty()) members_.pop_back();
        tDestroyDepth--;
        return;
    }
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
