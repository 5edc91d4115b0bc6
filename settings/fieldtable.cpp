/*
 * Fills a settings record from a decoded JSON object by walking its field table. FillRecord
 * creates a Filler, whose Record visits each Field in table order and looks its key up without
 * regard to case. When the key is absent it takes a default, an inherited or an empty value; it
 * then checks allowed values, converts into the member through the Field's accessor and applies
 * the range. Nested records and record lists recurse through Record, which keeps a stack of the
 * enclosing objects for inherited keys. CheckKeys walks the same tables for keys that clash
 * without regard to case.
 */
#include "settings/fieldtable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include "base/duration.h"
#include "base/format.h"
#include "base/strings.h"

namespace ardvel::settings {
namespace {

using json::Kind;
using json::Value;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lowerAscii(c);
    return out;
}

// lookup finds a key without regard to case. When one object writes the same setting twice
// under keys that differ only in case, the later one wins, as for equal keys.
const Value* lookup(const Value& object, std::string_view key) {
    // The scan runs over every member rather than stopping at the first match, which is what lets
    // the last matching key win; an absent key returns null.
    const Value* found = nullptr;
    for (const auto& [k, v] : object.members())
        if (EqualFold(k, key)) found = &v;
    return found;
}

std::string kindWord(Kind k) {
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

Unexpected notSet(const std::string& path) { return MakeError("field " + Quote(path) + " is not set"); }
Unexpected mismatch(const std::string& path) { return MakeError("type mismatch for field " + Quote(path)); }
Unexpected mismatchNumber(const std::string& path, std::string_view expect) {
    return MakeError("type mismatch for field " + Quote(path) + ", expect " + Quote(expect) + ", actual " +
                     Quote("number"));
}

// valueText is the text a value stands for when it is compared with allowed values.
std::string valueText(const Value& v) {
    // Numbers keep the text the value holds, so they can match an allowed word; arrays, objects
    // and null are compared as their JSON encoding.
    switch (v.kind()) {
        case Kind::String:
        case Kind::Number:
            return v.text();
        case Kind::Bool:
            return v.boolean() ? "true" : "false";
        default:
            return json::Encode(v, false);
    }
}

// from_chars must consume the whole text: "1.5" stops at the dot and is invalid syntax, and
// "9223372036854775808" overflows int64.
Result<std::int64_t> parseInt(const std::string& text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range)
        return MakeError("parsing " + Quote(text) + ": value out of range");
    if (ec != std::errc() || end != text.data() + text.size())
        return MakeError("parsing " + Quote(text) + ": invalid syntax");
    return v;
}

// Unsigned from_chars takes no sign, so "-1" is invalid syntax, while "4294967296" is one past the
// uint32 range.
Result<std::uint32_t> parseUint32(const std::string& text) {
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range)
        return MakeError("parsing " + Quote(text) + ": value out of range");
    if (ec != std::errc() || end != text.data() + text.size())
        return MakeError("parsing " + Quote(text) + ": invalid syntax");
    return v;
}

// parseReal reads a JSON number literal (never locale-dependent: the text has no decimal
// comma to misread). Only overflow is an error; underflow gives zero.
Result<double> parseReal(const std::string& text) {
    // The empty test is needed because strtod leaves end at the start, which for an empty text
    // equals its end; "1e400" reads as infinity and is refused.
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || text.empty())
        return MakeError("parsing " + Quote(text) + ": invalid syntax");
    if (std::isinf(v)) return MakeError("parsing " + Quote(text) + ": value out of range");
    return v;
}

// listFromText decodes a text or number given to a list setting as the JSON text of a list.
Result<Value> listFromText(const Value& v, const std::string& path) {
    // The number 5 decodes to a number, not a list, and fails with "cannot unmarshal number into
    // list"; a text such as ["a"] gives a list.
    auto decoded = json::DecodeWhole(v.text());
    if (!decoded) return MakeError("fullName: `" + path + "`, error: `" + decoded.error() + "`");
    if (decoded->kind() != Kind::Array)
        return MakeError("fullName: `" + path + "`, error: `json: cannot unmarshal " +
                         kindWord(decoded->kind()) + " into list`");
    return decoded;
}

// Filler walks one record table beside a decoded object. Scope holds the objects of the
// enclosing records, outermost first, for inherited settings.
class Filler {
public:
    Result<void> Record(const RecordTable& table, const Value& object, void* record, const std::string& path);

private:
    Result<void> field(const Field& f, const Value& object, void* record, const std::string& path);
    Result<void> convert(const Field& f, const Value& v, void* member, const std::string& path);
    Result<void> textList(const Value& list, std::vector<std::string>& out);
    Result<void> recordList(const Field& f, const Value& list, void* member, const std::string& path);
    Result<void> textMap(const Value& v, std::map<std::string, std::string>& out, const std::string& path);

    // Holds borrowed pointers into the decoded document, which must outlive the fill; an error
    // return skips the pop, and FillRecord makes a new Filler per call.
    std::vector<const Value*> scope_;
};

