/*
 * Exercises the middleware links one at a time, each built as factory(settings)(next) and called
 * with an in-memory writer and a request made in the test. The links covered are the connection
 * and size limits, gzip decoding, exception recovery, the time limit, tracing, the breaker,
 * shedding and metrics, plus the status recorder and the access record text. Some tests change
 * process-wide state: the tracing agent, metrics enabling and the shedding switch. The tracing and
 * shedding tests set it back afterwards, while metrics stay enabled once the Prometheus test has
 * run. The time-limit tests use Gate to hold the inner handler on a pool thread while the outer
 * answer is checked.
 */
#include "server/mw.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ops/metrics.h"
#include "ops/requestmetrics.h"
#include "ops/tracer.h"
#include "server/mwbreaker.h"
#include "server/mwgunzip.h"
#include "server/mwshedding.h"
#include "server/mwtimeout.h"
#include "server/statusrecorder.h"
#include "stats/collector.h"

namespace ardvel::server {
namespace {

using namespace std::chrono_literals;

// Keeps only the first status it is given, like a real writer; a Write before any WriteHeader
// fixes the status at 200, so later WriteHeader calls are ignored.
struct FakeWriter : ResponseWriter {
    Header H;
    int Status = 0;
    std::string Body;
    Header& Headers() override { return H; }
    void WriteHeader(int s) override {
        if (Status == 0) Status = s;
    }
    Result<std::size_t> Write(std::string_view d) override {
        if (Status == 0) Status = 200;
        Body.append(d);
        return d.size();
    }
};

// Path drops the query (for "/a?x" it is "/a") and RoutePath copies it; ContentLength matches the
// body, so size checks see a consistent declared length.
Request makeRequest(std::string method, std::string target, std::string body = {}) {
    Request r;
    r.Method = std::move(method);
    r.Target = target;
    r.Path = target.substr(0, target.find('?'));
    r.RoutePath = r.Path;
    r.Host = "example.com";
    r.RemoteAddr = "10.0.0.1:5555";
    r.ContentLength = static_cast<std::int64_t>(body.size());
    r.Body = std::make_unique<StringBodyReader>(std::move(body));
    return r;
}

// The body is captured by value, so the handler stays valid after ok returns.
Handler ok(std::string body = "ok") {
    return [body](ResponseWriter& w, Request&) { (void)w.Write(body); };
}

// Window bits of 16 + MAX_WBITS make zlib write a gzip header and trailer rather than a raw zlib
// stream. The buffer is deflateBound plus a margin, so one Z_FINISH call can emit the whole
// stream, which is then trimmed to total_out.
std::string gzipped(std::string_view plain) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, plain.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(MaxConns, RefusesOverTheRouteLimitOnly) {
    FakeWriter inner;
    // A separate MaxConnsHandler instance stands for another route with its own counter.
    Handler other = MaxConnsHandler(1)(ok());
    Handler route;
    // route is declared before it is assigned, so the inner lambda can capture it by reference and
    // re-enter the same limited handler while the first request still holds the only place.
    route = MaxConnsHandler(1)([&](ResponseWriter& w, Request&) {
        // While this request is in progress, a second one to the route is refused and
        // one to another route is served.
        auto again = makeRequest("GET", "/a");
        route(inner, again);
        FakeWriter elsewhere;
        auto r2 = makeRequest("GET", "/b");
        other(elsewhere, r2);
        EXPECT_EQ(elsewhere.Status, 200);
        (void)w.Write("first");
    });
    FakeWriter w;
    auto r = makeRequest("GET", "/a");
    route(w, r);
    // The nested call was refused with 503 and no body, while the outer request completed
    // normally.
    EXPECT_EQ(inner.Status, 503);
    EXPECT_EQ(inner.Body, "");
    EXPECT_EQ(w.Body, "first");
    FakeWriter after;  // the place is given back
    auto r3 = makeRequest("GET", "/a");
    MaxConnsHandler(1)(ok())(after, r3);
    EXPECT_EQ(after.Status, 200);
}

TEST(MaxBytes, RefusesADeclaredLengthAboveTheLimit) {
    // The limit is inclusive: a declared length of exactly 1048576 passes and one byte more gets
    // 413.
    for (auto [length, status] : {std::pair{1048577, 413}, std::pair{1048576, 200}}) {
        FakeWriter w;
        auto r = makeRequest("POST", "/account/update_auth_key");
        r.ContentLength = length;
        MaxBytesHandler(1048576)(ok())(w, r);
        EXPECT_EQ(w.Status, status) << length;
    }
    FakeWriter w;
    auto r = makeRequest("POST", "/x");
    r.ContentLength = 1 << 30;
    MaxBytesHandler(0)(ok())(w, r);  // 0: no limit
    EXPECT_EQ(w.Status, 200);
}

// A read failure becomes 400 with the error text, so a decoding error inside GunzipHandler's
// reader is visible in the test's writer.
Handler echoBody() {
    return [](ResponseWriter& w, Request& r) {
        auto body = ReadAtMost(*r.Body, 8 << 20);
        if (!body) {
            w.WriteHeader(400);
            (void)w.Write(body.error());
            return;
        }
        (void)w.Write(*body);
    };
}

TEST(Gunzip, DecompressesOrRefusesAnUnreadableHeader) {
    const std::string json = R"({"device_id":"d","auth_key":"k"})";
    struct Case {
        std::string Name, Encoding, Body;
        int Status;
        std::string Want;
    };
    // The "gzip" match is a case-sensitive substring test, so "x-gzip, br" decodes while "GZIP"
    // passes the body through untouched. Concatenated members decode back to back, giving "abcd".
    // A body that is not gzip, including an empty one, fails at the header with 400.
    for (const auto& c :
         {Case{"gzip", "gzip", gzipped(json), 200, json},
          Case{"substring", "x-gzip, br", gzipped(json), 200, json},
          Case{"two_members", "gzip", gzipped("ab") + gzipped("cd"), 200, "abcd"},
          Case{"empty_member", "gzip", gzipped(""), 200, ""}, Case{"plain_body", "gzip", json, 400, ""},
          Case{"empty_body", "gzip", "", 400, ""}, Case{"case_sensitive", "GZIP", json, 200, json},
          Case{"no_encoding", "", json, 200, json}}) {
        FakeWriter w;
        auto r = makeRequest("POST", "/x", c.Body);
        // The no_encoding case sets no header at all, rather than an empty one.
        if (!c.Encoding.empty()) r.Headers.Set("Content-Encoding", c.Encoding);
        GunzipHandler()(echoBody())(w, r);
        EXPECT_EQ(w.Status, c.Status) << c.Name;
        EXPECT_EQ(w.Body, c.Want) << c.Name;
    }
}

TEST(Gunzip, CorruptDataOrTruncationFailsTheRead) {
    std::string z = gzipped(std::string(100000, 'x'));
    // The first body is cut in half; the second keeps the data but replaces the last four trailer
    // bytes. In both the header is intact, so the failure comes from the inner read and echoBody
    // answers 400 with a non-empty error.
    for (std::string body : {z.substr(0, z.size() / 2), z.substr(0, z.size() - 4) + "abcd"}) {
        FakeWriter w;
        auto r = makeRequest("POST", "/x", body);
        r.Headers.Set("Content-Encoding", "gzip");
        GunzipHandler()(echoBody())(w, r);
        EXPECT_EQ(w.Status, 400);
        EXPECT_NE(w.Body, "");
    }
}

TEST(Gunzip, ABombStopsAtTheConsumersBound) {
    // 16 MiB of zeros compress to about 16 KiB; the reader inflates only what is asked for.
    z_stream zs{};
    // Sixteen 1 MiB blocks of zeros are fed with Z_NO_FLUSH, and Z_FINISH only on the last, so the
    // stream holds 16 MiB of output in a 4 MiB buffer.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0'), out(4 << 20, '\0');
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    for (int i = 0; i < 16; i++) {
        zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
        zs.avail_in = static_cast<uInt>(zeros.size());
        deflate(&zs, i == 15 ? Z_FINISH : Z_NO_FLUSH);
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    auto reader = GzipReader::Open(std::make_unique<StringBodyReader>(out));
    ASSERT_TRUE(reader);
    // ReadAtMost with an 8 MiB bound succeeds and returns exactly 8 MiB, half of the decoded size.
    auto body = ReadAtMost(**reader, 8 << 20);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 8u << 20);
}

TEST(Recover, TurnsAnExceptionIntoA500KeepingHeaders) {
    // Both a std::exception and a non-standard thrown value (an int) must be caught.
    for (bool standard : {true, false}) {
        FakeWriter w;
        auto r = makeRequest("GET", "/x");
        RecoverHandler()([standard](ResponseWriter& w, Request&) {
            w.Headers().Set("X-Set-Before", "1");
            if (standard) throw std::runtime_error("boom");
            throw 42;
        })(w, r);
        EXPECT_EQ(w.Status, 500);
        EXPECT_EQ(w.Body, "");
        // Headers set before the throw stay on the writer, but no body is written.
        EXPECT_EQ(w.H.Get("X-Set-Before"), "1");
    }
}

// Gate lets a test hold a handler until it opens it.
struct Gate {
    std::mutex Mu;
    std::condition_variable Cv;
    bool Open = false;
    // The predicate makes a Release that happens before Wait still let Wait through, and it
    // ignores spurious wakeups. Open never resets, so each Gate opens once.
    void Wait() {
        std::unique_lock lock(Mu);
        Cv.wait(lock, [this] { return Open; });
    }
    // Open is set under the mutex and the notify follows after unlocking.
    void Release() {
        {
            std::lock_guard lock(Mu);
            Open = true;
        }
        Cv.notify_all();
    }
};

TEST(Timeout, CopiesTheBufferedAnswer) {
    auto pool = std::make_shared<TaskPool>(4, 16);
    FakeWriter w;
    w.H.Set("Traceparent", "outer");
    auto r = makeRequest("GET", "/x");
    // The inner part sees a deadline in its context and writes into a buffer. Its status, headers
    // and body are copied to the real writer when it finishes in time.
    TimeoutHandler(1000ms, pool)([](ResponseWriter& w, Request& r) {
        EXPECT_TRUE(r.Ctx.Deadline().has_value());
        w.Headers().Set("Content-Type", "application/json");
        w.WriteHeader(201);
        (void)w.Write("{}");
    })(w, r);
    EXPECT_EQ(w.Status, 201);
    EXPECT_EQ(w.Body, "{}");
    EXPECT_EQ(w.H.Get("Content-Type"), "application/json");
    // Copying adds to the outer headers; a header already set on the outer writer survives.
    EXPECT_EQ(w.H.Get("Traceparent"), "outer");
}

TEST(Timeout, AnswersRequestTimeoutAndLaterWritesFail) {
    auto pool = std::make_shared<TaskPool>(4, 16);
    Gate gate, finished;
    Result<std::size_t> late = std::size_t{0};
    CancelReason seen = CancelReason::None;
    FakeWriter w;
    {
        auto r = makeRequest("GET", "/x");
        // The inner handler blocks on gate well past the 20 ms limit, so the link answers first.
        TimeoutHandler(20ms, pool)([&](ResponseWriter& w, Request& r) {
            w.Headers().Set("X-Inner", "dropped");
            gate.Wait();
            seen = r.Ctx.Err();
            late = w.Write("too late");
            finished.Release();
        })(w, r);
    }  // the serving side's request is gone; the inner part still runs on its own copy
    EXPECT_EQ(w.Status, 503);
    EXPECT_EQ(w.Body, "Request Timeout");
    EXPECT_EQ(w.H.Get("Content-Type"), "text/plain; charset=utf-8");
    // A header the inner part set before the limit passed is not copied into the timeout answer.
    EXPECT_FALSE(w.H.Has("X-Inner"));
    gate.Release();
    // Waiting on finished ensures the pool thread has stopped touching late, seen and the gates
    // before they are read and before they go out of scope.
    finished.Wait();
    ASSERT_FALSE(late);
    // Once the answer has been sent, the inner part's writes fail with kTimeoutWriteError.
    EXPECT_EQ(late.error(), kTimeoutWriteError);
    EXPECT_EQ(seen, CancelReason::DeadlineExceeded);
}

TEST(Timeout, ClientGoneAnswers499) {
    auto pool = std::make_shared<TaskPool>(4, 16);
    Gate gate, finished;
    CancelReason seen = CancelReason::None;
    FakeWriter w;
    auto r = makeRequest("GET", "/x");
    // A cancellable context is attached so the client thread can cancel it while the handler runs.
    r.Ctx = Context().WithCancel();
    std::thread client([&] {
        std::this_thread::sleep_for(30ms);  // the client leaves while the handler runs
        r.Ctx.Cancel(CancelReason::ClientGone);
    });
    // The 10 s limit is far away, so the 499 answer comes from the client cancellation at 30 ms.
    // The inner part's context observes ClientGone through its own copy.
    TimeoutHandler(10s, pool)([&](ResponseWriter&, Request& r) {
        gate.Wait();
        seen = r.Ctx.Err();
        finished.Release();
    })(w, r);
    client.join();
    EXPECT_EQ(w.Status, 499);
    EXPECT_EQ(w.Body, "Request Timeout");
    gate.Release();
    finished.Wait();
    EXPECT_EQ(seen, CancelReason::ClientGone);
}

TEST(Timeout, ReraisesAFailureAndSkipsStreams) {
    auto pool = std::make_shared<TaskPool>(2, 4);
    FakeWriter w;
    auto r = makeRequest("GET", "/x");
    auto h =
        TimeoutHandler(1000ms, pool)([](ResponseWriter&, Request&) { throw std::runtime_error("inner"); });
    // An exception thrown by the inner part on the pool thread is raised again on the calling
    // thread.
    EXPECT_THROW(h(w, r), std::runtime_error);

    std::thread::id servingThread = std::this_thread::get_id(), ran;
    // Even with a 1 ms limit, a WebSocket upgrade or an event-stream request runs directly on the
    // serving thread and gets no deadline.
    auto stream = TimeoutHandler(1ms, pool)([&](ResponseWriter& w, Request& r) {
        ran = std::this_thread::get_id();
        EXPECT_FALSE(r.Ctx.Deadline().has_value());
        (void)w.Write("event");
    });
    for (auto [name, value] : {std::pair{"Upgrade", "websocket"}, std::pair{"Accept", "text/event-stream"}}) {
        FakeWriter sw;
        auto sr = makeRequest("GET", "/s");
        sr.Headers.Set(name, value);
        stream(sw, sr);
        EXPECT_EQ(sw.Body, "event");
        EXPECT_EQ(ran, servingThread);
    }
}

TEST(Trace, KeepsTheTraceIdWithANewSpanOrEchoesWithoutTracer) {
    const std::string parent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
    // Starts with no tracing agent, so the first block checks the pass-through behaviour.
    ops::ResetAgentForTest();
    {
        FakeWriter w;
        auto r = makeRequest("GET", "/version");
        r.Headers.Set("traceparent", parent);
        r.Headers.Set("baggage", "k=v");
        // Without a tracer, the traceparent and baggage headers are copied back unchanged in the
        // response.
        TraceHandler("svc", "/version", {})(ok())(w, r);
        EXPECT_EQ(w.H.Get("Traceparent"), parent);  // no tracer: passed back unchanged
        EXPECT_EQ(w.H.Get("Baggage"), "k=v");
        FakeWriter none;
        auto bare = makeRequest("GET", "/version");
        TraceHandler("svc", "/version", {})(ok())(none, bare);
        // A request without a traceparent gets none in the response.
        EXPECT_FALSE(none.H.Has("Traceparent"));
    }
    ASSERT_TRUE(ops::StartAgent({"svc", "", 1.0, false}));
    std::string ctxTrace, ctxSpan;
    auto capture = [&](ResponseWriter& w, Request& r) {
        ctxTrace = r.Ctx.TraceId();
        ctxSpan = r.Ctx.SpanId();
        w.WriteHeader(500);
    };
    FakeWriter w;
    auto r = makeRequest("GET", "/version");
    r.Headers.Set("traceparent", parent);
    r.Headers.Set("tracestate", "k=v");
    // With an agent running, the incoming trace id is kept and a new span id is made. The request
    // context carries the same ids that appear in the response header, and tracestate is echoed.
    TraceHandler("svc", "/version", {})(capture)(w, r);
    auto got = ops::ParseTraceParent(w.H.Get("Traceparent"), "");
    ASSERT_TRUE(got);
    EXPECT_EQ(ops::HexTraceId(got->Trace), "4bf92f3577b34da6a3ce929d0e0e4736");
    EXPECT_NE(ops::HexSpanId(got->Span), "00f067aa0ba902b7");
    EXPECT_EQ(ctxTrace, ops::HexTraceId(got->Trace));
    EXPECT_EQ(ctxSpan, ops::HexSpanId(got->Span));
    EXPECT_EQ(w.H.Get("Tracestate"), "k=v");

    FakeWriter fresh;  // a malformed parent starts a new trace
    auto r2 = makeRequest("GET", "/version");
    r2.Headers.Set("traceparent", "00-ZZZ");
    TraceHandler("svc", "/version", {})(ok())(fresh, r2);
    EXPECT_TRUE(ops::ParseTraceParent(fresh.H.Get("Traceparent"), ""));

    FakeWriter ignored;
    auto r3 = makeRequest("GET", "/version");
    r3.Headers.Set("traceparent", parent);
    // A route path in the ignore list gets no span and no traceparent in the response.
    TraceHandler("svc", "/version", {"/docs", "/version"})(ok())(ignored, r3);
    EXPECT_FALSE(ignored.H.Has("Traceparent"));
    // The agent is global, so it is reset for the tests that follow.
    ops::ResetAgentForTest();
}

TEST(BreakerLink, RefusesAndCountsADrop) {
    std::chrono::steady_clock::time_point now{};
    // The clock never moves, so all counts stay in one bucket, and random always returns 0.0, so
    // any drop ratio above 0 rejects.
    auto breaker = std::make_shared<Breaker>([&] { return now; }, [] { return 0.0; });
    std::vector<stats::StatReport> reports;
    auto collector = std::make_shared<stats::Collector>("svc", [&](const auto& r) { reports.push_back(r); });
    auto h = BreakerHandler(breaker, collector)([](ResponseWriter& w, Request&) { w.WriteHeader(500); });
    // Trace of Allow: for request 0 the counts are 0 and 0, the ratio is (0-0)/1 = 0, so it runs
    // and its 500 marks a failure. For request 1 there is 1 request and 0 accepts, giving (1-0)/2
    // = 0.5, which rejects; each rejection adds another failed request, so the ratio only rises.
    for (int i = 0; i < 20; i++) {
        FakeWriter w;
        auto r = makeRequest("GET", "/x");
        h(w, r);
        EXPECT_EQ(w.Status, i == 0 ? 500 : 503) << i;
        EXPECT_EQ(w.Body, "");
    }
    EXPECT_EQ(breaker->Sum().Accepts, 0);
    collector->Flush();
    ASSERT_EQ(reports.size(), 1u);
    // The first request ran (500); after it every request is refused with ratio > 0.
    EXPECT_EQ(reports[0].Drops, 19);
}

TEST(Shedding, AdmitsAndCountsPassesUnlessOverloaded) {
    // The collector argument may be null; the link then skips counting.
    auto stat = std::make_shared<SheddingStat>("api", std::chrono::hours(1));
    std::int64_t cpu = 0;
    auto shedder = std::make_shared<Shedder>(900, [&] { return cpu; });
    auto h = SheddingHandler(shedder, stat, nullptr)(ok());
    FakeWriter w;
    auto r = makeRequest("GET", "/x");
    h(w, r);
    EXPECT_EQ(w.Status, 200);
    // At 950, above the 900 threshold given to the shedder, Allow refuses.
    cpu = 950;
    EXPECT_FALSE(shedder->Allow());
    SetSheddingEnabled(false);  // the dev, test, rt and pre modes
    EXPECT_TRUE(shedder->Allow());
    // The switch is process-wide, so it is turned back on for the other tests.
    SetSheddingEnabled(true);
}

TEST(Prometheus, RecordsOnlyWhileEnabled) {
    const auto& m = ops::GetRequestMetrics();
    auto h = PrometheusHandler("/version")([](ResponseWriter& w, Request&) { w.WriteHeader(404); });
    FakeWriter w;
    auto r = makeRequest("GET", "/version");
    h(w, r);
    // Metrics start disabled, so the first call records nothing under the route, method and code
    // labels.
    EXPECT_EQ(m.Code->Value({"/version", "GET", "404"}), 0);
    ops::EnableMetrics();
    h(w, r);
    EXPECT_EQ(m.Code->Value({"/version", "GET", "404"}), 1);
    EXPECT_EQ(m.Duration->Count({"/version", "GET", "404"}), 1u);
}

TEST(StatusRecorderTest, FirstStatusCountsAndWriteMeans200) {
    FakeWriter w;
    // The second argument set to true makes the recorder keep the response body as well as the
    // status.
    StatusRecorder rec(w, true);
    // Before anything is written the status reads as 200.
    EXPECT_EQ(rec.Status(), 200);
    (void)rec.Write("a");
    rec.WriteHeader(500);
    // The Write fixed the status at 200, so the later 500 is ignored.
    EXPECT_EQ(rec.Status(), 200);
    EXPECT_EQ(rec.Body(), "a");
}

TEST(AccessRecord, BriefAndDetailedForms) {
    AccessEntry e{
        200, "GET", "/version?x=1", "1.2.3.4", "10.0.0.1:5555", "curl/8", std::chrono::microseconds(12345)};
    EXPECT_EQ(BriefAccessText(e, false, false), "[HTTP] 200 - GET /version?x=1 - 1.2.3.4 - curl/8");
    EXPECT_EQ(BriefAccessText(e, false, true),
              "[HTTP] 200 - GET /version?x=1 - 1.2.3.4 - curl/8 - slowcall(12.3ms)");
    // A 2xx code and GET both get their colours, each padded with one space inside the escape
    // sequences.
    EXPECT_EQ(BriefAccessText(e, true, false),
              "[HTTP] \x1b[42;97;1m 200 \x1b[0;0;22m - \x1b[44;97;1m GET \x1b[0;0;22m /version?x=1 - 1.2.3.4 "
              "- curl/8");
    AccessEntry odd = e;
    odd.Code = 503;
    odd.Method = "get";
    // 503 falls into the catch-all status colour, and the lowercase "get" matches no method, so it
    // is left unpainted.
    EXPECT_EQ(BriefAccessText(odd, true, false),
              "[HTTP] \x1b[103;90;1m 503 \x1b[0;0;22m - get /version?x=1 - 1.2.3.4 - curl/8");
    // The detailed form puts the method first and uses the peer address, not the forwarded one.
    EXPECT_EQ(DetailedAccessText(e, "DUMP", false), "[HTTP] GET - 200 - 10.0.0.1:5555 - 12.3ms\n=> DUMP\n");
    EXPECT_EQ(DetailedAccessText(e, "DUMP", true),
              "[HTTP] GET - 200 - 10.0.0.1:5555 - slowcall(12.3ms)\n=> DUMP\n");
}

TEST(AccessRecord, RequestDump) {
    // The request's own body is never read; the dump prints only the body passed in.
    auto r = makeRequest("POST", "/x?a=1", "ignored");
    r.ProtoMinor = 0;
    r.Headers.Add("User-Agent", "ua");
    r.Headers.Add("Host", "example.com");
    r.Headers.Add("Accept", "b");
    r.Headers.Add("Accept", "a");
    r.Headers.Add("Content-Length", "7");
    // The request line uses HTTP/1.0 from ProtoMinor, and Host comes from r.Host while the Host
    // header is dropped. The remaining headers are sorted by name with the two Accept values kept
    // in insertion order. A length of 7 (that of "ignored") is not negative, so no chunked line
    // appears.
    EXPECT_EQ(DumpRequest(r, "{\"k\":1}", true),
              "POST /x?a=1 HTTP/1.0\r\nHost: example.com\r\nAccept: b\r\nAccept: a\r\nContent-Length: 7\r\n"
              "User-Agent: ua\r\n\r\n{\"k\":1}");
    EXPECT_EQ(DumpRequest(r, "{\"k\":1}", false),
              "POST /x?a=1 HTTP/1.0\r\nHost: example.com\r\nAccept: b\r\nAccept: a\r\nContent-Length: 7\r\n"
              "User-Agent: ua\r\n\r\n");
}

TEST(AccessLog, ErrorRecordCarriesTheDumpWithTheBodyRead) {
    std::string body(2000, 'b');
    auto r = makeRequest("POST", "/upload", body);
    r.Headers.Set("X-Forwarded-For", "9.9.9.9");
    FakeWriter w;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The brief form of a 5xx goes to the error record with the dump. The client address comes
    // from X-Forwarded-For, and only the first 1024 of the 1500 bytes read are kept.
    AccessLogHandler(false, false)([](ResponseWriter& w, Request& r) {
        (void)ReadAtMost(*r.Body, 1500);
        w.WriteHeader(502);
    })(w, r);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("[HTTP]"), std::string::npos) << out;
    EXPECT_NE(err.find("[HTTP] 502 - POST /upload - 9.9.9.9 - "), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(1024, 'b')), std::string::npos);
    EXPECT_EQ(err.find(std::string(1025, 'b')), std::string::npos);  // 1024 bytes retained
}

}  // namespace
}  // namespace ardvel::server
