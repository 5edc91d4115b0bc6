// The service's frame end to end: start line, the version route, the router's 404 and 405
// answers, the graceful stop, the failure exits and a TLS start.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "internal/logic/versionlogic.h"
#include "tests/e2e/harness.h"

namespace ardvel::e2e {
namespace {

// Config shared by most tests. It binds to loopback and leaves the port as the {PORT} placeholder,
// and the tests read the real port back through Port(). Other tests append Shutdown or TLS keys to
// this text.
const std::string kConfig = "Name: ardvel-api\nHost: 127.0.0.1\nPort: {PORT}\n";

// On stderr this text follows the "Usage of <binary>:" line in every command-line case, --help
// included.
const std::string kUsage =
    "  -f string\n"
    "    \tthe config file (default \"etc/ardvel-api.yaml\")\n";

// The toolchain and platform texts are those of this build, which made the binary too.
std::string versionBody() {
    // The fixed fields are compared verbatim. Only the toolchain and platform come from this
    // build, through the logic functions, so the expected body matches the binary under test.
    return R"({"version":"1.0.1","build_time":"2025-12-15T12:03:48Z","git_commit":"8b01b39","go_version":")" +
           logic::ToolchainName() + R"(","platform":")" + logic::PlatformName() + R"(","status":"running"})";
}

// Reports a failed start with ADD_FAILURE, which does not abort the test, and returns nullptr.
// Callers then ASSERT on the pointer to stop the test themselves.
std::unique_ptr<Service> mustStart(const std::string& config = kConfig) {
    auto s = Service::Start(config);
    if (!s) ADD_FAILURE() << s.error();
    return s ? std::move(*s) : nullptr;
}

// A running service shared by the request tests.
class RunningService : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // release() hands the service to a raw static pointer so it lives for the whole suite.
        // TearDownTestSuite deletes it.
        svc_ = mustStart().release();
        ASSERT_NE(svc_, nullptr);
        ASSERT_TRUE(svc_->WaitReady()) << svc_->Proc().Stderr();
    }
    static void TearDownTestSuite() {
        delete svc_;
        svc_ = nullptr;
    }
    static Service* svc_;
};
Service* RunningService::svc_ = nullptr;

TEST_F(RunningService, StartLineNamesTheConfiguredHostAndPort) {
    // rfind with a start position of 0 only looks for a match at index 0, so comparing the result
    // to 0 is a starts-with check. The start line must be the very first output; text after it is
    // allowed.
    EXPECT_EQ(svc_->Proc().Stdout().rfind(
                  "Starting server at 127.0.0.1:" + std::to_string(svc_->Port()) + "...\n", 0),
              0u)
        << svc_->Proc().Stdout();
}

// masked replaces the values that differ on every answer (the date, and the trace context
// that the tracing link adds) so that the rest compares byte for byte.
std::string masked(const HttpResponse& res) {
    // Lines are emitted in the iteration order of res.Headers, so the expected text in
    // VersionByteForByte also fixes that order.
    std::string out = res.StatusLine + "\r\n";
    for (const auto& [k, v] : res.Headers) {
        // Traceparent is dropped entirely rather than masked, so the comparison holds whether or
        // not the tracing link adds it.
        if (k == "Traceparent") continue;
        out += k + ": " + (k == "Date" ? std::string("<date>") : v) + "\r\n";
    }
    return out + "\r\n" + res.Body;
}

