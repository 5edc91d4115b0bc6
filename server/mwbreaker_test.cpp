#include "server/mwbreaker.h"

#include <gtest/gtest.h>

namespace ardvel::server {
namespace {

using namespace std::chrono_literals;

struct FixedBreaker {
    std::chrono::steady_clock::time_point Now{};
    double Draw = 0;
    Breaker B{[this] { return Now; }, [this] { return Draw; }};

    void Mark(int successes, int failures) {
        for (int i = 0; i < successes; i++) B.MarkSuccess();
        for (int i = 0; i < failures; i++) B.MarkFailure();
    }
};

TEST(BreakerRule, AcceptsWhileRequestsBelowKTimesAccepts) {
    FixedBreaker f;
    f.Draw = 0;                // any positive drop ratio would refuse
    EXPECT_TRUE(f.B.Allow());  // an empty window: ratio 0
    f.Mark(10, 0);
    EXPECT_TRUE(f.B.Allow());
    f.Mark(0, 4);  // 14 requests < 1.5 × 10
    EXPECT_TRUE(f.B.Allow());
}

TEST(BreakerRule, RefusesWithTheExcessRatio) {
    FixedBreaker f;
    f.Mark(60, 100);  // requests 160, K × accepts 90: ratio 70 / 161 ≈ 0.4348
    f.Draw = 0.44;
    EXPECT_TRUE(f.B.Allow());
    f.Draw = 0.43;
    EXPECT_FALSE(f.B.Allow());
    // The refusal counts as a request without an accept.
    EXPECT_EQ(f.B.Sum().Requests, 161);
    EXPECT_EQ(f.B.Sum().Accepts, 60);
}

TEST(BreakerRule, OnlyFailuresRefuseAlmostAll) {
    FixedBreaker f;
    f.Mark(0, 100);  // ratio 100 / 101
    f.Draw = 0.98;
    EXPECT_FALSE(f.B.Allow());
    f.Draw = 0.995;
    EXPECT_TRUE(f.B.Allow());
}

TEST(BreakerRule, WindowSlidesOverTenSeconds) {
    FixedBreaker f;
    f.Draw = 0;
    f.Mark(0, 50);
    f.Now += 6s;
    f.Mark(10, 0);
    EXPECT_FALSE(f.B.Allow());  // 61 requests vs 15
    f.Now += 4s + 1ms;          // the failures' buckets have left the window
    EXPECT_EQ(f.B.Sum().Requests, 11);
    EXPECT_TRUE(f.B.Allow());
    f.Now += 1h;  // a long pause clears everything
    EXPECT_EQ(f.B.Sum().Requests, 0);
}

}  // namespace
}  // namespace ardvel::server
