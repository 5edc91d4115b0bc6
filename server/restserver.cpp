#include "server/restserver.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "logging/logger.h"
#include "process/shutdown.h"
#include "server/chain.h"
#include "server/httpserver.h"
#include "server/router.h"

namespace ardvel::server {
namespace {

// The binder reads a JSON body up to 8 MiB and a form body up to 10 MiB; a body without a
// declared length is only bounded here, so the transport must hold one byte past the form
// limit for the binder to tell "http: POST too large".
constexpr std::size_t kFormBodyLimit = 10 << 20;
constexpr std::size_t kMinBodyBytes = kFormBodyLimit + 1;

// transportBodyLimit is the largest body the transport buffers before the chain runs. A
// declared length above MaxBytes is refused by the chain anyway, so buffering more than
// that only costs memory.
std::size_t transportBodyLimit(const settings::RestConf& conf) {
    std::size_t limit = kMinBodyBytes;
    if (conf.Middlewares.MaxBytes && conf.MaxBytes > 0)
        limit = std::max(limit, static_cast<std::size_t>(conf.MaxBytes));
    return limit;
}

}  // namespace

struct RestServer::Impl {
    settings::RestConf Conf;
    std::unique_ptr<ChainBuilder> Chains;
    std::unique_ptr<Router> Routes;
    std::vector<std::vector<Route>> Groups;
    std::unique_ptr<HttpServer> Http;
    std::atomic<bool> Ready{false};
};

RestServer::RestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RestServer::~RestServer() = default;

std::unique_ptr<RestServer> RestServer::MustNew(const settings::RestConf& conf) {
    logging::LogConf logConf = conf.Log;
    if (logConf.ServiceName.empty()) logConf.ServiceName = conf.Name;
    if (auto r = logging::SetUp(logConf); !r) logging::FailSetUp(r.error());

    SetUpServiceHooks(conf);
    process::SetStopTiming(conf.Shutdown.WrapUpTime, conf.Shutdown.WaitTime);

    auto impl = std::make_unique<Impl>();
    impl->Conf = conf;
    impl->Chains = std::make_unique<ChainBuilder>(conf);
    impl->Routes = std::make_unique<Router>(impl->Chains->BuildNotFound(NotFound));
    return std::unique_ptr<RestServer>(new RestServer(std::move(impl)));
}

void RestServer::AddRoutes(std::vector<Route> group) { impl_->Groups.push_back(std::move(group)); }

Result<void> RestServer::Start() {
    Impl& im = *impl_;
    for (const auto& group : im.Groups) {
        for (const auto& route : group) {
            if (auto r = im.Routes->Add(route.Method, route.Path, im.Chains->Build(route)); !r) return r;
        }
    }

    HttpServerOptions opts;
    opts.Host = im.Conf.Host;
    opts.Port = static_cast<int>(im.Conf.Port);
    opts.CertFile = im.Conf.CertFile;
    opts.KeyFile = im.Conf.KeyFile;
    if (im.Conf.Middlewares.Timeout && im.Conf.Timeout > 0) {
        const std::int64_t ns = im.Conf.Timeout * 1'000'000;
        opts.ReadTimeout = std::chrono::nanoseconds(ns * 4 / 5);
        opts.WriteTimeout = std::chrono::nanoseconds(ns * 11 / 10);
    }
    opts.MaxBodyBytes = transportBodyLimit(im.Conf);
    if (im.Conf.Middlewares.MaxBytes && im.Conf.MaxBytes > 0)
        opts.MaxDeclaredBodyBytes = static_cast<std::size_t>(im.Conf.MaxBytes);
    const Router* routes = im.Routes.get();
    im.Http = std::make_unique<HttpServer>(
        opts, [routes](ResponseWriter& w, Request& r) { routes->Dispatch(w, r); });

    im.Ready = true;
    auto waitForShutdown = process::AddShutdownListener([&im] {
        im.Ready = false;
        if (auto r = im.Http->Shutdown(); !r) logging::Error(r.error());
    });

    if (auto r = im.Http->Listen(); !r) return r;
    auto served = im.Http->Serve();
    // Serving ends when the shutdown listener closes the listener; anything else is a failure.
    if (!served && !process::Stopping()) return served;
    waitForShutdown();
    return Ok();
}

void RestServer::Stop() { logging::Close(); }

bool RestServer::Ready() const { return impl_->Ready; }

}  // namespace ardvel::server
