// The logger against spdlog writing comparable JSON lines: a record below the threshold, an
// info record encoded and dropped, and file mode from 1 and 4 threads. Each benchmark reports
// the allocations per record counted by the operator new below.
// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

#include "logging/logger.h"
#include "logging/testhooks.h"

namespace {
// Counts every operator new call in the process, from any thread, including calls made by the
// libraries and the benchmark framework.
std::atomic<std::uint64_t> gAllocations{0};
}

// A zero-size request asks malloc for 1 byte, since malloc(0) may return null, which would then be
// taken as failure.
void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The array form goes through the counting form, so each allocation counts once.
void* operator new[](std::size_t n) { return operator new(n); }
// Every delete form frees with free, matching the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
using namespace ardvel;

// Writes the same four keys as the logger's JSON: timestamp with milliseconds and zone, file and
// line, message, and level.
constexpr const char* kPattern =
    R"({"@timestamp":"%Y-%m-%dT%H:%M:%S.%e%z","caller":"%s:%#","content":"%v","level":"%l"})";
const std::string kDevice = "device-0123456789abcdef";

// Divides the allocations made since before by the number of records; zero records give 0 rather
// than a division by zero.
void reportAllocations(benchmark::State& state, std::uint64_t before, std::uint64_t records) {
    std::uint64_t n = gAllocations.load() - before;
    state.counters["allocs/record"] = records ? static_cast<double>(n) / static_cast<double>(records) : 0;
}

// benchDir is a folder of this run's own, made once; benchmarks only ever empty its two
// sub-folders "ardvel" and "spdlog".
const fs::path& benchDir() {
    // mkdtemp replaces the XXXXXX in tmpl in place and creates the folder; without it no benchmark
    // can run, so a failure aborts.
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "ardvel-logbench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        return fs::path(tmpl);
    }();
    return dir;
}

fs::path freshDir(std::string_view name) {
    // Any other name aborts, so remove_all never reaches outside the two sub-folders.
    if (name != "ardvel" && name != "spdlog") std::abort();
    fs::path dir = benchDir() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Console mode with JSON encoding; the file benchmark overrides Mode and Path.
logging::LogConf conf(const std::string& level) {
    logging::LogConf c;
    c.Mode = "console";
    c.Encoding = "json";
    c.Level = level;
    c.Stat = true;
    c.Rotation = "daily";
    return c;
}

// A sink that formats every record like a real one and then drops it.
class FormatOnlySink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
    // Clearing keeps the buffer's capacity, so after the first records the formatting here
    // allocates nothing.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        buf_.clear();
        formatter_->format(msg, buf_);
        benchmark::DoNotOptimize(buf_.data());
    }
    void flush_() override {}

private:
    spdlog::memory_buf_t buf_;
};

void BM_BelowThreshold_Ardvel(benchmark::State& state) {
    // Reset first, so that SetUp applies again. At threshold "error", Enabled refuses each Infof
    // before any formatting.
    logging::testhooks::Reset();
    (void)logging::SetUp(conf("error"));
    std::uint64_t before = gAllocations.load();
    std::int64_t i = 0;
    // i++ is still evaluated, since it is a function argument and not a formatted value.
    for (auto _ : state) logging::Infof("request %d handled for device %s", i++, kDevice);
    reportAllocations(state, before, state.iterations());
    logging::testhooks::Reset();
}
BENCHMARK(BM_BelowThreshold_Ardvel);

void BM_BelowThreshold_Spdlog(benchmark::State& state) {
    // The counterpart: at level err, spdlog filters info records before formatting them.
    auto logger = std::make_shared<spdlog::logger>("below", std::make_shared<FormatOnlySink>());
    logger->set_level(spdlog::level::err);
    std::uint64_t before = gAllocations.load();
    std::int64_t i = 0;
    for (auto _ : state) {
        logger->log(spdlog::source_loc{__FILE__, __LINE__, ""}, spdlog::level::info,
                    "request {} handled for device {}", i++, kDevice);
    }
    reportAllocations(state, before, state.iterations());
}
BENCHMARK(BM_BelowThreshold_Spdlog);

void BM_EncodeToNull_Ardvel(benchmark::State& state) {
    logging::testhooks::Reset();
    (void)logging::SetUp(conf("info"));
    // Called after SetUp, since console mode publishes no output, and the null output replaces the
    // console: each record is formatted and encoded, then dropped.
    logging::testhooks::UseNullOutput();
    std::uint64_t before = gAllocations.load();
    std::int64_t i = 0;
    for (auto _ : state) logging::Infof("request %d handled for device %s", i++, kDevice);
    reportAllocations(state, before, state.iterations());
    logging::testhooks::Reset();
}
BENCHMARK(BM_EncodeToNull_Ardvel);

