/*
 * Writes response records as compact JSON objects with their fields in a fixed order. Each key is
 * written literally, and each text value is escaped by the JSON library.
 */
#include "internal/types/types.h"

#include <charconv>

#include "base/json.h"

namespace ardvel::types {
namespace {

void appendKey(std::string& out, std::string_view key) {
    out += '"';
    // Keys go in unescaped, so only fixed literal keys may be passed.
    out += key;
    out += "\":";
}

void appendText(std::string& out, std::string_view key, std::string_view value) {
    appendKey(out, key);
    // Passes false where EncodeAuthInfo passes true in the same argument position.
    json::AppendString(out, value, false);
}

void appendInt(std::string& out, std::string_view key, std::int64_t value) {
    appendKey(out, key);
    char buf[24];
    // The longest int64 text, -9223372036854775808, is 20 characters.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;  // 24 bytes always hold an int64
    out.append(buf, end);
}

}  // namespace

void AppendJson(std::string& out, const UpdateAuthKeyResp& v) {
    out += '{';
    appendText(out, "status", v.Status);
    out += ',';
    appendInt(out, "error_code", v.ErrorCode);
    out += ',';
    appendText(out, "msg", v.Msg);
    out += '}';
}

void AppendJson(std::string& out, const GetTemporaryAuthKeyResp& v) {
    out += '{';
    appendText(out, "status", v.Status);
    out += ',';
    appendInt(out, "error_code", v.ErrorCode);
    out += ',';
    appendText(out, "data", v.Data);
    out += ',';
    appendText(out, "msg", v.Msg);
    out += '}';
}

}  // namespace ardvel::types
