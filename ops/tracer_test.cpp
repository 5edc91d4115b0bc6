/*
 * Tests the tracer: traceparent parsing over a table of valid and invalid headers, formatting,
 * tracestate and baggage validation and parent-based ratio sampling. It also covers span reporting
 * through a recording processor, agent installation per endpoint, resource precedence and the
 * error handler.
 */
#include "ops/tracer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace ardvel::ops {
namespace {

constexpr const char* kTrace = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr const char* kSpan = "00f067aa0ba902b7";

// One table row: the header text, whether it should parse, and the expected sampled flag.
struct ParentCase {
    std::string Name;
    std::string Header;
    bool Valid;
    bool Sampled = false;
};

class TraceParentTest : public testing::TestWithParam<ParentCase> {};

TEST_P(TraceParentTest, Parses) {
    const auto& c = GetParam();
    // An empty tracestate is passed, so only the traceparent is under test.
    auto sc = ParseTraceParent(c.Header, "");
    ASSERT_EQ(sc.has_value(), c.Valid) << c.Header;
    if (!sc) return;
    EXPECT_EQ(HexTraceId(sc->Trace), kTrace);
    EXPECT_EQ(HexSpanId(sc->Span), kSpan);
    EXPECT_EQ(sc->Sampled(), c.Sampled);
    EXPECT_TRUE(sc->Remote);
}

// Trace id and span id joined by a dash; the cases add a version prefix and a flags suffix.
const std::string kBody = std::string(kTrace) + "-" + kSpan;

// Rows cover both flag values, extra flag bits, surrounding blanks, and an unknown version with or
// without dash-led trailing fields. They also cover refusals for version ff, extra fields on 00,
// upper-case hex, all-zero ids, a short id, a non-hex digit, a wrong separator, empty input and
// raw bytes. The lambda names each case by its Name.
INSTANTIATE_TEST_SUITE_P(
    Headers, TraceParentTest,
    testing::Values(ParentCase{"sampled", "00-" + kBody + "-01", true, true},
                    ParentCase{"not_sampled", "00-" + kBody + "-00", true, false},
                    ParentCase{"unknown_flags_keep_only_sampled", "00-" + kBody + "-ff", true, true},
                    ParentCase{"surrounding_blanks", "  00-" + kBody + "-01\t", true, true},
                    ParentCase{"future_version", "cc-" + kBody + "-01", true, true},
                    ParentCase{"future_version_with_more_fields", "cc-" + kBody + "-01-what-ever", true,
                               true},
                    ParentCase{"future_version_glued_field", "cc-" + kBody + "-01x", false},
                    ParentCase{"version_ff", "ff-" + kBody + "-01", false},
                    ParentCase{"version_00_with_more_fields", "00-" + kBody + "-01-extra", false},
                    ParentCase{"upper_case_version", "0A-" + kBody + "-01", false},
                    ParentCase{"upper_case_trace_id",
                               "00-4BF92F3577B34DA6A3CE929D0E0E4736-" + std::string(kSpan) + "-01", false},
                    ParentCase{"upper_case_flags", "00-" + kBody + "-0A", false},
                    ParentCase{"zero_trace_id",
                               "00-00000000000000000000000000000000-" + std::string(kSpan) + "-01", false},
                    ParentCase{"zero_span_id", "00-" + std::string(kTrace) + "-0000000000000000-01", false},
                    ParentCase{"short_trace_id",
                               "00-4bf92f3577b34da6a3ce929d0e0e473-" + std::string(kSpan) + "-01", false},
                    ParentCase{"not_hex", "00-" + std::string(kTrace) + "-00f067aa0ba902bz-01", false},
                    ParentCase{"wrong_separator", "00_" + kBody + "-01", false},
                    ParentCase{"empty", "", false}, ParentCase{"garbage", "\xff\xfe-\x01", false}),
    [](const auto& info) { return info.param.Name; });

TEST(TraceParent, FormatsVersionZero) {
    auto sc = ParseTraceParent("00-" + kBody + "-01", "");
    ASSERT_TRUE(sc);
    EXPECT_EQ(FormatTraceParent(*sc), "00-" + kBody + "-01");
    // Clearing Flags turns the suffix into -00.
    sc->Flags = 0;
    EXPECT_EQ(FormatTraceParent(*sc), "00-" + kBody + "-00");
}

TEST(TraceState, KeptOnlyWhenWellFormed) {
    // The blank after the comma is removed from the kept list.
    EXPECT_EQ(ParseTraceParent("00-" + kBody + "-01", "rojo=00f067aa0ba902b7, congo=t61rcWkgMzE")->TraceState,
              "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE");
    EXPECT_EQ(ParseTraceParent("00-" + kBody + "-01", "tenant@vendor=x")->TraceState, "tenant@vendor=x");
    // A malformed tracestate is dropped without touching the traceparent.
    for (const char* bad : {"Upper=1", "a=1,a=2", "novalue", "a=b=c", "a=x\x7f", "1a=x"}) {
        // Each bad list breaks one rule: an upper-case first letter, a repeated key, a missing
        // '=', an '=' inside a value, a byte above 0x7e, or a digit first without '@'.
        auto sc = ParseTraceParent("00-" + kBody + "-01", bad);
        ASSERT_TRUE(sc) << bad;
        EXPECT_EQ(sc->TraceState, "") << bad;
    }
    std::string many;
    // 33 members, one over the limit; the trailing comma only adds an empty member, which is
    // skipped.
    for (int i = 0; i < 33; i++) many += "k" + std::to_string(i) + "=v,";
    EXPECT_FALSE(ParseTraceState(many));
}

TEST(Baggage, ParsesOrDropsTheWholeHeader) {
    // Blanks around '=' and after the comma are dropped; ";prop" is a bare property and ";k=v" a
    // property with a value.
    EXPECT_EQ(ParseBaggage("userId=alice, serverNode = DF%2028 ;prop;k=v"),
              "userId=alice,serverNode=DF%2028;prop;k=v");
    EXPECT_EQ(ParseBaggage(""), "");
    // Each fails on a different rule: no value, a quote, an empty key, a bad percent escape, an
    // empty member, an empty property key.
    for (const char* bad : {"novalue", "a=b\"c", "=x", "a=%zz", "a=1,,b=2", "k=v;=p"})
        EXPECT_FALSE(ParseBaggage(bad)) << bad;
    // 9002 bytes exceed the 8192-byte limit before any member is parsed.
    EXPECT_FALSE(ParseBaggage(std::string(9000, 'a') + "=b"));
}

TEST(Sampler, ParentBasedWithRatioForRoots) {
    SpanContext sampled, unsampled;
    sampled.Trace = unsampled.Trace = NewTraceId();
    sampled.Span = unsampled.Span = NewSpanId();
    sampled.Flags = kFlagSampled;
    // A valid parent decides at every ratio, including 0 and 1.
    for (double ratio : {0.0, 0.5, 1.0}) {
        Sampler s(ratio);
        EXPECT_TRUE(s.ShouldSample(&sampled, sampled.Trace));
        EXPECT_FALSE(s.ShouldSample(&unsampled, unsampled.Trace));
    }
    TraceId low{}, high{};
    low[15] = 2;  // (id >> 1) = 1: sampled by any positive ratio
    high.fill(0xff);
    EXPECT_FALSE(Sampler(0).ShouldSample(nullptr, low));
    // Ratio 0.5 gives bound 2^62: 1 is below it, while all-0xff gives 2^63 - 1, which is not.
    EXPECT_TRUE(Sampler(0.5).ShouldSample(nullptr, low));
    EXPECT_FALSE(Sampler(0.5).ShouldSample(nullptr, high));
    // Ratio 1 takes the shortcut and samples every root.
    EXPECT_TRUE(Sampler(1).ShouldSample(nullptr, high));
}

// Keeps copies of ended spans and records whether Shutdown ran.
struct Recorder : SpanProcessor {
    std::vector<SpanData> Spans;
    bool Stopped = false;
    void OnEnd(const SpanData& s) override { Spans.push_back(s); }
    void Shutdown() override { Stopped = true; }
};

TEST(Provider, ChildKeepsTraceIdWithNewSpanAndEndsOnce) {
    // Ratio 0 samples no roots, but the sampled parent below still makes its child recording.
    auto p = std::make_shared<TracerProvider>(Resource{}, Sampler(0));
    auto rec = std::make_shared<Recorder>();
    p->AddProcessor(rec);
    auto parent = ParseTraceParent("00-" + kBody + "-01", "");
    {
        Span span = p->StartSpan("/x", *parent);
        EXPECT_EQ(span.Context().Trace, parent->Trace);
        EXPECT_NE(span.Context().Span, parent->Span);
        EXPECT_TRUE(span.Recording());
        span.SetAttribute("http.status_code", std::int64_t{200});
        span.End();
    }  // the destructor does not end it twice
    ASSERT_EQ(rec->Spans.size(), 1u);
    EXPECT_EQ(rec->Spans[0].Parent.Span, parent->Span);
    // The only attribute set is read back as the int64 alternative.
    EXPECT_EQ(std::get<std::int64_t>(rec->Spans[0].Attrs.at(0).second), 200);

    // A root under ratio 0 has a valid, unsampled context and reaches no processor.
    Span root = p->StartSpan("/y", SpanContext{});
    EXPECT_TRUE(root.Context().Valid());
    EXPECT_FALSE(root.Context().Sampled());
    root.End();
    EXPECT_EQ(rec->Spans.size(), 1u);
    p->Shutdown();
    EXPECT_TRUE(rec->Stopped);
}

TEST(Agent, InstallsOncePerEndpointUnlessDisabled) {
    // Clears the process-wide state so that earlier tests leave no endpoint or provider behind.
    ResetAgentForTest();
    // Disabled options install nothing and record no endpoint, so the next call with the same
    // empty endpoint succeeds.
    EXPECT_FALSE(StartAgent({"svc", "", 1.0, true}));
    EXPECT_EQ(CurrentTracerProvider(), nullptr);
    EXPECT_TRUE(StartAgent({"svc", "", 1.0, false}));
    auto p = CurrentTracerProvider();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSampler().Ratio(), 1.0);
    // The empty endpoint is already recorded, so the ratio 0 is ignored and the first provider
    // stays installed.
    EXPECT_FALSE(StartAgent({"svc", "", 0.0, false}));  // same endpoint: nothing new
    EXPECT_EQ(CurrentTracerProvider(), p);
    ShutdownTracerProvider();
    EXPECT_EQ(CurrentTracerProvider(), nullptr);
    ResetAgentForTest();
}

