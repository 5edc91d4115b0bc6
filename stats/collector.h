// The request statistics collector: served requests and drops of the pending minute, and
// the one-minute summary with approximate percentiles, logged and optionally posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ardvel::stats {

// StatReport is one minute's summary; the JSON keys of its posted form are in EncodeReport.
struct StatReport {
    std::string Name;
    std::int64_t Timestamp = 0;  // Unix seconds
    int Pid = 0;
    float ReqsPerSecond = 0;
    std::int64_t Drops = 0;
    float Average = 0;  // milliseconds
    float Median = 0;
    float Top90th = 0;
    float Top99th = 0;
    float Top99p9th = 0;
};

// Summarize makes the report of one minute from the durations of the served requests and
// the count of drops. Percentiles come from nested bounded min-heaps, never a full sort.
StatReport Summarize(std::string name, int pid, std::int64_t unixSeconds,
                     const std::vector<std::chrono::nanoseconds>& durations, std::int64_t drops);

// FormatSummary is the text of the summary's stat record.
std::string FormatSummary(const StatReport& r);

// EncodeReport is the JSON object posted to the collector address.
std::string EncodeReport(const StatReport& r);

// ReportSink receives each summary before its record is written (the remote report writer).
using ReportSink = std::function<void(const StatReport&)>;

// Collector gathers one server's requests. Add and AddDrop only append under a short lock;
// the summarizing thread starts with the first of them and summarizes every interval until
// the collector is destroyed.
class Collector {
public:
    explicit Collector(std::string name, ReportSink sink = nullptr,
                       std::chrono::milliseconds interval = std::chrono::minutes(1));
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    void Add(std::chrono::nanoseconds duration);
    void AddDrop();
    // Flush summarizes the pending minute now (the final summary at stop).
    void Flush();

private:
    void ensureStarted();
    void run();

    std::string name_;
    int pid_;
    ReportSink sink_;
    std::chrono::milliseconds interval_;

    std::mutex mu_;  // guards the pending minute
    std::vector<std::chrono::nanoseconds> durations_;
    std::int64_t drops_ = 0;

    std::once_flag started_;
    std::mutex taskMu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ardvel::stats
