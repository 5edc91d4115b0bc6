/*
 * Checks percentile selection in Summarize over parameterized minutes, and the text and JSON forms
 * of a report. It also checks Collector's Flush and periodic summaries through a recording sink.
 * RemoteWriter's POST is tested against a one-shot loopback HTTP server that captures the request
 * and answers with a chosen status.
 */
#include "stats/collector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "stats/reportwriter.h"

namespace ardvel::stats {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Nanos = std::chrono::nanoseconds;

// Both ends are included, so 1..10 gives ten values.
std::vector<Nanos> millisRange(int from, int to) {
    std::vector<Nanos> out;
    for (int i = from; i <= to; i++) out.push_back(milliseconds(i));
    return out;
}

struct SummaryCase {
    std::string Name;
    std::vector<Nanos> Durations;
    std::int64_t Drops;
    float Avg, Med, T90, T99, T999;
};

class SummarizeTest : public testing::TestWithParam<SummaryCase> {};

TEST_P(SummarizeTest, SelectsPercentiles) {
    const auto& c = GetParam();
    auto r = Summarize("svc", 7, 100, c.Durations, c.Drops);
    EXPECT_FLOAT_EQ(r.ReqsPerSecond, static_cast<float>(c.Durations.size()) / 60.0f);
    EXPECT_EQ(r.Drops, c.Drops);
    EXPECT_FLOAT_EQ(r.Average, c.Avg);
    EXPECT_FLOAT_EQ(r.Median, c.Med);
    EXPECT_FLOAT_EQ(r.Top90th, c.T90);
    EXPECT_FLOAT_EQ(r.Top99th, c.T99);
    EXPECT_FLOAT_EQ(r.Top99p9th, c.T999);
}

// Shuffled input shows that selection does not rely on order.
std::vector<Nanos> shuffled(std::vector<Nanos> v) {
    // Each position swaps with (i × 7919) mod size; swaps only permute, so the values and their
    // sum stay the same.
    for (std::size_t i = 0; i < v.size(); i++) std::swap(v[i], v[(i * 7919) % v.size()]);
    return v;
}

// For 1..10 ms the top five are 6..10, so the median is 6 and the top one is 10; n/100 is 0, so
// both higher percentiles stay at the maximum. For 10,000 values the heaps of 5000, 1000, 100 and
// 10 give 5001, 9001, 9901 and 9991. Four equal values fill a heap of two without replacement, so
// every field is 5. A single 12.7 ms request averages 12 because only whole milliseconds are
// summed.
INSTANTIATE_TEST_SUITE_P(
    Minutes, SummarizeTest,
    testing::Values(
        SummaryCase{"one_request", {microseconds(12700)}, 0, 12, 12.7f, 12.7f, 12.7f, 12.7f},
        SummaryCase{"two_requests", {milliseconds(10), milliseconds(20)}, 0, 15, 20, 20, 20, 20},
        SummaryCase{"ten_requests", shuffled(millisRange(1, 10)), 0, 5.5f, 6, 10, 10, 10},
        SummaryCase{"thousand_requests", shuffled(millisRange(1, 1000)), 0, 500.5f, 501, 901, 991, 1000},
        SummaryCase{"ten_thousand_requests", shuffled(millisRange(1, 10000)), 0, 5000.5f, 5001, 9001, 9901,
                    9991},
        SummaryCase{
            "ties", {milliseconds(5), milliseconds(5), milliseconds(5), milliseconds(5)}, 0, 5, 5, 5, 5, 5},
        SummaryCase{"only_drops", {}, 3, 0, 0, 0, 0, 0},
        // Whole milliseconds are summed before the division: 1.9 + 1.9 ms gives (3 ms) / 2.
        SummaryCase{"average_drops_remainder",
                    {microseconds(1900), microseconds(1900)},
                    1,
                    1.5f,
                    1.9f,
                    1.9f,
                    1.9f,
                    1.9f}),
    [](const auto& info) { return info.param.Name; });

// One request gives 1/60 requests per second. The record prints this as 0.0 with one decimal,
// while the JSON uses the shortest float text 0.016666668, and there the average 12 has no
// decimals.
TEST(Summary, RecordAndPostedForm) {
    auto r = Summarize("svc", 42, 1700000000, {microseconds(12700)}, 2);
    EXPECT_EQ(FormatSummary(r),
              "(svc) - qps: 0.0/s, drops: 2, avg time: 12.0ms, med: 12.7ms, 90th: 12.7ms, 99th: 12.7ms, "
              "99.9th: 12.7ms");
    EXPECT_EQ(EncodeReport(r),
              "{\"name\":\"svc\",\"tm\":1700000000,\"pid\":42,\"qps\":0.016666668,\"drops\":2,\"avg\":12,"
              "\"med\":12.7,"
              "\"t90\":12.7,\"t99\":12.7,\"t99p9\":12.7}");
    // With no requests, every figure in the record is zero.
    EXPECT_EQ(
        FormatSummary(Summarize("a:1", 1, 1, {}, 0)),
        "(a:1) - qps: 0.0/s, drops: 0, avg time: 0.0ms, med: 0.0ms, 90th: 0.0ms, 99th: 0.0ms, 99.9th: 0.0ms");
}

TEST(CollectorTest, FlushSummarizesAndEmptiesThePendingMinute) {
    std::vector<StatReport> got;
    std::mutex mu;
    {
        // The sink may run on the collector thread, so it locks mu. The inner scope destroys the
        // collector and joins its thread before the results are read.
        Collector c("svc", [&](const StatReport& r) {
            std::lock_guard lock(mu);
            got.push_back(r);
        });
        c.Flush();  // never served: a summary of zeros
        c.Add(milliseconds(10));
        c.Add(milliseconds(20));
        c.AddDrop();
        c.Flush();
        // This flush comes right after the previous one and finds the pending minute empty, so its
        // drops and median are 0.
        c.Flush();
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].ReqsPerSecond, 0);
    EXPECT_EQ(got[1].Drops, 1);
    EXPECT_FLOAT_EQ(got[1].Median, 20);
    EXPECT_EQ(got[1].Pid, static_cast<int>(getpid()));
    EXPECT_EQ(got[2].Drops, 0);
    EXPECT_EQ(got[2].Median, 0);
}

