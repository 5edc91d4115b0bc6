// Breaker: a route's circuit breaker, after the adaptive client-side throttling rule.
//
// Over a sliding window of 10 seconds (40 buckets of 250 ms) it counts requests (every
// request offered, refused ones included) and accepts (requests whose answer was below
// 500). A request is let through while requests < K × accepts with K = 1.5. Otherwise it is
// refused with probability max(0, (requests − K × accepts) / (requests + 1)). A route that
// keeps failing is refused more and more often, yet some requests always pass and their
// successes bring the accepts back, so the breaker recovers by itself as the window slides.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ardvel::server {

class Breaker {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Random = std::function<double()>;  // uniform in [0, 1)

    static constexpr double kK = 1.5;
    static constexpr int kBuckets = 40;
    static constexpr std::chrono::milliseconds kWindow{10000};

    Breaker();  // the steady clock and a per-thread random source
    Breaker(Clock clock, Random random);

    // Allow decides one request; a refusal counts as a request without an accept.
    bool Allow();
    void MarkSuccess();
    void MarkFailure();

    struct Totals {
        std::int64_t Requests = 0;
        std::int64_t Accepts = 0;
    };
    Totals Sum();

private:
    struct Bucket {
        std::int64_t Requests = 0;
        std::int64_t Accepts = 0;
    };
    void advance(std::chrono::steady_clock::time_point now);
    void add(bool accepted);
    Totals sumLocked() const;

    Clock clock_;
    Random random_;
    std::mutex mu_;
    std::array<Bucket, kBuckets> buckets_{};
    int current_ = 0;
    std::chrono::steady_clock::time_point bucketStart_;
};

}  // namespace ardvel::server
