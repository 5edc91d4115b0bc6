/*
 * Runs the rest of a route's chain on a TaskPool thread under a deadline, so the serving thread
 * can answer 503 on timeout or 499 when the client leaves. The inner part writes into a shared
 * Buffered through TimeoutWriter, and the serving thread waits on its condition variable. It then
 * either copies headers, status and body to the real writer, or marks the buffer timed out,
 * cancels the inner context and answers itself. Pool threads start on demand and keep the shared
 * Core alive beyond the pool object.
 */
#include "server/mwtimeout.h"

#include <chrono>
#include <exception>
#include <memory>

#include "logging/logger.h"
#include "server/mw.h"

namespace ardvel::server {
namespace {

// How often a waiting serving task checks whether the client went away.
constexpr auto kClientCheck = std::chrono::milliseconds(20);

// Buffered is the inner part's answer, shared by the serving task and the inner task. The
// header map is touched by the serving task only after the inner part has returned.
struct Buffered {
    std::mutex Mu;
    std::condition_variable Cv;
    bool Done = false;
    bool TimedOut = false;
    std::exception_ptr Failure;
    Header Headers;
    bool WroteHeader = false;
    int Status = 200;
    std::string Body;
};

class TimeoutWriter final : public ResponseWriter {
public:
    explicit TimeoutWriter(std::shared_ptr<Buffered> b) : b_(std::move(b)) {}

