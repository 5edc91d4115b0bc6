// Load shedding: the shedder's admission test and the counters of the minute report.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ardvel::server {

// SetSheddingEnabled switches CPU-based shedding for the whole process; the run modes
// dev, test, rt and pre switch it off. On by default.
void SetSheddingEnabled(bool on) noexcept;
bool SheddingEnabled() noexcept;

// Shedder admits a request unless shedding is on and the CPU usage (per mille) has reached
// the threshold. The usage this process reports stays 0, so it admits every request.
class Shedder {
public:
    using CpuReading = std::function<std::int64_t()>;
    explicit Shedder(std::int64_t cpuThreshold, CpuReading cpu = nullptr);
    bool Allow() const;

private:
    std::int64_t threshold_;
    CpuReading cpu_;
};

// SheddingStat counts the requests offered to the shedder and writes, every interval, the
// "shedding_stat" record of the past interval and resets the counts.
class SheddingStat {
public:
    explicit SheddingStat(std::string name, std::chrono::milliseconds interval = std::chrono::minutes(1));
    ~SheddingStat();
    SheddingStat(const SheddingStat&) = delete;
    SheddingStat& operator=(const SheddingStat&) = delete;

    void IncrementTotal() { total_.fetch_add(1, std::memory_order_relaxed); }
    void IncrementPass() { pass_.fetch_add(1, std::memory_order_relaxed); }
    void IncrementDrop() { drop_.fetch_add(1, std::memory_order_relaxed); }
    // Report writes the record of the counts so far and resets them.
    void Report();

private:
    void run();

    std::string name_;
    std::chrono::milliseconds interval_;
    std::atomic<std::int64_t> total_{0}, pass_{0}, drop_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ardvel::server
