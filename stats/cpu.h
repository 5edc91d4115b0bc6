// The process's CPU usage figure (per mille of full load) and the task that samples it
// every 250 ms and writes the usage record every minute.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ardvel::stats {

// CpuUsage reads the current figure. This service takes no CPU reading, so it stays 0.
std::int64_t CpuUsage() noexcept;

// NextCpuUsage is one sampling step: the integer part of 0.95 × previous + 0.05 × reading.
std::int64_t NextCpuUsage(std::int64_t previous, std::int64_t reading) noexcept;

struct MemoryFigures {
    double Alloc = 0;       // bytes held by live heap blocks
    double TotalAlloc = 0;  // highest Alloc seen so far (the allocator keeps no running total)
    double Sys = 0;         // resident bytes of the process
};

MemoryFigures ReadMemory();

// FormatUsage builds the usage record's text.
std::string FormatUsage(std::int64_t cpu, const MemoryFigures& m);

// UsageTask samples the CPU usage every sampleEvery and writes the usage record every
// reportEvery, on a thread of its own, until it is destroyed.
class UsageTask {
public:
    UsageTask(std::chrono::milliseconds sampleEvery = std::chrono::milliseconds(250),
              std::chrono::milliseconds reportEvery = std::chrono::minutes(1));
    ~UsageTask();
    UsageTask(const UsageTask&) = delete;
    UsageTask& operator=(const UsageTask&) = delete;

private:
    void run();

    std::chrono::milliseconds sampleEvery_;
    std::chrono::milliseconds reportEvery_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

// StartProcessUsage starts the process-wide usage task once; later calls do nothing. The
// task lives until the process ends.
void StartProcessUsage();

}  // namespace ardvel::stats
