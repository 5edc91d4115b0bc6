/*
 * Tests BindRequest by turning each table row into a request and checking either the filled
 * AgentReq or the exact error text. Each Case fixes the method, Content-Type, query, body and
 * declared length. makeRequest builds a Request with a string body from it, and the parameterized
 * test compares the outcome. The cases also fix the order of checks the binder is expected to
 * make: form errors from the query or body come before anything about JSON, and JSON is read only
 * for a plain lower-case application/json type with a known length. Required fields are reported
 * in declaration order. Further tests cover the form value limit, the JSON read bound, form
 * encoding, media type parsing and the response WriteError produces.
 */
#include "server/bind.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "server/form.h"

// Cases name only the fields they set; the rest keep their member defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ardvel::server {
namespace {

// Field ties a request key to the std::string member of record R that receives its value.
template <class R>
struct Field {
    std::string_view Key;
    std::string R::*Member;
};

// A record shaped like the key service's request records: three required text fields.
struct AgentReq {
    std::string AgentID;
    std::string DeviceID;
    std::string Data;
    bool operator==(const AgentReq&) const = default;
};

// The list order is the order in which the cases expect absent fields to be reported: an empty
// object reports agent_id, and an object lacking only data reports data.
constexpr std::array<Field<AgentReq>, 3> FieldsOf(std::type_identity<AgentReq>) {
    return {
        {{"agent_id", &AgentReq::AgentID}, {"device_id", &AgentReq::DeviceID}, {"data", &AgentReq::Data}}};
}

// Unset members give a POST with Content-Type application/json, no query and a declared length
// equal to the body size.
struct Case {
    std::string Name;
    std::string Method = "POST";
    std::optional<std::string> ContentType = "application/json";
    std::string Query;
    std::string Body;
    std::optional<std::int64_t> ContentLength;  // defaults to the body's size
    std::string Error;                          // empty: binding succeeds
    // Compared with the bound record only when Error is empty.
    AgentReq Want{};
};

// Lets gtest print the case name instead of the struct's raw bytes in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

// The query goes into both RawQuery and Target, with "?" added only for a non-empty query. The
// Content-Type header is set only when the case holds one, so std::nullopt yields a request
// without that header.
Request makeRequest(const Case& c) {
    Request r;
    r.Method = c.Method;
    r.Path = "/account/get_temporary_auth_key";
    r.RawQuery = c.Query;
    r.Target = r.Path + (c.Query.empty() ? "" : "?" + c.Query);
    if (c.ContentType) r.Headers.Set("Content-Type", *c.ContentType);
    // A case can override the length; the chunked case uses -1 to stand for an unknown length.
    r.ContentLength = c.ContentLength.value_or(static_cast<std::int64_t>(c.Body.size()));
    r.Body = std::make_unique<StringBodyReader>(c.Body);
    return r;
}

// Spreads n values over the seven keys k0..k6 with values 0..n-1, e.g. n=3 gives "k0=0&k1=1&k2=2".
// withEmpty appends two empty values of key e. The 2048_values case passes with them, while 2049
// plain values fail, so the cases expect empty values to be left out of the limit.
std::string manyValues(int n, bool withEmpty = false) {
    std::string q;
    for (int i = 0; i < n; i++) {
        if (!q.empty()) q += '&';
        q += "k" + std::to_string(i % 7) + "=" + std::to_string(i);
    }
    if (withEmpty) q += "&e=&e=";
    return q;
}

// A body that carries all three required fields; form cases reuse it so any failure comes from the
// form step.
const std::string kOk = R"({"agent_id":"a1","device_id":"d1","data":"x"})";

class BindTest : public testing::TestWithParam<Case> {};

// On success the whole record must equal Want; on failure only the exact error text is checked.
TEST_P(BindTest, BindsOrRefuses) {
    const Case& c = GetParam();
    Request r = makeRequest(c);
    AgentReq got;
    auto bound = BindRequest(r, got);
    if (c.Error.empty()) {
        ASSERT_TRUE(bound) << bound.error();
        EXPECT_EQ(got, c.Want);
    } else {
        ASSERT_FALSE(bound);
        EXPECT_EQ(bound.error(), c.Error);
    }
}

// The table also expects these behaviours. The last of repeated JSON keys wins, and unknown keys
// and bytes after the first value are ignored. JSON syntax errors quote the body between
// backticks. A semicolon in the query is reported ahead of an earlier bad escape. An urlencoded
// body is parsed as a form and refused above 10 MiB. A well-formed multipart body with no JSON
// ends in the missing-field error. Case names become test names, so each must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindTest,
    testing::Values(
        Case{.Name = "valid", .Body = kOk, .Want = {"a1", "d1", "x"}},
        Case{.Name = "charset_extra_keys_trailing_bytes",
             .ContentType = "application/json; charset=utf-8",
             .Body = R"( {"x":1,"agent_id":"a\u00e9\n","device_id":"","data":"","agent_id":"later"} garbage)",
             .Want = {"later", "", ""}},
        Case{.Name = "missing_data",
             .Body = R"({"agent_id":"a","device_id":"d"})",
             .Error = "field \"data\" is not set"},
        Case{.Name = "first_missing_reported_first", .Body = "{}", .Error = "field \"agent_id\" is not set"},
        Case{.Name = "other_case_key_is_absent",
             .Body = R"({"Agent_ID":"a","device_id":"d","data":""})",
             .Error = "field \"agent_id\" is not set"},
        Case{.Name = "null",
             .Body = R"({"agent_id":"a","device_id":"d","data":null})",
             .Error = "field \"data\" mustn't be nil"},
        Case{.Name = "number",
             .Body = R"({"agent_id":"a","device_id":42,"data":""})",
             .Error = "type mismatch for field \"device_id\", expect \"string\", actual \"number\""},
        Case{.Name = "bool", .Body = R"({"agent_id":true})", .Error = "type mismatch for field \"agent_id\""},
        Case{.Name = "object", .Body = R"({"agent_id":{}})", .Error = "type mismatch for field \"agent_id\""},
        Case{.Name = "array_field",
             .Body = R"({"agent_id":[]})",
             .Error = "type mismatch for field \"agent_id\""},
        Case{.Name = "array_body", .Body = "[1]", .Error = "type mismatch"},
        Case{.Name = "text_body", .Body = R"("s")", .Error = "unsupported type on setting field value"},
        Case{.Name = "null_body", .Body = "null", .Error = "unsupported type on setting field value"},
        Case{.Name = "number_body", .Body = "12", .Error = "unsupported type on setting field value"},
        Case{.Name = "blank_body", .Body = "  \n", .Error = "string: `  \n`, error: `EOF`"},
        Case{.Name = "truncated_body",
             .Body = R"({"agent_id":"a)",
             .Error = "string: `{\"agent_id\":\"a`, error: `unexpected EOF`"},
        Case{.Name = "stray_character",
             .Body = "x",
             .Error = "string: `x`, error: `invalid character 'x' looking for beginning of value`"},
        // Bodies that do not qualify as JSON are not read.
        Case{.Name = "text_plain",
             .ContentType = "text/plain",
             .Body = kOk,
             .Error = "field \"agent_id\" is not set"},
        Case{.Name = "no_content_type",
             .ContentType = std::nullopt,
             .Body = kOk,
             .Error = "field \"agent_id\" is not set"},
        Case{.Name = "upper_case_type",
             .ContentType = "APPLICATION/JSON",
             .Body = kOk,
             .Error = "field \"agent_id\" is not set"},
        Case{.Name = "chunked", .Body = kOk, .ContentLength = -1, .Error = "field \"agent_id\" is not set"},
        // Form data refuses malformed and oversized forms before the body is looked at.
        Case{.Name = "bad_escape", .Query = "a=%zz", .Body = kOk, .Error = "invalid URL escape \"%zz\""},
        Case{.Name = "short_escape", .Query = "a=b%4", .Body = kOk, .Error = "invalid URL escape \"%4\""},
        Case{.Name = "semicolon_wins",
             .Query = "a=%zz&b=1;c=2",
             .Body = kOk,
             .Error = "invalid semicolon separator in query"},
        Case{.Name = "query_ignored", .Query = "a=1&a=%41&&b", .Body = kOk, .Want = {"a1", "d1", "x"}},
        Case{.Name = "2048_values", .Query = manyValues(2048, true), .Body = kOk, .Want = {"a1", "d1", "x"}},
        Case{.Name = "no_media_type",
             .ContentType = "; charset=utf-8",
             .Body = kOk,
             .Error = "mime: no media type"},
        Case{.Name = "no_slash",
             .ContentType = "application json",
             .Body = kOk,
             .Error = "mime: expected slash after first token"},
        Case{.Name = "no_subtype",
             .ContentType = "application/",
             .Body = kOk,
             .Error = "mime: expected token after slash"},
        Case{.Name = "bad_param",
             .ContentType = "application/json; charset",
             .Body = kOk,
             .Error = "mime: invalid media parameter"},
        Case{.Name = "trailing_semicolon",
             .ContentType = "application/json;",
             .Body = kOk,
             .Want = {"a1", "d1", "x"}},
        Case{.Name = "urlencoded_body_read",
             .ContentType = "application/x-www-form-urlencoded",
             .Body = "a=%zz",
             .Error = "invalid URL escape \"%zz\""},
        Case{.Name = "urlencoded_too_large",
             .ContentType = "application/x-www-form-urlencoded",
             .Body = std::string((10 << 20) + 1, 'a'),
             .Error = "http: POST too large"},
        Case{.Name = "multipart_no_boundary",
             .ContentType = "multipart/form-data",
             .Body = "x",
             .Error = "no multipart boundary param in Content-Type"},
        Case{.Name = "multipart_unterminated",
             .ContentType = "multipart/form-data; boundary=B",
             .Body = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue",
             .Error = "multipart: unexpected EOF"},
        Case{.Name = "multipart_valid_then_no_json",
             .ContentType = "multipart/form-data; boundary=B",
             .Body = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--B--\r\n",
             .Error = "field \"agent_id\" is not set"},
        Case{.Name = "form_only_for_post",
             .Method = "PUT",
             .ContentType = "application",
             .Body = kOk,
             .Error = "field \"agent_id\" is not set"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.Name; });