void BM_EncodeToNull_Spdlog(benchmark::State& state) {
    auto logger = std::make_shared<spdlog::logger>("null", std::make_shared<FormatOnlySink>());
    logger->set_pattern(kPattern);
    std::uint64_t before = gAllocations.load();
    std::int64_t i = 0;
    for (auto _ : state) {
        logger->log(spdlog::source_loc{__FILE__, __LINE__, ""}, spdlog::level::info,
                    "request {} handled for device {}", i++, kDevice);
    }
    reportAllocations(state, before, state.iterations());
}
BENCHMARK(BM_EncodeToNull_Spdlog);

// Split evenly among the threads; with 4 threads each writes 50000.
constexpr int kRecordsPerRun = 200000;
// Padding brings both records to about 200 bytes.
const std::string kPad(90, 'p');

// Each iteration writes kRecordsPerRun records from the given number of threads and ends when
// they are all in the file (the logger's close drains the queues and syncs the files).
void BM_FileMode_Ardvel(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        logging::testhooks::Reset();
        logging::LogConf c = conf("info");
        c.Mode = "file";
        c.Path = freshDir("ardvel").string();
        // A failing SetUp marks the benchmark as errored with the logger's message.
        if (auto r = logging::SetUp(c); !r) state.SkipWithError(r.error().c_str());
        std::uint64_t before = gAllocations.load();
        state.ResumeTiming();
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; t++) {
            ts.emplace_back([threads] {
                // Integer division; 200000 divides exactly by both 1 and 4, so the file holds
                // kRecordsPerRun records.
                for (int i = 0; i < kRecordsPerRun / threads; i++) {
                    logging::Infof("request %d handled for device %s %s", i, kDevice, kPad);
                }
            });
        }
        for (auto& t : ts) t.join();
        allocs += gAllocations.load() - before - static_cast<std::uint64_t>(threads);  // the threads
        // Close runs while timing is on, so the measured time includes writing out every queued
        // record.
        logging::Close();
    }
    state.SetItemsProcessed(state.iterations() * kRecordsPerRun);
    state.counters["allocs/record"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations() * kRecordsPerRun);
    std::error_code ec;
    // Only the last iteration's file remains, since freshDir empties the folder each time; its
    // size is divided by one run's records.
    auto bytes = fs::file_size(benchDir() / "ardvel" / "access.log", ec);
    state.counters["bytes/record"] = ec ? 0 : static_cast<double>(bytes) / kRecordsPerRun;
    logging::testhooks::Reset();
}
BENCHMARK(BM_FileMode_Ardvel)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FileMode_SpdlogAsync(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    std::uint64_t allocs = 0;
    fs::path file;
    for (auto _ : state) {
        state.PauseTiming();
        file = freshDir("spdlog") / "access.log";
        // A queue of 8192 entries with one worker thread, made anew each iteration because
        // shutdown discards the pool.
        spdlog::init_thread_pool(8192, 1);
        auto logger = spdlog::basic_logger_mt<spdlog::async_factory>("file", file.string());
        logger->set_pattern(kPattern);
        std::uint64_t before = gAllocations.load();
        state.ResumeTiming();
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; t++) {
            // The logger is captured by reference; it outlives the threads, which are joined
            // before it is reset.
            ts.emplace_back([threads, &logger] {
                for (int i = 0; i < kRecordsPerRun / threads; i++) {
                    logger->log(spdlog::source_loc{__FILE__, __LINE__, ""}, spdlog::level::info,
                                "request {} handled for device {} {}", i, kDevice, kPad);
                }
            });
        }
        for (auto& t : ts) t.join();
        allocs += gAllocations.load() - before - static_cast<std::uint64_t>(threads);
        logger->flush();
        logger.reset();
        // shutdown also drops the registered logger named "file", so the next iteration can
        // register it again.
        spdlog::shutdown();  // joins the pool once its queue is empty
    }
    state.SetItemsProcessed(state.iterations() * kRecordsPerRun);
    state.counters["allocs/record"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations() * kRecordsPerRun);
    std::error_code ec;
    auto bytes = fs::file_size(file, ec);
    state.counters["bytes/record"] = ec ? 0 : static_cast<double>(bytes) / kRecordsPerRun;
}
BENCHMARK(BM_FileMode_SpdlogAsync)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Runs the selected benchmarks, then removes the whole run folder. The error_code form means a
// failed removal does not throw.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(benchDir(), ec);
    return 0;
}
