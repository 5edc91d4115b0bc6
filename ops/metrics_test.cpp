/*
 * Tests the metrics text exposition. A private registry holds a labelled counter and histogram
 * whose output is compared with exact text. The default registry is checked for process figures
 * and for the request metrics until they are removed. The metrics switch is checked to be off
 * until enabled.
 */
#include "ops/metrics.h"

#include <gtest/gtest.h>

#include "ops/requestmetrics.h"

namespace ardvel::ops {
namespace {

TEST(Exposition, CounterAndHistogramWithLabels) {
    Registry reg;
    auto counter = std::make_shared<CounterVec>(
        VecOpts{"http_server", "requests", "code_total", "help \\ text\nx", {"path", "code"}});
    // Buckets are given out of order as 5, 10, 0.5; the expected text lists them ascending and
    // adds a final +Inf bucket.
    auto hist = std::make_shared<HistogramVec>(VecOpts{"", "", "lat_ms", "latency.", {"path"}},
                                               std::vector<double>{5, 10, 0.5});
    ASSERT_TRUE(reg.Register(counter));
    ASSERT_TRUE(reg.Register(hist));
    // This vector has the same full name, lat_ms, as hist, so registering it is refused.
    EXPECT_FALSE(reg.Register(std::make_shared<CounterVec>(VecOpts{"", "", "lat_ms", "", {}})));
    // The label value holds a quote, a backslash and a newline, which the expected line shows
    // escaped; Inc and then Add of 2 total 3.
    counter->Inc({"/a\"b\\\n", "200"});
    counter->Add({"/a\"b\\\n", "200"}, 2);
    counter->Inc({"/wrong-arity"});  // ignored
    // Worked buckets: 0.5 falls in le=0.5 because bounds are inclusive, 7 falls in le=10 and 70
    // only in +Inf. Counts are cumulative, giving 1, 1, 2, 3, and the sum is 0.5 + 7 + 70 = 77.5.
    hist->Observe({"/x"}, 0.5);
    hist->Observe({"/x"}, 7);
    hist->Observe({"/x"}, 70);
    EXPECT_EQ(reg.Exposition(),
              "# HELP http_server_requests_code_total help \\\\ text\\nx\n"
              "# TYPE http_server_requests_code_total counter\n"
              "http_server_requests_code_total{path=\"/a\\\"b\\\\\\n\",code=\"200\"} 3\n"
              "# HELP lat_ms latency.\n"
              "# TYPE lat_ms histogram\n"
              "lat_ms_bucket{path=\"/x\",le=\"0.5\"} 1\n"
              "lat_ms_bucket{path=\"/x\",le=\"5\"} 1\n"
              "lat_ms_bucket{path=\"/x\",le=\"10\"} 2\n"
              "lat_ms_bucket{path=\"/x\",le=\"+Inf\"} 3\n"
              "lat_ms_sum{path=\"/x\"} 77.5\n"
              "lat_ms_count{path=\"/x\"} 3\n");
    EXPECT_TRUE(reg.Unregister(hist.get()));
    // A second Unregister of the same pointer reports false.
    EXPECT_FALSE(reg.Unregister(hist.get()));
    EXPECT_EQ(reg.Exposition().find("lat_ms"), std::string::npos);
}

TEST(Exposition, DefaultRegistryHasProcessFiguresAndRequestMetricsUntilRemoved) {
    const auto& m = GetRequestMetrics();
    m.Code->Inc({"/version", "GET", "200"});
    m.Duration->Observe({"/version", "GET", "200"}, 3);
    std::string text = Exposition();
    for (const char* name :
         {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_virtual_memory_bytes ",
          "process_open_fds ", "process_max_fds ", "process_start_time_seconds ",
          "http_server_requests_code_total{path=\"/version\",method=\"GET\",code=\"200\"} 1",
          "http_server_requests_duration_ms_bucket{path=\"/version\",method=\"GET\",code=\"200\","
          "le=\"5\"} 1"}) {
        EXPECT_NE(text.find(name), std::string::npos) << name;
    }
    // The open descriptor count is expected to be nonzero while the test runs.
    EXPECT_EQ(text.find("process_open_fds 0\n"), std::string::npos);
    RemoveRequestMetrics();
    text = Exposition();
    EXPECT_EQ(text.find("http_server_requests"), std::string::npos);
    EXPECT_NE(text.find("process_open_fds"), std::string::npos);
}

TEST(Switch, OffUntilEnabled) {
    // Relies on nothing earlier in this test binary having enabled metrics.
    EXPECT_FALSE(MetricsEnabled());
    EnableMetrics();
    EXPECT_TRUE(MetricsEnabled());
}

}  // namespace
}  // namespace ardvel::ops
