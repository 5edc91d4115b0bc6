// The routed service end to end: the documentation routes, the links of the request handling
// chain as a client sees them, the statistics at stop and the file log output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e/harness.h"

namespace ardvel::e2e {
namespace {

namespace fs = std::filesystem;

// Base configuration shared by every test; Service::Start replaces "{PORT}" with a free port, and
// tests append further keys after the trailing newline.
const std::string kBase = "Name: ardvel-api\nHost: 127.0.0.1\nPort: {PORT}\n";

// Reports a failure and returns nullptr rather than asserting, so each caller stops itself with
// ASSERT_NE; the stderr captured so far is printed when the port never becomes ready.
std::unique_ptr<Service> startReady(const std::string& config) {
    auto s = Service::Start(config);
    if (!s) {
        ADD_FAILURE() << s.error();
        return nullptr;
    }
    if (!(*s)->WaitReady()) {
        ADD_FAILURE() << "not ready: " << (*s)->Proc().Stderr();
        return nullptr;
    }
    return std::move(*s);
}

// Builds a raw POST whose Content-Length is the byte size of body as given, so for a gzip body it
// is the compressed size; each extraHeaders line must end in "\r\n" because it sits directly
// before Content-Length.
std::string post(const std::string& path, const std::string& body, const std::string& extraHeaders = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads a repository file in binary so the docs tests can compare the served body byte for byte
// with the file it is built from.
std::string readSource(const std::string& relative) {
    std::ifstream in(fs::path(ARDVEL_SOURCE_DIR) / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One-shot gzip compression: windowBits 16 + 15 asks zlib for a gzip wrapper, and a single deflate
// with Z_FINISH must reach Z_STREAM_END, so the output buffer gets 64 bytes beyond compressBound
// for the gzip header and trailer.
std::string gzipText(const std::string& plain) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(compressBound(plain.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes deflate actually wrote.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// SlowDevice makes the device's key file a named pipe: a key lookup that reads it blocks
// until Release writes a record into the pipe. It is the service's own slow path.
class SlowDevice {
public:
    // Creates the key file of device id as a FIFO under auth_data with owner-only permissions on
    // the folder; mkfifo fails, and the expectation reports it, if the path already exists.
    SlowDevice(const Service& svc, const std::string& id)
        : path_(svc.Dir().Path() / "auth_data" / (id + ".json")) {
        fs::create_directories(path_.parent_path());
        fs::permissions(path_.parent_path(), fs::perms::owner_all);
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    }
    ~SlowDevice() { Release(); }
    // WaitForReader returns once the service has the pipe open for reading; it keeps the
    // write end open so that the reader stays blocked until Release.
    bool WaitForReader(std::chrono::milliseconds bound = 10s) {
        // Opening a FIFO write-only with O_NONBLOCK fails while no process has it open for
        // reading, so the first successful open marks the moment the service started its lookup;
        // polling stops at bound.
        for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
            writeFd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writeFd_ >= 0) return true;
            std::this_thread::sleep_for(10ms);  // bounded poll
        }
        return false;
    }
    // Release unblocks the reader, if any, with a record that has long expired.
    void Release() {
        // released_ makes Release run at most once, so the destructor after an explicit Release
        // does nothing.
        if (released_) return;
        released_ = true;
        // When WaitForReader never succeeded, one more open is tried here in case a reader arrived
        // since.
        if (writeFd_ < 0) writeFd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writeFd_ < 0) return;  // nobody is reading
        // The record's expire_time lies in the past, so the unblocked lookup ends as an expired
        // key; the ConcurrencyLimit test checks that answer. Closing the write end afterwards
        // gives the reader end of file.
        const std::string record = R"({"auth_key":"k","expire_time":"2000-01-01T00:00:00Z"})";
        [[maybe_unused]] auto n = ::write(writeFd_, record.data(), record.size());
        ::close(writeFd_);
        writeFd_ = -1;
    }

private:
    fs::path path_;
    int writeFd_ = -1;
    bool released_ = false;
};

// Its device_id "slow" matches the id given to SlowDevice in the tests, so this request's key
// lookup reads the FIFO and blocks.
const std::string kSlowRequest = post("/account/get_temporary_auth_key",
                                      R"({"agent_id":"a","device_id":"slow","data":""})");

// Each case's Answer must match the whole body through regex_match, so its braces and pipes are
// escaped; cases run in order on one service, and "fetch" depends on "register" before it.
TEST(KeyService, RegisterThenFetchAndTheErrorCodes) {
    auto svc = startReady(kBase);
    ASSERT_NE(svc, nullptr);
    struct Case {
        std::string Name;
        std::string Path;
        std::string Body;
        int Status;
        std::string Answer;  // a regular expression over the whole body
    };
    const std::vector<Case> cases = {
        {"register", "/account/update_auth_key", R"({"device_id":"dev-1","auth_key":"secret-key"})", 200,
         R"(\{"status":"ok","error_code":0,"msg":""\})"},
        {"fetch", "/account/get_temporary_auth_key", R"({"agent_id":"agent","device_id":"dev-1","data":""})", 200,
         R"(\{"status":"ok","error_code":0,"data":"tak\|secre\|[0-9]+\|[0-9]+\|[0-9]{6}\|[0-9a-f]{8}","msg":""\})"},
        {"empty_key", "/account/update_auth_key", R"({"device_id":"dev-1","auth_key":""})", 200,
         R"(\{"status":"error","error_code":40001,"msg":"device_id and auth_key are required"\})"},
        {"empty_agent", "/account/get_temporary_auth_key", R"({"agent_id":"","device_id":"dev-1","data":""})", 200,
         R"(\{"status":"error","error_code":41001,"data":"","msg":"Agent about info check fail, please check the input data"\})"},
        {"unknown_device", "/account/get_temporary_auth_key", R"({"agent_id":"a","device_id":"ghost","data":""})",
         200, R"(\{"status":"error","error_code":50001,"data":"","msg":"Ardvel don't have auth key for device: ghost"\})"},
        {"unsafe_id", "/account/update_auth_key", R"({"device_id":"../x","auth_key":"k"})", 200,
         R"(\{"status":"error","error_code":50001,"msg":"Failed to save auth key to persistent storage"\})"},
        {"missing_data", "/account/get_temporary_auth_key", R"({"agent_id":"a","device_id":"dev-1"})", 400,
         "field \"data\" is not set\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto res = RoundTrip(svc->Port(), post(c.Path, c.Body));
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->Status, c.Status);
        EXPECT_TRUE(std::regex_match(res->Body, std::regex(c.Answer))) << res->Body;
    }
    // The "../x" device id must not have produced a file outside auth_data, neither in the working
    // directory nor one level above the key folder.
    EXPECT_FALSE(fs::exists(svc->Dir().Path() / "x.json"));
    EXPECT_FALSE(fs::exists(svc->Dir().Path() / "auth_data" / ".." / "x.json"));
    EXPECT_TRUE(svc->Proc().WaitForStdout("Auth key updated for device: dev-1"));

    // A fresh process serves the key from the device's file alone.
    auto next = startReady(kBase);
    // The second service is started before the key file is copied in, so its answer can only come
    // from reading the file at request time, not from memory filled at start.
    ASSERT_NE(next, nullptr);
    fs::create_directories(next->Dir().Path() / "auth_data");
    fs::copy_file(svc->Dir().Path() / "auth_data" / "dev-1.json", next->Dir().Path() / "auth_data" / "dev-1.json");
    auto res = RoundTrip(next->Port(), post("/account/get_temporary_auth_key",
                                            R"({"agent_id":"agent","device_id":"dev-1","data":"x"})"));
    ASSERT_TRUE(res) << res.error();
    EXPECT_TRUE(std::regex_match(res->Body, std::regex(R"(\{"status":"ok","error_code":0,"data":"tak\|secre\|.*)")))
        << res->Body;
}

// GET on the three docs paths must return the repository text unchanged with CORS headers; "/docs"
// and "/docs/" both serve the HTML page.
TEST(DocsRoutes, ServeTheBuiltInTextsWithTheirHeaders) {
    auto svc = startReady(kBase);
    ASSERT_NE(svc, nullptr);
    struct Case {
        std::string Path;
        std::string File;
        std::string Type;
    };
    for (const Case& c : {Case{"/docs/swagger", "internal/handler/docs/swagger.json", "application/json"},
                          Case{"/docs", "internal/handler/docs/swaggerui.html", "text/html; charset=utf-8"},
                          Case{"/docs/", "internal/handler/docs/swaggerui.html", "text/html; charset=utf-8"}}) {
        SCOPED_TRACE(c.Path);
        auto res = RoundTrip(svc->Port(), "GET " + c.Path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->Status, 200);
        EXPECT_EQ(res->Body, readSource(c.File));
        EXPECT_EQ(res->Header("Content-Type"), c.Type);
        EXPECT_EQ(res->Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(res->Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
        EXPECT_EQ(res->Header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
    }
    // Other methods on /docs get 405 with Allow: GET and no CORS headers; Content-Length: 0 is
    // sent so a POST carries a complete, empty body.
    for (const std::string method : {"OPTIONS", "HEAD", "POST"}) {
        SCOPED_TRACE(method);
        auto res = RoundTrip(svc->Port(), method + " /docs HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                             20s);
        ASSERT_TRUE(res) << res.error();
        EXPECT_EQ(res->Status, 405);
        EXPECT_EQ(res->Header("Allow"), "GET");
        EXPECT_FALSE(res->Header("Access-Control-Allow-Origin").has_value());
    }
}

// With MaxBytes 100, a declared length of 101 is refused; the request head carries no body at all,
// so a 413 proves the decision was made from the header alone.
TEST(Chain, BodyLimitRefusesOneByteOverMaxBytes) {
    auto svc = startReady(kBase + "MaxBytes: 100\n");
    ASSERT_NE(svc, nullptr);
    // One byte over: refused from the declared length alone, before any body byte is read.
    auto over = RoundTrip(svc->Port(), "POST /account/update_auth_key HTTP/1.1\r\nHost: x\r\n"
                                       "Content-Type: application/json\r\nContent-Length: 101\r\n\r\n");
    ASSERT_TRUE(over) << over.error();
    EXPECT_EQ(over->Status, 413);
    EXPECT_EQ(over->Body, "");
    // Exactly at the limit: the binder sees it (and refuses the padded object's missing key).
    std::string body = R"({"device_id":"d"})";
    // The object {"device_id":"d"} is 17 bytes; appending 83 spaces makes exactly 100, which
    // passes the limit and reaches the binder.
    body.append(100 - body.size(), ' ');
    auto at = RoundTrip(svc->Port(), post("/account/update_auth_key", body));
    ASSERT_TRUE(at) << at.error();
    EXPECT_EQ(at->Status, 400);
    EXPECT_EQ(at->Body, "field \"auth_key\" is not set\n");
    // The refusal is also logged on stderr with the limit and the declared length.
    EXPECT_TRUE(svc->Proc().WaitForStderr("request entity too large, limit is 100, but got 101, rejected with code 413"))
        << svc->Proc().Stderr();
}

// A traceparent value is "00-" + 32-hex trace id + "-" + 16-hex span id + "-" + 2-hex flags, 3 +
// 32 + 1 + 16 + 1 + 2 = 55 characters; the trace id sits at offset 3 and the span id at offset 36.
TEST(Chain, TraceContextIsKeptAndIgnoredPathsAreNotTraced) {
    auto svc = startReady(kBase + "TraceIgnorePaths:\n  - /docs\n");
    ASSERT_NE(svc, nullptr);
    const std::string traceId = "4bf92f3577b34da6a3ce929d0e0e4736";
    const std::string parent = "00-" + traceId + "-00f067aa0ba902b7-01";
    auto res = RoundTrip(svc->Port(), "GET /version HTTP/1.1\r\nHost: x\r\ntraceparent: " + parent + "\r\n\r\n");
    ASSERT_TRUE(res) << res.error();
    auto got = res->Header("Traceparent");
    ASSERT_TRUE(got.has_value()) << res->Raw;
    ASSERT_EQ(got->size(), 55u) << *got;
    EXPECT_EQ(got->substr(3, 32), traceId);
    EXPECT_NE(got->substr(36, 16), "00f067aa0ba902b7") << "a new span id";

    // /docs is listed in TraceIgnorePaths, so it is served normally but answers without a
    // traceparent header.
    auto ignored = RoundTrip(svc->Port(), "GET /docs HTTP/1.1\r\nHost: x\r\ntraceparent: " + parent + "\r\n\r\n");
    ASSERT_TRUE(ignored) << ignored.error();
    EXPECT_EQ(ignored->Status, 200);
    EXPECT_FALSE(ignored->Header("Traceparent").has_value());
}

// A gzip body with Content-Encoding: gzip must bind exactly like its plain form and be answered
// 200.
TEST(Chain, GzipBodiesAreBoundAsIfSentPlain) {
    auto svc = startReady(kBase);
    ASSERT_NE(svc, nullptr);
    auto zipped = RoundTrip(svc->Port(), post("/account/update_auth_key",
                                              gzipText(R"({"device_id":"gz","auth_key":"key-gz"})"),
                                              "Content-Encoding: gzip\r\n"));
    ASSERT_TRUE(zipped) << zipped.error();
    EXPECT_EQ(zipped->Status, 200);
    EXPECT_EQ(zipped->Body, R"({"status":"ok","error_code":0,"msg":""})");

    // A plain body labelled gzip fails to decode and is refused with 400 and an empty body.
    auto plain = RoundTrip(svc->Port(), post("/account/update_auth_key", R"({"device_id":"gz","auth_key":"k"})",
                                             "Content-Encoding: gzip\r\n"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->Status, 400);
    EXPECT_EQ(plain->Body, "");
}

// RoundTrip returns once the time limit has answered, while the handler may still sit blocked on
// the FIFO; WaitForReader afterwards confirms the lookup really reached the pipe, and Release lets
// the blocked handler finish.
TEST(Chain, TimeLimitAnswersASlowRequest) {
    auto svc = startReady(kBase + "Timeout: 300\n");
    ASSERT_NE(svc, nullptr);
    SlowDevice slow(*svc, "slow");
    auto res = RoundTrip(svc->Port(), kSlowRequest);
    EXPECT_TRUE(slow.WaitForReader());
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->Status, 503);
    EXPECT_EQ(res->Body, "Request Timeout");
    slow.Release();
    // The access record of a 503 is an error record with the request dump.
    EXPECT_TRUE(svc->Proc().WaitForStderr("[HTTP] 503 - POST /account/get_temporary_auth_key"))
        << svc->Proc().Stderr();
}

// MaxConns 1 lets one request per route run at a time: a second request to the same route is
// refused with an empty 503, while /version on another route still answers 200.
TEST(Chain, ConcurrencyLimitIsPerRoute) {
    auto svc = startReady(kBase + "MaxConns: 1\nTimeout: 0\n");
    ASSERT_NE(svc, nullptr);
    SlowDevice slow(*svc, "slow");
    auto held = Conn::Dial(svc->Port());
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE(held->Send(kSlowRequest));
    // The held request occupies the route once its key lookup waits on the pipe.
    ASSERT_TRUE(slow.WaitForReader()) << svc->Proc().Stderr();
    auto refused = RoundTrip(svc->Port(), kSlowRequest);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->Status, 503);
    EXPECT_EQ(refused->Body, "");
    auto other = RoundTrip(svc->Port(), "GET /version HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->Status, 200);
    slow.Release();
    // The held request completes after Release with status 200; the expired-key message comes in
    // its body.
    auto first = held->ReadResponse();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->Status, 200);
    EXPECT_NE(first->Body.find("Auth key expired for device: slow"), std::string::npos) << first->Body;
    EXPECT_TRUE(svc->Proc().WaitForStderr("concurrent connections over 1, rejected with code 503"));
}

// Collector is a one-shot HTTP endpoint on loopback that records the request it receives.
class Collector {
public:
    // Binding a zeroed address with only the family and loopback set asks the kernel for a free
    // port, which getsockname then reports.
    Collector() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stop_ lets serve leave its loop at the next 50 ms poll timeout or once a request in
    // progress finishes reading, so join returns.
    ~Collector() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    std::string Received() {
        std::lock_guard lock(mu_);
        return received_;
    }

private:
    // Accepts connections one at a time for at most 60 s, each poll lasting 50 ms so stop_ is seen
    // promptly.
    void serve() {
        for (auto until = std::chrono::steady_clock::now() + 60s; !stop_ && std::chrono::steady_clock::now() < until;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string data;
            char buf[4096];
            // Reads until the head and the whole Content-Length body have arrived, the peer
            // closes, or 5 s pass; the header must be spelled exactly "Content-Length: " to be
            // found.
            for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                data.append(buf, static_cast<std::size_t>(n));
                auto head = data.find("\r\n\r\n");
                auto cl = data.find("Content-Length: ");
                // stoul parses the digits after the header name and stops at the "\r"; for example
                // a head ending at offset 120 with length 30 needs 154 bytes in data.
                if (head != std::string::npos && cl != std::string::npos &&
                    data.size() >= head + 4 + std::stoul(data.substr(cl + 16)))
                    break;
            }
            // Answers 200 before recording the request, and received_ is written under mu_ because
            // Received runs on the test thread.
            const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] auto n = ::write(c, ok.data(), ok.size());
            ::close(c);
            std::lock_guard lock(mu_);
            received_ += data;
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string received_;
    std::thread thread_;
};

TEST(Statistics, FinalSummaryIsWrittenAndPostedAtStop) {
    // collector is declared before svc, so it is destroyed after the service and still listens
    // while the stopping service posts its summary.
    Collector collector;
    auto svc = startReady(kBase + "MetricsUrl: http://127.0.0.1:" + std::to_string(collector.Port()) + "/report\n");
    ASSERT_NE(svc, nullptr);
    auto res = RoundTrip(svc->Port(), "GET /version HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(res) << res.error();
    // SIGTERM triggers the stop path; the exit code must be 0, the summary line must appear on
    // stdout and its JSON must have been posted to the collector's /report path.
    svc->Proc().Signal(SIGTERM);
    auto st = svc->Proc().Wait();
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->Code, 0) << svc->Proc().Stderr();
    EXPECT_NE(svc->Proc().Stdout().find("(ardvel-api) - qps: 0.0/s, drops: 0, avg time: "), std::string::npos)
        << svc->Proc().Stdout();
    std::string got = collector.Received();
    EXPECT_NE(got.find("POST /report HTTP/1.1"), std::string::npos) << got;
    EXPECT_NE(got.find("application/json; charset=utf-8"), std::string::npos) << got;
    EXPECT_NE(got.find(R"({"name":"ardvel-api","tm":)"), std::string::npos) << got;
}

TEST(FileLog, FiveFilesExistAndARestartAppends) {
    // keep outlives both runs, each of which gets its own working directory, so the log folder is
    // shared by the two processes.
    TempDir keep;  // the log folder outlives each run's own directory
    const std::string withPath = kBase + "Log:\n  Mode: file\n  Path: " + (keep.Path() / "logs").string() + "\n";
    std::uintmax_t firstSize = 0;
    // Run 0 records the size of access.log after a clean stop; run 1 must leave it larger, showing
    // the files are opened for appending rather than truncated.
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        auto svc = startReady(withPath);
        ASSERT_NE(svc, nullptr);
        for (const char* name : {"access.log", "error.log", "severe.log", "slow.log", "stat.log"})
            EXPECT_TRUE(fs::exists(keep.Path() / "logs" / name)) << name;
        svc->Proc().Signal(SIGTERM);
        auto st = svc->Proc().Wait();
        ASSERT_TRUE(st.has_value());
        EXPECT_EQ(st->Code, 0);
        auto size = fs::file_size(keep.Path() / "logs" / "access.log");
        if (run == 0) firstSize = size;
        if (run == 1) {
            EXPECT_GT(size, firstSize) << "the second run appends";
        }
    }
    std::ifstream in(keep.Path() / "logs" / "access.log");
    std::ostringstream text;
    text << in.rdbuf();
    // The shutdown message for SIGTERM (signal 15) lands in access.log, so file mode routes it
    // there rather than to stdout.
    EXPECT_NE(text.str().find("Got signal 15, shutting down..."), std::string::npos) << text.str();
}

}  // namespace
}  // namespace ardvel::e2e