TEST(Resource, ConfiguredNameWinsOverEnvironment) {
    // "broken" has no '=' and is skipped; prod%20eu is percent-decoded.
    setenv("OTEL_RESOURCE_ATTRIBUTES", "service.name=env,deployment.environment=prod%20eu, broken", 1);
    setenv("OTEL_SERVICE_NAME", "env2", 1);
    auto r = MakeResource("svc");
    unsetenv("OTEL_RESOURCE_ATTRIBUTES");
    unsetenv("OTEL_SERVICE_NAME");
    // service.name keeps its first position from the environment list but takes the configured
    // value.
    EXPECT_EQ(r, (Resource{{"service.name", "svc"}, {"deployment.environment", "prod eu"}}));
    setenv("OTEL_SERVICE_NAME", "env2", 1);
    // With an empty configured name, OTEL_SERVICE_NAME supplies it.
    EXPECT_EQ(MakeResource(""), (Resource{{"service.name", "env2"}}));
    unsetenv("OTEL_SERVICE_NAME");
}

TEST(Errors, GoToTheInstalledHandler) {
    std::string got;
    SetTracerErrorHandler([&](std::string_view e) { got = e; });
    ReportTracerError("export failed");
    // Setting null leaves ReportTracerError with nothing to call.
    SetTracerErrorHandler(nullptr);
    EXPECT_EQ(got, "export failed");
}

}  // namespace
}  // namespace ardvel::ops
