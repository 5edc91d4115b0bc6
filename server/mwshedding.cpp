/*
 * Load shedding for the middleware chain: a process-wide switch, a CPU-threshold admission test
 * and per-interval counts. Each request adds to total; a refused one adds to drop and answers 503
 * without running the chain. An admitted one counts as pass unless it ended with 503. A
 * SheddingStat thread logs and resets the counts each interval until destruction.
 */
#include "server/mwshedding.h"

#include "logging/logger.h"
#include "server/mw.h"
#include "server/statusrecorder.h"
#include "stats/collector.h"
#include "stats/cpu.h"

namespace ardvel::server {
namespace {
// The flag guards no other data, so relaxed order is used for its loads and stores.
std::atomic<bool> gSheddingEnabled{true};
}

void SetSheddingEnabled(bool on) noexcept { gSheddingEnabled.store(on, std::memory_order_relaxed); }
bool SheddingEnabled() noexcept { return gSheddingEnabled.load(std::memory_order_relaxed); }

Shedder::Shedder(std::int64_t cpuThreshold, CpuReading cpu)
    : threshold_(cpuThreshold), cpu_(cpu ? std::move(cpu) : CpuReading(stats::CpuUsage)) {}

bool Shedder::Allow() const {
    if (!SheddingEnabled()) return true;
    return cpu_() < threshold_;
}

SheddingStat::SheddingStat(std::string name, std::chrono::milliseconds interval)
    : name_(std::move(name)), interval_(interval), thread_([this] { run(); }) {}

SheddingStat::~SheddingStat() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void SheddingStat::Report() {
    // Each exchange reads and zeroes one counter, so increments arriving during the report go to
    // the next interval; the three are not taken as one snapshot.
    const auto total = total_.exchange(0), pass = pass_.exchange(0), drop = drop_.exchange(0);
    logging::Statf("(%s) shedding_stat [1m], cpu: %d, total: %d, pass: %d, drop: %d", name_,
                   stats::CpuUsage(), total, pass, drop);
}

void SheddingStat::run() {
    auto next = std::chrono::steady_clock::now() + interval_;
    std::unique_lock lock(mu_);
    // wait_until returns true only once stop_ is set; on each timeout a report is written and the
    // deadline advances by one interval, keeping a fixed cadence.
    while (!cv_.wait_until(lock, next, [this] { return stop_; })) {
        next += interval_;
        // The lock is released while reporting, so the destructor can set stop_ without waiting
        // for the log write.
        lock.unlock();
        Report();
        lock.lock();
    }
}

Middleware SheddingHandler(std::shared_ptr<Shedder> shedder, std::shared_ptr<SheddingStat> stat,
                           std::shared_ptr<stats::Collector> collector) {
    return [=](Handler next) -> Handler {
        return [shedder, stat, collector, next = std::move(next)](ResponseWriter& w, Request& r) {
            stat->IncrementTotal();
            if (!shedder->Allow()) {
                // Unreachable in this service (the CPU usage stays 0); an overloaded process
                // refuses like the breaker does, without running the request.
                stat->IncrementDrop();
                if (collector) collector->AddDrop();
                w.WriteHeader(503);
                return;
            }
            StatusRecorder rec(w);
            next(rec, r);
            // A 503 from the inner chain counts as neither pass nor drop.
            if (rec.Status() != 503) stat->IncrementPass();
        };
    };
}

}  // namespace ardvel::server