    Header& Headers() override { return b_->Headers; }
    void WriteHeader(int status) override {
        std::lock_guard lock(b_->Mu);
        // Only the first WriteHeader counts, and nothing is recorded once the serving task has
        // given up.
        if (b_->TimedOut || b_->WroteHeader) return;
        b_->WroteHeader = true;
        b_->Status = status;
    }
    Result<std::size_t> Write(std::string_view data) override {
        std::lock_guard lock(b_->Mu);
        if (b_->TimedOut) return MakeError(std::string(kTimeoutWriteError));
        // A Write implies the header, so a later WriteHeader is ignored and the status stays as
        // set, or 200.
        b_->WroteHeader = true;
        b_->Body.append(data);
        return data.size();
    }

private:
    std::shared_ptr<Buffered> b_;
};

// innerRequest moves the request into a copy that the inner task owns, so that the serving
// task can answer and return while the inner part still runs. The headers are copied: the
// outer links still read them.
std::shared_ptr<Request> innerRequest(Request& r, Context::Clock::time_point deadline) {
    auto in = std::make_shared<Request>();
    in->Method = r.Method;
    in->Target = r.Target;
    in->Path = r.Path;
    in->RawQuery = r.RawQuery;
    in->ProtoMajor = r.ProtoMajor;
    in->ProtoMinor = r.ProtoMinor;
    in->Host = r.Host;
    in->Headers = r.Headers;
    in->ContentLength = r.ContentLength;
    in->Body = std::move(r.Body);
    // The outer request gets an empty body, so outer links that read it find no data instead of a
    // moved-from null pointer.
    r.Body = std::make_unique<StringBodyReader>(std::string());
    in->RemoteAddr = r.RemoteAddr;
    in->RoutePath = r.RoutePath;
    // The inner context carries the deadline, so the inner part can see it and can be cancelled
    // through it.
    in->Ctx = r.Ctx.WithDeadline(deadline);
    return in;
}

void answerTimeout(ResponseWriter& w, int status) {
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(status);
    (void)w.Write("Request Timeout");
}

}  // namespace

TaskPool::TaskPool(std::size_t maxThreads, std::size_t maxQueue) : core_(std::make_shared<Core>()) {
    core_->MaxThreads = maxThreads;
    core_->MaxQueue = maxQueue;
}

// Threads are detached and hold the Core through their own shared_ptr, so they may still run after
// this returns.
TaskPool::~TaskPool() {
    {
        std::lock_guard lock(core_->Mu);
        core_->Stop = true;
    }
    core_->Cv.notify_all();
}

bool TaskPool::TrySubmit(std::function<void()> task) {
    {
        std::lock_guard lock(core_->Mu);
        // A full queue or a stopping pool refuses at once, and the caller answers as on a timeout.
        if (core_->Stop || core_->Queue.size() >= core_->MaxQueue) return false;
        core_->Queue.push_back(std::move(task));
        // A thread starts only when queued tasks outnumber idle threads, up to MaxThreads. For
        // example, with 0 idle and 1 queued a worker starts, but with 2 idle and 2 queued none
        // does.
        if (core_->Idle < core_->Queue.size() && core_->Threads < core_->MaxThreads) {
            core_->Threads++;
            std::thread(work, core_).detach();
        }
    }
    // Notifying after unlocking keeps the woken worker from blocking on the mutex straight away.
    core_->Cv.notify_one();
    return true;
}

void TaskPool::work(std::shared_ptr<Core> core) {
    std::unique_lock lock(core->Mu);
    for (;;) {
        core->Idle++;
        // Idle covers only the wait, and that is the number TrySubmit compares with the queue
        // length.
        core->Cv.wait(lock, [&] { return core->Stop || !core->Queue.empty(); });
        core->Idle--;
        // After Stop the queue is still drained; a worker exits only once it is empty.
        if (core->Queue.empty()) break;  // stopping, nothing left
        auto task = std::move(core->Queue.front());
        core->Queue.pop_front();
        // The task runs unlocked, so other workers and submitters proceed meanwhile.
        lock.unlock();
        task();
        lock.lock();
    }
    // Still under the lock, which is held again after the loop.
    core->Threads--;
}

Middleware TimeoutHandler(std::chrono::milliseconds timeout, std::shared_ptr<TaskPool> pool) {
    return [timeout, pool](Handler next) -> Handler {
        // A zero or negative timeout leaves the chain unwrapped.
        if (timeout.count() <= 0) return next;
        // The inner task holds its own reference to the handler, so the handler stays valid while
        // the task runs after the serving call returned.
        auto shared = std::make_shared<const Handler>(std::move(next));
        return [timeout, pool, shared](ResponseWriter& w, Request& r) {
            // Websocket upgrades and event streams are long-lived, so they run directly on this
            // thread with no time limit.
            if (r.Headers.Get("Upgrade") == "websocket" || r.Headers.Get("Accept") == "text/event-stream")
                return (*shared)(w, r);

            auto inner = innerRequest(r, Context::Clock::now() + timeout);
            // Read back from the inner context, so the wait uses the same deadline the inner part
            // sees.
            const auto deadline = *inner->Ctx.Deadline();
            auto b = std::make_shared<Buffered>();
            const bool queued = pool->TrySubmit([b, inner, shared] {
                TimeoutWriter tw(b);
                std::exception_ptr failure;
                try {
                    (*shared)(tw, *inner);
                } catch (...) {
                    failure = std::current_exception();
                }
                std::lock_guard lock(b->Mu);
                b->Done = true;
                b->Failure = failure;
                // Once the serving task has timed out it no longer rethrows, so this is the only
                // place the failure is recorded.
                if (failure && b->TimedOut) {
                    // Nobody waits for this failure any more: keep a trace of it.
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& e) {
                        LogRequestError(*inner, e.what());
                    } catch (...) {
                        LogRequestError(*inner, "unknown failure");
                    }
                }
                b->Cv.notify_all();
            });

            std::unique_lock lock(b->Mu);
            // A refused submission counts at once as an exceeded deadline: 503, and the chain
            // never runs.
            CancelReason reason = queued ? CancelReason::None : CancelReason::DeadlineExceeded;
            while (queued && !b->Done) {
                const auto now = Context::Clock::now();
                if (now >= deadline) {
                    reason = CancelReason::DeadlineExceeded;
                    break;
                }
                if (r.Ctx.Err() == CancelReason::ClientGone) {
                    reason = CancelReason::ClientGone;
                    break;
                }
                // The wait ends at the deadline or 20 ms later, whichever comes first, because a
                // departed client is seen only by polling r.Ctx.
                b->Cv.wait_until(lock, std::min(deadline, now + kClientCheck));
            }

            if (reason == CancelReason::None) {
                auto failure = b->Failure;
                lock.unlock();
                // An inner exception is rethrown on the serving thread, so outer links see it as
                // if the chain had thrown here.
                if (failure) std::rethrow_exception(failure);
                // All buffered names are deleted first, then every value is added, so a name with
                // several values keeps them all while replacing what outer links set.
                for (const auto& [name, value] : b->Headers.All()) w.Headers().Del(name);
                for (const auto& [name, value] : b->Headers.All()) w.Headers().Add(name, value);
                // A 200 is not written explicitly; the status goes out before the body.
                if (b->Status != 200) w.WriteHeader(b->Status);
                if (!b->Body.empty()) (void)w.Write(b->Body);
                return;
            }
            // Set under the lock before releasing it, so any later inner write is refused.
            b->TimedOut = true;
            lock.unlock();
            // Cancelling with the reason lets the inner part see why it was stopped.
            inner->Ctx.Cancel(reason);
            // 499 for a departed client; 503 for an exceeded deadline or a refused submission.
            answerTimeout(w, reason == CancelReason::ClientGone ? 499 : 503);
        };
    };
}

}  // namespace ardvel::server
