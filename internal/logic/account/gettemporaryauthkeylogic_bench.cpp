// Micro benchmarks of the temporary key: the pure derivation, the named operation (table
// look-up, clock, random bytes, derivation) and one whole request in process (bind the JSON
// body, run the logic, encode the answer). Info records are filtered out by the log level.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "internal/logic/account/gettemporaryauthkeylogic.h"
#include "internal/logic/account/testenv.h"
#include "internal/logic/account/updateauthkeylogic.h"
#include "logging/logger.h"
#include "server/bind.h"

namespace ardvel::logic::account {
namespace {

// Registers device-0001 once through the update logic, so the table holds a live record. The
// fixture aborts if registration fails, because every benchmark would otherwise measure a failure
// path.
struct Fixture {
    testing::TempDir Dir;
    svc::ServiceContext Svc{settings::RestConf{}, Dir.path()};
    Fixture() {
        logging::LogConf conf;
        conf.Mode = "console";
        conf.Encoding = "json";
        conf.Level = "error";
        (void)logging::SetUp(conf);
        auto r = NewUpdateAuthKeyLogic(Context(), Svc)
                     .UpdateAuthKey({"device-0001", "0123456789abcdef0123456789abcdef"});
        if (r.ErrorCode != 0) std::abort();
    }
};

Fixture& fixture() {
    // This is a function-local static, built once on first use and shared by all benchmarks and
    // their threads.
    static Fixture f;
    return f;
}

void BM_deriveTemporaryAuthKey(benchmark::State& state) {
    const std::array<std::uint8_t, 4> nonce{1, 2, 3, 4};
    // Moving the time each iteration makes the step counter change every 300 iterations.
    std::int64_t t = 1765800000;
    for (auto _ : state) {
        auto key = deriveTemporaryAuthKey("0123456789abcdef0123456789abcdef", t++, nonce);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_deriveTemporaryAuthKey);

void BM_generateTemporaryAuthKey(benchmark::State& state) {
    // The default environment is used: the system clocks and OpenSSL's random source.
    auto logic = NewGetTemporaryAuthKeyLogic(Context(), fixture().Svc);
    for (auto _ : state) {
        auto key = logic.generateTemporaryAuthKey("device-0001");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_generateTemporaryAuthKey);
// With two threads, each thread uses its own HMAC context and random pool, and the threads share
// the table's lock.
BENCHMARK(BM_generateTemporaryAuthKey)->Threads(2);

void BM_BindLogicEncode(benchmark::State& state) {
    const std::string body = R"({"agent_id":"agent-7","device_id":"device-0001","data":"payload"})";
    auto& svc = fixture().Svc;
    for (auto _ : state) {
        // Each iteration gets a new request and body reader, so binding always reads the full
        // body.
        server::Request r;
        r.Method = "POST";
        r.Headers.Set("Content-Type", "application/json");
        r.ContentLength = static_cast<std::int64_t>(body.size());
        r.Body = std::make_unique<server::StringBodyReader>(body);
        types::GetTemporaryAuthKeyReq req;
        // A failed bind aborts the run rather than timing the error path.
        if (!server::BindRequest(r, req)) std::abort();
        auto resp = NewGetTemporaryAuthKeyLogic(r.Context(), svc).GetTemporaryAuthKey(req);
        std::string out;
        AppendJson(out, resp);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BindLogicEncode);

}  // namespace
}  // namespace ardvel::logic::account

BENCHMARK_MAIN();