TEST_F(RunningService, VersionByteForByte) {
    auto res = RoundTrip(svc_->Port(), "GET /version HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(res) << res.error();
    // Checked on its own because masked only prints a Date line when the header exists. This
    // assertion gives a clearer failure than a text mismatch would.
    ASSERT_TRUE(res->Header("Date").has_value());
    // Content-Length is derived from the expected body, so it stays right when the toolchain or
    // platform text changes length.
    EXPECT_EQ(masked(*res),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Date: <date>\r\n"
              "Content-Length: " +
                  std::to_string(versionBody().size()) + "\r\n\r\n" + versionBody());
}

struct RouteCase {
    std::string Name;
    std::string Request;
    int Status;
    std::string Allow;  // 405 only
};

// Cleaned paths (trailing slash, double slash, dot-dot), query strings and percent-encoded letters
// all reach /version with a 200. Path matching is case sensitive. The lower-case method "get" gets
// a 405, not a 404: the path matched and only the method did not.
TEST_F(RunningService, RouterAnswers) {
    const std::vector<RouteCase> cases = {
        {"trailing_slash", "GET /version/ HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
        {"double_slash", "GET //version HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
        {"dot_dot", "GET /docs/../version HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
        {"query_ignored", "GET /version?a=1&b HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
        {"percent_encoded", "GET /%76ersion HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
        {"case_sensitive", "GET /Version HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
        {"root", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
        {"prefix", "GET /account HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
        {"post_version", "POST /version HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405, "GET"},
        {"head_version", "HEAD /version HTTP/1.1\r\nHost: x\r\n\r\n", 405, "GET"},
        {"lower_case_method", "get /version HTTP/1.1\r\nHost: x\r\n\r\n", 405, "GET"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the case name. An ASSERT failure inside the loop
        // ends the remaining cases too.
        SCOPED_TRACE(c.Name);
        auto res = RoundTrip(svc_->Port(), c.Request);
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->Status, c.Status) << res->Raw;
        if (c.Status == 200) {
            EXPECT_EQ(res->Body, versionBody());
        }
        if (c.Status == 404) {
            EXPECT_EQ(res->Body, "404 page not found\n");
            EXPECT_EQ(res->Header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(res->Header("X-Content-Type-Options"), "nosniff");
        }
        if (c.Status == 405) {
            EXPECT_EQ(res->Header("Allow"), c.Allow);
            EXPECT_EQ(res->Body, "");
            // A 405 answer carries no Content-Type header at all, unlike the 404 text answer.
            EXPECT_FALSE(res->Header("Content-Type").has_value());
        }
    }
}

TEST(GracefulStop, SigtermFinishesTheRequestInFlightAndExitsZero) {
    // The default host: the start line names it as configured, not a reachable address.
    auto svc = mustStart("Name: ardvel-api\nPort: {PORT}\n");
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(svc->WaitReady()) << svc->Proc().Stderr();
    EXPECT_EQ(
        svc->Proc().Stdout().rfind("Starting server at 0.0.0.0:" + std::to_string(svc->Port()) + "...\n", 0),
        0u);

    // The request is held open by its unfinished body: the server has read its head, so it
    // is in flight and the stop must wait for it.
    auto conn = Conn::Dial(svc->Port());
    ASSERT_TRUE(conn) << conn.error();
    // Content-Length announces 4 bytes but only "ab" is sent. The server keeps waiting for the
    // rest of the body, which keeps the request in flight.
    ASSERT_TRUE(conn->Send("GET /version HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab"));

    svc->Proc().Signal(SIGTERM);
    ASSERT_TRUE(svc->Proc().WaitForStdout("Got signal 15, shutting down...")) << svc->Proc().Stdout();
    // After the wrap-up time the listener closes; only then finish the request.
    bool closed = false;
    // A failed Dial means the listener is closed. The loop polls for up to 10 seconds before
    // giving up.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !closed && std::chrono::steady_clock::now() < until;) {
        closed = !Conn::Dial(svc->Port());
        if (!closed) std::this_thread::sleep_for(10ms);  // polling the listener, bounded
    }
    ASSERT_TRUE(closed) << "the listener stayed open";
    // "cd" completes the 4-byte body, so the held request can finish. It must still be answered
    // after the listener closed.
    ASSERT_TRUE(conn->Send("cd"));
    auto res = conn->ReadResponse();
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->Status, 200);
    EXPECT_EQ(res->Body, versionBody());

    auto st = svc->Proc().Wait();
    ASSERT_TRUE(st.has_value()) << "still running";
    EXPECT_FALSE(st->Signaled) << "ended by signal " << st->Code;
    EXPECT_EQ(st->Code, 0) << svc->Proc().Stderr();
    // The forced-kill message must be absent: the stop finished on its own within the wait time.
    EXPECT_EQ(svc->Proc().Stdout().find("Still alive after"), std::string::npos);
}

TEST(GracefulStop, SecondSigtermEndsTheProcessAtOnce) {
    // Wrap-up and wait times are long, so only the second SIGTERM can end the process within the
    // 10-second Wait below.
    auto svc = mustStart(kConfig + "Shutdown:\n  WrapUpTime: 20s\n  WaitTime: 30s\n");
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(svc->WaitReady()) << svc->Proc().Stderr();
    svc->Proc().Signal(SIGTERM);
    ASSERT_TRUE(svc->Proc().WaitForStdout("Got signal 15, shutting down..."));
    // The process must still end by SIGTERM; an exit caused by SIGUSR1 would fail the Code check.
    svc->Proc().Signal(SIGUSR1);  // ignored during the stop
    svc->Proc().Signal(SIGTERM);
    auto st = svc->Proc().Wait(10s);
    ASSERT_TRUE(st.has_value()) << "still running";
    // When Signaled is set, Code holds the signal number rather than an exit status.
    EXPECT_TRUE(st->Signaled);
    EXPECT_EQ(st->Code, SIGTERM);
}

TEST(GracefulStop, StuckStopIsEndedByTheResentSignal) {
    // The wait time does not exceed the wrap-up time, so the signal is re-sent right after
    // the shutdown starts; a request held open keeps the shutdown from finishing first.
    auto svc = mustStart(kConfig + "Shutdown:\n  WrapUpTime: 500ms\n  WaitTime: 500ms\n");
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(svc->WaitReady()) << svc->Proc().Stderr();
    auto conn = Conn::Dial(svc->Port());
    ASSERT_TRUE(conn);
    // Same held-open request as in the SIGTERM test, so the shutdown cannot finish before the
    // re-sent signal arrives.
    ASSERT_TRUE(conn->Send("GET /version HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab"));
    // SIGINT is signal 2, which is why the stdout check looks for "Got signal 2".
    svc->Proc().Signal(SIGINT);
    auto st = svc->Proc().Wait();
    ASSERT_TRUE(st.has_value()) << "still running";
    EXPECT_TRUE(st->Signaled);
    EXPECT_EQ(st->Code, SIGINT);
    EXPECT_NE(svc->Proc().Stdout().find("Got signal 2, shutting down..."), std::string::npos);
    EXPECT_NE(svc->Proc().Stdout().find("Still alive after 500ms, going to force kill the process..."),
              std::string::npos)
        << svc->Proc().Stdout();
}

TEST(FailureExits, CommandLine) {
    struct Case {
        std::vector<std::string> Args;
        int Code;
        std::string Stderr;  // before the usage
    };
    const std::vector<Case> cases = {
        {{"-x"}, 2, "flag provided but not defined: -x\n"},
        {{"-f"}, 2, "flag needs an argument: -f\n"},
        {{"--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        auto svc = Service::StartWithArgs(c.Args);
        ASSERT_TRUE(svc) << svc.error();
        auto st = (*svc)->Proc().Wait();
        ASSERT_TRUE(st.has_value());
        EXPECT_FALSE(st->Signaled);
        EXPECT_EQ(st->Code, c.Code);
        // The usage header names the binary path as it was invoked, so it is built from
        // BinaryPath().
        EXPECT_EQ((*svc)->Proc().Stderr(), c.Stderr + "Usage of " + BinaryPath() + ":\n" + kUsage);
        EXPECT_EQ((*svc)->Proc().Stdout(), "");
    }
}

TEST(FailureExits, BadConfigurationEndsWithStatusOne) {
    struct Case {
        std::vector<std::string> Args;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {{"-f", "missing.yaml"},
         "error: config file missing.yaml, open missing.yaml: no such file or directory"},
        // Without -f the default path is read relative to the working directory.
        {{}, "error: config file etc/ardvel-api.yaml, open etc/ardvel-api.yaml: no such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        auto svc = Service::StartWithArgs(c.Args);
        ASSERT_TRUE(svc) << svc.error();
        auto st = (*svc)->Proc().Wait();
        ASSERT_TRUE(st.has_value());
        EXPECT_FALSE(st->Signaled);
        EXPECT_EQ(st->Code, 1);
        const std::string err = (*svc)->Proc().Stderr();
        // regex_match must cover the whole stderr text. That text is a date and time prefix, then
        // the message, then one newline; any other output fails the test.
        EXPECT_TRUE(
            std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + c.Message + "\n")))
            << err;
        EXPECT_EQ((*svc)->Proc().Stdout(), "");
    }
}

TEST(FailureExits, PortInUseEndsWithStatusTwoAfterTheStartLine) {
    auto svc = mustStart();
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(svc->WaitReady());
    auto second =
        Service::Start("Name: ardvel-api\nHost: 127.0.0.1\nPort: " + std::to_string(svc->Port()) + "\n");
    ASSERT_TRUE(second) << second.error();
    auto st = (*second)->Proc().Wait();
    ASSERT_TRUE(st.has_value());
    EXPECT_FALSE(st->Signaled);
    EXPECT_EQ(st->Code, 2);
    // The start line comes out before the failed bind, so stdout still begins with it even though
    // the exit status is 2.
    EXPECT_EQ(
        (*second)->Proc().Stdout().rfind("Starting server at 127.0.0.1:" + std::to_string(svc->Port()), 0),
        0u);
    EXPECT_NE((*second)->Proc().Stderr().find("address already in use"), std::string::npos)
        << (*second)->Proc().Stderr();
}

// TlsService starts the service with a certificate made for the test.
class TlsService : public testing::Test {
protected:
    void SetUp() override {
        // command -v returns non-zero if either tool is missing, and then the TLS tests are
        // skipped rather than failed.
        if (RunCommand("command -v openssl curl >/dev/null 2>&1").Code != 0)
            GTEST_SKIP() << "openssl or curl missing";
        const std::string dir = certs_.Path().string();
        // Creates a self-signed certificate for localhost, valid one day, with an unencrypted key
        // (-nodes) in the temp dir. The paths are quoted in case the dir contains spaces.
        auto gen =
            RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" +
                       dir + "/key.pem' -out '" + dir + "/cert.pem' 2>&1");
        ASSERT_EQ(gen.Code, 0) << gen.Output;
        svc_ = mustStart(kConfig + "CertFile: " + dir + "/cert.pem\nKeyFile: " + dir + "/key.pem\n");
        ASSERT_NE(svc_, nullptr);
        ASSERT_TRUE(svc_->WaitReady()) << svc_->Proc().Stderr();
    }
    // curl fetches /version and appends the status and the HTTP version it used.
    std::string curl(const std::string& protocolFlag) {
        // -s silences progress and -k accepts the self-signed certificate. -w appends a newline,
        // the status code and the HTTP version, giving body + "\n200 1.1" for HTTP/1.1.
        return RunCommand("curl -sk " + protocolFlag +
                          " -w '\\n%{http_code} %{http_version}' https://127.0.0.1:" +
                          std::to_string(svc_->Port()) + "/version")
            .Output;
    }
    TempDir certs_;
    // Declared after certs_, so it is destroyed first: the service goes away before its
    // certificate directory does.
    std::unique_ptr<Service> svc_;
};

TEST_F(TlsService, ServesHttp11) { EXPECT_EQ(curl("--http1.1"), versionBody() + "\n200 1.1"); }

TEST_F(TlsService, ServesH2) {
    // curl -V lists its features; without HTTP2 among them --http2 cannot be tested. On success -w
    // prints the version as "2".
    if (RunCommand("curl -V | grep -qw HTTP2").Code != 0) GTEST_SKIP() << "curl without HTTP/2";
    EXPECT_EQ(curl("--http2"), versionBody() + "\n200 2");
}

}  // namespace
}  // namespace ardvel::e2e