// 2049 query values are one over the limit. The error carries every value re-encoded with
// form::Encode, and the expected prefix shows key k0 first with its values in query order: 0, then
// 7.
TEST(BindLimits, TooManyValuesListsThemSorted) {
    Case c{.Query = manyValues(2049), .Body = kOk};
    Request r = makeRequest(c);
    AgentReq got;
    auto bound = BindRequest(r, got);
    ASSERT_FALSE(bound);
    form::Values values;
    // The query is parsed separately here to build the expected text, so the test does not depend
    // on how the binder stores the values.
    ASSERT_TRUE(form::ParseQuery(c.Query, values));
    EXPECT_EQ(bound.error(), "too many form values, error: " + form::Encode(values));
    // 38 is the length of the 29-character message head plus "k0=0&k0=7".
    EXPECT_EQ(bound.error().substr(0, 38), "too many form values, error: k0=0&k0=7");
}

// The limit spans query and multipart values together. 1000 multipart values plus 1048 query
// values make 2048 and still reach the JSON check. With 1049 query values the total is 2049, and
// the count error comes instead.
TEST(BindLimits, ValuesCountOverQueryAndMultipartTogether) {
    std::string body = "--XY\r\n";
    for (int i = 0; i < 1000; i++)
        body += "Content-Disposition: form-data; name=\"m\"\r\n\r\nv" + std::to_string(i) + "\r\n--XY\r\n";
    // A part with a filename is not stored by ParseMultipart, so the file part adds nothing to the
    // count.
    body += "Content-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n\r\nfile\r\n--XY--\r\n";
    for (int queryValues : {1048, 1049}) {
        Case c{.ContentType = "multipart/form-data; boundary=XY",
               .Query = manyValues(queryValues),
               .Body = body};
        Request r = makeRequest(c);
        AgentReq got;
        auto bound = BindRequest(r, got);
        ASSERT_FALSE(bound);
        if (queryValues == 1048)
            EXPECT_EQ(bound.error(), "field \"agent_id\" is not set");
        else
            EXPECT_EQ(bound.error().rfind("too many form values, error: ", 0), 0u)
                << bound.error().substr(0, 80);
    }
}

