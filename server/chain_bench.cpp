// The cost of the request handling chain per request: the default chain (every link on)
// against the bare handler, with an in-memory response and the log written to files.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "logging/logger.h"
#include "server/chain.h"

namespace ardvel::server {
namespace {

// Discards the body, so the timing covers the chain and handler rather than response buffering.
struct NullWriter : ResponseWriter {
    Header H;
    Header& Headers() override { return H; }
    void WriteHeader(int) override {}
    Result<std::size_t> Write(std::string_view d) override { return d.size(); }
};

// linksOn switches every link at once. Mode "pro" keeps shedding enabled. CpuThreshold 900 makes
// ChainBuilder create a load shedder, and Timeout 3000 with the timeout link on makes it create
// the task pool, so every link is actually built.
settings::RestConf defaultConf(bool linksOn) {
    settings::RestConf c;
    c.Name = "bench";
    c.Host = "127.0.0.1";
    c.Port = 8888;
    c.MaxConns = 10000;
    c.MaxBytes = 1048576;
    c.Timeout = 3000;
    c.CpuThreshold = 900;
    c.Mode = "pro";
    auto& m = c.Middlewares;
    m.Trace = m.Log = m.Prometheus = m.MaxConns = m.Breaker = m.Shedding = m.Timeout = m.Recover = m.Metrics =
        m.MaxBytes = m.Gunzip = linksOn;
    return c;
}

void setUpLog() {
    // The static initializer sets up file logging once per process, although runChain runs for
    // each benchmark and each thread.
    static bool done = [] {
        logging::LogConf lc;
        lc.Mode = "file";
        lc.Path = (std::filesystem::temp_directory_path() / "ardvel-chain-bench").string();
        lc.Encoding = "json";
        lc.Level = "info";
        lc.Stat = true;
        lc.Rotation = "daily";
        (void)logging::SetUp(lc);
        return true;
    }();
    (void)done;
}

void runChain(benchmark::State& state, bool linksOn) {
    setUpLog();
    auto conf = defaultConf(linksOn);
    // Each run builds its own chain, so the statistics, shedder and pool are not shared between
    // runs or threads.
    SetUpServiceHooks(conf);
    ChainBuilder builder(conf);
    Route route{"POST", "/account/get_temporary_auth_key", [](ResponseWriter& w, Request& r) {
                    // The handler reads the body with the same 8 MiB bound as the JSON binding, so
                    // the body cost is part of each iteration.
                    auto body = ReadAtMost(*r.Body, 8 << 20);
                    w.Headers().Set("Content-Type", "application/json; charset=utf-8");
                    (void)w.Write(R"({"status":"ok","error_code":0,"msg":"","data":"x"})");
                }};
    Handler h = builder.Build(route);
    const std::string body = R"({"agent_id":"a","device_id":"d","data":"x"})";
    // A new request and writer are made on every iteration, because the body reader is used up by
    // each pass.
    for (auto _ : state) {
        Request r;
        r.Method = "POST";
        r.Target = r.Path = r.RoutePath = route.Path;
        r.Host = "127.0.0.1:8888";
        r.RemoteAddr = "127.0.0.1:40000";
        r.Headers.Add("Content-Type", "application/json");
        r.Headers.Add("User-Agent", "bench");
        r.ContentLength = static_cast<std::int64_t>(body.size());
        r.Body = std::make_unique<StringBodyReader>(body);
        NullWriter w;
        h(w, r);
        // Keeps the headers the links and handler wrote from being optimized away.
        benchmark::DoNotOptimize(w.H);
    }
}

void BM_ChainDefault(benchmark::State& state) { runChain(state, true); }
void BM_ChainLinksOff(benchmark::State& state) { runChain(state, false); }
BENCHMARK(BM_ChainDefault)->UseRealTime();
// Runs runChain in four threads at once, each with its own chain, to show contention in shared
// logging and metrics.
BENCHMARK(BM_ChainDefault)->UseRealTime()->Threads(4);
BENCHMARK(BM_ChainLinksOff)->UseRealTime();

}  // namespace
}  // namespace ardvel::server

BENCHMARK_MAIN();
