// JSON: a decoder that keeps numbers as their literal text and reports where it stopped,
// and the encoders of texts with the two escaping rules the service needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ardvel::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// KindName is the lower-case word for a kind ("null", "bool", "number", "string", "array",
// "object"), as error texts name a value's kind.
constexpr const char* KindName(Kind k) noexcept {
    switch (k) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "bool";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Array:
            return "array";
        case Kind::Object:
            return "object";
    }
    return "value";
}

struct ValueAccess;

// Value is one decoded JSON value. Numbers keep their literal decimal text in Text;
// strings keep their decoded UTF-8 bytes in Text (invalid UTF-8 became U+FFFD).
// An object keeps one member per distinct key, in the order of first appearance,
// holding the value of the key's last occurrence.
class Value {
public:
    Value() = default;
    ~Value();
    Value(const Value&);
    Value& operator=(const Value&);
    Value(Value&&) noexcept = default;
    Value& operator=(Value&&) noexcept = default;

    static Value MakeNull() { return Value(); }
    static Value MakeBool(bool b);
    static Value MakeNumber(std::string literal);
    static Value MakeString(std::string text);
    static Value MakeArray(std::vector<Value> items = {});
    static Value MakeObject(std::vector<std::pair<std::string, Value>> members = {});

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool boolean() const { return bool_; }
    const std::string& text() const { return text_; }  // String and Number
    const std::vector<Value>& items() const { return items_; }
    std::vector<Value>& items() { return items_; }
    const std::vector<std::pair<std::string, Value>>& members() const { return members_; }
    std::vector<std::pair<std::string, Value>>& members() { return members_; }

    // Find looks a key up by exact, byte-for-byte comparison; nullptr when absent or not an object.
    const Value* Find(std::string_view key) const;
    // FindFold prefers an exact match and otherwise takes a key equal without regard to ASCII case.
    const Value* FindFold(std::string_view key) const;
    // Set replaces the member with this key, or appends it.
    void Set(std::string key, Value v);

private:
    friend struct ValueAccess;  // the decoder fills values in place

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::string text_;
    std::vector<Value> items_;
    std::vector<std::pair<std::string, Value>> members_;
};

// kMaxDepth bounds the nesting of arrays and objects the decoder accepts.
inline constexpr std::size_t kMaxDepth = 10000;

struct Decoded {
    Value Val;
    std::size_t End = 0;  // offset just after the value
};

// DecodeFirst decodes the first JSON value of text (leading white space allowed) and
// ignores whatever follows it. Errors: "EOF" for empty or blank input, "unexpected EOF"
// when the text ends inside the value, "invalid character 'x' looking for beginning of value"
// and the same family for other positions ("after object key", "after array element", ...),
// and "exceeded max depth" past kMaxDepth. It never throws.
// On failure *stopped, when given, receives the offset at which decoding stopped.
Result<Decoded> DecodeFirst(std::string_view text, std::size_t* stopped = nullptr);

// DecodeWhole decodes a text that must hold exactly one value with optional white space
// around it; anything after the value is an error ("invalid character 'x' after top-level value").
Result<Value> DecodeWhole(std::string_view text);

// AppendString writes s as a JSON string literal (with quotes): \" \\ \b \f \n \r \t,
// other controls as \u00xx, invalid UTF-8 bytes as \ufffd, U+2028 and U+2029 as \u2028 and
// \u2029. With escapeHtml "<", ">" and "&" become \u003c, \u003e, \u0026; without, they stay.
void AppendString(std::string& out, std::string_view s, bool escapeHtml);

// Encode writes a value compactly (no blanks), members in stored order.
std::string Encode(const Value& v, bool escapeHtml);

}  // namespace ardvel::json
