/*
 * Keeps process-wide usage figures in atomics: a CPU figure smoothed by NextCpuUsage, and a peak
 * of live heap bytes that each ReadMemory raises. UsageTask's thread wakes at the earlier of its
 * sample and report deadlines. On samples it updates both figures, and on reports it writes
 * FormatUsage's record. StartProcessUsage creates one such task for the whole process.
 */
#include "stats/cpu.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>

#include "base/format.h"
#include "logging/logger.h"

namespace ardvel::stats {
namespace {

std::atomic<std::int64_t> gCpuUsage{0};
std::atomic<double> gPeakAlloc{0};

// readStatusBytes returns a "Name:   123 kB" figure of /proc/self/status in bytes.
double readStatusBytes(std::string_view name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // Matches the name followed by a colon. strtod skips the spaces and stops at " kB", so 123
        // kB gives 125,952 bytes.
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
            return std::strtod(line.c_str() + name.size() + 1, nullptr) * 1024;
    }
    return 0;
}

}  // namespace

std::int64_t CpuUsage() noexcept { return gCpuUsage.load(std::memory_order_relaxed); }

std::int64_t NextCpuUsage(std::int64_t previous, std::int64_t reading) noexcept {
    // The conversion truncates toward zero: previous 10 with reading 0 is 9.5, which gives 9.
    return static_cast<std::int64_t>(0.95 * static_cast<double>(previous) +
                                     0.05 * static_cast<double>(reading));
}

MemoryFigures ReadMemory() {
    struct mallinfo2 mi = mallinfo2();
    MemoryFigures m;
    // In-use bytes of arena chunks plus bytes in mmap-allocated blocks.
    m.Alloc = static_cast<double>(mi.uordblks + mi.hblkhd);
    double peak = gPeakAlloc.load(std::memory_order_relaxed);
    // A failed compare_exchange_weak reloads peak, so the loop stops once the stored peak is at
    // least Alloc, even when threads race.
    while (m.Alloc > peak && !gPeakAlloc.compare_exchange_weak(peak, m.Alloc)) {
    }
    m.TotalAlloc = std::max(peak, m.Alloc);
    m.Sys = readStatusBytes("VmRSS");
    return m;
}

std::string FormatUsage(std::int64_t cpu, const MemoryFigures& m) {
    constexpr double kMi = 1048576;
    // No garbage collector runs in this process, so the cycle count is always 0.
    return Format("CPU: %dm, MEMORY: Alloc=%.1fMi, TotalAlloc=%.1fMi, Sys=%.1fMi, NumGC=%d", cpu,
                  m.Alloc / kMi, m.TotalAlloc / kMi, m.Sys / kMi, 0);
}

// thread_ is declared last, so the thread starts only after the intervals, mutex and stop flag are
// initialized.
UsageTask::UsageTask(std::chrono::milliseconds sampleEvery, std::chrono::milliseconds reportEvery)
    : sampleEvery_(sampleEvery), reportEvery_(reportEvery), thread_([this] { run(); }) {}

UsageTask::~UsageTask() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void UsageTask::run() {
    using Clock = std::chrono::steady_clock;
    auto nextSample = Clock::now() + sampleEvery_;
    auto nextReport = Clock::now() + reportEvery_;
    std::unique_lock lock(mu_);
    while (!stop_) {
        if (cv_.wait_until(lock, std::min(nextSample, nextReport), [this] { return stop_; })) break;
        const auto now = Clock::now();
        if (now >= nextSample) {
            nextSample += sampleEvery_;
            // The service takes no CPU reading: the current reading is 0.
            gCpuUsage.store(NextCpuUsage(gCpuUsage.load(std::memory_order_relaxed), 0),
                            std::memory_order_relaxed);
            ReadMemory();  // keeps the peak figure current between records
        }
        if (now >= nextReport) {
            nextReport += reportEvery_;
            // With stat records disabled the report is skipped; its deadline has already been
            // advanced.
            if (!logging::Enabled(logging::Kind::Stat)) continue;
            // mu_ is released while logging so the destructor is not held up by the record.
            lock.unlock();
            logging::Stat(FormatUsage(CpuUsage(), ReadMemory()));
            lock.lock();
        }
    }
}

// A function-local static is initialized once, even under concurrent calls.
void StartProcessUsage() {
    // Deliberately leaked: the task runs until the process ends.
    static UsageTask* task = new UsageTask();
    (void)task;
}

}  // namespace ardvel::stats
