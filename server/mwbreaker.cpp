/*
 * Counts requests and accepted outcomes in kBuckets time buckets that together span kWindow, and
 * turns them into a random drop decision. Allow compares the totals with kK times the accepts:
 * below that it always admits, above it it drops with probability (requests -
 * kK*accepts)/(requests + 1), and each drop is counted as a failed request. BreakerHandler asks
 * Allow before each request and afterwards marks success only for a normal return with a status
 * below 500. The clock and random source can be passed in so tests control time and chance.
 */
#include "server/mwbreaker.h"

#include <algorithm>
#include <random>

#include "base/format.h"
#include "logging/logger.h"
#include "server/mw.h"
#include "server/statusrecorder.h"
#include "stats/collector.h"

namespace ardvel::server {
namespace {

constexpr auto kBucketSpan = Breaker::kWindow / Breaker::kBuckets;

// One generator per thread, so concurrent callers need no lock for the random draw.
double threadRandom() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return std::uniform_real_distribution<double>(0, 1)(rng);
}

}  // namespace

Breaker::Breaker() : Breaker([] { return std::chrono::steady_clock::now(); }, threadRandom) {}

Breaker::Breaker(Clock clock, Random random)
    : clock_(std::move(clock)), random_(std::move(random)), bucketStart_(clock_()) {}

// Moves past whole elapsed bucket spans, clearing each bucket it enters, but never more than
// kBuckets, so a long gap empties the window. bucketStart_ moves by whole spans to keep alignment;
// for example, with span s and now at start + 2.5s, two buckets are cleared and the start moves by
// 2s.
void Breaker::advance(std::chrono::steady_clock::time_point now) {
    if (now < bucketStart_ + kBucketSpan) return;
    const auto steps = (now - bucketStart_) / kBucketSpan;
    const int clear = static_cast<int>(std::min<std::int64_t>(steps, kBuckets));
    for (int i = 0; i < clear; i++) {
        current_ = (current_ + 1) % kBuckets;
        buckets_[current_] = Bucket{};
    }
    bucketStart_ += steps * kBucketSpan;
}

// Sums every bucket; callers must hold mu_ and have called advance first.
Breaker::Totals Breaker::sumLocked() const {
    Totals t;
    for (const auto& b : buckets_) {
        t.Requests += b.Requests;
        t.Accepts += b.Accepts;
    }
    return t;
}

Breaker::Totals Breaker::Sum() {
    std::lock_guard lock(mu_);
    advance(clock_());
    return sumLocked();
}

void Breaker::add(bool accepted) {
    std::lock_guard lock(mu_);
    advance(clock_());
    buckets_[current_].Requests++;
    if (accepted) buckets_[current_].Accepts++;
}

bool Breaker::Allow() {
    double dropRatio;
    {
        std::lock_guard lock(mu_);
        advance(clock_());
        const Totals t = sumLocked();
        const double weighted = kK * static_cast<double>(t.Accepts);
        // While requests stay below kK times the accepts, the request is admitted without
        // recording anything.
        if (static_cast<double>(t.Requests) < weighted) return true;
        dropRatio =
            std::max(0.0, (static_cast<double>(t.Requests) - weighted) / static_cast<double>(t.Requests + 1));
    }
    // The lock scope has ended because add takes mu_ itself. A rejection is recorded as a failed
    // request, so repeated drops raise the ratio further.
    if (dropRatio <= 0 || random_() >= dropRatio) return true;
    add(false);
    return false;
}

void Breaker::MarkSuccess() { add(true); }
void Breaker::MarkFailure() { add(false); }

Middleware BreakerHandler(std::shared_ptr<Breaker> breaker, std::shared_ptr<stats::Collector> collector) {
    return [breaker, collector](Handler next) -> Handler {
        return [breaker, collector, next = std::move(next)](ResponseWriter& w, Request& r) {
            if (!breaker->Allow()) {
                if (collector) collector->AddDrop();
                logging::RequestLogger(r.Context())
                    .Errorf("[http] dropped, %s - %s - %s", r.Target, ClientAddress(r),
                            r.Headers.Get("User-Agent"));
                w.WriteHeader(503);
                return;
            }
            StatusRecorder rec(w);
            // An exception passing through counts as a failure of the route.
            struct Outcome {
                Breaker& B;
                const StatusRecorder& Rec;
                bool Returned = false;
                ~Outcome() {
                    if (Returned && Rec.Status() < 500)
                        B.MarkSuccess();
                    else
                        B.MarkFailure();
                }
            } outcome{*breaker, rec};
            next(rec, r);
            outcome.Returned = true;
        };
    };
}

}  // namespace ardvel::server
