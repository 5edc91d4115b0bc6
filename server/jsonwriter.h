// The JSON success writer: a record as compact JSON with status 200.
#pragma once

#include <string>

#include "base/context.h"
#include "server/http.h"

namespace ardvel::server {

namespace detail {
// WriteJsonBody writes an encoded body with the success headers, logging write failures
// through a request logger when ctx is given and through the service-wide logger otherwise.
void WriteJsonBody(ResponseWriter& w, const ardvel::Context* ctx, const std::string& body);
}  // namespace detail

// Records are encoded by a free function found by argument-dependent lookup:
//   void AppendJson(std::string& out, const T& value);
// writing compact JSON, members in field order, texts through json::AppendString(out, s, false).

// OkJson is the plain form (records carry no trace fields), used by the version handler.
template <class T>
void OkJson(ResponseWriter& w, const T& value) {
    std::string body;
    AppendJson(body, value);
    detail::WriteJsonBody(w, nullptr, body);
}

// OkJsonCtx is the context form used by the key service handlers.
template <class T>
void OkJsonCtx(const ardvel::Context& ctx, ResponseWriter& w, const T& value) {
    std::string body;
    AppendJson(body, value);
    detail::WriteJsonBody(w, &ctx, body);
}

}  // namespace ardvel::server