Result<void> Filler::Record(const RecordTable& table, const Value& object, void* record,
                            const std::string& path) {
    // Pushed before the fields so that inherited keys of nested records can look back to this
    // object and its ancestors.
    scope_.push_back(&object);
    // The first error stops the walk; members filled before it keep their new values.
    for (const auto& f : table.Fields) {
        if (auto r = field(f, object, record, path); !r) return r;
    }
    scope_.pop_back();
    return Ok();
}

Result<void> Filler::field(const Field& f, const Value& object, void* record, const std::string& parent) {
    std::string path = parent.empty() ? std::string(f.Key) : parent + "." + std::string(f.Key);
    const Value* v = lookup(object, f.Key);
    Value fallback;
    // An explicit null is not treated as absent: an optional field keeps its member unchanged, and
    // any other field fails even when it has a default.
    if (v != nullptr && v->isNull()) {
        if (f.IsOptional) return Ok();
        return MakeError("field " + Quote(f.Key) + " mustn't be nil");
    }
    // For an absent key the order is default, then inheritance, then optional, so a field with
    // both a default and Optional takes the default.
    if (v == nullptr) {
        if (!f.DefaultJson.empty()) {
            // The default is decoded on each fill, then passes the same allowed-value, conversion
            // and range checks as a written value.
            auto d = json::DecodeWhole(f.DefaultJson);
            if (!d) return MakeError("default of field " + Quote(path) + ": " + d.error());
            fallback = std::move(*d);
            v = &fallback;
        } else if (f.Inherits) {
            // The enclosing records, nearest first; the record's own object is the last entry.
            for (auto it = scope_.rbegin() + 1; it < scope_.rend() && v == nullptr; ++it) {
                const Value* up = lookup(**it, f.Key);
                if (up != nullptr && !up->isNull()) v = up;
            }
            if (v == nullptr) return Ok();
        } else if (f.IsOptional) {
            return Ok();
        } else if (f.Type == FieldType::Record) {
            // A required record that is absent is filled from an empty object, so its own defaults
            // and required keys still apply.
            fallback = Value::MakeObject();
            v = &fallback;
        } else if (f.Type == FieldType::RecordList) {
            return mismatch(path);
        } else {
            return notSet(path);
        }
    }
    // Allowed values are matched exactly, case included, and before conversion, while keys match
    // without regard to case.
    if (!f.Allowed.empty()) {
        std::string text = valueText(*v);
        if (std::find(f.Allowed.begin(), f.Allowed.end(), text) == f.Allowed.end()) {
            std::string list = "[";
            for (std::size_t i = 0; i < f.Allowed.size(); i++) {
                if (i > 0) list += ' ';
                list += f.Allowed[i];
            }
            list += "]";
            return MakeError("error: value " + Quote(text) + " is not defined in options \"" + list + "\"");
        }
    }
    void* member = f.Member(record);
    if (auto r = convert(f, *v, member, path); !r) return r;
    // The range applies only to Int fields and after conversion, with Max excluded: under Range(0,
    // 1000), 999 passes and 1000 fails.
    if (f.HasRange && f.Type == FieldType::Int) {
        auto n = *static_cast<std::int64_t*>(member);
        if (n < f.Min || n >= f.Max) return MakeError("wrong number range setting");
    }
    // Reached only after a successful conversion; for an optional record such as Telemetry, absent
    // or null returns earlier, so the flag stays false.
    if (f.PresentFlag != nullptr) *f.PresentFlag(record) = true;
    return Ok();
}

