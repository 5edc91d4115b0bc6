/*
 * Checks both documentation handlers through one parameterised suite. RecordingWriter records the
 * status and the headers as they stood at that moment, and every write. The request carries a body
 * that fails the test if it is read. The cases check three things: the exact headers and a single
 * write of the built-in text; that earlier values of the same headers are replaced while other
 * headers stay; and that a failed write is neither retried nor followed by another.
 */
#include "internal/handler/docs/swaggerhandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "internal/handler/docs/docstexts.h"

namespace ardvel::handler::docs {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// RecordingWriter keeps what a handler does, in order: the headers as they stood when the
// status was written, the status, and each write.
class RecordingWriter final : public server::ResponseWriter {
public:
    // With failWrites set, each Write records its data first and then fails, so a retry would
    // still show up in writes.
    explicit RecordingWriter(bool failWrites = false) : failWrites_(failWrites) {}

    server::Header& Headers() override { return headers_; }
    void WriteHeader(int status) override {
        statuses.push_back(status);
        // The snapshot makes header changes after the status invisible to the order check.
        headersAtStatus = headers_.All();
    }
    Result<std::size_t> Write(std::string_view data) override {
        // A handler that writes without a status still records exactly one status, 200.
        if (statuses.empty()) WriteHeader(200);
        writes.emplace_back(data);
        if (failWrites_) return MakeError("connection reset by peer");
        return data.size();
    }

    std::vector<int> statuses;
    Fields headersAtStatus;
    std::vector<std::string> writes;

private:
    server::Header headers_;
    bool failWrites_;
};

// UntouchableBody fails the test when the handler reads the request body.
class UntouchableBody final : public server::BodyReader {
public:
    Result<std::size_t> Read(char*, std::size_t) override {
        ADD_FAILURE() << "the handler read the request body";
        return std::size_t{0};
    }
};

server::Request makeRequest() {
    server::Request r;
    r.Method = "GET";
    r.Target = r.Path = "/docs";
    r.Body = std::make_unique<UntouchableBody>();
    // The length announces a five-byte body that the handler must still leave unread.
    r.ContentLength = 5;
    return r;
}

struct HandlerCase {
    std::string Name;
    server::Handler (*Make)();
    std::string ContentType;
    std::string_view Body;
};

// Names the case in test output instead of a byte dump.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.Name; }

class DocsHandlerTest : public testing::TestWithParam<HandlerCase> {};

TEST_P(DocsHandlerTest, AnswersHeadersInOrderThenStatusThenWholeTextInOneWrite) {
    const auto& c = GetParam();
    RecordingWriter w;
    auto req = makeRequest();
    c.Make()(w, req);

    const Fields want = {
        {"Content-Type", c.ContentType},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
    };
    EXPECT_EQ(w.statuses, std::vector<int>{200});
    EXPECT_EQ(w.headersAtStatus, want);
    ASSERT_EQ(w.writes.size(), 1u);
    // The texts are compared with == instead of EXPECT_EQ, so a mismatch does not print both whole
    // texts.
    EXPECT_TRUE(w.writes[0] == c.Body) << "the body is not the built-in text";
}

TEST_P(DocsHandlerTest, ReplacesHeadersAlreadySet) {
    const auto& c = GetParam();
    RecordingWriter w;
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    // Two values are added under differently cased names. The check below expects only "*" to
    // remain, so the handler's Set has to drop both.
    w.Headers().Add("access-control-allow-origin", "https://a.example.com");
    w.Headers().Add("Access-Control-Allow-Origin", "https://b.example.com");
    // This header is not touched by the handler and must survive.
    w.Headers().Set("X-Trace", "kept");
    auto req = makeRequest();
    c.Make()(w, req);

    const auto& h = w.Headers();
    EXPECT_EQ(h.Values("Content-Type"), std::vector<std::string_view>{c.ContentType});
    EXPECT_EQ(h.Values("Access-Control-Allow-Origin"), std::vector<std::string_view>{"*"});
    EXPECT_EQ(h.Get("X-Trace"), "kept");
    EXPECT_EQ(w.statuses, std::vector<int>{200});
}

TEST_P(DocsHandlerTest, WriteFailureEndsTheAnswerQuietly) {
    RecordingWriter w(/*failWrites=*/true);
    auto req = makeRequest();
    GetParam().Make()(w, req);
    EXPECT_EQ(w.statuses, std::vector<int>{200});
    // One recorded write means the handler gave up after the error.
    EXPECT_EQ(w.writes.size(), 1u) << "a failed write is not retried";
}

INSTANTIATE_TEST_SUITE_P(
    Docs, DocsHandlerTest,
    testing::Values(HandlerCase{"swagger", &SwaggerHandler, "application/json", kSwaggerJson},
                    HandlerCase{"page", &SwaggerUIHandler, "text/html; charset=utf-8", kSwaggerUIHtml}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace ardvel::handler::docs
