// The request handling chain: the links of every routed request, in order, built once per
// route from the settings, and the service hooks that set up what the links rely on.
#include "server/chain.h"

#include <chrono>
#include <string_view>

#include "base/format.h"
#include "logging/logger.h"
#include "ops/requestmetrics.h"
#include "ops/tracer.h"
#include "process/shutdown.h"
#include "server/mw.h"
#include "server/mwbreaker.h"
#include "server/mwshedding.h"
#include "server/mwtimeout.h"
#include "stats/collector.h"
#include "stats/cpu.h"
#include "stats/reportwriter.h"

namespace ardvel::server {
namespace {

// The inner parts under the time limit run here, never on the transport's workers. Threads
// start on demand; a timed-out inner part keeps its thread until it returns.
constexpr std::size_t kTimeoutThreads = 512;
constexpr std::size_t kTimeoutQueue = 4096;

bool sheddingOffInMode(std::string_view mode) {
    return mode == "dev" || mode == "test" || mode == "rt" || mode == "pre";
}

std::string collectorName(const settings::RestConf& conf) {
    return conf.Name.empty() ? Format("%s:%d", conf.Host, conf.Port) : conf.Name;
}

}  // namespace

void SetUpServiceHooks(const settings::RestConf& conf) {
    stats::StartProcessUsage();
    if (sheddingOffInMode(conf.Mode)) SetSheddingEnabled(false);

    // The tracing agent: without a Telemetry record no new trace is sampled.
    ops::AgentOptions agent;
    agent.Name = conf.Telemetry.Name.empty() ? conf.Name : conf.Telemetry.Name;
    agent.Endpoint = conf.Telemetry.Endpoint;
    agent.Sampler = conf.TelemetryPresent ? conf.Telemetry.Sampler : 0.0;
    agent.Disabled = conf.Telemetry.Disabled;
    ops::SetTracerErrorHandler([](std::string_view error) { logging::Errorf("[otel] error: %v", error); });
    ops::StartAgent(agent);
    process::AddShutdownListener([] { ops::ShutdownTracerProvider(); });

    if (!conf.MetricsUrl.empty())
        stats::SetReportWriter(std::make_shared<stats::RemoteWriter>(conf.MetricsUrl));
}

struct ChainBuilder::State {
    settings::RestConf Conf;
    bool Colour = false;
    std::shared_ptr<stats::Collector> Collector;
    std::shared_ptr<Shedder> LoadShedder;          // null when CpuThreshold is 0
    std::shared_ptr<SheddingStat> SheddingCounts;  // made with the first chain that sheds
    std::shared_ptr<TaskPool> Pool;
};

ChainBuilder::ChainBuilder(const settings::RestConf& conf) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.Conf = conf;
    // The brief access record colours its status and method exactly when the log colours levels.
    s.Colour = logging::ColorsInForce();
    s.Collector = std::make_shared<stats::Collector>(collectorName(conf), stats::WriteReport);
    if (conf.CpuThreshold > 0) s.LoadShedder = std::make_shared<Shedder>(conf.CpuThreshold);
    if (conf.Middlewares.Timeout && conf.Timeout > 0)
        s.Pool = std::make_shared<TaskPool>(kTimeoutThreads, kTimeoutQueue);

    // The final summary and the removal of the request metrics belong to the graceful stop.
    process::AddShutdownListener([c = s.Collector] { c->Flush(); });
    process::AddShutdownListener([] { ops::RemoveRequestMetrics(); });
}

ChainBuilder::~ChainBuilder() = default;

Handler ChainBuilder::Build(const Route& route) {
    State& s = *state_;
    const auto& c = s.Conf;
    const auto& on = c.Middlewares;
    std::vector<Middleware> links;
    if (on.Trace) links.push_back(TraceHandler(c.Name, route.Path, c.TraceIgnorePaths));
    if (on.Log) links.push_back(AccessLogHandler(c.Verbose, s.Colour));
    if (on.Prometheus) links.push_back(PrometheusHandler(route.Path));
    if (on.MaxConns) links.push_back(MaxConnsHandler(c.MaxConns));
    if (on.Breaker) links.push_back(BreakerHandler(std::make_shared<Breaker>(), s.Collector));
    if (on.Shedding && s.LoadShedder) {
        if (!s.SheddingCounts) s.SheddingCounts = std::make_shared<SheddingStat>("api");
        links.push_back(SheddingHandler(s.LoadShedder, s.SheddingCounts, s.Collector));
    }
    if (on.Timeout && s.Pool) links.push_back(TimeoutHandler(std::chrono::milliseconds(c.Timeout), s.Pool));
    if (on.Recover) links.push_back(RecoverHandler());
    if (on.Metrics) links.push_back(StatsHandler(s.Collector));
    if (on.MaxBytes) links.push_back(MaxBytesHandler(c.MaxBytes));
    if (on.Gunzip) links.push_back(GunzipHandler());

    Handler h = route.Handle;
    for (auto it = links.rbegin(); it != links.rend(); ++it) h = (*it)(std::move(h));
    return h;
}

Handler ChainBuilder::BuildNotFound(Handler notFound) {
    const State& s = *state_;
    Handler h = std::move(notFound);
    if (s.Conf.Middlewares.Log) h = AccessLogHandler(s.Conf.Verbose, s.Colour)(std::move(h));
    return TraceHandler(s.Conf.Name, "", {})(std::move(h));
}

}  // namespace ardvel::server