Result<void> Filler::convert(const Field& f, const Value& v, void* member, const std::string& path) {
    switch (f.Type) {
        case FieldType::Text:
            if (v.kind() == Kind::Number) return mismatchNumber(path, "string");
            if (v.kind() != Kind::String) return mismatch(path);
            *static_cast<std::string*>(member) = v.text();
            return Ok();
        case FieldType::Int: {
            if (v.kind() != Kind::Number) return mismatch(path);
            // The number's text must be a plain integer: 3000 fills, while 3e3 or 3000.0 fails in
            // parseInt.
            auto n = parseInt(v.text());
            if (!n) return MakeError(n.error());
            *static_cast<std::int64_t*>(member) = *n;
            return Ok();
        }
        case FieldType::Uint32: {
            if (v.kind() != Kind::Number) return mismatch(path);
            auto n = parseUint32(v.text());
            if (!n) return MakeError(n.error());
            *static_cast<std::uint32_t*>(member) = *n;
            return Ok();
        }
        case FieldType::Real: {
            if (v.kind() != Kind::Number) return mismatch(path);
            auto n = parseReal(v.text());
            if (!n) return MakeError(n.error());
            *static_cast<double*>(member) = *n;
            return Ok();
        }
        case FieldType::Bool:
            if (v.kind() == Kind::Number) return mismatchNumber(path, "bool");
            if (v.kind() != Kind::Bool) return mismatch(path);
            *static_cast<bool*>(member) = v.boolean();
            return Ok();
        case FieldType::Duration: {
            if (v.kind() == Kind::Number)
                return MakeError("expect string for field " + path + ", but got type number");
            if (v.kind() != Kind::String) return mismatch(path);
            auto d = ParseDuration(v.text());
            if (!d) return MakeError(d.error());
            *static_cast<std::chrono::nanoseconds*>(member) = *d;
            return Ok();
        }
        case FieldType::TextList: {
            auto& out = *static_cast<std::vector<std::string>*>(member);
            if (v.kind() == Kind::Array) return textList(v, out);
            if (v.kind() != Kind::String && v.kind() != Kind::Number) return mismatch(path);
            auto list = listFromText(v, path);
            if (!list) return MakeError(list.error());
            return textList(*list, out);
        }
        case FieldType::RecordList: {
            // Elements are appended to the vector as it stands; unlike textList, nothing is
            // cleared here.
            if (v.kind() == Kind::Array) return recordList(f, v, member, path);
            if (v.kind() != Kind::String && v.kind() != Kind::Number) return mismatch(path);
            auto list = listFromText(v, path);
            if (!list) return MakeError(list.error());
            return recordList(f, *list, member, path);
        }
        case FieldType::TextMap: {
            auto& out = *static_cast<std::map<std::string, std::string>*>(member);
            if (v.kind() == Kind::Object) return textMap(v, out, path);
            if (v.kind() != Kind::String && v.kind() != Kind::Number) return mismatch(path);
            auto decoded = json::DecodeWhole(v.text());
            if (!decoded) return MakeError("string: `" + v.text() + "`, error: `" + decoded.error() + "`");
            if (decoded->kind() != Kind::Object)
                return MakeError("string: `" + v.text() + "`, error: `json: cannot unmarshal " +
                                 kindWord(decoded->kind()) + " into object`");
            return textMap(*decoded, out, path);
        }
        case FieldType::Record:
            if (v.kind() == Kind::Number) return mismatchNumber(path, "struct");
            if (v.kind() != Kind::Object) return mismatch(path);
            return Record(f.Nested(), v, member, path);
    }
    return mismatch(path);
}

Result<void> Filler::textList(const Value& list, std::vector<std::string>& out) {
    // The list replaces any earlier contents; [1, "a", null] gives the texts of 1, "a" and an
    // empty text, while a boolean or nested item is refused.
    out.clear();
    for (const auto& item : list.items()) {
        switch (item.kind()) {
            case Kind::String:
            case Kind::Number:
                out.push_back(item.text());
                break;
            case Kind::Null:
                out.emplace_back();
                break;
            default:
                return MakeError("type mismatch");
        }
    }
    return Ok();
}

Result<void> Filler::recordList(const Field& f, const Value& list, void* member, const std::string& path) {
    const RecordTable& table = f.Nested();
    for (std::size_t i = 0; i < list.items().size(); i++) {
        const Value& item = list.items()[i];
        // A non-object element fails before anything is appended, with a message that carries no
        // path; an element whose own fill fails stays appended.
        if (item.kind() != Kind::Object) return MakeError("type mismatch");
        void* element = f.Append(member);
        // Record pushes the element's object onto scope_, so inherited keys inside an element also
        // see the enclosing records.
        if (auto r = Record(table, item, element, path + "[" + std::to_string(i) + "]"); !r) return r;
    }
    return Ok();
}

// textMap keeps the keys exactly as written. Numbers and booleans stand as their JSON text and
// null as the empty text; a list or object where a text belongs is refused.
Result<void> Filler::textMap(const Value& v, std::map<std::string, std::string>& out,
                             const std::string& path) {
    out.clear();
    for (const auto& [key, item] : v.members()) {
        switch (item.kind()) {
            case Kind::String:
            case Kind::Number:
            case Kind::Bool:
                out[key] = valueText(item);
                break;
            case Kind::Null:
                out[key] = "";
                break;
            default:
                return mismatch(path);
        }
    }
    return Ok();
}

Result<void> checkLevel(const RecordTable& table, const std::string& path, int depth) {
    // The depth bound ends the recursion through Nested for a record list whose element table
    // leads back to the same table.
    if (depth > 32) return MakeError("settings records nest too deep at " + path);
    // Each level has its own set, so a key may repeat in a nested record; "Port" beside "port" on
    // one level is a conflict.
    std::set<std::string> seen;
    for (const auto& f : table.Fields) {
        std::string fieldPath = path.empty() ? std::string(f.Key) : path + "." + std::string(f.Key);
        if (!seen.insert(lowerCase(f.Key)).second)
            return MakeError("conflict key " + fieldPath + ", pay attention to anonymous fields");
        if (f.Nested != nullptr) {
            if (auto r = checkLevel(f.Nested(), fieldPath, depth + 1); !r) return r;
        }
    }
    return Ok();
}

}  // namespace

Result<void> CheckKeys(const RecordTable& table) { return checkLevel(table, "", 0); }

Result<void> FillRecord(const RecordTable& table, const json::Value& object, void* record) {
    // A fresh Filler starts with an empty scope_, so the root object has no enclosing records to
    // inherit from.
    Filler filler;
    return filler.Record(table, object, record, "");
}

}  // namespace ardvel::settings
