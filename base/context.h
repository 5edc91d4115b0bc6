// Context: what travels with one request from the chain to the logic and the log records:
// the trace and span ids, the baggage, the deadline and the cancellation.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ardvel {

// CancelReason says why a context ended: its deadline passed or the client went away.
enum class CancelReason : int { None = 0, DeadlineExceeded = 1, ClientGone = 2 };

// Context is a cheap, copyable handle. Copies share the cancellation state of the context
// they were derived from; With* calls return a new context and leave the original as it was.
class Context {
public:
    using Clock = std::chrono::steady_clock;

    Context() = default;  // the background context: no ids, no deadline, never cancelled

    // TraceId is 32 lower-case hex digits, SpanId 16; both are empty when not set.
    const std::string& TraceId() const { return values_ ? values_->TraceId : empty(); }
    const std::string& SpanId() const { return values_ ? values_->SpanId : empty(); }
    // TraceFlags holds the W3C trace flags byte of the span (bit 0: sampled).
    unsigned TraceFlags() const { return values_ ? values_->TraceFlags : 0; }
    const std::string& TraceState() const { return values_ ? values_->TraceState : empty(); }
    const std::string& Baggage() const { return values_ ? values_->Baggage : empty(); }

    Context WithSpan(std::string traceId, std::string spanId, unsigned traceFlags,
                     std::string traceState, std::string baggage) const {
        Context c = *this;
        auto v = std::make_shared<Values>(values_ ? *values_ : Values{});
        v->TraceId = std::move(traceId);
        v->SpanId = std::move(spanId);
        v->TraceFlags = traceFlags;
        v->TraceState = std::move(traceState);
        v->Baggage = std::move(baggage);
        c.values_ = std::move(v);
        return c;
    }

    // WithCancel returns a context with its own cancellation state, carrying the parent's
    // values and deadline; cancelling it does not cancel the parent.
    Context WithCancel() const {
        Context c = *this;
        auto s = std::make_shared<CancelState>();
        if (cancel_) s->Deadline = cancel_->Deadline;
        c.cancel_ = std::move(s);
        return c;
    }

    Context WithDeadline(Clock::time_point deadline) const {
        Context c = WithCancel();
        if (!c.cancel_->Deadline || deadline < *c.cancel_->Deadline) c.cancel_->Deadline = deadline;
        return c;
    }

    std::optional<Clock::time_point> Deadline() const {
        return cancel_ ? cancel_->Deadline : std::nullopt;
    }

    // Cancel ends the context with a reason; the first reason stays.
    void Cancel(CancelReason reason) const {
        if (!cancel_) return;
        int expected = 0;
        cancel_->Reason.compare_exchange_strong(expected, static_cast<int>(reason));
    }

    // Err is None while the context is live; it turns DeadlineExceeded once the deadline has
    // passed even if nobody called Cancel.
    CancelReason Err() const {
        if (!cancel_) return CancelReason::None;
        auto r = static_cast<CancelReason>(cancel_->Reason.load(std::memory_order_acquire));
        if (r != CancelReason::None) return r;
        if (cancel_->Deadline && Clock::now() >= *cancel_->Deadline) return CancelReason::DeadlineExceeded;
        return CancelReason::None;
    }
    bool Done() const { return Err() != CancelReason::None; }

private:
    struct Values {
        std::string TraceId;
        std::string SpanId;
        unsigned TraceFlags = 0;
        std::string TraceState;
        std::string Baggage;
    };
    struct CancelState {
        std::optional<Clock::time_point> Deadline;
        std::atomic<int> Reason{0};
    };
    static const std::string& empty() {
        static const std::string e;
        return e;
    }

    std::shared_ptr<const Values> values_;
    std::shared_ptr<CancelState> cancel_;
};

}  // namespace ardvel
