/*
 * Checks and decodes an HTTP request for binding into a record of text fields, and writes the 400
 * answer for a refusal. ParseRequest first runs the form step. That step parses the query and any
 * URL-encoded or multipart POST body only to enforce size and count limits. It then decodes up to
 * kMaxJsonBody bytes as JSON when the declared length is positive and the Content-Type contains
 * application/json; otherwise the result is an empty object. BindText checks one key of that
 * object, refusing a missing, null or non-string value with a message naming the key.
 */
#include "server/bind.h"

#include "base/format.h"
#include "server/form.h"

namespace ardvel::server {
namespace {

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipartType = "multipart/form-data";

// parseForm runs the form step: the query string always, a URL-encoded or multipart body for
// a POST. Form values bind no field; the step only refuses malformed or oversized forms.
Result<void> parseForm(Request& r) {
    form::Values values;
    std::string_view contentType = r.Headers.Get("Content-Type");
    form::MediaType media;
    // The method is compared exactly, so a lowercase post skips both body parsers and only the
    // query is parsed.
    if (r.Method == "POST") {
        if (!contentType.empty()) {
            auto parsed = form::ParseMediaType(contentType);
            if (!parsed) return MakeError(parsed.error());
            media = std::move(*parsed);
        }
        if (media.Type == kFormType) {
            // Reading one byte past the limit tells a body over the limit from one exactly at it:
            // 10 MiB is accepted, while 10 MiB plus one byte read means refusal.
            auto body = ReadAtMost(*r.Body, kMaxFormBody + 1);
            if (!body) return MakeError(body.error());
            if (body->size() > kMaxFormBody) return MakeError("http: POST too large");
            if (auto ok = form::ParseQuery(*body, values); !ok) return ok;
        }
    }
    if (!r.RawQuery.empty()) {
        if (auto ok = form::ParseQuery(r.RawQuery, values); !ok) return ok;
    }
    if (r.Method == "POST" && media.Type == kMultipartType) {
        auto boundary = media.Params.find("boundary");
        if (boundary == media.Params.end()) return MakeError("no multipart boundary param in Content-Type");
        // Parts are parsed from memory, so the budget bounds the whole body.
        auto body = ReadAtMost(*r.Body, kMultipartBudget + 1);
        if (!body) return MakeError(body.error());
        if (body->size() > kMultipartBudget) return MakeError("multipart: message too large");
        if (auto ok = form::ParseMultipart(*body, boundary->second, values); !ok) return ok;
    }
    // Empty values do not count toward kMaxFormValues: 2048 non-empty values pass and 2049 are
    // refused, however many empty ones come with them.
    std::size_t count = 0;
    for (const auto& [key, list] : values)
        for (const auto& v : list) count += v.empty() ? 0 : 1;
    if (count > kMaxFormValues) return MakeError("too many form values, error: " + form::Encode(values));
    return Ok();
}

}  // namespace

namespace detail {

Result<json::Value> ParseRequest(Request& r) {
    if (auto ok = parseForm(r); !ok) return MakeError(ok.error());
    // A request with no declared length (negative) or zero length is never decoded, and neither is
    // a body whose type lacks the JSON marker. The contains test also accepts a type with
    // parameters, such as application/json; charset=utf-8. An empty object makes BindRequest fail
    // with "is not set" on the first declared field.
    if (r.ContentLength <= 0 ||
        r.Headers.Get("Content-Type").find("application/json") == std::string_view::npos)
        return json::Value::MakeObject();
    auto body = ReadAtMost(*r.Body, kMaxJsonBody);
    if (!body) return MakeError(body.error());
    auto decoded = json::DecodeFirst(*body);
    if (!decoded) return MakeError(Sprintf("string: `%s`, error: `%s`", {*body, decoded.error()}));
    // Only a top-level object is returned. An array and any scalar are refused with different
    // messages.
    switch (decoded->Val.kind()) {
        case json::Kind::Object:
            return std::move(decoded->Val);
        case json::Kind::Array:
            return MakeError("type mismatch");
        default:
            return MakeError("unsupported type on setting field value");
    }
}

Result<void> BindText(const json::Value& object, std::string_view key, std::string& out) {
    const json::Value* v = object.Find(key);
    if (v == nullptr) return MakeError(Format("field %q is not set", key));
    switch (v->kind()) {
        case json::Kind::String:
            out = v->text();
            return Ok();
        case json::Kind::Null:
            return MakeError(Format("field %q mustn't be nil", key));
        case json::Kind::Number:
            return MakeError(
                Format("type mismatch for field %q, expect %q, actual %q", key, "string", "number"));
        default:
            return MakeError(Format("type mismatch for field %q", key));
    }
}

}  // namespace detail

void WriteError(const ardvel::Context& /*ctx*/, ResponseWriter& w, std::string_view message) {
    Header& h = w.Headers();
    h.Del("Content-Length");
    h.Set("Content-Type", "text/plain; charset=utf-8");
    h.Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(400);
    std::string body;
    body.reserve(message.size() + 1);
    body.append(message).push_back('\n');
    (void)w.Write(body);  // nothing to do when the peer is gone
}

}  // namespace ardvel::server
