/*
 * Drives WriteJsonBody against a scripted ResponseWriter for a complete, a timed-out, a failed and
 * a short write, each with and without a context. It checks the Content-Type, the status, that the
 * body goes out in exactly one write, and what reaches stderr.
 */
#include "server/jsonwriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ardvel::server {
namespace {

// ScriptedWriter counts writes and answers each with a scripted result.
class ScriptedWriter : public ResponseWriter {
public:
    // An empty written makes every Write fail with err; otherwise every Write reports that many
    // bytes.
    explicit ScriptedWriter(std::optional<std::size_t> written, std::string err = "")
        : written_(written), err_(std::move(err)) {}
    Header& Headers() override { return headers; }
    void WriteHeader(int s) override {
        // Keeps the first status, so a later WriteHeader cannot hide the 200 under test.
        if (status == 0) status = s;
    }
    Result<std::size_t> Write(std::string_view data) override {
        writes.emplace_back(data);
        if (!written_) return MakeError(err_);
        return *written_;
    }
    Header headers;
    int status = 0;
    std::vector<std::string> writes;

private:
    std::optional<std::size_t> written_;
    std::string err_;
};

struct WriteCase {
    std::string Name;
    std::optional<std::size_t> Written;
    std::string Err;
    std::string Record;  // expected in the error output; empty: no record at all
};

TEST(WriteJsonBodyTest, HeadersStatusOneWriteAndFailureRecords) {
    // This body is 12 bytes long, the count expected in the short case's record.
    const std::string body = R"({"a":"<b>&"})";
    const std::vector<WriteCase> cases = {
        {"complete", body.size(), "", ""},
        {"timed_out", std::nullopt, std::string(kTimeoutWriteError), ""},
        {"failed", std::nullopt, "write: broken pipe", "write response failed, error: write: broken pipe"},
        {"short", 5, "", "actual bytes: 12, written bytes: 5"},
    };
    // Each case runs twice, once with a null context and once with a context, to cover both
    // logging paths.
    for (bool withCtx : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name + (withCtx ? " ctx" : " plain"));
            ScriptedWriter w(c.Written, c.Err);
            ardvel::Context ctx;
            // The record check relies on both loggers writing to stderr.
            testing::internal::CaptureStderr();
            detail::WriteJsonBody(w, withCtx ? &ctx : nullptr, body);
            std::string logged = testing::internal::GetCapturedStderr();
            EXPECT_EQ(w.headers.Get("Content-Type"), "application/json; charset=utf-8");
            EXPECT_EQ(w.status, 200);
            EXPECT_EQ(w.writes, std::vector<std::string>{body});
            // An empty Record means the captured output must be empty, as in the complete and
            // timeout cases.
            if (c.Record.empty())
                EXPECT_EQ(logged, "");
            else
                EXPECT_NE(logged.find(c.Record), std::string::npos) << logged;
        }
    }
}

}  // namespace
}  // namespace ardvel::server