// The body is about 9 MiB. Reading stops at 8 MiB inside the data string, so the error quotes
// exactly 8 MiB of body inside the usual wrapper text.
TEST(BindLimits, JsonReadStopsAtEightMiB) {
    // A valid object padded past the bound: the decoder sees the end of input at 8 MiB.
    std::string body = R"({"agent_id":"a","device_id":"d","data":")" + std::string(9 << 20, 'x') + "\"}";
    Case c{.Body = body};
    Request r = makeRequest(c);
    AgentReq got;
    auto bound = BindRequest(r, got);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().size(), (8u << 20) + std::string("string: ``, error: `unexpected EOF`").size());
}

// Keys come out in the order "a" before "b k". A space becomes '+', each byte of é becomes an
// upper-case %XX, and '&' and '/' are escaped while "~-_." stay. An empty value still yields
// "b+k=".
TEST(FormEncode, EscapesLikeAQueryComponent) {
    form::Values v{{"b k", {"1+1=2", ""}}, {"a", {"é&/~-_."}}};
    EXPECT_EQ(form::Encode(v), "a=%C3%A9%26%2F~-_.&b+k=1%2B1%3D2&b+k=");
}

// The type and parameter names are lower-cased and the quoted boundary is unescaped. The trailing
// " ;" is accepted. A repeated name with a different value and a second word after the subtype
// both fail.
TEST(FormMediaType, ReadsParameters) {
    auto mt = form::ParseMediaType(R"(Multipart/Form-Data; Boundary="a \"b\""; x=y ;)");
    ASSERT_TRUE(mt) << mt.error();
    EXPECT_EQ(mt->Type, "multipart/form-data");
    EXPECT_EQ(mt->Params.at("boundary"), "a \"b\"");
    EXPECT_EQ(mt->Params.at("x"), "y");
    EXPECT_EQ(form::ParseMediaType("a/b; x=1; x=2").error(), "mime: duplicate parameter name");
    EXPECT_EQ(form::ParseMediaType("a/b c").error(), "mime: unexpected content after media subtype");
}

// Keeps only the first status and records 200 when the body is written before any status, so the
// test sees the status a client would get.
struct RecordingWriter : ResponseWriter {
    Header H;
    int Status = 0;
    std::string Body;
    Header& Headers() override { return H; }
    void WriteHeader(int s) override {
        if (Status == 0) Status = s;
    }
    Result<std::size_t> Write(std::string_view d) override {
        if (Status == 0) Status = 200;
        Body += d;
        return d.size();
    }
};

// A Content-Length set earlier must be removed, because the error body would not match it.
TEST(WriteError, PlainText400) {
    RecordingWriter w;
    w.H.Set("Content-Length", "99");
    WriteError(Context(), w, "field \"data\" is not set");
    EXPECT_EQ(w.Status, 400);
    EXPECT_EQ(w.Body, "field \"data\" is not set\n");
    EXPECT_EQ(w.H.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.H.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(w.H.Has("Content-Length"));
}

}  // namespace
}  // namespace ardvel::server
