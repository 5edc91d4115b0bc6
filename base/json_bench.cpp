// Decoder throughput on a small request body and on a 1 MiB document; MB/s is reported as
// bytes_per_second.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"

namespace {

const std::string kRequestBody =
    R"({"device_id":"sensor-0042-north-wing","auth_key":"cTZ2b3dXbWtYcE5hQkRmR2hKa0xtTm9QcVJzVHVWd1h5WmFiY2RlZg==",)"
    R"("expires":1767225600,"renew":true,"labels":{"site":"north","rack":"r7"},"note":null})";

// largeDocument mixes the shapes a service sees: records with texts, numbers, nested arrays,
// escapes and non-ASCII text, repeated to at least 1 MiB.
std::string largeDocument() {
    std::string doc = "[";
    for (int i = 0; doc.size() < (1 << 20); i++) {
        if (i > 0) doc += ',';
        doc += R"({"id":)" + std::to_string(i) + R"(,"name":"device-)" + std::to_string(i) +
               R"(","ratio":0.)" + std::to_string(i * 7919 % 1000) +
               R"(,"enabled":true,"tags":["alpha","beta","gamma"],"where":"Zürich \"HQ\"\n",)"
               R"("limits":{"max":1.5e3,"min":-12,"window":null}})";
    }
    return doc + "]";
}

void BM_DecodeRequestBody(benchmark::State& state) {
    for (auto _ : state) {
        auto v = ardvel::json::DecodeFirst(kRequestBody);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRequestBody.size()));
}
BENCHMARK(BM_DecodeRequestBody);

void BM_Decode1MiB(benchmark::State& state) {
    const std::string doc = largeDocument();
    for (auto _ : state) {
        auto v = ardvel::json::DecodeWhole(doc);
        if (!v) state.SkipWithError(v.error().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Decode1MiB)->Unit(benchmark::kMillisecond);

void BM_Encode1MiB(benchmark::State& state) {
    const std::string doc = largeDocument();
    auto v = ardvel::json::DecodeWhole(doc);
    for (auto _ : state) {
        std::string out = ardvel::json::Encode(*v, false);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Encode1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
