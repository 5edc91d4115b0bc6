// BindRequest fills a request record from an HTTP request, and WriteError writes the plain-text
// 400 answer for a refusal. A record type declares its fields through an ADL-found
//   FieldsOf(std::type_identity<R>) -> range of { std::string_view Key; std::string R::*Member; }
// and the binder checks them in that order.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "server/http.h"

namespace ardvel::server {

// Limits of the binder: the multipart memory budget, the URL-encoded body limit, the number of
// non-empty form values and the bytes of body read as JSON.
inline constexpr std::size_t kMultipartBudget = 32u << 20;
inline constexpr std::size_t kMaxFormBody = 10u << 20;
inline constexpr std::size_t kMaxFormValues = 2048;
inline constexpr std::size_t kMaxJsonBody = 8u << 20;

namespace detail {
// ParseRequest runs the form checks and reads the JSON body. It returns the decoded object,
// or an empty object when the body is not read as JSON.
Result<json::Value> ParseRequest(Request& r);
// BindText stores the text of key in out, or fails with the per-field message.
Result<void> BindText(const json::Value& object, std::string_view key, std::string& out);
}  // namespace detail

// BindRequest fills record from the request: form data is parsed and can refuse it, the body is
// read as JSON when its declared length is positive and its Content-Type contains
// "application/json", and every declared field must be a JSON text. On error the record is
// to be discarded.
template <class R>
Result<void> BindRequest(Request& r, R& record) {
    auto object = detail::ParseRequest(r);
    if (!object) return MakeError(object.error());
    for (const auto& field : FieldsOf(std::type_identity<R>{})) {
        if (auto bound = detail::BindText(*object, field.Key, record.*(field.Member)); !bound) return bound;
    }
    return Ok();
}

// WriteError answers status 400 with the message and a line feed as a plain-text body.
void WriteError(const ardvel::Context& ctx, ResponseWriter& w, std::string_view message);

}  // namespace ardvel::server
