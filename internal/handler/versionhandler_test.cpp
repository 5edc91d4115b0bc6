/*
 * Checks the version answer through a writer that records its first status, its headers, its write
 * count and the body. The first test checks the status, the content type, a single write and the
 * exact text. The toolchain and platform values are taken from the logic at run time. The second
 * test places each escaping case in the version member and compares the whole object, so it also
 * checks member order and how empty members are written.
 */
#include "internal/handler/versionhandler.h"

#include <gtest/gtest.h>

#include "internal/logic/versionlogic.h"

namespace ardvel::handler {
namespace {

class RecordingWriter : public server::ResponseWriter {
public:
    server::Header& Headers() override { return headers; }
    void WriteHeader(int s) override {
        // Only the first status is kept, so a later WriteHeader cannot hide it.
        if (status == 0) status = s;
    }
    Result<std::size_t> Write(std::string_view data) override {
        writes++;
        body.append(data);
        return data.size();
    }
    server::Header headers;
    int status = 0;
    int writes = 0;
    std::string body;
};

TEST(VersionHandlerTest, WritesTheSixKeysInOrder) {
    RecordingWriter w;
    server::Request r;
    // The query is set only to show that the handler does not read it.
    r.RawQuery = "x=1";
    VersionHandler(w, r);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.writes, 1);
    EXPECT_EQ(w.headers.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(
        w.body,
        R"({"version":"1.0.1","build_time":"2025-12-15T12:03:48Z","git_commit":"8b01b39","go_version":")" +
            logic::ToolchainName() + R"(","platform":")" + logic::PlatformName() +
            R"(","status":"running"})");
}

struct EscapeCase {
    std::string Name, In, Want;
};

// The success writer's escaping, seen through a record's text member.
TEST(VersionRespJsonTest, Escaping) {
    const std::vector<EscapeCase> cases = {
        {"plain", "abc", R"("abc")"},
        {"html_kept", "<a&b>", R"("<a&b>")"},
        {"quote_backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short_escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other_controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        {"del_kept", "\x7f", "\"\x7f\""},
        {"utf8_kept", "h\xc3\xa9\xe2\x82\xac", "\"h\xc3\xa9\xe2\x82\xac\""},
        {"invalid_byte", "a\xffz", R"("a\ufffdz")"},
        {"truncated_sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
        {"line_separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"empty", "", R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string out;
        // Only the version member varies; the other five stay empty and must encode as "".
        AppendJson(out, VersionResp{c.In, "", "", "", "", ""});
        EXPECT_EQ(out, R"({"version":)" + c.Want +
                           R"(,"build_time":"","git_commit":"","go_version":"","platform":"","status":""})");
    }
}

}  // namespace
}  // namespace ardvel::handler