TEST(CollectorTest, SummarizesEveryIntervalOnceStarted) {
    std::atomic<int> summaries{0};
    // A 5 ms interval makes the thread summarize quickly. AddDrop only starts the thread, and the
    // later empty intervals still reach the sink.
    Collector c(
        "svc", [&](const StatReport&) { summaries++; }, milliseconds(5));
    c.AddDrop();
    // Polls for up to about two seconds until three summaries have arrived.
    for (int i = 0; i < 2000 && summaries < 3; i++) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_GE(summaries.load(), 3);  // minutes without requests are summarized too
}

// Collector is a one-shot HTTP server on loopback that answers with a fixed status.
class Collector1 {
public:
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back;
    // the thread below serves exactly one connection.
    explicit Collector1(int status) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 1);
        thread_ = std::thread([this, status] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            for (;;) {
                auto n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                request_.append(buf, static_cast<std::size_t>(n));
                auto end = request_.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                auto cl = request_.find("Content-Length: ");
                // A request is complete once the head has ended and the body holds Content-Length
                // bytes. 16 is the length of the header prefix, and stoul stops at the CR after
                // the digits.
                std::size_t want = cl == std::string::npos ? 0 : std::stoul(request_.substr(cl + 16));
                if (request_.size() >= end + 4 + want) break;
            }
            std::string reply = "HTTP/1.1 " + std::to_string(status) +
                                (status == 200 ? " OK" : " Not Found") +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!write(c, reply.data(), reply.size());
            close(c);
        });
    }
    ~Collector1() {
        // shutdown wakes an accept that is still waiting when no client came, so the join below
        // returns.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/report"; }
    std::string Request() {
        // Joining waits until the server has read the whole request and replied; the empty thread
        // keeps the destructor's join valid.
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

private:
    int fd_;
    int port_;
    std::string request_;
    std::thread thread_;
};

TEST(RemoteWriterTest, PostsTheReportAsJson) {
    Collector1 server(200);
    auto r = Summarize("svc", 1, 2, {milliseconds(3)}, 0);
    auto res = RemoteWriter(server.Url()).Write(r);
    ASSERT_TRUE(res) << res.error();
    std::string req = server.Request();
    EXPECT_EQ(req.rfind("POST /report HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), EncodeReport(r));
}

TEST(RemoteWriterTest, FailsOnAnotherStatusOrNoPeer) {
    {
        // A 404 reply turns into the fixed error text.
        Collector1 server(404);
        auto res = RemoteWriter(server.Url()).Write(Summarize("svc", 1, 2, {}, 0));
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error(), "submit failed");
    }
    // Nothing is expected to listen on port 1, so the post fails with the connect error, which
    // names the address.
    auto res = RemoteWriter("http://127.0.0.1:1/x").Write(Summarize("svc", 1, 2, {}, 0));
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().find("127.0.0.1:1"), std::string::npos) << res.error();
}

}  // namespace
}  // namespace ardvel::stats
